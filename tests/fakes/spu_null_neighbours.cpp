// Neighbours of the SPU that keep nothing: for the benchmark and the fuzz harness.
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/audio_trace.h"
#include "host_frame.h"

uint64_t s_frame_count;
void psx_irq_raise(int, int) {}
uint64_t psx_get_cycle_count() { return 0; }
void audio_trace_event(int, uint32_t, uint32_t) {}
void audio_trace_pcm(int, const StereoFrame*, int) {}
