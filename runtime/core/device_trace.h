#pragma once
#include <cstdint>

// Every raised interrupt request with its source and detail, in a ring of 1,048,576 events,
// recorded only while armed.
struct DeviceTraceRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t source;
    uint32_t value;
};
constexpr uint32_t kDeviceTraceSize = 1048576;

extern int g_device_trace_armed;

void device_trace_arm(int on);
inline int device_trace_is_armed() { return g_device_trace_armed; }
uint64_t device_trace_total();
void device_trace_reset();
void device_trace_record(uint32_t source, uint32_t value);
inline void device_trace_note(uint32_t source, uint32_t value) {
    if (__builtin_expect(g_device_trace_armed, 0)) device_trace_record(source, value);
}
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t count);
// "vblank", "gpu", "cdrom", "dma", "timer0".."timer2", "sio0", "sio1", "spu", "pio"; else "?".
const char* device_source_str(uint32_t source);
