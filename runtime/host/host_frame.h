#pragma once
#include <cstdint>

// Host frame counter, incremented once per host frame by the per-vblank tick.
extern uint64_t s_frame_count;
// Post-load probe: while the diag flag is set the cycle service counts its calls.
extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
