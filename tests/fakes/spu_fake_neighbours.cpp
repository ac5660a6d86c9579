// Stand-ins for the interrupt controller, the audio trace, the guest clock and the host frame
// counter, recording what the SPU reports.
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "devices/device_trace_hooks.h"
#include "fakes/spu_fakes.h"

FakeSpuTrace g_fake_spu;
uint64_t g_fake_spu_cycle;
uint64_t s_frame_count;

// Clears the records and the clock but leaves s_frame_count and the installed trace hooks as they
// are.
void fake_spu_reset() {
    g_fake_spu = FakeSpuTrace{};
    g_fake_spu_cycle = 0;
}

void psx_irq_raise(int source, int detail) { g_fake_spu.irqs.push_back({source, detail}); }
uint64_t psx_get_cycle_count() { return g_fake_spu_cycle; }
void psx_devices_reschedule() {}

namespace {

void audio_trace_event(int kind, uint32_t value, uint32_t extra) {
    // The mask keeps the index inside the 16 slots, so kind 16 is counted in slot 0.
    const int k = kind & 15;
    ++g_fake_spu.events_by_kind[k];
    g_fake_spu.last_event_value[k] = value;
    g_fake_spu.last_event_extra[k] = extra;
}

void audio_trace_pcm(int stream, const StereoFrame* frames, int count) {
    if (stream < 0 || stream > 3 || !frames || count < 1) return;
    g_fake_spu.pcm_frames[stream] += uint64_t(count);
    // Streams 0 to 2 are only counted; this one's frames are copied, as the caller's buffer need
    // not outlive the call.
    if (stream == 3) g_fake_spu.pcm3.insert(g_fake_spu.pcm3.end(), frames, frames + count);
}

}  // namespace

CoreTraceHooks g_core_trace = [] {
    CoreTraceHooks h{};
    h.audio_event = audio_trace_event;
    return h;
}();
// The comma expression installs the tap during static initialisation; the constant exists only to
// carry that assignment.
static const bool s_pcm_tap = (g_device_trace.audio_pcm = audio_trace_pcm, true);
