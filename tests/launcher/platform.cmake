# The launcher's platform layer: window, textures, gamepads, pickers, port probes, patches.
kestrovan_test(NAME test_launcher_platform LABEL launcher
  SOURCES platform_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_input LABEL launcher
  SOURCES input_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_files LABEL launcher
  SOURCES files_test.cpp LIBS kv_launcher)
kestrovan_test(NAME test_launcher_udp LABEL launcher
  SOURCES udp_test.cpp LIBS kv_launcher)
