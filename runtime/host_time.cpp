/*
 * Reads a monotonic millisecond clock and sleeps; both sleep calls split their count into whole
 * seconds and leftover nanoseconds for one shared loop.
 */
#include "host_time.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr uint64_t kMaxSleepMs = 1000u * 1000u;

// `nanos` must stay below 1000000000, which the callers' remainders ensure: 1500 ms arrives as 1
// and 500000000.
void sleep_for(uint64_t seconds, long nanos) {
    timespec want{static_cast<time_t>(seconds), nanos};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

}  // namespace

uint64_t psx_host_mono_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return static_cast<uint64_t>(time(nullptr)) * 1000u;
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void psx_host_sleep_ms(uint64_t ms) {
    if (ms == 0) return;
    if (ms > kMaxSleepMs) ms = kMaxSleepMs;
    sleep_for(ms / 1000u, static_cast<long>(ms % 1000u) * 1000000L);
}

void psx_host_sleep_micros(uint64_t us) {
    if (us == 0) return;
    sleep_for(us / 1000000u, static_cast<long>(us % 1000000u) * 1000L);
}
