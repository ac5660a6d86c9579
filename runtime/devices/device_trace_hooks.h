#pragma once
// Diagnostics as the devices reach them beyond core's (core/trace_hooks.h): the audio trace's PCM
// taps and the memory-card read and data-write recorders. The diagnostics library fills the
// entries when it registers; an empty entry records nothing.
#include <cstdint>

struct StereoFrame;

struct DeviceTraceHooks {
    void (*audio_pcm)(int tap, const StereoFrame* frames, int count);
    void (*card_read)(int slot, uint8_t command, uint16_t sector, uint8_t checksum, int data_index,
                      const uint8_t* data);
    void (*card_data_arm)(uint8_t value, int card_state, int data_index, int slot);
};
extern DeviceTraceHooks g_device_trace;

inline void device_trace_pcm(int tap, const StereoFrame* frames, int count) {
    if (g_device_trace.audio_pcm) g_device_trace.audio_pcm(tap, frames, count);
}
