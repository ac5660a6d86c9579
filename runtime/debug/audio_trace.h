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
// The host frontend's taps, events and queries.
enum AudioTraceTap : int { AUDIO_TAP_SPU_OUT = 0, AUDIO_TAP_CD_IN = 1, AUDIO_TAP_HOST = 2, AUDIO_TAP_VOICES = 3 };
enum AudioTraceEventKind : int {
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_SINK_DROP = 10,
};
struct AudioTraceStats {
    uint64_t frames[4], nonzero[4], loud[4];
    uint32_t peak[4];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;
    uint64_t mute_events, unmute_events, events_total;
};
void audio_trace_note_frame(uint32_t frame);
void audio_trace_get_stats(AudioTraceStats* stats);
