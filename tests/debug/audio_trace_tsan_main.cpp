// The two-writer audio test alone, for the ThreadSanitizer build: exit status 0 when nothing was
// lost (ThreadSanitizer itself fails the run on a race).
#include <cstdio>

#include "audio_trace_threads.h"

int main() {
    const AudioThreadsResult r = audio_trace_run_two_threads(300, 256);
    const bool ok = r.host_frames == 2u * 300u * 256u && r.events == 3u * 300u && r.pump_calls == 300u;
    std::printf("%s: host frames %llu, events %llu\n", ok ? "ok" : "LOST", (unsigned long long)r.host_frames,
                (unsigned long long)r.events);
    return ok ? 0 : 1;
}
