/*
 * Keeps the newest interrupt requests in a fixed ring, stamped with cycle and frame, and names
 * their sources. Disarming stops recording but keeps what was gathered until a reset.
 */
#include "core/device_trace.h"

#include "core/fntrace.h"
#include "core/trace_ring.h"

int g_device_trace_armed;

namespace {
TraceRing<DeviceTraceRecord, kDeviceTraceSize> s_ring;
}  // namespace

void device_trace_arm(int on) { g_device_trace_armed = on != 0; }
uint64_t device_trace_total() { return s_ring.seq; }

void device_trace_reset() { s_ring.clear(); }

void device_trace_record(uint32_t source, uint32_t value) {
    if (!g_device_trace_armed) return;
    s_ring.push({s_ring.seq, parity_host_cycle(), parity_host_frame(), source, value});
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t count) { return s_ring.copy_newest(out, count); }

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu",  "pio"};
    // The bound must match the number of names above; source 10 gives "pio" and 11 gives "?".
    return source < 11 ? kNames[source] : "?";
}
