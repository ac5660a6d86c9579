#include "host_frame.h"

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
