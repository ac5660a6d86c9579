// The widescreen scene run by the machine (guest/tests/widescreen): its game.toml loaded and
// pushed as start-up does, then the frontend's 16:9 native-wide choice. Objects beyond the 4:3
// edges reach the wide surface, the HUD moves to the new edges, and with widescreen off the
// picture is the one drawn without any widescreen configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "config/config_loader.h"
#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu_test_util.h"
#include "harness/guest_harness.h"
#include "startup_config.h"

namespace {

const std::string kExe = std::string(KESTROVAN_GUEST_DIR) + "/ws_scene.exe";
const std::string kToml = std::string(KESTROVAN_GUEST_DIR) + "/ws_scene.toml";

// Runs the scene; returns the number of nodes it sent (visible objects, markers, HUD bars).
uint32_t run_scene() {
    CPUState cpu{};
    const GuestRun run = guest_harness_run_exe_cpu(kExe, 20'000'000, &cpu);
    EXPECT_TRUE(run.done);
    return guest_harness_ram_word(kGuestResultAddr + 4);
}

void write_png(const char* path, const std::vector<uint32_t>& argb, int w, int h) {
    std::vector<uint8_t> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); i++) {
        rgba[4 * i + 0] = static_cast<uint8_t>(argb[i] >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(argb[i]);
        rgba[4 * i + 3] = 0xFF;
    }
    EXPECT_NE(stbi_write_png(path, w, h, 4, rgba.data(), w * 4), 0);
}

// 0xRRGGBB of a read-out pixel.
uint32_t rgb(const std::vector<uint32_t>& p, int w, int x, int y) { return p[static_cast<size_t>(y) * w + x] & 0xF8F8F8; }

TEST(WsSceneMachine, NativeWideAndOff) {
    // Today's picture: no widescreen configuration at all.
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(run_scene(), 6u + 0u + 3u) << "two boxes and both markers culled at the 4:3 edges";
    const uint64_t plain = vram_hash();
    std::vector<uint32_t> narrow(320 * 240);
    ASSERT_EQ(gr_render_display(narrow.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    write_png("ws_scene_off.png", narrow, 320, 240);

    // The scene's configuration, widescreen off: the same picture.
    const KestrovanV4::GameConfig cfg = KestrovanV4::load_game_config(kToml);
    ASSERT_EQ(cfg.cull_slti.size(), 2u);
    push_widescreen_config(cfg);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(run_scene(), 9u);
    EXPECT_EQ(vram_hash(), plain);

    // 16:9 native wide.
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(run_scene(), 8u + 2u + 3u) << "every box and both markers pass the widened compares";
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    const int W = 426;
    std::vector<uint32_t> wide(static_cast<size_t>(W) * 240);
    ASSERT_GT(gr_render_wide_display(wide.data(), W * 4, 0, 0, 240), 0);
    write_png("ws_scene_wide.png", wide, W, 240);
    // The wide picture as drawn before the wide surface moved to worker threads.
    uint64_t h = 1469598103934665603ull;
    for (uint32_t p : wide) h = (h ^ p) * 1099511628211ull;
    EXPECT_EQ(h, 0xfd69e35dce671aebull) << std::hex << h;
    const uint32_t clear = 0x102040;  // the clear colour 0x402010 (BGR) as read out
    // Wide x = screen x + 53. Box 0 spans screen -80..-20 (culled at 4:3), box 7 330..390.
    EXPECT_NE(rgb(wide, W, 53 - 40, 120), clear & 0xF8F8F8) << "box left of the 4:3 screen";
    EXPECT_NE(rgb(wide, W, 53 + 365, 120), clear & 0xF8F8F8) << "box right of the 4:3 screen";
    EXPECT_NE(rgb(wide, W, 53 - 30, 180), clear & 0xF8F8F8) << "left marker";
    EXPECT_EQ(rgb(wide, W, 53 + 320 - 5, 12), 0xF80000u) << "right HUD bar moved to the new right edge";
    EXPECT_EQ(rgb(wide, W, 53 + 255, 12), clear & 0xF8F8F8) << "nothing where the bar was";
    EXPECT_EQ(rgb(wide, W, 10, 12), 0x00F800u) << "left HUD bar at the new left edge";
    EXPECT_EQ(rgb(wide, W, 53 + 135, 12), 0xF8F8F8u) << "centre bar stays";
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.present_43, 0);
    EXPECT_EQ(d.mode, 2);

    // Back to off: today's picture again.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(run_scene(), 9u);
    EXPECT_EQ(vram_hash(), plain);
}

}  // namespace
