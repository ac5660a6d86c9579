# Host frontend tests (label runtime), in the runtime's binary (CMakeLists.txt). Windows and audio run
# under Xvfb and SDL's dummy audio: the audio ring, PNGs, the window icon, pacing; the tick's
# policies, the frontend's rings and the screenshot hand-off, in process; the software presenter in a
# window (Xlib sends the window manager's close request to the executable's window).
set(kv_runtime_frontend_tests frontend_audio_ring_test.cpp frontend_png_test.cpp frontend_icon_test.cpp
  frontend_pacing_test.cpp frontend_policy_test.cpp frontend_audio_test.cpp frontend_present_test.cpp
  frontend_diag_test.cpp)
find_package(X11 REQUIRED)
# Save and load from the keyboard and the slot menu in a window, on the whole machine running a
# program; a guest program polls the pad through the serial port while a virtual gamepad moves.
kestrovan_test(NAME test_runtime_frontend_machine LABEL runtime
  SOURCES frontend_savestate_test.cpp input_guest_test.cpp
  LIBS kv_state_test_util kv_runtime PkgConfig::STB
  DEPENDS guest_openbios guest_sio_pad_card)
target_compile_definitions(test_runtime_frontend_machine PRIVATE ${kv_runtime_defs})
kestrovan_test_unit(test_runtime_frontend_machine savestate frontend_savestate_test.cpp)
kestrovan_test_unit(test_runtime_frontend_machine input input_guest_test.cpp)
# The cadence line's figures after real work: shard calls and shadow comparisons on the harness
# machine with shards compiled during the run, captures, and uploads through the OpenGL renderer.
kestrovan_test(NAME test_runtime_frontend_cadence LABEL runtime
  SOURCES frontend_cadence_test.cpp
  LIBS kv_overlay_test_util kv_runtime)
