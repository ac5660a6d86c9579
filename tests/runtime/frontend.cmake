# Host frontend tests (label runtime). Windows and audio run under Xvfb and SDL's dummy audio.
set(kv_rt ${CMAKE_SOURCE_DIR}/runtime)
kestrovan_test(NAME test_runtime_frontend_audio_ring LABEL runtime
  SOURCES frontend_audio_ring_test.cpp ${kv_rt}/psx_audio_ring.cpp)
kestrovan_test(NAME test_runtime_frontend_png LABEL runtime
  SOURCES frontend_png_test.cpp ${kv_rt}/png_writer.cpp ${kv_rt}/disc/crc32.cpp ${kv_rt}/disc/host_file.cpp
  LIBS kv_gpu ZLIB::ZLIB PkgConfig::STB)
kestrovan_test(NAME test_runtime_frontend_icon LABEL runtime
  SOURCES frontend_icon_test.cpp ${kv_rt}/psx_window_icon.cpp ${kv_rt}/disc/host_file.cpp
  LIBS SDL3::SDL3 PkgConfig::STB)
kestrovan_test(NAME test_runtime_frontend_pacing LABEL runtime
  SOURCES frontend_pacing_test.cpp ${kv_rt}/frame_pacing.cpp ${kv_rt}/host_time.cpp
  LIBS SDL3::SDL3)
# The tick's policies, the frontend's rings and the screenshot hand-off, in process.
kestrovan_test(NAME test_runtime_frontend_policy LABEL runtime
  SOURCES frontend_policy_test.cpp
  LIBS "$<LINK_GROUP:RESCAN,${kv_machine_libs},kv_bios>" fmt::fmt toml11::toml11 PkgConfig::LIBCHDR)
kestrovan_test(NAME test_runtime_frontend_audio LABEL runtime
  SOURCES frontend_audio_test.cpp
  LIBS "$<LINK_GROUP:RESCAN,${kv_machine_libs},kv_bios>" fmt::fmt toml11::toml11 PkgConfig::LIBCHDR)
# The software presenter in a window: needs the test command's X server.
kestrovan_test(NAME test_runtime_frontend_present LABEL runtime
  SOURCES frontend_present_test.cpp run_exe.cpp ${CMAKE_SOURCE_DIR}/tests/disc/disc_fixture.cpp
  LIBS "$<LINK_GROUP:RESCAN,${kv_machine_libs},kv_bios>" fmt::fmt toml11::toml11 PkgConfig::LIBCHDR PkgConfig::STB
  DEPENDS kestrovan guest_openbios demo_disc)
# Xlib sends the window manager's close request to the executable's window.
find_package(X11 REQUIRED)
target_link_libraries(test_runtime_frontend_present PRIVATE X11::X11)
target_compile_definitions(test_runtime_frontend_present PRIVATE ${kv_runtime_defs}
  KESTROVAN_DEMO_DIR="${CMAKE_BINARY_DIR}/demo")
