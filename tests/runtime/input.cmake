# Host input, hotkeys, the on-screen display, mod and debug entry points, game options and the
# netplay configuration (label runtime), in the runtime's binary (CMakeLists.txt). Windows and
# virtual gamepads need the test command's X server.
set(kv_runtime_input_tests stick_test.cpp keybinds_test.cpp input_test.cpp hotkey_test.cpp osd_test.cpp
  services_test.cpp game_options_test.cpp netplay_test.cpp)
