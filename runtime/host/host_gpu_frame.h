#pragma once
#include <cstdint>

// Host frontend values the GPU core reads.
extern uint64_t s_frame_count;  // host frame counter, one per presented vblank
int psx_netplay_active();
