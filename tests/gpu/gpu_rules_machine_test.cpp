// The rasteriser rule cases sent by the guest program gpu_rules through the bus: the same
// hand-worked pixels and the same display description as the direct feed.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu_rules_expect.h"
#include "harness/guest_harness.h"

namespace {

TEST(GpuRulesMachine, GuestDrawsTheHandWorkedPixels) {
    static CPUState cpu;
    gpu_init();
    ASSERT_TRUE(guest_harness_run_exe_cpu(guest_harness_exe_path("gpu_rules"), 50'000'000, &cpu).done);
    const uint16_t* vram = gpu_get_vram();
    EXPECT_EQ(rules_mismatches([vram](int x, int y) { return vram[y * 1024 + x]; }), "");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    EXPECT_EQ(d.width, 336);
    EXPECT_EQ(d.height, 272);
}

}  // namespace
