#include "host/host_frame.h"

// Placeholder until the host frontend lands: no frames are counted and nothing sets the probe.
uint64_t s_frame_count = 0;
int g_plp_cycle_diag;
uint64_t g_plp_svc_calls;
