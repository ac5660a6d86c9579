#pragma once
#include <cstdint>

// Host wall-clock time for pacing and timeouts.

// CLOCK_MONOTONIC in milliseconds (time() x 1000 when the clock cannot be read).
uint64_t psx_host_mono_ms();
// Sleeps ms milliseconds, at most 1000 seconds; a signal does not cut the sleep short.
void psx_host_sleep_ms(uint64_t ms);
// Sleeps us microseconds; a signal does not cut the sleep short.
void psx_host_sleep_micros(uint64_t us);
