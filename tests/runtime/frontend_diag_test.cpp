// The frontend's diagnostics figures: the present ring's record from the widescreen report, the
// [BENCH] and cadence lines from the shard loader's, capture's and GL upload's getters, and the
// FPS readout's frame-interpolation forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/psx_cycles.h"
#include "frame_pacing.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "gpu/gpu_ws.h"
#include "overlay/overlay_loader_internal.h"
#include "presentation.h"

namespace {

struct Env {
    const char* name;
    Env(const char* n, const char* v) : name(n) { ::setenv(n, v, 1); }
    ~Env() { ::unsetenv(name); }
};

TEST(FrontendDiagFigures, PresentRecordCarriesTheWidescreenReport) {
    frontend_diag_reset_for_tests();
    const uint64_t saved = s_frame_count;
    GpuWsDebug at_start;
    gpu_ws_get_debug(&at_start);
    // The last frame is 2^31 frames past the tag stamp: a distance that does not fit.
    for (uint64_t frame : {7ull, 1000ull, (1ull << 40) + 5, uint64_t(at_start.tag_stamp) + 0x80000000ull}) {
        s_frame_count = frame;
        GpuWsDebug ws;
        gpu_ws_get_debug(&ws);
        const PresentRingRecord* r = present_ring_commit(1, 320, 240, 320);
        EXPECT_EQ(r->frame, uint32_t(ws.frame));
        EXPECT_EQ(r->gate, ws.gameplay != 0);
        EXPECT_EQ(r->present_43, ws.present_43 != 0);
        EXPECT_EQ(r->gte_vertices, uint16_t(std::min(std::max(ws.gte_prev_verts, 0), 65535)));
        EXPECT_EQ(r->overhead, uint16_t(std::min(std::max(ws.ovh_prev, 0), 65535)));
        const uint32_t since = uint32_t(ws.frame) - ws.tag_stamp;
        EXPECT_EQ(r->frames_since_tag, since > uint32_t(INT32_MAX) ? 0x7FFFFFFF : int32_t(since)) << frame;
    }
    PresentRingRecord last{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &last), 1);
    EXPECT_EQ(last.frames_since_tag, 0x7FFFFFFF);
    s_frame_count = saved;
}

// Two bench frames with the shard loader, capture and GL upload figures moving between them; the
// cadence report after two intervals. The lines carry the differences, not zeros.
TEST(FrontendDiagFigures, BenchAndCadenceLinesCarryTheShardFigures) {
    Env diag("PSX_RUNTIME_PERF_DIAG", "1"), ms("PSX_RUNTIME_PERF_DIAG_MS", "250"), bench("PSX_BENCH_WINDOW", "1:3");
    frontend_diag_reset_for_tests();
    overlay_loader_reset_for_tests();
    const uint64_t saved = s_frame_count;
    testing::internal::CaptureStdout();
    for (uint64_t f = 0; f <= 3; ++f) {
        s_frame_count = f;
        runtime_perf_diag_begin_tick();
        runtime_perf_diag_tick();
        runtime_perf_diag_end_tick();
        ovl::g_loader.disp_native += 40;
        ovl::g_loader.disp_interp += 3;
        ovl::g_loader.ndlls += 1;
        ovl::g_loader.revalidations += 2;
        ovl::g_loader.stale_blocked += 5;
        ovl::g_loader.invalidations += 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    runtime_perf_diag_tick();
    const std::string out = testing::internal::GetCapturedStdout();
    s_frame_count = saved;
    overlay_loader_reset_for_tests();
    frontend_diag_reset_for_tests();
    const size_t b = out.find("[BENCH] window=1:3 frames=2 ");
    ASSERT_NE(b, std::string::npos) << out;
    const std::string bench_line = out.substr(b, out.find('\n', b) - b);
    for (const char* want : {" overlay_native=+80 ", " overlay_interp=+6 ", " overlay_loads=+2 ", " overlay_invalidations=+2 ",
                             " overlay_unregistered=+0 ", " overlay_stale=+10 ", " overlay_revalidations=+4 ",
                             " capture_triggers=+0 ", " capture_overlays=+0 ", " capture_last_dispatch_delta=0"})
        EXPECT_NE(bench_line.find(want), std::string::npos) << want << "\n" << bench_line;
    const size_t c = out.find("kestrovan: runtime cadence: ");
    ASSERT_NE(c, std::string::npos) << out;
    const std::string cadence = out.substr(c, out.find('\n', c) - c);
    for (const char* want : {"; overlay native=+160 interp=+12 hot_native=0x00000000/+0 shadow=+0 div=+0 first_div=0x00000000 "
                             "loads=+4 revalidations=+8 load_wall=0.0 ms max=0.0 last=0.0 ms; capture triggers=+0 "
                             "overlays=+0 last_dispatch_delta=0",
                             "; GL upload=0.0 calls/s 0.0 rect/s 0.00 Mpix/s, cpu=0.0 tex=0.0 draw=0.0 ms/s; "})
        EXPECT_NE(cadence.find(want), std::string::npos) << want << "\n" << cadence;
}

TEST(FrontendDiagFigures, FpsReadoutNamesTheDisplayRateWhileInterpolating) {
    std::string title, status;
    fps_readout_texts("Kestrovan", 59.94, 1.0, 0, &title, &status);
    EXPECT_EQ(title, "Kestrovan  [Game 60 fps 1.00x]");
    EXPECT_EQ(status, "Game 60 FPS  1.00x");
    fps_readout_texts("Kestrovan", 30, 0.5005, 120, &title, &status);
    EXPECT_EQ(title, "Kestrovan  [Game 30 fps 0.50x | Display 120 fps]");
    EXPECT_EQ(status, "Game 30 FPS  0.50x | Display 120 FPS");

    const int gl = g_gl_active, on = g_settings.video.frame_interpolation, fps = g_settings.video.frame_interpolation_fps;
    const double hz = g_host_refresh_hz;
    const struct {
        int gl, interp, fps;
        double refresh, want;
    } cases[] = {
        {1, 1, 120, 75, 120},  // the interpolation rate
        {1, 1, 0, 75, 75},     // else the panel's
        {1, 1, 0, 0, 0},       // no rate known
        {0, 1, 120, 75, 0},    // not the OpenGL presenter
        {1, 0, 120, 75, 0},    // interpolation off
    };
    for (const auto& k : cases) {
        g_gl_active = k.gl;
        g_settings.video.frame_interpolation = k.interp;
        g_settings.video.frame_interpolation_fps = k.fps;
        g_host_refresh_hz = k.refresh;
        EXPECT_EQ(fps_readout_display_hz(), k.want) << k.gl << k.interp << k.fps << k.refresh;
    }
    g_gl_active = gl;
    g_settings.video.frame_interpolation = on;
    g_settings.video.frame_interpolation_fps = fps;
    g_host_refresh_hz = hz;
}

}  // namespace
