#include "host/host_gpu_frame.h"

// Placeholder until the frontend exists: no frames counted, never networked.
uint64_t s_frame_count = 0;
__attribute__((weak)) int psx_netplay_active() { return 0; }
