#include "debug/starvation_ring.h"

// Empty in this configuration: nothing is recorded and nothing is watched.
void starvation_ring_record(int, uint32_t, uint32_t, uint32_t, uint32_t, int) {}
void starvation_watchdog_heartbeat() {}
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
void starvation_ring_reset() {}
void starvation_ring_dump() {}
uint64_t starvation_ring_total() { return 0; }
int starvation_ring_get(uint64_t, StarvationRecord*) { return 0; }
