# The launcher's platform layer: window, textures, gamepads, pickers, port probes, patches (the BPS
# fixtures come from a Python encoder of the test's own), and the model's extras: in the launcher's
# binary (CMakeLists.txt).
set(kv_launcher_platform_tests platform_test.cpp input_test.cpp files_test.cpp udp_test.cpp patch_test.cpp
  model_extras_test.cpp script_test.cpp)
set(kv_launcher_platform_definitions KV_PYTHON3="${Python3_EXECUTABLE}"
  KV_BPS_ENCODER="${CMAKE_CURRENT_SOURCE_DIR}/bps_encode.py")
# The run entry with a stub UI loop of the test's own (it replaces the library's, so it has a binary
# of its own); the scripted runs with the library's loop.
kestrovan_test(NAME test_launcher_run LABEL launcher
  SOURCES run_test.cpp LIBS kv_launcher)
