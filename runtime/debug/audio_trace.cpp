#include "debug/audio_trace.h"

// Placeholder until the diagnostics subsystem lands: events and taps are not kept.
void audio_trace_event(int, uint32_t, uint32_t) {}
void audio_trace_pcm(int, const StereoFrame*, int) {}
void audio_trace_init() {}
void audio_trace_set_tap_rate(unsigned, int) {}
void audio_trace_note_frame(uint32_t) {}
void audio_trace_get_stats(AudioTraceStats* stats) {
    if (stats) *stats = AudioTraceStats{};
}
