// Large CPU-to-VRAM uploads run by the machine: guest_gpu_upload sends 960 x 480 by block DMA
// and 1024 x 512 by CPU writes, reads both back through GP0(C0h) and reports what differed.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "harness/guest_harness.h"

namespace {

TEST(GpuUploadMachine, LargestRectanglesRoundTrip) {
    static CPUState cpu;
    const GuestRun run = guest_harness_run_exe_cpu(guest_harness_exe_path("gpu_upload"), 400'000'000, &cpu);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 4), 0u) << "960 x 480 pixels that differ";
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 8), 0u) << "1024 x 512 pixels that differ";
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 12), 0u) << "pixels placed wrongly after wrapping";
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 16), 0u) << "registers changed by an upload";
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 20), 960u * 480u + 1024u * 512u);

    // The display description is what the program set, not what a stray copy left behind.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.display_x, 0);
    EXPECT_EQ(info.display_y, 8);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.depth24, 1);
    EXPECT_EQ(info.disabled, 0);
}

}  // namespace
