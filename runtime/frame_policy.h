#pragma once
#include <cstdint>
#include <vector>

// Frame-rate policies of the per-vblank tick: 60 fps smoothing of 30 fps games on the software
// presenter, fast forward on a hotkey, and accelerated frames while the game loads.

struct Smooth60State {
    std::vector<uint32_t> frame;  // the last frame before any blend
    uint64_t hash;
    uint32_t width, height;
    bool valid;
    bool repeat_seen;
    bool announced;
};
extern Smooth60State g_smooth_60_state;

// Called for every CPU-built frame; enabled = 1 when the frame may be smoothed. May blend the
// first new frame after a repeat into the pixels in place; any ineligible call resets.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, int enabled);
void smooth_60_reset();
// The sampled hash of a frame (exposed for tests).
uint64_t smooth_60_hash(const uint32_t* pixels, uint32_t count);
int psx_smooth_60fps_set(int on);

// Fast forward. The multiplier: -1 unlimited, else 2..16 (PSX_FAST_FORWARD_SPEED, default 4).
int fast_forward_parse_speed(const char* text);
int fast_forward_multiplier();
// Ticks per presented tick for a multiplier: 4 when unlimited or above 4, else 2.
int fast_forward_divider(int multiplier);
void fast_forward_toggle_flip();
// Tick step: whether fast forward is active this tick (held, latched or pad); when active, paces
// at the shortened period and sets *present to whether this tick presents.
int fast_forward_step(int held, int* present);
extern int g_manual_turbo_latched;

// Load acceleration.
struct LoadAccelState {
    int load_run;     // consecutive loading ticks
    int release_run;  // accelerated ticks still owed after the load ended
};
// One tick's decision from whether the game is loading; returns turbo.
int load_accel_decide(LoadAccelState* st, int enabled, int load, int release_frames);
// Tick step while turbo: counts, paces at the wall multiplier; sets *paced when it waited and
// returns whether this tick presents (one in 30).
int load_accel_frames_step(int* paced);
extern uint64_t g_turbo_loads_frames;
extern LoadAccelState s_load_accel;

// Clears run state before a boot.
void frame_policy_reset_for_boot();
