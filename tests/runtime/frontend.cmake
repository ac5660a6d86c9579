# Host frontend tests (label runtime). Windows and audio run under Xvfb and SDL's dummy audio.
kestrovan_test(NAME test_runtime_frontend_audio_ring LABEL runtime
  SOURCES frontend_audio_ring_test.cpp LIBS kv_runtime)
kestrovan_test(NAME test_runtime_frontend_png LABEL runtime
  SOURCES frontend_png_test.cpp LIBS kv_runtime PkgConfig::STB)
kestrovan_test(NAME test_runtime_frontend_icon LABEL runtime
  SOURCES frontend_icon_test.cpp LIBS kv_runtime PkgConfig::STB)
kestrovan_test(NAME test_runtime_frontend_pacing LABEL runtime
  SOURCES frontend_pacing_test.cpp LIBS kv_runtime)
# The tick's policies, the frontend's rings and the screenshot hand-off, in process.
kestrovan_test(NAME test_runtime_frontend_policy LABEL runtime
  SOURCES frontend_policy_test.cpp
  LIBS kv_runtime)
kestrovan_test(NAME test_runtime_frontend_audio LABEL runtime
  SOURCES frontend_audio_test.cpp
  LIBS kv_runtime)
# The software presenter in a window: needs the test command's X server.
kestrovan_test(NAME test_runtime_frontend_present LABEL runtime
  SOURCES frontend_present_test.cpp
  LIBS kv_runtime kv_test_support PkgConfig::STB
  DEPENDS kestrovan guest_openbios demo_disc)
# Xlib sends the window manager's close request to the executable's window.
find_package(X11 REQUIRED)
target_link_libraries(test_runtime_frontend_present PRIVATE X11::X11)
target_compile_definitions(test_runtime_frontend_present PRIVATE ${kv_runtime_defs}
  KESTROVAN_DEMO_DIR="${CMAKE_BINARY_DIR}/demo")
