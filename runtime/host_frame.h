#pragma once
#include <cstdint>

// Host frame counter, incremented once per host frame by the per-vblank tick.
extern uint64_t s_frame_count;
// Post-load probe: while the diag flag is set the cycle service counts its calls.
extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
// Device advances made by the service meanwhile: count, cycles, largest (the probe resets them).
extern uint64_t g_plp_adv_n, g_plp_adv_sum;
extern uint32_t g_plp_adv_max;
// Presentation counters (frames presented late, whether vsync was switched off) and the host stack
// profile as one JSON object (returns its length), owned by the frontend. Processes without the
// frontend get this folder's stand-ins: zero counters and the empty profile.
extern int g_present_slow_count;
extern int g_present_vsync_disabled;
int stack_profile_json(char* buf, int size);
