// The OpenGL backend under Xvfb + llvmpipe: context and fallback, the differential workloads against
// the software rasteriser at scale 1, 2 and 4, upload queue and coherence, and the GPU scene as PNGs.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "gl_test_window.h"
#include "gpu_test_util.h"
#include "hw_workloads.h"
#include "ws_test_util.h"

namespace {

SDL_Window* g_window = nullptr;

bool open_window() {
    if (g_window) return true;
    g_window = gl_test_window("gl backend test", 640, 480, SDL_WINDOW_HIDDEN);
    return g_window != nullptr;
}

// A GL pipeline at scale s on the shared hidden window, with the GPU core reset onto it.
bool start_gl(int scale) {
    gl_renderer_shutdown();
    if (!open_window()) return false;
    gpu_fake_reset();
    gr_set_backend(1);
    gpu_init();
    gr_set_scale(scale);
    return gl_renderer_init_context(g_window) == 1;
}

void restage() { gl_renderer_restage_vram_after_savestate(); }
const HwBackendHooks kGl{1, restage, gl_renderer_sync_cpu};

std::string capture_init(int scale) {
    testing::internal::CaptureStdout();
    start_gl(scale);
    return testing::internal::GetCapturedStdout();
}

TEST(GlContext, ReadyLineNamesTheScaleAndClampsTheRequest) {
    const struct {
        int requested, expected;
    } cases[] = {{1, 1}, {0, 1}, {-3, 1}, {2, 2}, {7, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const std::string out = capture_init(c.requested);
        ASSERT_NE(out.find("kestrovan: OpenGL context created ("), std::string::npos) << out;
        const std::string ready = "kestrovan: GL GPU pipeline ready (internal scale " + std::to_string(c.expected) +
                                  "x, mask-bit stencil, texture window, GPU copy/upload)\n";
        EXPECT_NE(out.find(ready), std::string::npos) << out;
        EXPECT_EQ(gr_scale(), c.expected);
    }
    gl_renderer_set_cpu_auth_dual(1);
    const std::string dual = capture_init(2);
    EXPECT_NE(dual.find("kestrovan: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority, no FBO "
                        "readback)\n"),
              std::string::npos)
        << dual;
    gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlContext, MissingEntryPointFallsBackToSoftware) {
    for (const char* name : {"glBindFragDataLocationIndexed", "glBlitFramebuffer"}) {
        SCOPED_TRACE(name);
        gl_renderer_test_hide_proc(name);
        const std::string out = capture_init(1);
        gl_renderer_test_hide_proc(nullptr);
        EXPECT_NE(out.find("kestrovan: GL pipeline init failed — falling back to software renderer\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("pipeline ready"), std::string::npos);
        // Drawing still reaches VRAM through the software twin.
        gp0_full_area();
        gp0({0x600000FF, 0x00100010, 0x00040004});
        EXPECT_EQ(px(17, 17), 31);
    }
    EXPECT_TRUE(start_gl(1));
}

TEST(GlContext, ShaderFailureAndMissingCoreProfileFallBack) {
    gl_renderer_test_break_shader(1);
    std::string out = capture_init(1);
    gl_renderer_test_break_shader(0);
    EXPECT_NE(out.find("kestrovan: GL shader compile failed: "), std::string::npos) << out;
    EXPECT_NE(out.find("kestrovan: GL pipeline init failed — falling back to software renderer\n"), std::string::npos)
        << out;
    // A core profile the driver does not offer: no context at all.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 9);
    out = capture_init(1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    EXPECT_NE(out.find("kestrovan: GL context creation failed ("), std::string::npos) << out;
    gp0_full_area();
    gp0({0x6000FF00, 0x00100010, 0x00040004});
    EXPECT_EQ(px(17, 17), 31 << 5);
    EXPECT_TRUE(start_gl(1));
}

TEST(GlContext, NoWindowNoContext) {
    gl_renderer_shutdown();
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrovan: GL context creation failed ("), std::string::npos) << out;
}

// A context lost after a workload (simulated through the reset query): the fallback line, VRAM as the
// software rasteriser draws the same commands (the journal since the restage replayed; where a
// read-out brought the GPU's pixels back first, within the workload's tolerance), drawing goes on in
// software, and no GL entry point is called after the loss (they are cleared by the seam).
TEST(GlContext, LostContextReplaysIntoVramAndDrawingGoesOnInSoftware) {
    int runs = 0;
    for (const HwWorkload& w : hw_workloads()) {
        SCOPED_TRACE(w.name);
        const HwRun ref = hw_run_software(w);
        ASSERT_TRUE(start_gl(2));
        std::string out;
        const HwBackendHooks lose{1, restage, [] {
                                      gl_renderer_test_lose_context_after(0);
                                      testing::internal::CaptureStdout();
                                      EXPECT_EQ(gl_renderer_context_ok(), 0);
                                  }};
        const HwRun got = hw_run_workload(w, lose);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
                  "kestrovan: GL context lost (reset reported by the driver)\n"
                  "kestrovan: GL pipeline init failed — falling back to software renderer\n");
        const HwDiff d = hw_diff_vram(ref.vram.data(), got.vram.data(), w.readout_w > 0 ? w.tolerance : 0, !w.textured);
        if (w.readout_w > 0 && !w.exact) {
            EXPECT_LE(d.over, w.max_over);
        } else {
            EXPECT_EQ(d.over, 0) << "first at " << d.first_x << "," << d.first_y << " ref " << std::hex << d.first_ref
                                 << " got " << d.first_got;
        }
        EXPECT_EQ(gl_renderer_context_ok(), 0);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);  // nothing without a context
        gl_renderer_sync_cpu();
        gp0({0xE6000000, 0xE1000000, 0x0200FF00, (300u << 16) | 700u, (4u << 16) | 8u});  // drawn by the twin
        gp0({0x200000FF, (400u << 16) | 700u, (400u << 16) | 740u, (440u << 16) | 700u});
        EXPECT_EQ(px(703, 302), 31 << 5);
        EXPECT_EQ(px(705, 405), 31);
        runs++;
    }
    EXPECT_GT(runs, 10);
    EXPECT_TRUE(start_gl(1));
}

// A long run without a read-back: the journal is closed by one read-back when it outgrows its cap
// (16 MiB; seventeen whole-VRAM uploads), and a loss after that still leaves VRAM as software draws it.
TEST(GlContext, LongJournalIsClosedByAReadbackAndStillReplays) {
    ASSERT_TRUE(start_gl(1));
    gp0_full_area();
    const uint64_t before = gl_renderer_readback_count();
    std::vector<uint32_t> words(1024 * 512 / 2);
    for (int round = 0; round < 17; round++) {
        for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<uint32_t>(i * 2654435761u + round) & 0x7FFF7FFF;
        gp0({0xA0000000, 0, (512u << 16) | 1024u});
        for (uint32_t w : words) gpu_write_gp0(w);
        gp0({0x200000FF, (10u << 16) | 10u, (10u << 16) | 300u, (200u << 16) | 10u});  // drawn on the GPU only
    }
    EXPECT_EQ(gl_renderer_readback_count(), before + 1);
    gp0({0x3000FF00, (50u << 16) | 500u, 0x000000FF, (60u << 16) | 700u, 0x00FF0000, (300u << 16) | 600u});
    gl_renderer_test_lose_context_after(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_context_ok(), 0);
    testing::internal::GetCapturedStdout();
    const std::vector<uint16_t> got(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    // The same commands through software: the last upload, the triangle over it, the shaded one.
    gpu_test_fresh();
    gp0_full_area();
    gp0({0xA0000000, 0, (512u << 16) | 1024u});
    for (uint32_t w : words) gpu_write_gp0(w);
    gp0({0x200000FF, (10u << 16) | 10u, (10u << 16) | 300u, (200u << 16) | 10u});
    gp0({0x3000FF00, (50u << 16) | 500u, 0x000000FF, (60u << 16) | 700u, 0x00FF0000, (300u << 16) | 600u});
    const HwDiff d = hw_diff_vram(gpu_get_vram(), got.data(), 0);
    EXPECT_EQ(d.over, 0) << "first at " << d.first_x << "," << d.first_y;
    EXPECT_TRUE(start_gl(1));
}

// Dual-raster mode keeps VRAM current without a journal: the loss leaves it as the twin drew it.
TEST(GlContext, LostContextInDualRasterKeepsVram) {
    gl_renderer_set_cpu_auth_dual(1);
    ASSERT_TRUE(start_gl(2));
    gp0_full_area();
    gp0({0x200000FF, 0x00000000, 0x00000040, 0x00400000});
    const std::vector<uint16_t> before(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    gl_renderer_test_lose_context_after(1);
    EXPECT_EQ(gl_renderer_context_ok(), 1) << "one more check before the loss";
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_context_ok(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512), before);
    gl_renderer_set_cpu_auth_dual(0);
    EXPECT_TRUE(start_gl(1));
}

// A context built on its own thread while the GPU core goes on: fills, copies and uploads wait in the
// journal (the twin answers read-outs), the first primitive takes the context over, and the GPU then
// holds what a context made in place holds: every workload's VRAM, read-out and hi-res picture at 2x,
// in both coherence modes, the same to the bit.
void start_in_place() {
    gl_renderer_shutdown();
    ASSERT_EQ(gl_renderer_init_context(g_window), 1);
}

void start_beside() {
    gl_renderer_shutdown();
    ASSERT_TRUE(open_window());
    ASSERT_EQ(gl_renderer_start_context(g_window), 1);
    EXPECT_EQ(gl_renderer_context_pending(), 1);
}

TEST(GlContext, AContextBuiltBesideTheCoreDrawsWhatOneMadeInPlaceDraws) {
    const HwBackendHooks in_place_hooks{1, start_in_place, gl_renderer_sync_cpu};
    const HwBackendHooks beside{1, start_beside, gl_renderer_sync_cpu};
    constexpr int kScale = 2, kPixels = 1024 * kScale * 512 * kScale;
    for (const int dual : {0, 1}) {
        gl_renderer_set_cpu_auth_dual(dual);
        for (const HwWorkload& w : hw_workloads()) {
            SCOPED_TRACE(std::string(w.name) + (dual ? " dual" : ""));
            testing::internal::CaptureStdout();
            ASSERT_TRUE(start_gl(kScale));
            const HwRun in_place = hw_run_workload(w, in_place_hooks);
            std::vector<uint32_t> in_place_hires(kPixels), beside_hires(kPixels);
            ASSERT_EQ(gl_renderer_read_hires(0, 0, 1024, 512, in_place_hires.data()), kPixels);
            const HwRun built_beside = hw_run_workload(w, beside);
            EXPECT_EQ(gl_renderer_context_pending(), 0);
            ASSERT_EQ(gl_renderer_read_hires(0, 0, 1024, 512, beside_hires.data()), kPixels);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out.find("init failed"), std::string::npos) << out;
            EXPECT_TRUE(in_place.vram == built_beside.vram);
            EXPECT_EQ(in_place.readout, built_beside.readout);
            const HwDiff d = hw_diff_argb(in_place_hires.data(), beside_hires.data(), kPixels, 1024 * kScale, 0);
            EXPECT_EQ(d.over, 0) << "first at " << d.first_x << "," << d.first_y;
        }
    }
    gl_renderer_set_cpu_auth_dual(0);
    // The journal waits for the first primitive: a fill and an upload do not take the context over.
    gpu_fake_reset();
    gr_set_backend(1);
    gpu_init();
    start_beside();
    gp0_full_area();
    gp0({0x021F00FF, 0x00100010, 0x00080008});
    gp0({0xA0000000, 0x00400040, 0x00010002, 0x7FFF001F});
    EXPECT_EQ(gl_renderer_context_pending(), 1);
    EXPECT_EQ(px(64, 64), 0x001F);
    gp0({0x600000FF, 0x00200020, 0x00040004});
    EXPECT_EQ(gl_renderer_context_pending(), 0);
    gl_renderer_sync_cpu();
    EXPECT_EQ(px(17, 17), 31 | 3 << 10);
    EXPECT_EQ(px(65, 64), 0x7FFF);
    EXPECT_EQ(px(33, 33), 31);
    // Uploads past the journal's cap take the context over on the way; nothing is lost.
    start_beside();
    uint32_t last = 0;
    for (uint32_t k = 0; k < 20 && gl_renderer_context_pending(); k++) {
        gp0({0xA0000000, 0, 512u << 16 | 1024u});
        for (uint32_t i = 0; i < 1024 * 512 / 2; i++) gpu_write_gp0(((i + k) & 0x7FFF) * 0x00010001u);
        last = k;
    }
    EXPECT_EQ(gl_renderer_context_pending(), 0);
    EXPECT_GE(last, 15u);
    gp0({0x020000FF, 0x00000000, 0x00100010});
    gl_renderer_sync_cpu();
    EXPECT_EQ(px(5, 5), 31);
    EXPECT_EQ(px(100, 100), (51250 + last) & 0x7FFF);
}

// A context starts from the VRAM it is made over, in place or beside the core: a picture already
// there is uploaded (texturing reads it, the hi-res image shows it), and all-zero VRAM, which the
// targets are built holding, is black and textures as transparent.
TEST(GlContext, AContextStartsFromTheVramItIsMadeOver) {
    constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;
    constexpr int kScale = 2;
    for (const bool beside : {false, true}) {
        for (const bool picture : {true, false}) {
            SCOPED_TRACE(std::string(beside ? "beside" : "in place") + (picture ? ", a picture" : ", zero VRAM"));
            gl_renderer_shutdown();
            ASSERT_TRUE(open_window());
            gpu_fake_reset();
            gr_set_backend(1);
            gpu_init();
            gr_set_scale(kScale);
            if (picture)
                for (int y = 16; y < 32; y++)
                    for (int x = 16; x < 48; x++) set_px(x, y, kRed);
            testing::internal::CaptureStdout();
            ASSERT_EQ(beside ? gl_renderer_start_context(g_window) : gl_renderer_init_context(g_window), 1);
            gp0_full_area();
            gp0({0x02FF0000, (300u << 16) | 512u, (16u << 16) | 32u});  // blue under the copy
            gp0({0xE1000000u | 2u << 7});                               // page (0, 0), 15-bit texels
            gp0({0x65808080, (300u << 16) | 512u, (16u << 8) | 16u, (16u << 16) | 32u});
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(gl_renderer_context_pending(), 0);
            gl_renderer_sync_cpu();
            int wrong = 0;
            for (int y = 300; y < 316; y++)
                for (int x = 512; x < 544; x++) wrong += px(x, y) != (picture ? kRed : kBlue);
            EXPECT_EQ(wrong, 0) << "texels drawn from the starting VRAM";
            std::vector<uint32_t> hires(32 * kScale * 16 * kScale);
            ASSERT_EQ(gl_renderer_read_hires(16, 16, 32, 16, hires.data()), static_cast<int>(hires.size()));
            int lit = 0;
            for (const uint32_t p : hires) lit += (p & 0xFFFFFF) != 0;
            EXPECT_EQ(lit, picture ? static_cast<int>(hires.size()) : 0) << "the hi-res image of the starting VRAM";
        }
    }
    EXPECT_TRUE(start_gl(1));
}

// A build that fails on its thread: the line says so, the software twin has drawn everything, and the
// presenter is told at its next check.
TEST(GlContext, AFailedBuildBesideTheCoreLeavesTheTwinDrawing) {
    gpu_fake_reset();
    gr_set_backend(1);
    gpu_init();
    gl_renderer_test_break_shader(1);
    testing::internal::CaptureStdout();
    start_beside();
    gp0_full_area();
    gp0({0x020000FF, 0x00000000, 0x00080008});
    gp0({0x6000FF00, 0x00100010, 0x00040004});
    const int ok = gl_renderer_context_ok();
    const std::string out = testing::internal::GetCapturedStdout();
    gl_renderer_test_break_shader(0);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("kestrovan: GL pipeline init failed — falling back to software renderer\n"), std::string::npos)
        << out;
    EXPECT_EQ(px(3, 3), 31);
    EXPECT_EQ(px(17, 17), 31 << 5);
    EXPECT_TRUE(start_gl(1));
}

// Every workload at scale 1, read back through gl_renderer_sync_cpu and compared with software.
TEST(GlDifferential, WorkloadsAtScale1) {
    ASSERT_TRUE(start_gl(1));
    for (const HwWorkload& w : hw_workloads()) {
        SCOPED_TRACE(w.name);
        const HwRun ref = hw_run_software(w);
        const HwRun got = hw_run_workload(w, kGl);
        const HwDiff d = hw_diff_vram(ref.vram.data(), got.vram.data(), w.exact ? 0 : w.tolerance, !w.textured);
        if (w.exact) {
            EXPECT_EQ(d.over, 0) << "first at " << d.first_x << "," << d.first_y << " ref " << std::hex << d.first_ref
                                 << " got " << d.first_got;
            EXPECT_EQ(d.max_delta, 0);
            EXPECT_EQ(ref.readout, got.readout);
        } else {
            EXPECT_LE(d.over, w.max_over) << "first at " << d.first_x << "," << d.first_y << " ref " << std::hex
                                          << d.first_ref << " got " << d.first_got;
        }
    }
}

// At scale 2 and 4 the hi-res picture against the software rasteriser's supersampled read-out.
TEST(GlDifferential, SupersampledReadoutAtScale2And4) {
    for (int s : {2, 4}) {
        ASSERT_TRUE(start_gl(s));
        for (const HwWorkload& w : hw_workloads()) {
            // At 4x the workloads that cover each kind of pixel: flat, Gouraud, textured, blended.
            const std::string at4 = "flat_triangles gouraud_triangles textured_15bit semi_modes";
            if (w.exact || (s == 4 && at4.find(w.name) == std::string::npos))
                continue;
            SCOPED_TRACE(std::string(w.name) + " x" + std::to_string(s));
            constexpr int kX = 0, kY = 0, kWv = 640, kHv = 480;
            const int n = kWv * s * kHv * s;
            std::vector<uint32_t> ref(n), got(n);
            sw_renderer_set_scale(s);
            hw_run_workload(w, HwBackendHooks{0, nullptr, nullptr});
            ASSERT_EQ(sw_render_display_hires(ref.data(), kWv * s * 4, kX, kY, kWv, kHv), n);
            sw_renderer_set_scale(1);
            hw_run_workload(w, kGl);
            ASSERT_EQ(gl_renderer_read_hires(kX, kY, kWv, kHv, got.data()), n);
            // One 5-bit step per unit of the workload's tolerance, and at most 3% of the picture beyond it.
            const HwDiff d = hw_diff_argb(ref.data(), got.data(), n, kWv * s, 8 * std::max(1, w.tolerance));
            std::printf("%-18s x%d over tolerance %6d of %d\n", w.name, s, d.over, n);
            EXPECT_LE(d.over, n * 3 / 100) << "first at " << d.first_x << "," << d.first_y;
        }
    }
    sw_renderer_set_scale(1);
}

int queued_rects() {
    int up[5];
    gl_renderer_diag(nullptr, up, nullptr);
    return up[0];
}

TEST(GlCoherence, UploadQueueMergesWrapsAndFlushesAtTheLimit) {
    ASSERT_TRUE(start_gl(1));
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(queued_rects(), 0);
    const GpuRenderBackend* b = gl_backend_get();
    // Adjacent pixels on one row merge.
    b->vram_write(10, 5, 1);
    b->vram_write(11, 5, 2);
    int up[5];
    gl_renderer_diag(nullptr, up, nullptr);
    EXPECT_EQ((std::vector<int>{up, up + 5}), (std::vector<int>{1, 10, 5, 11, 5}));
    gl_renderer_flush_cpu_uploads();
    // A 16 x 16 transfer at (1016, 508) wraps into four rectangles.
    std::vector<uint16_t> pix(256, 0x1234);
    b->vram_transfer_in(1016, 508, 16, 16, pix.data());
    EXPECT_EQ(queued_rects(), 4);
    gl_renderer_flush_cpu_uploads();
    // Seventeen disjoint pixels: one flush when the seventeenth arrives, one rectangle left.
    const uint64_t flushes = gl_renderer_upload_flush_count();
    for (int i = 0; i < 17; i++) b->vram_write(i * 3, 100, 0x7FFF);
    EXPECT_EQ(gl_renderer_upload_flush_count(), flushes + 1);
    EXPECT_EQ(queued_rects(), 1);
    gl_renderer_flush_cpu_uploads();
    // What was queued reached the GPU's image.
    uint16_t peek[3] = {};
    ASSERT_EQ(gl_renderer_fbo_peek(0, 100, 3, 1, peek), 1);
    EXPECT_EQ(peek[0], 0x7FFF);
    EXPECT_EQ(peek[1], 0);
    ASSERT_EQ(gl_renderer_fbo_peek(3, 100, 1, 1, peek + 2), 1);
    EXPECT_EQ(peek[2], 0x7FFF);
    ASSERT_EQ(gl_renderer_fbo_peek(1016, 508, 1, 1, peek), 1);
    EXPECT_EQ(peek[0], 0x1234);
}

TEST(GlCoherence, OneReadbackAfterADrawAndNoneOnTheSecondRead) {
    ASSERT_TRUE(start_gl(1));
    gp0_full_area();
    gp0({0x600000FF, 0x00200020, 0x00080008});
    int dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 1);
    const uint64_t n = gl_renderer_readback_count();
    EXPECT_EQ(gr_vram_read(34, 34), 31);
    EXPECT_EQ(gl_renderer_readback_count(), n + 1);
    EXPECT_EQ(gr_vram_read(35, 35), 31);
    EXPECT_EQ(gl_renderer_readback_count(), n + 1);
    int count = -1, rect[4];
    EXPECT_GE(gl_renderer_vram_diff(&count, rect, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0);
}

TEST(GlCoherence, DualRasterNeverReadsBack) {
    gl_renderer_set_cpu_auth_dual(1);
    ASSERT_TRUE(start_gl(2));
    gp0_full_area();
    const uint64_t n = gl_renderer_readback_count();
    gp0({0x6000FF00, 0x00200020, 0x00080008});
    gp0({0x200000FF, 0x00000000, 0x00000040, 0x00400000});
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(gr_vram_read(34, 34), 31 << 5);  // drawn by the software twin
    gl_renderer_sync_cpu();
    EXPECT_EQ(gl_renderer_readback_count(), n);
    gl_renderer_set_cpu_auth_dual(0);
}

// Entering 24-bit display with uploads still queued must not lose them to a later read-back.
TEST(GlCoherence, QueuedUploadsSurviveA24BitSwitch) {
    ASSERT_TRUE(start_gl(1));
    gp0_full_area();
    gl_renderer_flush_cpu_uploads();
    gp0({0xA0000000, (300u << 16) | 600u, (1u << 16) | 4u, 0x11112222, 0x33334444});  // queued, not drawn on
    ASSERT_EQ(queued_rects(), 1);
    gpu_write_gp1(0x08000010);                 // 24-bit display
    gp0({0xA0000000, 0, (1u << 16) | 2u, 0x00050005});  // a CPU write while 24-bit
    gpu_write_gp1(0x08000000);                 // back to 15-bit
    gp0({0xA0000000, 2, (1u << 16) | 2u, 0x00060006});
    gp0({0x600000FF, 0x00100010, 0x00040004});  // a draw, so the next read reads back
    EXPECT_EQ(gr_vram_read(600, 300), 0x2222);
    EXPECT_EQ(gr_vram_read(601, 300), 0x1111);
    EXPECT_EQ(gr_vram_read(603, 300), 0x3333);
    EXPECT_EQ(gr_vram_read(17, 17), 31);
}

// The guest GPU scene through GL at scale 1, 2 and 4: VRAM at 1x equal to software within the
// differential tolerance, and the displayed picture at render scale written as PNGs.
TEST(GlScene, PicturesAtScale1To4) {
    gpu_test_fresh();
    hw_feed_guest_scene();
    std::vector<uint16_t> ref(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    for (int s : {1, 2, 4}) {
        SCOPED_TRACE(s);
        ASSERT_TRUE(start_gl(s));
        restage();
        hw_feed_guest_scene();
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        ASSERT_EQ(d.width, 320);
        const int n = 320 * s * 240 * s;
        std::vector<uint32_t> argb(n);
        ASSERT_EQ(gl_renderer_read_hires(d.display_x, d.display_y, 320, 240, argb.data()), n);
        std::vector<uint8_t> rgb(static_cast<size_t>(n) * 3);
        for (int i = 0; i < n; i++) {
            rgb[3 * i] = static_cast<uint8_t>(argb[i] >> 16);
            rgb[3 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
            rgb[3 * i + 2] = static_cast<uint8_t>(argb[i]);
        }
        const std::string name = "gl_scene_x" + std::to_string(s) + ".png";
        EXPECT_NE(stbi_write_png(name.c_str(), 320 * s, 240 * s, 3, rgb.data(), 320 * s * 3), 0);
        if (s == 1) {
            gl_renderer_sync_cpu();
            const HwDiff diff = hw_diff_vram(ref.data(), gpu_get_vram(), 2, false);
            std::printf("scene at 1x: %d pixels over tolerance, largest channel difference %d\n", diff.over,
                        diff.max_delta);
            EXPECT_LE(diff.over, 600);
            EXPECT_EQ(px(21, 21), 0 | 16 << 5 | 31 << 10);  // flat triangle
            EXPECT_EQ(px(5, 235), 2 | 4 << 5 | 8 << 10);    // clear colour
        }
    }
}

// A backdrop in 16:9 native wide: a textured quad over the whole 4:3 screen drawn before the frame's
// first shaded polygon is stretched over the wide width (gate 1), as the software rasteriser does;
// the sprite after it is not. With the fast path off every primitive goes to the wide target and the
// picture is the software one; with it on the margins are, and the centre is the 4:3 picture.
std::vector<uint32_t> backdrop_frame(bool gl, int fast) {
    ws_test_native_169();
    if (gl) {
        EXPECT_TRUE(start_gl(1));
        restage();
        gpu_write_gp1(0x08000001);  // 320 wide again after the reset
        gpu_ws_configure(16, 9, 0, 0, 2);
        gl_renderer_set_wide_fast(fast);
    }
    static uint64_t frame = 2000;
    s_frame_count = frame++;  // a new frame: the last run's shaded polygon ended that frame's backdrop
    gpu_ws_set_nw_phase_backdrop(1);
    gpu_write_gp1(0x05000000);
    gp0({0xE1000000 | 8u | (2u << 7), 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000, 0xE6000000});
    // A 256 x 240 15-bit gradient at (512, 0).
    gp0({0xA0000000, 512u, (240u << 16) | 256u});
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x += 2) {
            const auto c = [&](int xx) { return static_cast<uint32_t>((xx >> 3) | ((y >> 3) << 5) | (12u << 10)); };
            gpu_write_gp0(c(x) | c(x + 1) << 16);
        }
    gp0({0x02000000, 0, (240u << 16) | 320u});
    // Raw textured quad 0..320 x 0..240, page (512, 0) 15-bit.
    const uint32_t page = 8u | (2u << 7);
    gp0({0x2D808080, 0, 0x00000000, (0u << 16) | 320u, (page << 16) | 0xFFu, (240u << 16) | 0u, 0x0000EF00,
         (240u << 16) | 320u, 0x0000EFFF});
    gp0({0x30000000, (200u << 16) | 150u, 0x0000FF00, (220u << 16) | 170u, 0x00FF0000, (230u << 16) | 140u});
    gp0({0x6000FFFF, (20u << 16) | ((-30) & 0x7FF), (10u << 16) | 20u});  // a sprite in the left margin
    std::vector<uint32_t> wide(426 * 240);
    EXPECT_EQ(gr_render_wide_display(wide.data(), 426 * 4, 0, 0, 240), 426 * 240);
    for (uint32_t& p : wide) p &= 0xF8F8F8;
    return wide;
}

TEST(GlWide, BackdropStretchMatchesSoftware) {
    const std::vector<uint32_t> ref = backdrop_frame(false, 1);
    const int n = 426 * 240;
    const std::vector<uint32_t> full = backdrop_frame(true, 0);
    HwDiff d = hw_diff_argb(ref.data(), full.data(), n, 426, 8);
    std::printf("backdrop stretch, every primitive in the wide target: %d of %d pixels over one step\n", d.over, n);
    EXPECT_LE(d.over, n / 50) << "first at " << d.first_x << "," << d.first_y;
    const std::vector<uint32_t> got = backdrop_frame(true, 1);
    gl_renderer_set_wide_fast(1);
    std::vector<uint32_t> margins = ref;
    for (int y = 0; y < 240; y++)
        for (int x = 53; x < 373; x++) margins[y * 426 + x] = got[y * 426 + x];
    d = hw_diff_argb(margins.data(), got.data(), n, 426, 8);
    std::printf("backdrop stretch, fast path: %d of %d margin pixels over one step\n", d.over, 106 * 240);
    EXPECT_LE(d.over, n / 100) << "first at " << d.first_x << "," << d.first_y;
    EXPECT_EQ(got[120 * 426 + 53] & 0xF8, (12u << 3)) << "the centre's first column is the texture's first texel";
    EXPECT_NE(got[120 * 426 + 2], 0u) << "the stretched backdrop reaches the left edge";
    EXPECT_NE(got[120 * 426 + 423], 0u) << "and the right edge";
    EXPECT_EQ(got[25 * 426 + 53 - 25], 0xF8F800u) << "the sprite after the shaded polygon is not stretched";
    for (const auto& [name, pic] : {std::pair{"gl_wide_backdrop.png", &got}, std::pair{"gl_wide_backdrop_full.png", &full},
                                    std::pair{"sw_wide_backdrop.png", &ref}}) {
        std::vector<uint8_t> rgb(static_cast<size_t>(n) * 3);
        for (int i = 0; i < n; i++)
            rgb[3 * i] = static_cast<uint8_t>((*pic)[i] >> 16), rgb[3 * i + 1] = static_cast<uint8_t>((*pic)[i] >> 8),
            rgb[3 * i + 2] = static_cast<uint8_t>((*pic)[i]);
        EXPECT_NE(stbi_write_png(name, 426, 240, 3, rgb.data(), 426 * 3), 0);
    }
    gpu_ws_configure(4, 3, 0, 0, 0);
}

}  // namespace
