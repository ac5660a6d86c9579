#pragma once
#include <cstdint>

// Host-side timing of the last 4,096 presented frames: input taken, released by pacing, buffer swap
// begun and ended (performance-counter stamps, 0 while not stamped).
struct LatencyRecord {
    uint64_t input, paced, swap_begin, swap_end, frame;
};
enum LatencyPoint : int { LATENCY_PACED = 1, LATENCY_SWAP_BEGIN = 2, LATENCY_SWAP_END = 3 };
constexpr uint32_t kLatencyRingSize = 4096;

uint64_t latency_ring_frame_begin();  // opens the next frame's record; returns its input stamp
void latency_ring_mark(int point);
void latency_ring_restamp_input();
void latency_ring_set_backend(const char* name);  // up to 15 characters kept
void latency_ring_set_present_mode(int mode);     // the effective swap interval
// {"backend","present_mode","frames", and mean/min/max/p50/p95 in microseconds of frame_period,
// input_to_swap, swap_block and input_to_paced over the last `window` frames (<= 0: 240)}.
int latency_ring_summary_json(char* buf, int size, int window);
// The raw timeline of the newest n frames (<= 0: 120) in microseconds from the first one's input.
int latency_ring_dump_json(char* buf, int size, int n);

// Tests drive the clock: counter values and ticks per second (0 restores the host's).
void latency_ring_set_clock_for_tests(uint64_t (*now)(), uint64_t frequency);
void latency_ring_reset_for_tests();
