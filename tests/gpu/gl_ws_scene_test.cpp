// The widescreen scene (guest/tests/widescreen) in 16:9 native wide through the OpenGL backend's wide
// targets, against the software rasteriser's wide surface at scale 1 and 2; the GL pictures as PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "config/config_loader.h"
#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gl_test_window.h"
#include "harness/guest_harness.h"
#include "startup_config.h"

namespace {

const std::string kExe = std::string(KESTROVAN_GUEST_DIR) + "/ws_scene.exe";
const std::string kToml = std::string(KESTROVAN_GUEST_DIR) + "/ws_scene.toml";
constexpr int kWideW = 426;

uint32_t run_scene() {
    CPUState cpu{};
    const GuestRun run = guest_harness_run_exe_cpu(kExe, 20'000'000, &cpu);
    EXPECT_TRUE(run.done);
    return guest_harness_ram_word(kGuestResultAddr + 4);
}

// The scene at 16:9 native wide on the current backend; its wide picture at render scale s.
std::vector<uint32_t> wide_picture(int s) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(run_scene(), 8u + 2u + 3u) << "every box and both markers pass the widened compares";
    std::vector<uint32_t> wide(static_cast<size_t>(kWideW) * s * 240 * s);
    EXPECT_EQ(gr_render_wide_display(wide.data(), kWideW * s * 4, 0, 0, 240), kWideW * s * 240 * s);
    // Both read-outs as 5-bit channels: the render targets hold c << 3, the software surface widens.
    for (uint32_t& p : wide) p &= 0xF8F8F8;
    return wide;
}

// Pixels whose largest channel difference exceeds one 5-bit step.
int over_one_step(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int* first) {
    int over = 0;
    *first = -1;
    for (size_t i = 0; i < a.size(); i++) {
        int d = 0;
        for (int sh = 0; sh < 24; sh += 8) d = std::max(d, std::abs(int((a[i] >> sh) & 255) - int((b[i] >> sh) & 255)));
        if (d <= 8) continue;
        if (*first < 0) *first = static_cast<int>(i);
        over++;
    }
    return over;
}

void write_png(const std::string& path, const std::vector<uint32_t>& rgb, int w, int h) {
    std::vector<uint8_t> bytes(rgb.size() * 3);
    for (size_t i = 0; i < rgb.size(); i++) {
        bytes[3 * i] = static_cast<uint8_t>(rgb[i] >> 16);
        bytes[3 * i + 1] = static_cast<uint8_t>(rgb[i] >> 8);
        bytes[3 * i + 2] = static_cast<uint8_t>(rgb[i]);
    }
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 3, bytes.data(), w * 3), 0);
}

TEST(GlWsScene, NativeWideTargetsMatchSoftware) {
    SDL_Window* window = gl_test_window("gl ws scene", 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    push_widescreen_config(KestrovanV4::load_game_config(kToml));

    for (int s : {1, 2}) {
        SCOPED_TRACE(s);
        gr_set_backend(0);
        sw_renderer_set_scale(s);
        const std::vector<uint32_t> ref = wide_picture(s);
        gpu_ws_configure(4, 3, 0, 0, 0);
        sw_renderer_set_scale(1);

        gr_set_backend(1);
        gr_set_scale(s);
        ASSERT_EQ(gl_renderer_init_context(window), 1);
        const std::vector<uint32_t> got = wide_picture(s);
        const int W = kWideW * s, H = 240 * s;
        write_png("gl_ws_scene_wide_x" + std::to_string(s) + ".png", got, W, H);
        // One 5-bit step per channel; triangle edges may differ in at most 1% of the picture.
        int first = -1;
        const int over = over_one_step(ref, got, &first);
        std::printf("ws scene x%d: %d of %d pixels over one step\n", s, over, W * H);
        EXPECT_LE(over, W * H / 100) << "first at " << first % W << "," << first / W;
        // Wide x = screen x + 53, at render scale.
        const auto at = [&](int x, int y) { return got[static_cast<size_t>(y * s) * W + x * s]; };
        const uint32_t clear = 0x102040;
        EXPECT_NE(at(53 - 40, 120), clear) << "box left of the 4:3 screen";
        EXPECT_NE(at(53 + 365, 120), clear) << "box right of the 4:3 screen";
        EXPECT_EQ(at(53 + 320 - 5, 12), 0xF80000u) << "right HUD bar at the new right edge";
        EXPECT_EQ(at(10, 12), 0x00F800u) << "left HUD bar at the new left edge";
        EXPECT_EQ(at(53 + 135, 12), 0xF8F8F8u) << "centre bar stays";

        // The whole target, cut to what fits.
        int dw = 0, dh = 0;
        std::vector<uint32_t> full(static_cast<size_t>(W) * 512 * s);
        EXPECT_EQ(gr_wide_dump_full(full.data(), static_cast<int>(full.size()), &dw, &dh, 0), W * 512 * s);
        EXPECT_EQ(dw, W);
        EXPECT_EQ(dh, 512 * s);
        EXPECT_EQ(gr_wide_dump_full(full.data(), W * 10, &dw, &dh, 0), W * 10);
        EXPECT_EQ(dh, 10);
        EXPECT_EQ(gr_wide_dump_full(full.data(), W * 10, &dw, &dh, 64), 0) << "no target at 64";

        gpu_ws_configure(4, 3, 0, 0, 0);
        gl_renderer_shutdown();
    }
    gr_set_backend(0);
    SDL_DestroyWindow(window);
}

// The fast path off (every primitive into the wide target, no centre refresh) and the ablation
// modes: 1 leaves the margins empty, 2 sets the target up but draws nothing into it.
TEST(GlWsScene, FastPathAndAblation) {
    SDL_Window* window = gl_test_window("gl ws scene", 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    push_widescreen_config(KestrovanV4::load_game_config(kToml));
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    const std::vector<uint32_t> ref = wide_picture(1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gr_set_backend(1);
    gr_set_scale(1);
    ASSERT_EQ(gl_renderer_init_context(window), 1);
    const int n = kWideW * 240;
    const struct {
        int fast, ablate;
        bool like_software;
    } cases[] = {{0, 0, true}, {1, 1, false}, {1, 2, false}, {1, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fast " << c.fast << " ablate " << c.ablate);
        gl_renderer_set_wide_fast(c.fast);
        gl_renderer_set_ws_ablate(c.ablate);
        EXPECT_EQ(gl_renderer_get_wide_fast(), c.fast);
        EXPECT_EQ(gl_renderer_get_ws_ablate(), c.ablate);
        gr_wide_configure(0, 0);  // new targets for each case
        const std::vector<uint32_t> got = wide_picture(1);
        int first = -1;
        const int over = over_one_step(ref, got, &first);
        if (c.like_software) EXPECT_LE(over, n / 100);
        else EXPECT_GT(over, 200) << "what lies in the margins is missing";
        EXPECT_EQ(got[12 * kWideW + 53 + 135], 0xF8F8F8u) << "the centre comes from the hi-res target";
    }
    gl_renderer_set_ws_ablate(7);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
    gl_renderer_set_wide_fast(1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gl_renderer_shutdown();
    gr_set_backend(0);
    SDL_DestroyWindow(window);
}

}  // namespace
