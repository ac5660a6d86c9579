# The launcher's platform layer: window, textures, gamepads, pickers, port probes, patches.
kestrovan_test(NAME test_launcher_platform LABEL launcher
  SOURCES platform_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_input LABEL launcher
  SOURCES input_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_files LABEL launcher
  SOURCES files_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_udp LABEL launcher
  SOURCES udp_test.cpp LIBS kv_launcher)
# The BPS fixtures come from a Python encoder of the test's own; the interpreter itself, not a
# version manager's shim in front of it, keeps each run short.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE kv_python3_real OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kv_python3_rc)
if(NOT kv_python3_rc EQUAL 0 OR NOT kv_python3_real)
  set(kv_python3_real ${Python3_EXECUTABLE})
endif()
kestrovan_test(NAME test_launcher_patch LABEL launcher
  SOURCES patch_test.cpp LIBS kv_launcher)
target_compile_definitions(test_launcher_patch PRIVATE KV_PYTHON3="${kv_python3_real}"
  KV_BPS_ENCODER="${CMAKE_CURRENT_SOURCE_DIR}/bps_encode.py")
kestrovan_test(NAME test_launcher_model_extras LABEL launcher
  SOURCES model_extras_test.cpp LIBS kv_launcher)
# The run entry with a stub UI loop of the test's own; the scripted runs with the library's loop.
kestrovan_test(NAME test_launcher_run LABEL launcher
  SOURCES run_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_script LABEL launcher
  SOURCES script_test.cpp LIBS kv_launcher)
