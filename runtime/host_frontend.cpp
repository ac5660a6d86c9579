#include "host_frontend.h"

#include <cstdio>

#include "frontend_state.h"
#include "host/host_frame.h"

// Placeholders until the host frontend lands: no window, no audio, no pads.
void sdl_vblank_present() { ++s_frame_count; }
void sdl_audio_pump_midframe() {}
void host_frontend_reset_for_boot() { s_frame_count = 0; }

int host_io_init_windowed(const char*, const std::string&) {
    std::fprintf(stderr, "kestrovan: this build has no window frontend yet; run with --headless\n");
    return 1;
}

void host_frontend_close_audio_and_pads() {}
void host_frontend_close_window() {}
int dev_any_input_enabled() { return 0; }
int effective_player_mode_for_sio(int player, int) { return g_players[player & 1].mode; }
void psx_mod_controller_policy_reset() {}
void apply_netplay_local_viewport_aspect(int) {}
