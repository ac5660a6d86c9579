#include "host_frame.h"

// The frame counter and the post-load probe, shared by the frontend and the emulation.
uint64_t s_frame_count = 0;
int g_plp_cycle_diag;
uint64_t g_plp_svc_calls;
uint64_t g_plp_adv_n, g_plp_adv_sum;
uint32_t g_plp_adv_max;
// Weak: the frontend's definitions take their place when it is linked in.
__attribute__((weak)) int g_present_slow_count;
__attribute__((weak)) int g_present_vsync_disabled;

__attribute__((weak)) int stack_profile_json(char* buf, int size) {
    static const char kEmpty[] = "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":0,\"count\":0,\"samples\":[]}";
    const int n = static_cast<int>(sizeof kEmpty) - 1;
    if (!buf || size <= n) return n;
    for (int k = 0; k <= n; ++k) buf[k] = kEmpty[k];
    return n;
}
