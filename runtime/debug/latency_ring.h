#pragma once
#include <cstdint>

// Host-side timing of presented frames: input taken, released by pacing, buffer swap begun and ended.
enum LatencyPoint : int { LATENCY_PACED = 1, LATENCY_SWAP_BEGIN = 2, LATENCY_SWAP_END = 3 };

uint64_t latency_ring_frame_begin();
void latency_ring_mark(int point);
void latency_ring_restamp_input();
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
