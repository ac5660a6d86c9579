// The Vulkan backend on the machine's Vulkan driver (lavapipe under Xvfb in the test command):
// differential runs against the software rasteriser, the staging cache, pipelines, the blit ring,
// the upload queue, 24-bit display transfers and the presenter's placement on screen.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_vk_renderer.h"
#include "gpu_test_util.h"
#include "hw_workloads.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

SDL_Window* s_window = nullptr;
int s_scale_up = 0;  // scale of the running context, 0 when none

// A context at `scale` over a `w` x `h` window; false when this machine has no display or Vulkan.
bool vk_up(int scale, int w = 640, int h = 480) {
    if (s_scale_up == scale && s_window) {
        int cw = 0, ch = 0;
        SDL_GetWindowSize(s_window, &cw, &ch);
        if (cw == w && ch == h) return true;
    }
    if (s_scale_up) vk_renderer_shutdown();
    s_scale_up = 0;
    if (s_window) SDL_DestroyWindow(s_window);
    s_window = nullptr;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return false;
    s_window = SDL_CreateWindow("vk test", w, h, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS);
    if (!s_window) return false;
    SDL_SetWindowPosition(s_window, 0, 0);
    SDL_ShowWindow(s_window);
    SDL_SyncWindow(s_window);
    gpu_fake_reset();
    gr_set_backend(2);
    gpu_init();
    gr_set_scale(scale);
    if (!vk_renderer_init_context(s_window)) return false;
    s_scale_up = scale;
    return true;
}

#define VK_UP_OR_SKIP(...)                                                                                       \
    do {                                                                                                         \
        if (!vk_up(__VA_ARGS__)) {                                                                               \
            GTEST_SKIP() << "no Vulkan device or display here";                                                  \
        }                                                                                                        \
    } while (0)

void restage() { vk_renderer_restage_vram_after_savestate(); }

HwRun run_vk(const HwWorkload& w) { return hw_run_workload(w, HwBackendHooks{2, restage, vk_renderer_sync_cpu}); }

// A fresh core on the Vulkan backend with the draw area open.
void vk_fresh() {
    gpu_fake_reset();
    gr_set_backend(2);
    gpu_init();
    restage();
    gp0({0xE1000000, 0xE2000000, 0xE6000000});
    gp0_full_area();
}

VkbFrameStats stats() {
    VkbFrameStats s;
    vk_debug_frame_stats(&s);
    return s;
}

// GPU work done and read back, so the next steps start from an empty queue and an idle ring.
void settle() {
    gr_draw_flat_rect(1000, 500, 2, 2, 0x1F);
    gr_vram_read(0, 0);
}

// VRAM with the mask bit cleared: the software rasteriser does not copy a texel's STP bit into the
// drawn pixel's mask bit (the console does, and so does this backend), so mask bits are compared apart.
std::vector<uint16_t> colours_only(const std::vector<uint16_t>& v) {
    std::vector<uint16_t> out(v);
    for (uint16_t& p : out) p &= 0x7FFF;
    return out;
}

// The workloads' own tolerances, shared with the OpenGL backend's comparison.
int colour_tolerance(const HwWorkload& w) { return w.exact ? 0 : w.tolerance; }

// Every mask bit the software set is set here too; untextured workloads set exactly the same.
void expect_mask_bits(const HwWorkload& w, const HwRun& ref, const HwRun& got, bool textured) {
    int missing = 0, extra = 0;
    for (size_t i = 0; i < ref.vram.size(); i++) {
        missing += (ref.vram[i] & 0x8000) && !(got.vram[i] & 0x8000);
        extra += !(ref.vram[i] & 0x8000) && (got.vram[i] & 0x8000);
    }
    EXPECT_LE(missing, w.exact ? 0 : w.max_over / 8) << "mask bits lost";
    if (!textured) {
        EXPECT_LE(extra, w.exact ? 0 : w.max_over / 8) << "mask bits invented";
    }
}

void compare_run(const HwWorkload& w, const HwRun& ref, const HwRun& got, int allow_scale) {
    const std::vector<uint16_t> a = colours_only(ref.vram), b = colours_only(got.vram);
    const HwDiff d = hw_diff_vram(a.data(), b.data(), colour_tolerance(w));
    EXPECT_LE(d.over, w.exact ? 0 : w.max_over * allow_scale)
        << "first at " << d.first_x << "," << d.first_y << " ref " << d.first_ref << " got " << d.first_got
        << " max delta " << d.max_delta;
    if (w.exact) {
        EXPECT_EQ(d.max_delta, 0);
    }
    expect_mask_bits(w, ref, got, w.textured);
    int differ = 0;
    for (size_t i = 0; i < a.size(); i++) differ += a[i] != b[i];
    std::printf("vk diff %-18s x%d: %6d pixels differ, %5d beyond %d (allowed %d), largest %d\n", w.name, allow_scale,
                differ, d.over, colour_tolerance(w), w.exact ? 0 : w.max_over * allow_scale, d.max_delta);
}

TEST(VkDiff, Scale1MatchesSoftware) {
    VK_UP_OR_SKIP(1);
    for (const HwWorkload& w : hw_workloads()) {
        SCOPED_TRACE(w.name);
        const HwRun ref = hw_run_software(w);
        const HwRun got = run_vk(w);
        compare_run(w, ref, got, 1);
        ASSERT_EQ(ref.readout.size(), got.readout.size());
        // The read-out is VRAM as the backend had it: it must agree with the synced copy.
        for (size_t i = 0; i < got.readout.size() * 2 && w.readout_w > 0; i++) {
            if (static_cast<int>(i) >= w.readout_w * w.readout_h) break;
            const int x = (w.readout_x + static_cast<int>(i) % w.readout_w) & 1023;
            const int y = (w.readout_y + static_cast<int>(i) / w.readout_w) & 511;
            const uint16_t p = static_cast<uint16_t>(got.readout[i / 2] >> (i & 1 ? 16 : 0));
            ASSERT_EQ(p, got.vram[y * 1024 + x]) << "read-out pixel " << i;
        }
        if (w.exact) {
            EXPECT_EQ(got.readout, ref.readout);
        }
    }
}

// At 2x and 4x the synced VRAM holds the top-left sample of each block: compared with the 1x
// software picture within each workload's tolerance, edges allowed in proportion to the scale.
void scaled_run(int scale) {
    for (const HwWorkload& w : hw_workloads()) {
        SCOPED_TRACE(w.name);
        const HwRun ref = hw_run_software(w);
        const HwRun got = run_vk(w);
        compare_run(w, ref, got, scale);
        if (w.readout_w <= 0) continue;
        // The display read-out through the backend, then the software one of the reference VRAM.
        const size_t n = static_cast<size_t>(w.readout_w) * w.readout_h;
        std::vector<uint32_t> a(n), b(n);
        gr_render_display(b.data(), w.readout_w * 4, w.readout_x, w.readout_y, w.readout_w, w.readout_h);
        gr_set_backend(0);
        std::memcpy(gpu_get_vram(), ref.vram.data(), 1024 * 512 * 2);
        sw_render_display(a.data(), w.readout_w * 4, w.readout_x, w.readout_y, w.readout_w, w.readout_h);
        const HwDiff dd = hw_diff_argb(a.data(), b.data(), static_cast<int>(n), w.readout_w,
                                       w.exact ? 0 : w.tolerance * 8 + 7);
        EXPECT_LE(dd.over, w.exact ? 0 : w.max_over * scale) << "display read-out";
    }
}

TEST(VkDiff, Scale2WithinTolerance) {
    VK_UP_OR_SKIP(2);
    scaled_run(2);
}

TEST(VkDiff, Scale4WithinTolerance) {
    VK_UP_OR_SKIP(4);
    scaled_run(4);
}

TEST(VkUnits, UvClampRules) {
    struct Tri {
        int u[3];
        int want_min, want_max;
        int want_u[3];
    } tris[] = {
        {{10, 20, 10}, 10, 19, {10, 20, 10}},   // u grows along x: the far end is not sampled
        {{20, 10, 20}, 11, 20, {21, 11, 21}},   // mirrored: one texel on, all shifted
        {{250, 260, 250}, 0, 255, {250, 260, 250}},  // crosses a 256 block
    };
    const int xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10};
    for (const Tri& t : tris) {
        int c[3] = {t.u[0], t.u[1], t.u[2]}, lo = -1, hi = -1;
        vk_uv_clamp_triangle(xs, ys, c, &lo, &hi);
        EXPECT_EQ(lo, t.want_min) << t.u[0] << "," << t.u[1];
        EXPECT_EQ(hi, t.want_max) << t.u[0] << "," << t.u[1];
        for (int i = 0; i < 3; i++) EXPECT_EQ(c[i], t.want_u[i]);
    }
    struct Rect {
        int c0, c1, want0, want1, lo, hi;
    } rects[] = {{0, 16, 0, 16, 0, 15}, {16, 0, 17, 1, 1, 16}, {5, 5, 5, 5, 5, 5}, {250, 270, 250, 270, 0, 255}};
    for (const Rect& r : rects) {
        int c0 = r.c0, c1 = r.c1, lo = -1, hi = -1;
        vk_uv_clamp_rect(&c0, &c1, &lo, &hi);
        EXPECT_EQ(c0, r.want0);
        EXPECT_EQ(c1, r.want1);
        EXPECT_EQ(lo, r.lo) << r.c0 << "->" << r.c1;
        EXPECT_EQ(hi, r.hi) << r.c0 << "->" << r.c1;
    }
}

TEST(VkUnits, StagingBestFitAndSeventeenth) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    settle();  // buffers of recorded work are given back
    std::vector<int> held;
    // Take every buffer already cached so the sizes below are the only free ones.
    for (;;) {
        uint64_t got = 0;
        int slot = -1;
        const uint32_t before = stats().alloc;
        const int h = vk_debug_staging_acquire(1, &got, &slot);
        ASSERT_GE(h, 0);
        held.push_back(h);
        if (stats().alloc != before) break;  // a new one: the cache had nothing free
    }
    int small[3];
    const uint64_t sizes[3] = {64, 256, 1024};
    for (int i = 0; i < 3; i++) small[i] = vk_debug_staging_acquire(sizes[i], nullptr, nullptr);
    for (int h : small) vk_debug_staging_release(h);
    uint64_t got = 0;
    int slot = -1;
    const uint32_t allocs = stats().alloc;
    const int h100 = vk_debug_staging_acquire(100, &got, &slot);
    EXPECT_EQ(got, 256u);
    EXPECT_GE(slot, 0);
    EXPECT_EQ(stats().alloc, allocs) << "served from the cache";
    held.push_back(h100);
    // Fill the cache: every slot holds a buffer in use.
    for (;;) {
        int s = -1;
        const int h = vk_debug_staging_acquire(1, nullptr, &s);  // free small ones first, then new ones
        ASSERT_GE(h, 0);
        if (s < 0) {
            // The seventeenth: works, stays outside the cache, and is destroyed on release.
            vk_debug_staging_release(h);
            const uint32_t a0 = stats().alloc;
            int s2 = 0;
            const int again = vk_debug_staging_acquire(1, nullptr, &s2);
            EXPECT_EQ(stats().alloc, a0 + 1) << "not kept for reuse";
            EXPECT_LT(s2, 0);
            vk_debug_staging_release(again);
            break;
        }
        held.push_back(h);
        ASSERT_LE(held.size(), 16u);
    }
    EXPECT_EQ(held.size(), 16u);
    for (int h : held) vk_debug_staging_release(h);
}

TEST(VkUnits, PipelineCacheAndFailedCreation) {
    VK_UP_OR_SKIP(1);
    const int before = vk_debug_pipeline_creations();
    EXPECT_TRUE(vk_debug_get_pipeline(1, 4, 2, 1));
    EXPECT_TRUE(vk_debug_get_pipeline(1, 4, 2, 1));
    EXPECT_EQ(vk_debug_pipeline_creations(), before + 1);
    // A pipeline that cannot be made: the draw is skipped and counted, nothing crashes.
    vk_fresh();
    vk_debug_fail_pipelines(1);
    const int skipped = vk_debug_skipped_draws();
    gr_draw_flat_triangle(0, 0, 30, 0, 0, 30, 0x7C1F);
    gr_vram_read(1, 1);
    EXPECT_GT(vk_debug_skipped_draws(), skipped);
    vk_debug_fail_pipelines(0);
    gr_draw_flat_triangle(0, 0, 30, 0, 0, 30, 0x7C1F);
    EXPECT_EQ(gr_vram_read(1, 1), 0x7C1F);
}

TEST(VkUnits, SixtyFifthBlitForcesASync) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    settle();
    const uint32_t s0 = stats().sync;
    for (int i = 0; i < 64; i++) gr_copy_rect(0, 0, 16 + i, 16, 4, 4);
    EXPECT_EQ(stats().sync, s0);
    gr_copy_rect(0, 0, 100, 16, 4, 4);
    EXPECT_EQ(stats().sync, s0 + 1);
}

std::vector<std::array<int, 4>> queued() {
    int r[64][4];
    const int n = vk_debug_upload_rects(r, 64);
    std::vector<std::array<int, 4>> out;
    for (int i = 0; i < n; i++) out.push_back({r[i][0], r[i][1], r[i][2], r[i][3]});
    return out;
}

using Q = std::vector<std::array<int, 4>>;

TEST(VkUnits, UploadQueueMergesWrapsAndFlushes) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    settle();
    const std::vector<uint16_t> row10(10, 0x1234);
    gr_vram_transfer_in(0, 0, 10, 1, row10.data());
    gr_vram_transfer_in(10, 0, 10, 1, row10.data());
    EXPECT_EQ(queued(), (Q{{0, 0, 19, 0}}));
    settle();
    gr_vram_transfer_in(0, 0, 10, 1, row10.data());
    gr_vram_transfer_in(0, 2, 10, 1, row10.data());
    EXPECT_EQ(queued(), (Q{{0, 0, 9, 0}, {0, 2, 9, 2}}));
    settle();
    const std::vector<uint16_t> wide(40 * 2, 0x0421);
    gr_vram_transfer_in(1000, 100, 40, 2, wide.data());
    EXPECT_EQ(queued(), (Q{{1000, 100, 1023, 101}, {0, 100, 15, 101}}));
    settle();
    gr_fill_rect(1000, 100, 40, 2, 0x0421);
    EXPECT_EQ(queued(), (Q{{1000, 100, 1023, 101}, {0, 100, 15, 101}}));
    settle();
    // 64 single pixels that merge with nothing, then a 65th: the 64 go up first.
    for (int i = 0; i < 64; i++) gr_vram_write(4 * i, 300, static_cast<uint16_t>(i + 1));
    EXPECT_EQ(queued().size(), 64u);
    const uint32_t uploads = stats().upload;
    gr_vram_write(600, 310, 0x7FFF);
    EXPECT_EQ(stats().upload, uploads + 1);
    EXPECT_EQ(queued(), (Q{{600, 310, 600, 310}}));
    // All of it reached the GPU: a draw and a readback keep every pixel.
    gr_draw_flat_rect(0, 400, 8, 8, 0x1F);
    for (int i = 0; i < 64; i++) EXPECT_EQ(gr_vram_read(4 * i, 300), i + 1);
    EXPECT_EQ(gr_vram_read(600, 310), 0x7FFF);
    EXPECT_EQ(gr_vram_read(3, 403), 0x1F);
}

TEST(VkUnits, ReadsOnlyAfterGpuWork) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    settle();
    const int r0 = vk_debug_readbacks();
    gr_draw_flat_rect(10, 10, 4, 4, 0x03E0);
    EXPECT_EQ(gr_vram_read(11, 11), 0x03E0);
    EXPECT_EQ(gr_vram_read(12, 12), 0x03E0);
    EXPECT_EQ(vk_debug_readbacks(), r0 + 1);
}

// Out-of-range coordinates wrap inside VRAM, and so do copies across the edges.
TEST(VkUnits, OutOfRangeStaysInsideVram) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    gr_vram_write(2, 1, 0x1111);
    EXPECT_EQ(gr_vram_read(2 + 1024 * 3, 1 + 512 * 2), 0x1111);
    EXPECT_EQ(gr_vram_read(-1022, -511), 0x1111);
    std::vector<uint16_t> out(8 * 4, 0xFFFF);
    gr_vram_transfer_out(1020, 510, 8, 4, out.data());  // rows 510, 511, 0, 1; columns 1020..1023, 0..3
    EXPECT_EQ(out[3 * 8 + 6], 0x1111);
    EXPECT_EQ(out[0], 0);
    gr_fill_rect(1016, 500, 8, 12, 0x2222);
    gr_copy_rect(1016, 500, 1020, 508, 8, 12);  // lands in columns 1020..1023, 0..3 and rows 508..511, 0..7
    EXPECT_EQ(gr_vram_read(1023, 511), 0x2222);
    EXPECT_EQ(gr_vram_read(3, 7), 0x2222);
    EXPECT_EQ(gr_vram_read(2, 1), 0x2222);
    EXPECT_EQ(gr_vram_read(4, 7), 0);
    EXPECT_EQ(gr_vram_read(3, 8), 0);
}

// GP1 commands putting the display at (0, 0), 320 x 240, in 15-bit or 24-bit mode.
void display_mode(bool depth24) {
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x06000000 | (2560u << 12) | 0x260u);
    gpu_write_gp1(0x07000000 | (256u << 10) | 16u);
    gpu_write_gp1(0x08000001 | (depth24 ? 0x10u : 0u));
    gpu_write_gp1(0x03000000);
}

TEST(VkUnits, Depth24TransfersAndNoLostWrites) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    settle();
    // A CPU write queued in 15-bit mode survives the switch to 24-bit mode.
    gr_vram_write(700, 300, 0x4321);
    display_mode(true);
    std::vector<uint16_t> frame(320 * 240, 0x0155);
    gr_vram_transfer_in(0, 0, 320, 240, frame.data());
    EXPECT_TRUE(queued().empty()) << "a 24-bit frame over the display is not uploaded";
    std::vector<uint16_t> all(1024 * 512, 0x0266);
    all[300 * 1024 + 700] = 0x4321;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) all[y * 1024 + x] = 0x0155;
    gr_vram_transfer_in(0, 0, 1024, 512, all.data());
    EXPECT_EQ(queued(), (Q{{0, 0, 1023, 511}}));
    settle();
    gr_vram_transfer_in(0, 0, 320, 240, std::vector<uint16_t>(320 * 240, 0x0177).data());
    EXPECT_TRUE(queued().empty());
    gr_draw_flat_rect(900, 400, 4, 4, 0x1F);  // GPU work: the next read brings VRAM back from the GPU
    display_mode(false);
    gr_vram_write(701, 300, 0x1234);
    EXPECT_EQ(gr_vram_read(10, 10), 0x0177) << "the skipped frame is not overwritten by stale GPU VRAM";
    EXPECT_EQ(gr_vram_read(700, 300), 0x4321);
    EXPECT_EQ(gr_vram_read(701, 300), 0x1234);
    EXPECT_EQ(gr_vram_read(901, 401), 0x1F);
    EXPECT_EQ(gr_vram_read(500, 500), 0x0266);
}

// Widescreen: draws go to VRAM and, shifted by the offset, into the frame's wide surface; a flat
// rectangle covering the 4:3 width fills the surface's whole width; the read-out and the present
// answer 0 for a frame that has no surface.
TEST(VkUnits, WideSurfaces) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    gr_draw_flat_rect(0, 0, 320, 240, 0x0010);
    gr_draw_flat_triangle(10, 10, 50, 10, 10, 50, 0x03E0);
    std::vector<uint32_t> wide(400 * 240);
    EXPECT_EQ(gr_render_wide_display(wide.data(), 400 * 4, 0, 0, 240), 400 * 240);
    // 5-bit channels of a read-out pixel: red, green, blue.
    const auto five = [](uint32_t p) { return std::array<int, 3>{int(p >> 19 & 31), int(p >> 11 & 31), int(p >> 3 & 31)}; };
    using C = std::array<int, 3>;
    EXPECT_EQ(five(wide[100 * 400 + 0]), (C{16, 0, 0})) << "left margin";
    EXPECT_EQ(five(wide[100 * 400 + 399]), (C{16, 0, 0})) << "right margin";
    EXPECT_EQ(five(wide[15 * 400 + 55]), (C{0, 31, 0})) << "triangle shifted by the offset";
    EXPECT_EQ(gr_vram_read(15, 15), 0x03E0);
    EXPECT_EQ(gr_vram_read(300, 100), 0x0010);
    EXPECT_EQ(gr_render_wide_display(wide.data(), 400 * 4, 512, 0, 240), 0);
    EXPECT_EQ(vk_renderer_present_wide(512, 0, 240, 0), 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
    gr_wide_clear_margins(0, 0, 240, 0x7C00, 1);
    gr_render_wide_display(wide.data(), 400 * 4, 0, 0, 240);
    EXPECT_EQ(five(wide[100 * 400 + 5]), (C{0, 0, 31})) << "left margin cleared";
    EXPECT_EQ(five(wide[100 * 400 + 395]), (C{16, 0, 0})) << "right margin kept";
    gr_wide_disable_target();
    gr_wide_configure(0, 0);
    EXPECT_EQ(gr_render_wide_display(wide.data(), 400 * 4, 0, 0, 240), 0);
}

TEST(VkUnits, LineWithOneEndDrawsOnePixel) {
    VK_UP_OR_SKIP(1);
    vk_fresh();
    gr_draw_line(40, 40, 40, 40, 0x7FFF);
    gr_draw_line(60, 40, 70, 40, 0x001F);
    EXPECT_EQ(gr_vram_read(40, 40), 0x7FFF);
    EXPECT_EQ(gr_vram_read(41, 40), 0);
    EXPECT_EQ(gr_vram_read(65, 40), 0x001F);
}

// A private X server for the screen capture, so windows of tests running beside this one cannot
// cover ours. Returns its process id (or -1) and sets DISPLAY to it.
pid_t start_private_x() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 120000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;  // a hang limit only
    close(fds[0]);
    if (pid < 0 || num.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    setenv("DISPLAY", (":" + num).c_str(), 1);
    return pid;
}

// Drops the context, the window and SDL, so the next vk_up starts on the current DISPLAY.
void vk_down() {
    if (s_scale_up) vk_renderer_shutdown();
    s_scale_up = 0;
    if (s_window) SDL_DestroyWindow(s_window);
    s_window = nullptr;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_Quit();
}

// The X screen's pixels over the window, as 0xRRGGBB.
std::vector<uint32_t> grab_screen(int w, int h) {
    std::vector<uint32_t> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (img) {
        out.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) out[static_cast<size_t>(y) * w + x] = XGetPixel(img, x, y) & 0xFFFFFF;
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

void write_png(const std::string& name, const std::vector<uint32_t>& px, int w, int h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); i++) {
        rgb[3 * i] = static_cast<uint8_t>(px[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(px[i]);
    }
    stbi_write_png(name.c_str(), w, h, 3, rgb.data(), w * 3);
}

struct Box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
};

// Bounds of the pixels that are not black.
Box lit_box(const std::vector<uint32_t>& px, int w, int h) {
    Box b;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!(px[static_cast<size_t>(y) * w + x] & 0xF0F0F0)) continue;
            if (b.x0 < 0 || x < b.x0) b.x0 = x;
            if (b.y0 < 0) b.y0 = y;
            b.x1 = std::max(b.x1, x);
            b.y1 = y;
        }
    return b;
}

// VRAM at (0, 0) 320 x 240: a bright frame with a coloured quarter, so the picture shows its placement.
void draw_test_picture() {
    vk_fresh();
    gr_fill_rect(0, 0, 320, 240, 0x7FFF);
    gr_fill_rect(4, 4, 312, 232, 0x2108);
    gr_fill_rect(4, 4, 156, 116, 0x001F);
    gr_draw_flat_triangle(200, 40, 300, 200, 180, 220, 0x03E0);
}

TEST(VkPresenter, VramLandsInTheFourThreeBox) {
    struct Case {
        int w, h;
        Box want;
    } cases[] = {{1920, 1080, {240, 0, 1679, 1079}}, {1024, 1024, {0, 128, 1023, 895}}};
    vk_down();
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    const pid_t xpid = start_private_x();
    if (xpid < 0) GTEST_SKIP() << "no Xvfb to start";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        if (!vk_up(1, c.w, c.h)) {
            ADD_FAILURE() << "no Vulkan window on the private X server";
            break;
        }
        draw_test_picture();
        std::vector<uint32_t> screen;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
            SDL_Delay(100);
        }
        screen = grab_screen(c.w, c.h);
        if (screen.empty()) {
            ADD_FAILURE() << "no X display to capture";
            break;
        }
        write_png("vk_present_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png", screen, c.w, c.h);
        const Box b = lit_box(screen, c.w, c.h);
        EXPECT_EQ(b.x0, c.want.x0);
        EXPECT_EQ(b.y0, c.want.y0);
        EXPECT_EQ(b.x1, c.want.x1);
        EXPECT_EQ(b.y1, c.want.y1);
        // The top-left quarter is red (the console's 0x001F), the rest of the inside grey.
        const int qx = c.want.x0 + (c.want.x1 - c.want.x0) / 8, qy = c.want.y0 + (c.want.y1 - c.want.y0) / 8;
        EXPECT_EQ(screen[static_cast<size_t>(qy) * c.w + qx], 0xF80000u);  // 5-bit 31 as 31 << 3
    }
    vk_down();
    kill(xpid, SIGTERM);
    waitpid(xpid, nullptr, 0);
    setenv("DISPLAY", display.c_str(), 1);
}

size_t count_records(const std::string& json) {
    size_t n = 0;
    for (size_t p = 0; (p = json.find("{\"f\":", p)) != std::string::npos; p++) n++;
    return n;
}

TEST(VkPresenter, PerfJsonBeforeAndAfterPresents) {
    VK_UP_OR_SKIP(1);
    char buf[49152];
    EXPECT_EQ(vk_perf_json(buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "[]");
    vk_perf_json(buf, sizeof buf, 256);
    const size_t before = count_records(buf);
    if (before == 0) {
        EXPECT_STREQ(buf, "[]") << "no present yet";
    }
    draw_test_picture();
    for (int i = 0; i < 3; i++) vk_renderer_present_vram(0, 0, 320, 240, 1);
    vk_renderer_present_blank();
    const int n = vk_perf_json(buf, sizeof buf, 4);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    const std::string json(buf);
    EXPECT_EQ(json.front(), '[');
    EXPECT_EQ(json.back(), ']');
    EXPECT_EQ(count_records(json), 4u);
    // Oldest first, numbered on from the records before; the first carried the picture's work.
    const std::string first = json.substr(0, json.find('}'));
    EXPECT_EQ(first.find("{\"f\":" + std::to_string(before) + ","), 1u) << first;
    EXPECT_NE(json.find("{\"f\":" + std::to_string(before + 3) + ","), std::string::npos) << json;
    EXPECT_EQ(first.find("\"upload\":0,"), std::string::npos) << first;
    EXPECT_EQ(first.find("\"geo\":0,"), std::string::npos) << first;
    EXPECT_NE(json.find("\"present_us\":"), std::string::npos);
    EXPECT_NE(json.find("\"wclr\":0}]"), std::string::npos);
    // A small buffer stops early but stays well-formed.
    char small[300];
    const int ns = vk_perf_json(small, sizeof small, 4);
    EXPECT_EQ(ns, static_cast<int>(std::strlen(small)));
    EXPECT_EQ(small[ns - 1], ']');
    EXPECT_EQ(count_records(small), 1u);
}

TEST(VkStartup, NoDriverFailsWithAMessage) {
    if (s_scale_up) vk_renderer_shutdown();
    s_scale_up = 0;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display";
    setenv("VK_ICD_FILENAMES", "/nonexistent/kestrovan_icd.json", 1);
    SDL_Window* w = SDL_CreateWindow("vk none", 320, 240, SDL_WINDOW_HIDDEN);  // SDL refuses Vulkan windows here
    if (!w) GTEST_SKIP() << "no window";
    testing::internal::CaptureStderr();
    const int ok = vk_renderer_init_context(w);
    const std::string err = testing::internal::GetCapturedStderr();
    vk_renderer_shutdown();
    SDL_DestroyWindow(w);
    unsetenv("VK_ICD_FILENAMES");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(err.rfind("kestrovan: vulkan: ", 0), 0u) << err;
    EXPECT_EQ(err.find("ready"), std::string::npos);
}

}  // namespace
