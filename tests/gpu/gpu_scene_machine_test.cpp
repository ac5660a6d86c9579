// The GPU scene run by the machine: the guest program writes GP1/GP0 through the bus and sends
// its linked list through DMA channel 2. Its VRAM must hash like the same words fed directly.
// Not registered yet: it needs the execution core's headless runner (see tests/gpu/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../../guest/tests/gpu/gpu_scene_data.h"
#include "gpu_test_util.h"

// Runs the PS-X EXE headless until it stores GUEST_DONE_MAGIC at 0x801FF000 or the cycle budget
// runs out; returns true when it finished. Supplied by the execution core's test harness.
bool guest_run_exe_until_done(const std::string& exe_path, uint64_t max_cycles);

namespace {

uint64_t direct_feed_hash() {
    gpu_init();
    for (uint32_t w : kSceneGp1) gpu_write_gp1(w);
    for (uint32_t w : kSceneGp0Cpu) gpu_write_gp0(w);
    for (int n = 0; n < SCENE_LIST_NODES; n++)
        for (uint32_t i = 0; i < kSceneNodeCount[n]; i++) gpu_write_gp0(kSceneNodeWords[n][i]);
    return vram_hash();
}

TEST(GpuSceneMachine, GuestDrawsTheSameVram) {
    const uint64_t want = direct_feed_hash();
    gpu_init();
    ASSERT_TRUE(guest_run_exe_until_done(std::string(KESTROVAN_GUEST_DIR) + "/gpu_scene.exe", 50'000'000));
    EXPECT_EQ(vram_hash(), want);
}

}  // namespace
