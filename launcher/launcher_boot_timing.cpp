/*
 * Measures how long the launcher's start takes, one stderr line per mark. The first mark reads the
 * environment and fixes the on or off state for the rest of the process; later marks compare the
 * monotonic clock with the first and previous times kept here.
 */
#include "launcher/launcher_boot_timing.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

int s_on = -1;  // decided by the first mark
double s_first_ms, s_prev_ms;

bool now_ms(double* ms) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *ms = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    return true;
}

}  // namespace

void launcher_boot_timing_mark(const char* label) {
    double now;
    if (s_on < 0) {
        const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
        // The second variable counts only when the first is unset or empty: "0" in the first
        // switches timing off even if the second is "1".
        if (!v || !*v) v = std::getenv("LNG_BOOT_TIMING");
        s_on = v && *v && *v != '0';
        if (s_on && now_ms(&s_first_ms)) s_prev_ms = s_first_ms;
        else s_on = 0;
        if (!s_on) return;
        now = s_first_ms;  // the first mark reads +0.0, total 0.0
    } else if (!s_on || !now_ms(&now)) {
        return;
    }
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - s_prev_ms, now - s_first_ms,
                 label && *label ? label : "?");
    std::fflush(stderr);
    s_prev_ms = now;
}
