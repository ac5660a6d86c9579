#pragma once
#include <cstdint>

// The main thread and the host audio thread at once: each writes tap 2 and events while the main
// thread also renders tap 0 and reads the statistics. Shared by the unit test and the
// ThreadSanitizer build.
struct AudioThreadsResult {
    uint64_t host_frames, spu_frames, events, pump_calls, nonzero_host;
};
AudioThreadsResult audio_trace_run_two_threads(int rounds, int frames_per_round);
