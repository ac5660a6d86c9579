// The audio trace: level counters, events and their water marks, WAV windows read back by
// Python's wave module, and two writers at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "audio_trace_threads.h"
#include "debug/audio_trace.h"
#include "debug_test_util.h"
#include "devices/spu.h"

using namespace debug_test;

namespace {

// The trace is state of the whole process, so each test clears it first. Tap rates outlive
// audio_trace_init, so a test that changes one has to put it back.
class AudioTrace : public InFolder {
protected:
    void SetUp() override {
        InFolder::SetUp();
        audio_trace_init();
    }
    // Frame n carries (n & 0x7FFF, -(n >> 15)) so a window's first frame names its number.
    static void fill(int tap, uint64_t frames) {
        // One buffer serves every call. 5,000,000 frames go out as 76 full chunks of 65,536 and a
        // last one of 19,264.
        static std::vector<StereoFrame> chunk(65536);
        for (uint64_t done = 0; done < frames;) {
            const uint64_t take = std::min<uint64_t>(chunk.size(), frames - done);
            for (uint64_t k = 0; k < take; ++k) {
                const uint64_t n = done + k;
                // Frame 805,696 becomes (19264, -24), since 24 * 32,768 + 19,264 = 805,696; both
                // halves stay within 16 bits.
                chunk[k] = {static_cast<int16_t>(n & 0x7FFF), static_cast<int16_t>(-static_cast<int>(n >> 15))};
            }
            audio_trace_pcm(tap, chunk.data(), static_cast<int>(take));
            done += take;
        }
    }
    // nframes, framerate, channels, sample width and the first frame's number, read by Python.
    static std::string wav(const char* name) {
        // Undoes the numbering of fill: (19264, -24) gives 19,264 + (24 << 15) = 805,696. The file
        // must hold at least one frame, or unpack fails.
        return py("import sys, wave, struct\nw = wave.open(sys.argv[1])\nl, r = struct.unpack('<hh', w.readframes(1))\n"
                  "print(w.getnframes(), w.getframerate(), w.getnchannels(), w.getsampwidth(), l + (-r << 15))",
                  {name});
    }
};

TEST_F(AudioTrace, LevelCountersAndPeak) {
    // The values sit on the edges: 256 is not loud and -257 is, and the peak of -32768 is 32,768,
    // which a signed 16-bit field could not hold.
    const StereoFrame frames[] = {{-32768, 5}, {0, 0}, {0, 256}, {-257, 3}};
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, 4);
    // A zero count, a tap out of range and a null buffer must each change nothing; any of them
    // counted would push a total past the four real frames.
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, 0);
    audio_trace_pcm(7, frames, 4);
    audio_trace_pcm(AUDIO_TAP_CD_IN, nullptr, 4);
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.frames[1], 4u);
    EXPECT_EQ(s.nonzero[1], 3u);
    EXPECT_EQ(s.loud[1], 2u) << "-32768 and -257";
    EXPECT_EQ(s.peak[1], 32768u);
    EXPECT_EQ(s.frames[0] + s.frames[2] + s.frames[3], 0u);
}

TEST_F(AudioTrace, EventsCountersAndWaterMarks) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.queue_lowater, 0u) << "no render event yet";
    audio_trace_note_frame(42);
    // The first render event sets the low mark outright. A plain minimum against the initial 0
    // would stay at 0 instead of reaching 300.
    audio_trace_event(AUDIO_EV_RENDER, 735, 700);
    audio_trace_event(AUDIO_EV_RENDER, 735, 300);
    // Kind 11 has no counter of its own: it is missing from the sum of 4 below, yet it is stored
    // and makes the total 7.
    for (int k : {int{AUDIO_EV_SKIP}, int{AUDIO_EV_UNDERRUN}, int{AUDIO_EV_MUTE}, int{AUDIO_EV_UNMUTE}, 11})
        audio_trace_event(k, 1, 2);
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.queue_hiwater, 700u);
    EXPECT_EQ(s.queue_lowater, 300u);
    EXPECT_EQ(s.pump_skips + s.underruns + s.mute_events + s.unmute_events, 4u);
    EXPECT_EQ(s.events_total, 7u);
    AudioTraceEvent ev[10];
    ASSERT_EQ(audio_trace_events_get(ev, 10), 7u);
    EXPECT_EQ(ev[0].frame, 42u);
    EXPECT_EQ(ev[1].b, 300u);
    EXPECT_EQ(ev[6].kind, 11);
    // With room for two, the last two of the seven come back, numbers 5 and 6, as numbering starts
    // at 0.
    EXPECT_EQ(audio_trace_events_get(ev, 2), 2u);
    EXPECT_EQ(ev[0].seq, 5u) << "the newest, oldest first";
    EXPECT_EQ(audio_trace_events_get(nullptr, 2), 0u);
}

TEST_F(AudioTrace, InitKeepsTheTapRates) {
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 and a tap out of range are both ignored, so tap 2 keeps 48000 and tap 9 reads as
    // the default.
    audio_trace_set_tap_rate(2, 0);
    audio_trace_set_tap_rate(9, 22050);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_rate(0), 44100u);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100u);
    // Init would not undo the 48000, so later tests would see it in their WAV headers.
    audio_trace_set_tap_rate(2, 44100);
}

TEST_F(AudioTrace, WavWindowsAfterTheRingWrapped) {
    // The ring keeps 4,194,304 frames, so the oldest one left is 5,000,000 - 4,194,304 = 805,696.
    fill(AUDIO_TAP_SPU_OUT, 5000000);
    EXPECT_EQ(audio_trace_dump_wav(0, "all.wav", -1, 0), 4194304);
    EXPECT_EQ(wav("all.wav"), "4194304 44100 2 2 805696");
    EXPECT_EQ(fs::file_size("all.wav"), 44u + 16777216u);
    EXPECT_EQ(audio_trace_dump_wav(0, "early.wav", 100, 10), 10) << "an early start moves to the oldest kept";
    EXPECT_EQ(wav("early.wav"), "10 44100 2 2 805696");
    // Only frames 4,999,990 to 4,999,999 exist from here on, so the count of 100 is cut to 10.
    EXPECT_EQ(audio_trace_dump_wav(0, "tail.wav", 4999990, 100), 10);
    EXPECT_EQ(wav("tail.wav"), "10 44100 2 2 4999990");
    EXPECT_EQ(audio_trace_dump_wav(0, "last3.wav", -1, 3), 3);
    EXPECT_EQ(wav("last3.wav"), "3 44100 2 2 805696") << "a negative start begins at the oldest kept frame";
    // The start equals the total written, one past the newest frame: the dump is refused before a
    // file appears.
    EXPECT_EQ(audio_trace_dump_wav(0, "past.wav", 5000000, 1), -1);
    EXPECT_FALSE(fs::exists("past.wav"));
    EXPECT_EQ(audio_trace_dump_wav(1, "empty.wav", -1, 0), -1) << "a tap without frames";
    EXPECT_EQ(audio_trace_dump_wav(4, "x.wav", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(0, "", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(0, "no/such/dir.wav", -1, 0), -1);
}

TEST_F(AudioTrace, TwoWritersLoseNothing) {
    const AudioThreadsResult r = audio_trace_run_two_threads(200, 512);
    EXPECT_EQ(r.host_frames, 2u * 200u * 512u);
    // Each round adds two events from the calling thread and one render event from the other, so
    // 600 in all, 200 of them pump calls.
    EXPECT_EQ(r.events, 2u * 200u + 200u);
    EXPECT_EQ(r.pump_calls, 200u);
    EXPECT_EQ(r.spu_frames, 200u * 512u);
    EXPECT_EQ(r.nonzero_host, 2u * 200u * 512u);
}

}  // namespace
