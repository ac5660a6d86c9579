#pragma once
#include <cstdint>

// The per-vblank host frame. The GPU core calls sdl_vblank_present once per emulated vblank,
// on the main thread inside guest time; the whole host frame runs in that call.

struct SdlVblankTickResult {
    uint32_t netplay_active;
    uint32_t skipped_present;
    uint32_t netplay_admission;
};

void sdl_vblank_present();
SdlVblankTickResult sdl_vblank_present_body();
// Ends the run for a window close: records the origin, stops the runtime, exits with status 0.
[[noreturn]] void frontend_quit_from_window();

// Movie auto-skip: one tick's decision from the MDEC decode count and the XA stream.
struct FmvSkipState {
    uint32_t last_mdec;
    int hold;
};
int fmv_skip_decide(FmvSkipState* st, uint32_t decode_count, int xa_active, int no_xa, int no_xa_hold);

extern int g_ws_engaged_announced;
void frontend_tick_reset_for_boot();
