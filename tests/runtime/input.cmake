# Host input, hotkeys, the on-screen display, mod and debug entry points, game options and the
# netplay configuration (label runtime). Windows and virtual gamepads need the test command's X server.
kestrovan_test(NAME test_runtime_frontend_input LABEL runtime
  SOURCES stick_test.cpp keybinds_test.cpp input_test.cpp hotkey_test.cpp osd_test.cpp services_test.cpp
          game_options_test.cpp netplay_test.cpp
  LIBS kv_runtime)
# A guest program polls the pad through the serial port while a virtual gamepad moves.
kestrovan_test(NAME test_runtime_frontend_input_guest LABEL runtime
  SOURCES input_guest_test.cpp
  LIBS kv_test_harness kv_runtime
  DEPENDS guest_sio_pad_card)
# Save and load from the keyboard and the slot menu in a window, on the whole machine running a program.
kestrovan_test(NAME test_runtime_frontend_savestate LABEL runtime
  SOURCES frontend_savestate_test.cpp
  LIBS kv_state_test_util kv_runtime PkgConfig::STB
  DEPENDS guest_openbios)
target_compile_definitions(test_runtime_frontend_savestate PRIVATE ${kv_runtime_defs})
