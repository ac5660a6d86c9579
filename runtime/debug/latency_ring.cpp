#include "debug/latency_ring.h"

// Placeholder until the diagnostics subsystem lands: nothing is recorded.
uint64_t latency_ring_frame_begin() { return 0; }
void latency_ring_mark(int) {}
void latency_ring_restamp_input() {}
void latency_ring_set_backend(const char*) {}
void latency_ring_set_present_mode(int) {}
