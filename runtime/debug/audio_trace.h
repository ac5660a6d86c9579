#pragma once
#include <cstdint>

struct StereoFrame;

// Audio trace ring: DMA and SPU events (kind 1 SPU register write, 7 CD audio push, 8 SPU write
// DMA, 11 SPU read DMA).
void audio_trace_event(int kind, uint32_t value, uint32_t address);
// Audio taps: 0 SPU output, 1 CD input as pushed, 3 sum of the SPU voices.
void audio_trace_pcm(int stream, const StereoFrame* frames, int count);
void audio_trace_init();
void audio_trace_set_tap_rate(unsigned tap, int rate);
