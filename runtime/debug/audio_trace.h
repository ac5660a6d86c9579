#pragma once
#include <cstdint>

// Audio trace ring: DMA and SPU events (kind 8 SPU write DMA, 11 SPU read DMA).
void audio_trace_event(int kind, uint32_t value, uint32_t address);
