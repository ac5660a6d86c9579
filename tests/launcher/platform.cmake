# The launcher's platform layer: window, textures, gamepads, pickers, port probes, patches.
kestrovan_test(NAME test_launcher_platform LABEL launcher
  SOURCES platform_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_input LABEL launcher
  SOURCES input_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_files LABEL launcher
  SOURCES files_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_udp LABEL launcher
  SOURCES udp_test.cpp LIBS kv_launcher)
# The BPS fixtures come from a Python encoder of the test's own.
kestrovan_test(NAME test_launcher_patch LABEL launcher
  SOURCES patch_test.cpp LIBS kv_launcher)
target_compile_definitions(test_launcher_patch PRIVATE KV_PYTHON3="${Python3_EXECUTABLE}"
  KV_BPS_ENCODER="${CMAKE_CURRENT_SOURCE_DIR}/bps_encode.py")
kestrovan_test(NAME test_launcher_model_extras LABEL launcher
  SOURCES model_extras_test.cpp LIBS kv_launcher)
# The run entry with a stub UI loop of the test's own; the scripted runs with the library's loop.
kestrovan_test(NAME test_launcher_run LABEL launcher
  SOURCES run_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_script LABEL launcher
  SOURCES script_test.cpp LIBS kv_launcher)
