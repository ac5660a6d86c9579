#pragma once
#include <cstdint>

// The frame counter and the post-load probe's counters are core's (core/psx_cycles.h).
#include "core/psx_cycles.h"
// Presentation counters (frames presented late, whether vsync was switched off) and the host stack
// profile as one JSON object (returns its length), owned by the frontend; diagnostics read them
// through the debug library's frontend table (debug/debug_frontend_ops.h).
extern int g_present_slow_count;
extern int g_present_vsync_disabled;
int stack_profile_json(char* buf, int size);
