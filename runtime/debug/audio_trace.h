#pragma once
#include <cstdint>
#include <cstdio>

struct StereoFrame;

// The sound path at four taps, 16-bit stereo rings of 4 Mi frames each with level statistics,
// and a ring of 524,288 audio events. Written from the main thread and from the host audio
// thread (tap 2 and events); every shared word is accessed atomically, so the writers and any
// reader never race (a reader may still see an event or frame that is being written).
enum AudioTraceTap : int { AUDIO_TAP_SPU_OUT = 0, AUDIO_TAP_CD_IN = 1, AUDIO_TAP_HOST = 2, AUDIO_TAP_VOICES = 3 };
enum AudioTraceEventKind : int {
    AUDIO_EV_REG = 1,
    AUDIO_EV_RENDER = 2,  // a = frames rendered, b = output queue level
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,  // RAM to SPU; 11 is SPU to RAM
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
};

struct AudioTraceEvent {
    uint64_t seq;
    uint64_t smp;    // tap 0's frame total when recorded
    uint32_t frame;  // host frame last noted
    uint16_t kind;
    uint16_t zero;
    uint32_t a, b;
};
static_assert(sizeof(AudioTraceEvent) == 32);

struct AudioTraceStats {
    uint64_t frames[4], nonzero[4], loud[4];
    uint32_t peak[4];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;
    uint64_t mute_events, unmute_events, events_total;
};

constexpr uint32_t kAudioTapFrames = 4194304;
constexpr uint32_t kAudioEventRing = 524288;

void audio_trace_init();
void audio_trace_set_tap_rate(int tap, uint32_t rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const StereoFrame* frames, int count);
void audio_trace_event(int kind, uint32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* stats);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total();
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t count);
// Frames of a tap as a WAV file: start < 0 is the oldest kept frame; returns frames written or -1.
long long audio_trace_dump_wav(int tap, const char* path, long long start, uint32_t count);
// The same, the file opened by open_out (null: the dump fails).
long long audio_trace_dump_wav_with(int tap, const char* path, long long start, uint32_t count,
                                    std::FILE* (*open_out)(const char* path));
