#pragma once
#include <cstdint>
#include <vector>

#include "devices/spu.h"

// What the SPU told its neighbours (interrupt controller, audio trace) in the unit tests.
struct FakeSpuIrq {
    int source, detail;
};
struct FakeSpuTrace {
    std::vector<FakeSpuIrq> irqs;
    uint64_t events_by_kind[16];
    uint32_t last_event_value[16], last_event_extra[16];
    uint64_t pcm_frames[4];  // frames handed to each audio tap
    std::vector<StereoFrame> pcm3;  // the voice-sum tap, kept for inspection
};
extern FakeSpuTrace g_fake_spu;
extern uint64_t g_fake_spu_cycle;  // psx_get_cycle_count

void fake_spu_reset();
