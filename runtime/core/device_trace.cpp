#include "core/device_trace.h"

#include <algorithm>
#include <cstring>

#include "core/fntrace.h"

int g_device_trace_armed;

namespace {
DeviceTraceRecord s_ring[kDeviceTraceSize];
uint64_t s_seq;
}  // namespace

void device_trace_arm(int on) { g_device_trace_armed = on != 0; }
uint64_t device_trace_total() { return s_seq; }

void device_trace_reset() {
    // Only slots written since the last clear can be non-zero: start-up clears nothing.
    std::memset(s_ring, 0, sizeof s_ring[0] * std::min<uint64_t>(s_seq, kDeviceTraceSize));
    s_seq = 0;
}

void device_trace_record(uint32_t source, uint32_t value) {
    if (!g_device_trace_armed) return;
    s_ring[s_seq % kDeviceTraceSize] = {s_seq, parity_host_cycle(), parity_host_frame(), source, value};
    ++s_seq;
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t count) {
    if (!out || !count) return 0;
    uint64_t n = s_seq < kDeviceTraceSize ? s_seq : kDeviceTraceSize;
    if (count < n) n = count;
    for (uint64_t i = 0; i < n; ++i) out[i] = s_ring[(s_seq - n + i) % kDeviceTraceSize];
    return static_cast<uint32_t>(n);
}

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source < 11 ? kNames[source] : "?";
}
