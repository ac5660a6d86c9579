/*
 * Drives the process-wide audio trace from two threads for the same number of rounds and returns
 * the totals read after both have ended, so that a lost update shows as a count below the product
 * of rounds and frames.
 */
#include "audio_trace_threads.h"

#include <thread>
#include <vector>

#include "debug/audio_trace.h"
#include "devices/spu.h"

AudioThreadsResult audio_trace_run_two_threads(int rounds, int frames_per_round) {
    audio_trace_init();
    // Every frame in both buffers is nonzero, so the nonzero count of the shared tap must equal
    // its frame count.
    std::vector<StereoFrame> a(static_cast<size_t>(frames_per_round), StereoFrame{100, -100});
    std::vector<StereoFrame> b(static_cast<size_t>(frames_per_round), StereoFrame{-3, 3});
    std::thread audio([&] {
        for (int i = 0; i < rounds; ++i) {
            audio_trace_pcm(AUDIO_TAP_HOST, b.data(), frames_per_round);
            audio_trace_event(AUDIO_EV_RENDER, static_cast<uint32_t>(frames_per_round), static_cast<uint32_t>(i));
        }
    });
    AudioTraceStats s{};
    for (int i = 0; i < rounds; ++i) {
        audio_trace_pcm(AUDIO_TAP_SPU_OUT, a.data(), frames_per_round);
        audio_trace_pcm(AUDIO_TAP_HOST, a.data(), frames_per_round);
        audio_trace_event(AUDIO_EV_REG, static_cast<uint32_t>(i), 0);
        audio_trace_event(AUDIO_EV_SINK_DROP, 1, 0);
        audio_trace_note_frame(static_cast<uint32_t>(i));
        // These results are thrown away; the calls make readers overlap with the other thread's
        // writes.
        audio_trace_get_stats(&s);
        AudioTraceEvent tail[4];
        audio_trace_events_get(tail, 4);
    }
    // The totals are final only after the join; the snapshot from the loop may miss late rounds.
    audio.join();
    audio_trace_get_stats(&s);
    return {s.frames[AUDIO_TAP_HOST], s.frames[AUDIO_TAP_SPU_OUT], s.events_total, s.pump_calls,
            s.nonzero[AUDIO_TAP_HOST]};
}
