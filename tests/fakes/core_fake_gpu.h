#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core_fake_log.h"

// GPU stand-in recording the port traffic and vblank ticks.
struct CoreFakeGpu {
    std::vector<uint32_t> gp0, gp0_source, gp1;
    uint32_t gpustat, gpuread;
    int vblank_ticks, deferred_clears;
    std::function<void()> on_vblank;
};
extern CoreFakeGpu g_fake_gpu;
void core_fake_gpu_reset();
