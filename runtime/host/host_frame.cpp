#include "host/host_frame.h"

// Placeholder until the host frontend lands: nothing sets the probe. s_frame_count is defined
// beside the GPU's frontend values (host_gpu_frame.cpp).
int g_plp_cycle_diag;
uint64_t g_plp_svc_calls;
