// The guest scene's words fed straight into GP0/GP1: a fixed VRAM hash and a PNG of the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "../../guest/tests/gpu/gpu_scene_data.h"
#include "gpu/gpu_display.h"
#include "gpu_test_util.h"

namespace {

void feed_scene() {
    for (uint32_t w : kSceneGp1) gpu_write_gp1(w);
    for (uint32_t w : kSceneGp0Cpu) gpu_write_gp0(w);
    gpu_ws_begin_linked_list();
    for (int n = 0; n < SCENE_LIST_NODES; n++)
        for (uint32_t i = 0; i < kSceneNodeCount[n]; i++) gpu_write_gp0(kSceneNodeWords[n][i]);
    gpu_ws_end_linked_list();
}

TEST(GpuScene, DirectFeedHashAndPicture) {
    gpu_test_fresh();
    feed_scene();
    EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 1u << 26);
    const uint64_t h = vram_hash();
    // Same words, same result, whatever ran before.
    gpu_test_fresh();
    gp0({0x02FFFFFF, 0, 0x01FF0400});
    feed_scene();
    EXPECT_EQ(vram_hash(), h);
    std::printf("scene VRAM hash %016llx\n", static_cast<unsigned long long>(h));

    // A few pixels of each primitive, as the rules give them.
    EXPECT_EQ(px(21, 21), 0 | 16 << 5 | 31 << 10);            // flat triangle
    EXPECT_EQ(px(5, 235), 2 | 4 << 5 | 8 << 10);              // clear colour outside everything
    EXPECT_EQ(px(100, 100), ((2 + 8) | (4 + 8) << 5 | (8 + 8) << 10));  // additive quad over the clear

    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, 240);
    std::vector<uint32_t> argb(320 * 240);
    ASSERT_EQ(gr_render_display(argb.data(), 320 * 4, d.display_x, d.display_y, 320, 240), 320 * 240);
    std::vector<uint8_t> rgba(320 * 240 * 4);
    for (int i = 0; i < 320 * 240; i++) {
        rgba[4 * i + 0] = static_cast<uint8_t>(argb[i] >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(argb[i]);
        rgba[4 * i + 3] = static_cast<uint8_t>(argb[i] >> 24);
    }
    EXPECT_NE(stbi_write_png("gpu_scene.png", 320, 240, 4, rgba.data(), 320 * 4), 0);
}

}  // namespace
