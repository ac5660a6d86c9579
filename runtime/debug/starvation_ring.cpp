#include "debug/starvation_ring.h"

// Empty in this configuration.
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
void starvation_ring_reset() {}
