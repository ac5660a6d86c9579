#pragma once
// The host frontend's entry points that start-up and shutdown call: the SDL window, audio and pads
// (host_frontend.cpp) and the per-vblank host frame. A headless run opens no window and no device.
#include <cstdint>
#include <string>

// The per-vblank host frame, registered as the GPU's vblank callback in every run.
void sdl_vblank_present();
// The mid-frame audio pump the interrupt code calls.
void sdl_audio_pump_midframe();
// Clears the per-run presentation state (FPS title, frame counters, skip counters, pacer, fade-in)
// and the 60 fps smoothing history before a boot.
void host_frontend_reset_for_boot();
// SDL's video and gamepads, started before anything else loads libraries: SDL loads a few of its
// own, and a load waits while another holds the loader's lock (the GL driver's takes ~100 ms).
// A failure is left for host_io_init_windowed to report.
void host_sdl_video_start();
// Loads the GL driver's libraries on a thread of their own while start-up goes on, so the window
// finds them loaded (a Mesa driver with its LLVM takes ~100 ms to load and relocate).
void host_gl_driver_preload_start();
// Waits for that thread: main returns only once it is out of the loader, whose exit handlers
// would otherwise run under it.
void host_gl_driver_preload_join();
// The windowed host I/O: SDL, input.ini, audio stream and resampler, window and presenter; the
// window is presented black once.
// Returns 0, or the exit status after printing the failure line.
int host_io_init_windowed(const char* argv0, const std::string& window_title);
// The mouse cursor over a fullscreen game hides once the mouse has been still this long, and shows
// again when it moves; a window keeps it shown.
inline constexpr uint64_t kCursorIdleMs = 2000;
bool host_cursor_idle_hidden(bool fullscreen, uint64_t now_ms, uint64_t moved_ms);
void host_cursor_moved(uint64_t now_ms);   // a mouse motion event
void host_cursor_update(uint64_t now_ms);  // once per frame, after the events
void host_cursor_apply(bool fullscreen, uint64_t now_ms);  // the same for a window known to be (not) fullscreen
// Closes the audio stream, frees the resampling ring, stops rumble and closes gamepads.
void host_frontend_close_audio_and_pads();
// Shuts the presenters down, destroys texture, renderer and window, then quits SDL.
void host_frontend_close_window();
// Pad policy queries of the pad step.
int dev_any_input_enabled();
int effective_player_mode_for_sio(int player, int pad);
// The mod-owned controller policy back to its defaults.
void psx_mod_controller_policy_reset();
// Networked local viewport aspect after mod plugins ran (inactive offline).
void apply_netplay_local_viewport_aspect(int netplay_configured);
