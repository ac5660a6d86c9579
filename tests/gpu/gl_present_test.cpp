// The OpenGL presenter in a 1920 x 1080 window under Xvfb: fitting with black bars (checked on the
// screenshot PNG), skipping unchanged frames after the forced presents, short CPU frames, setters.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "frontend_services.h"
#include "frontend_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "presentation.h"
#include "runtime/run_exe.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gl_test_window.h"
#include "devices/mdec.h"
#include "host_frame.h"
#include "host_osd.h"
#include "screenshots.h"

namespace {

SDL_Window* g_window = nullptr;

// The presenters' screenshot and message entries, filled as start-up fills them.
class FrontendHooks : public testing::Environment {
    void SetUp() override { frontend_register_hooks(); }
};
testing::Environment* const kFrontendHooks = testing::AddGlobalTestEnvironment(new FrontendHooks);

class GlPresent : public testing::Test {
protected:
    static void SetUpTestSuite() {
        g_window = gl_test_window("gl present test", 1920, 1080);
        ASSERT_NE(g_window, nullptr);
        gr_set_backend(1);
        gpu_init();
        gr_set_scale(1);
        gl_renderer_set_swap_interval(0);
        ASSERT_EQ(gl_renderer_init_context(g_window), 1);
    }
    static void TearDownTestSuite() {
        gl_renderer_shutdown();
        SDL_DestroyWindow(g_window);
    }
    void SetUp() override {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(g_window, &w, &h);
        ASSERT_EQ(w, 1920);
        ASSERT_EQ(h, 1080);
        gl_renderer_set_display_aspect(4, 3);
        gl_renderer_invalidate_present();
    }
};

struct Png {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

Png shot_of(const std::string& path, const std::function<void()>& present) {
    EXPECT_EQ(present_shot_request(path.c_str()), 1);
    present();
    Png png;
    int n = 0;
    uint8_t* data = stbi_load(path.c_str(), &png.w, &png.h, &n, 3);
    EXPECT_NE(data, nullptr) << path;
    if (data) png.rgb.assign(data, data + static_cast<size_t>(png.w) * png.h * 3);
    stbi_image_free(data);
    return png;
}

void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

void gp0_full_area_wide() { gp0({0xE1000000, 0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, 0xE6000000}); }

// Left half red, right half blue, a white top row and a green bottom row.
void draw_pattern() {
    uint16_t* v = gpu_get_vram();
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++)
            v[y * 1024 + x] = y == 0 ? 0x7FFF : y == 239 ? (31 << 5) : x < 128 ? 31 : (31 << 10);
    gl_renderer_restage_vram_after_savestate();
}

TEST_F(GlPresent, PatternAtFourThreeLandsBetweenBlackBars) {
    draw_pattern();
    const Png p = shot_of("gl_present_256x240.png", [] { gl_renderer_present_vram(0, 0, 256, 240, 0, 1); });
    ASSERT_EQ(p.w, 1920);
    ASSERT_EQ(p.h, 1080);
    // The render target holds 5-bit channels as c << 3: full red is 0xF8. The picture runs from the
    // centre of the first source row to the centre of the last, so the edge rows are half as high.
    const struct {
        int x, y;
        uint32_t rgb;
    } cases[] = {
        {0, 540, 0x000000},    {239, 540, 0x000000},   {240, 540, 0xF80000},  {959, 540, 0xF80000},
        {960, 540, 0x0000F8},  {1679, 540, 0x0000F8},  {1680, 540, 0x000000}, {1919, 540, 0x000000},
        {600, 0, 0xF8F8F8},    {600, 1079, 0x00F800},  {600, 1, 0xF8F8F8},    {600, 2, 0xF80000},
    };
    for (const auto& c : cases) EXPECT_EQ(p.at(c.x, c.y), c.rgb) << c.x << "," << c.y;
}

TEST_F(GlPresent, UnchangedFramesSkipAfterTheForcedPresents) {
    draw_pattern();
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 12; i++) gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    uint64_t skip = 0, swap = 0, marks = 0;
    int forced = -1;
    gl_renderer_present_probe_take(&skip, &swap, &marks, &forced);
    EXPECT_EQ(swap, 7u);  // the first of the eight forced presents came before the reset
    EXPECT_EQ(skip, 5u);
    EXPECT_EQ(forced, 0);
    // Drawing inside the displayed rectangle makes the next present swap.
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | (511u << 10) | 1023u);
    gpu_write_gp0(0x6000FF00);
    gpu_write_gp0(0x00100010);
    gpu_write_gp0(0x00040004);
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_probe_take(&skip, &swap, &marks, &forced);
    EXPECT_EQ(swap, 1u);
    EXPECT_EQ(skip, 1u);
    EXPECT_GT(marks, 0u);
    // Invalidation forces eight again.
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; i++) gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_probe_take(&skip, &swap, nullptr, nullptr);
    EXPECT_EQ(swap, 8u);
    EXPECT_EQ(skip, 1u);
}

// A window manager settling the window's size after the first frames (a maximise landing late):
// the unchanged picture is presented again, centred in the new size, instead of the last swap
// staying where the old size put it (shifted left in the grown window).
TEST_F(GlPresent, AnUnchangedFrameIsPresentedAgainWhenTheWindowChangesSize) {
    draw_pattern();
    SDL_SetWindowSize(g_window, 1440, 1080);
    SDL_SyncWindow(g_window);
    for (int i = 0; i < 9; i++) gl_renderer_present_vram(0, 0, 256, 240, 0, 1);  // past the forced presents
    SDL_SetWindowSize(g_window, 1920, 1080);
    SDL_SyncWindow(g_window);
    const uint32_t seq = present_shot_seq();
    const Png p = shot_of("gl_present_settled.png", [] { gl_renderer_present_vram(0, 0, 256, 240, 0, 1); });
    ASSERT_EQ(present_shot_seq(), seq + 1) << "the frame was skipped as unchanged";
    ASSERT_EQ(p.w, 1920);
    ASSERT_EQ(p.h, 1080);
    const struct {
        int x, y;
        uint32_t rgb;
    } cases[] = {{239, 540, 0x000000}, {240, 540, 0xF80000}, {1679, 540, 0x0000F8}, {1680, 540, 0x000000}};
    for (const auto& c : cases) EXPECT_EQ(p.at(c.x, c.y), c.rgb) << c.x << "," << c.y;
}

// An on-screen message is drawn over the picture at the top-left margin (2x at 1080 rows), and an
// unchanged frame is presented again while it shows.
TEST_F(GlPresent, OnScreenMessageIsDrawnAtTheTopLeftMargin) {
    draw_pattern();
    for (int i = 0; i < 9; i++) gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    host_osd_push("GL OSD", 2000);
    gl_renderer_present_probe_reset();
    const Png p = shot_of("gl_present_osd.png", [] { gl_renderer_present_vram(0, 0, 256, 240, 0, 1); });
    uint64_t skip = 0, swap = 0;
    gl_renderer_present_probe_take(&skip, &swap, nullptr, nullptr);
    EXPECT_EQ(swap, 1u) << "the message makes an unchanged frame present";
    ASSERT_EQ(p.w, 1920);
    int lit = 0;
    for (int y = 16; y < 48; y++)
        for (int x = 16; x < 200; x++) lit += (p.at(x, y) & 0xFF) > 0xC0;
    EXPECT_GT(lit, 50) << "white glyphs inside the black bar";
    EXPECT_EQ(p.at(8, 8), 0x000000u) << "outside the margin";
    host_osd_reset();
}

TEST_F(GlPresent, ShortCpuFrameKeepsItsProportionToTwoFortyLines) {
    std::vector<uint32_t> frame(320 * 160, 0xFF00FF00u);  // BGRA bytes of opaque green
    const Png p = shot_of("gl_present_cpu_320x160.png", [&] { gl_renderer_present(frame.data(), 320, 160, 0, 1, 0); });
    ASSERT_EQ(p.w, 1920);
    // 160 of 240 lines of a 1080-high picture: 720 rows, centred (rows 180..899), 1440 wide at x 240.
    EXPECT_EQ(p.at(960, 179), 0x000000u);
    EXPECT_EQ(p.at(960, 180), 0x00FF00u);
    EXPECT_EQ(p.at(960, 899), 0x00FF00u);
    EXPECT_EQ(p.at(960, 900), 0x000000u);
    EXPECT_EQ(p.at(239, 540), 0x000000u);
    EXPECT_EQ(p.at(240, 540), 0x00FF00u);
    EXPECT_EQ(p.at(1679, 540), 0x00FF00u);
    EXPECT_EQ(p.at(1680, 540), 0x000000u);
}

TEST_F(GlPresent, WideAspectFillsTheWindowAndBadAspectFallsBackToFourThree) {
    draw_pattern();
    gl_renderer_set_display_aspect(16, 9);
    Png p = shot_of("gl_present_16x9.png", [] { gl_renderer_present_vram(0, 0, 256, 240, 0, 0); });
    EXPECT_EQ(p.at(0, 540), 0xF80000u);
    EXPECT_EQ(p.at(1919, 540), 0x0000F8u);
    gl_renderer_set_display_aspect(0, 9);
    gl_renderer_invalidate_present();
    p = shot_of("gl_present_aspect_fallback.png", [] { gl_renderer_present_vram(0, 0, 256, 240, 0, 0); });
    EXPECT_EQ(p.at(0, 540), 0x000000u);
    EXPECT_EQ(p.at(240, 540), 0xF80000u);
}

TEST_F(GlPresent, SettersKeepTheirRanges) {
    gl_renderer_set_fmv_filter(2);
    gl_renderer_set_fmv_filter(4);
    EXPECT_EQ(gl_renderer_get_fmv_filter(), 2);
    gl_renderer_set_fmv_filter(-1);
    EXPECT_EQ(gl_renderer_get_fmv_filter(), 2);
    float strength = 0;
    gl_renderer_set_scanlines(1, 1.7f);
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_EQ(strength, 1.0f);
    gl_renderer_set_scanlines(0, -0.5f);
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 0);
    EXPECT_EQ(strength, 0.0f);
    gl_renderer_set_fmv_filter(0);
}

TEST_F(GlPresent, InterpolationRatesAndLines) {
    const struct {
        int on;
        double host;
        int target;
        double source;
        const char* line;
        int enabled;
    } cases[] = {
        {1, 60.0, 50, 59.94,
         "kestrovan: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n",
         1},
        {1, 144.0, 0, 59.94,
         "kestrovan: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n",
         1},
        {1, 60.0, 0, 0.5, "kestrovan: GL temporal frame blending disabled (host 60.0 Hz)\n", 0},
        {1, 60.0, 1200, 60.0, "kestrovan: GL temporal frame blending disabled (host 60.0 Hz)\n", 0},
        {0, 75.0, 120, 60.0, "kestrovan: GL temporal frame blending disabled (host 75.0 Hz)\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(c.on, 0, c.host, c.target, c.source);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        int enabled = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), c.enabled);
    }
    // Blending at 120 Hz from 60: two blended swaps per guest frame on time; on a loaded machine the
    // schedule drops overdue ones (a frame that arrives after its interval shows none).
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 1, 120.0, 120, 60.0);
    testing::internal::GetCapturedStdout();
    draw_pattern();
    uint64_t swaps0 = 0, swaps1 = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
    for (int i = 0; i < 3; i++) gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    int valid = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, &swaps1);
    EXPECT_EQ(valid, 2);
    EXPECT_GE(swaps1 - swaps0, 1u);
    EXPECT_LE(swaps1 - swaps0, 6u);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_set_interpolation_suspended(0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 0, 60.0, 0, 60.0);
    testing::internal::GetCapturedStdout();
}

TEST_F(GlPresent, HeldFrameAndBlankPresent) {
    draw_pattern();
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    Png p = shot_of("gl_present_hold.png", [] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
    EXPECT_EQ(p.at(240, 540), 0xF80000u);
    EXPECT_EQ(p.at(239, 540), 0x000000u);
    p = shot_of("gl_present_blank.png", [] { gl_renderer_present_blank(); });
    EXPECT_EQ(p.at(960, 540), 0x000000u);
    // Black is not held: the caller presents blank again instead of a held copy of the black frame.
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

// The held frame is the presented frame pixel for pixel, whatever the present drew: bars and a
// bezel, scanlines, linear filtering, a rectangle away from the target's origin, one running off
// the target's edge, and the wide target.
TEST_F(GlPresent, TheHeldFrameIsThePresentedFrame) {
    uint16_t* v = gpu_get_vram();
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) v[y * 1024 + x] = static_cast<uint16_t>((x * 7 + y * 13) & 0x7FFF);
    gl_renderer_restage_vram_after_savestate();
    std::vector<uint8_t> bezel(64 * 36 * 4);
    for (size_t i = 0; i < bezel.size(); i++) bezel[i] = static_cast<uint8_t>(i * 5);
    const struct {
        const char* name;
        int x, y, w, h, linear, force_4_3, num, den;
        bool scanlines, with_bezel;
    } cases[] = {
        {"plain", 0, 0, 320, 240, 0, 1, 4, 3, false, false},
        {"bezel_scanlines_linear", 320, 16, 256, 224, 1, 1, 4, 3, true, true},
        {"sixteen_nine", 512, 256, 368, 240, 1, 0, 16, 9, true, true},
        {"off_the_edge", 900, 0, 256, 240, 0, 1, 4, 3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gl_renderer_set_display_aspect(c.num, c.den);
        gl_renderer_set_scanlines(c.scanlines, 0.5f);
        ASSERT_EQ(c.with_bezel ? gl_renderer_set_bezel(bezel.data(), 64, 36) : gl_renderer_set_bezel(nullptr, 0, 0), 1);
        gl_renderer_invalidate_present();
        const std::string stem = std::string("gl_present_held_") + c.name;
        const Png shown = shot_of(stem + "_shown.png", [&] {
            gl_renderer_present_vram(c.x, c.y, c.w, c.h, c.linear, c.force_4_3);
        });
        const Png held = shot_of(stem + ".png", [] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
        ASSERT_EQ(shown.w, held.w);
        ASSERT_EQ(shown.h, held.h);
        EXPECT_TRUE(shown.rgb == held.rgb);
        EXPECT_NE(shown.at(960, 540), 0u);
    }
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_bezel(nullptr, 0, 0);
    gl_renderer_set_display_aspect(16, 9);
    gp0_full_area_wide();
    gr_wide_configure(426, 53);
    gr_wide_set_target(0);
    gr_draw_flat_rect(0, 0, 320, 240, 31 << 10);
    gr_draw_flat_rect(-40, 100, 30, 40, 31);
    gl_renderer_invalidate_present();
    const Png shown = shot_of("gl_present_held_wide_shown.png", [] { gl_renderer_present_wide_fbo(0, 0, 240, 1); });
    const Png held = shot_of("gl_present_held_wide.png", [] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
    EXPECT_TRUE(shown.rgb == held.rgb);
    EXPECT_EQ(held.at(960, 540), 0x0000F8u);
    gr_wide_configure(0, 0);
}

// A wide target presented at 16:9: objects in the margins at the window's edges, no bars.
TEST_F(GlPresent, WideTargetFillsASixteenNineWindow) {
    gl_renderer_set_display_aspect(16, 9);
    gp0_full_area_wide();
    gr_wide_configure(426, 53);
    gr_wide_set_target(0);
    // A rectangle over the whole 4:3 picture is a band across the margins too.
    gr_draw_flat_rect(0, 0, 320, 240, 31 << 10);
    EXPECT_EQ(gl_renderer_present_wide_fbo(512, 0, 240, 0), 0) << "no target for that frame buffer";
    Png p = shot_of("gl_present_wide_band.png", [] { EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1); });
    ASSERT_EQ(p.w, 1920);
    EXPECT_EQ(p.at(4, 540), 0x0000F8u);
    EXPECT_EQ(p.at(1915, 540), 0x0000F8u);
    // Margins cleared to dark grey, an object in each; 426 columns over 1920 pixels, 240 rows over 1080.
    gr_wide_clear_margins(0, 0, 240, 0x0421, 3);
    gr_draw_flat_rect(-40, 100, 30, 40, 31);       // red, left margin
    gr_draw_flat_rect(330, 100, 30, 40, 31 << 5);  // green, right margin
    p = shot_of("gl_present_wide.png", [] { EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1); });
    const auto wx = [](int x) { return (x + 53) * 1920 / 426 + 2; };
    EXPECT_EQ(p.at(960, 540), 0x0000F8u) << "the 4:3 picture";
    EXPECT_EQ(p.at(wx(-25), 540), 0xF80000u) << "left margin object";
    EXPECT_EQ(p.at(wx(345), 540), 0x00F800u) << "right margin object";
    EXPECT_EQ(p.at(wx(-53), 540), 0x080808u) << "the margin's clear colour at the left edge";
    EXPECT_EQ(p.at(wx(372), 20), 0x080808u);
    EXPECT_EQ(p.at(wx(-1), 20), 0x080808u);
    EXPECT_EQ(p.at(wx(0), 20), 0x0000F8u);
    gr_wide_configure(0, 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
}

}  // namespace

namespace {

// The frontend presenting a GL machine whose context is lost: the fallback line, then the software
// presenter shows the frame the software rasteriser draws from the same commands; GL is not used
// again (the seam clears its entry points).
void draw_loss_scene(uint32_t square) {
    gp0({0xE1000000, 0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, 0xE6000000});
    gp0({0x02402010, 0, (240u << 16) | 256u});                                   // clear
    gp0({0x200000FF, (20u << 16) | 20u, (200u << 16) | 40u, (60u << 16) | 230u});  // red triangle
    gp0({0x3000FF00, (30u << 16) | 120u, 0x00FF0000, (220u << 16) | 130u, 0x000000FF, (150u << 16) | 250u});
    gp0({0x60000000 | square, (100u << 16) | 100u, (40u << 16) | 40u});
}

TEST(GlFrontendLoss, LostContextContinuesInSoftwareWithTheSameFrame) {
    const int aa = g_settings.video.aa;
    g_settings.video.aa = 0;
    // The software picture of the frame.
    gr_set_backend(0);
    gpu_init();
    sw_renderer_set_scale(1);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000000);
    draw_loss_scene(0x00FFFFFF);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 256);
    ASSERT_EQ(info.height, 240);
    std::vector<uint32_t> ref(256 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) ref[y * 256 + x] = gpu_display_pixel_argb(&info, x, y) & 0xFFFFFF;

    // The same frame on a GL machine at 2x, drawn only on the GPU before the loss.
    // A 16:9 window: the 4:3 picture sits between bars at x 240 and 1680, on the first software
    // frame too.
    sdl_window = gl_test_window("gl loss test", 1920, 1080);
    ASSERT_NE(sdl_window, nullptr);
    gr_set_backend(1);
    gpu_init();
    gr_set_scale(2);
    ASSERT_EQ(gl_renderer_init_context(sdl_window), 1);
    g_gl_active = 1;
    g_settings.video.scale = 2;
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000000);
    draw_loss_scene(0x00FFFFFF);
    EXPECT_EQ(present_frame(), 1);
    const uint64_t readbacks = gl_renderer_readback_count();

    gl_renderer_test_lose_context_after(0);
    testing::internal::CaptureStdout();
    const Png p = shot_of("gl_loss_after.png", [] { EXPECT_EQ(present_frame(), 1); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrovan: GL context lost (reset reported by the driver)\n"
                       "kestrovan: GL pipeline init failed — falling back to software renderer\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_readback_count(), readbacks) << "nothing was read from the lost context";
    EXPECT_EQ(g_gl_active, 0);
    EXPECT_EQ(gr_backend(), 0);
    ASSERT_EQ(p.w, 1920);
    // Each source pixel's centre in the 1440 x 1080 picture at x 240.
    int differ = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) differ += p.at(240 + (x * 1440 + 720) / 256, (y * 1080 + 540) / 240) != ref[y * 256 + x];
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(p.at(120, 540), 0u) << "left bar";
    EXPECT_EQ(p.at(1800, 540), 0u) << "right bar";

    // The next frames are drawn and presented in software.
    draw_loss_scene(0x0000FF00);
    const Png q = shot_of("gl_loss_next.png", [] { EXPECT_EQ(present_frame(), 1); });
    EXPECT_EQ(q.at(240 + (120 * 1440 + 720) / 256, (120 * 1080 + 540) / 240), ref[120 * 256 + 120] & 0x00FF00) << "the white square, now green";
    EXPECT_EQ(gl_renderer_context_ok(), 0);

    SDL_DestroyTexture(sdl_texture);
    SDL_DestroyRenderer(sdl_renderer);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    g_settings.video.aa = aa;
    g_settings.video.scale = 1;
}

// The frontend in 16:9 native wide on a GL machine: the frame is presented from the wide target,
// margins included, filling a 16:9 window.
TEST(GlFrontendWide, NativeWideFrameShowsThroughOpenGL) {
    sdl_window = gl_test_window("gl wide frontend", 1920, 1080);
    ASSERT_NE(sdl_window, nullptr);
    gr_set_backend(1);
    gpu_init();
    gr_set_scale(2);
    ASSERT_EQ(gl_renderer_init_context(sdl_window), 1);
    g_gl_active = 1;
    g_settings.video.scale = 2;
    g_settings.video.aspect_num = 16, g_settings.video.aspect_den = 9;
    gl_renderer_set_display_aspect(16, 9);
    g_settings.ws.native_wide = 1;
    g_ws_engaged = 1;
    mdec_init();  // no movie decoded lately
    gpu_ws_set_full_2d(1);
    refresh_widescreen_projection();
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000001);  // 320 x 240
    gpu_write_gp1(0x05000000);  // the frame buffer at (0, 0)
    // The displayed frame buffer as the draw area: it becomes the wide target.
    gp0({0xE1000000, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000, 0xE6000000});
    gp0({0x02402010, 0, (240u << 16) | 320u});                                  // clear, margins too
    gp0({0x600000FF, (100u << 16) | ((-40) & 0x7FF), (40u << 16) | 30u});       // red, left of the 4:3 edge
    gp0({0x6000FF00, (100u << 16) | 330u, (40u << 16) | 30u});                  // green, right of it
    gp0({0x60FFFFFF, (100u << 16) | 145u, (40u << 16) | 30u});                  // white, centre
    const Png p = shot_of("gl_frontend_wide.png", [] { EXPECT_EQ(present_frame(), 1); });
    ASSERT_EQ(p.w, 1920);
    // 426 columns over 1920 pixels: wide x = screen x + 53.
    const auto wx = [](int x) { return (x + 53) * 1920 / 426 + 2; };
    const int y = 120 * 1080 / 240;
    EXPECT_EQ(p.at(wx(-25), y), 0xF80000u) << "left margin object";
    EXPECT_EQ(p.at(wx(345), y), 0x00F800u) << "right margin object";
    EXPECT_EQ(p.at(wx(160), y), 0xF8F8F8u) << "centre object";
    // Fills and wide clears store c5 / 31 (the top bits of the 5-bit channel as the low ones).
    EXPECT_EQ(p.at(wx(-52), 20) & 0xF8F8F8, 0x102040u) << "the clear reaches the left edge";
    EXPECT_EQ(p.at(wx(371), 1060) & 0xF8F8F8, 0x102040u) << "and the right edge";
    EXPECT_EQ(p.at(wx(160), 20), p.at(wx(-52), 20)) << "the same colour as the centre";

    g_ws_engaged = 0;
    g_settings.ws.native_wide = 0;
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    g_ws_projection_mode = -1;
    g_settings.video.aspect_num = 4, g_settings.video.aspect_den = 3;
    g_gl_active = 0;
    g_settings.video.scale = 1;
    gl_renderer_shutdown();
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

}  // namespace

namespace {

// The real executable asked for OpenGL on the demo disc: the backend is selected and the pipeline
// starts in its window at the configured scale (the launcher window, tested on its own, is skipped).
TEST(GlExecutable, RendererOpenGLStartsThePipeline) {
    const auto dir = runtime_test::install_dir("gl_windowed");
    const std::string cue = std::string(KESTROVAN_DEMO_DIR) + "/kvdemo.cue";
    const runtime_test::ExeRun r = runtime_test::run_kestrovan(
        dir, {"--no-launcher", "--disc", cue, "--renderer", "opengl"}, {{"SDL_AUDIO_DRIVER", "dummy"}}, 60, {},
        "kestrovan: GL GPU pipeline ready (");
    EXPECT_NE(r.out.find("kestrovan: renderer = opengl (opengl)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrovan: OpenGL context created ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrovan: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                         "copy/upload)\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("falling back to software"), std::string::npos) << r.out;
}

}  // namespace
