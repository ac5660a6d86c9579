// The frontend's diagnostics figures: the present ring's record from the widescreen report, the
// [BENCH] and cadence lines from the shard loader's, capture's and GL upload's getters, and the
// FPS readout's frame-interpolation forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/psx_cycles.h"
#include "devices/mdec.h"
#include "frame_pacing.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_state.h"
#include "overlay/overlay_loader_internal.h"
#include "presentation.h"

namespace {

struct Env {
    const char* name;
    Env(const char* n, const char* v) : name(n) { ::setenv(n, v, 1); }
    ~Env() { ::unsetenv(name); }
};

uint32_t vertex(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// Flat triangles wholly left of the picture: each one is overhang of the frame it is drawn in.
void draw_overhang(int n) {
    for (int i = 0; i < n; ++i) {
        gpu_write_gp0(0x20000000);
        gpu_write_gp0(vertex(-200, 10));
        gpu_write_gp0(vertex(-190, 10));
        gpu_write_gp0(vertex(-200, 20));
    }
}

// The widescreen state set by hand (mode, last sprite tag, the GTE's vertex count of the previous
// frame) and overhang drawn in the previous frame; each record's values are written out as the
// report defines them: the frame's low 32 bits, frames since the tag (0x7FFFFFFF when that does
// not fit in 31 bits), counts saturated to 0..65535, gameplay while a tag is under 3 frames old,
// and stretch presenting 4:3 unless a fresh tag comes with overhang sustained over two frames.
TEST(FrontendDiagFigures, PresentRecordCarriesTheWidescreenReport) {
    frontend_diag_reset_for_tests();
    gpu_init();
    mdec_init();  // no motion video lately: stretch leaves 4:3 for gameplay
    const uint64_t saved_frame = s_frame_count;
    const WsState saved_ws = g_ws;
    g_ws.full_2d = g_ws.gte_game_mode = 0;
    g_ws.gate_addr = 0;
    const struct Case {
        const char* name;
        int mode;
        uint64_t frame;
        uint32_t tag;
        int verts, overhang;  // overhang drawn in the frame before (and the one before that when sustained)
        bool sustained;
        uint32_t frame_field;
        int32_t since;
        uint16_t gte, ovh;
        uint8_t gate, p43;
    } cases[] = {
        {"a tag two frames old", 0, 1000, 998, 1234, 5, false, 1000, 2, 1234, 5, 1, 0},
        {"a tag three frames old", 0, 2000, 1997, 7, 0, false, 2000, 3, 7, 0, 0, 0},
        {"counts past 65535", 0, 3000, 2999, 70000, 65600, false, 3000, 1, 65535, 65535, 1, 0},
        {"a negative vertex count", 0, 4000, 3000, -5, 1, false, 4000, 1000, 0, 1, 0, 0},
        {"a frame past 2^32", 0, (1ull << 32) + 7, 5, 9, 2, false, 7, 2, 9, 2, 1, 0},
        {"2^31 - 2 frames since the tag", 0, 100 + 0x7FFFFFFEull, 100, 0, 0, false, 0x80000062u, 0x7FFFFFFE, 0, 0, 0, 0},
        {"2^31 frames since the tag", 0, 300 + 0x80000000ull, 300, 0, 0, false, 0x8000012Cu, 0x7FFFFFFF, 0, 0, 0, 0},
        {"a tag ahead of the frame", 0, 10, 20, 3, 0, false, 10, 0x7FFFFFFF, 3, 0, 0, 0},
        {"stretch after gameplay ended", 1, 5000, 4900, 0, 0, false, 5000, 100, 0, 0, 0, 1},
        {"stretch during gameplay with sustained overhang", 1, 6000, 5999, 0, 4, true, 6000, 1, 0, 4, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_ws.mode = c.mode;
        if (c.mode == 1) g_ws.xnum = 3, g_ws.xden = 4;
        g_ws.last_tag_stamp = c.tag;
        g_ws.gte_prev_verts = c.verts;
        ws_gate_inputs_changed();
        if (c.sustained) {
            s_frame_count = c.frame - 2;
            draw_overhang(c.overhang);
        }
        s_frame_count = c.frame - 1;
        draw_overhang(c.overhang);
        s_frame_count = c.frame;
        draw_overhang(1);
        const PresentRingRecord* r = present_ring_commit(3, 320, 240, 428);
        EXPECT_EQ(r->frame, c.frame_field);
        EXPECT_EQ(r->frames_since_tag, c.since);
        EXPECT_EQ(r->gte_vertices, c.gte);
        EXPECT_EQ(r->overhead, c.ovh);
        EXPECT_EQ(r->gate, c.gate);
        EXPECT_EQ(r->present_43, c.p43);
        EXPECT_EQ(r->kind, 3);
        EXPECT_EQ(r->width, 320);
        EXPECT_EQ(r->rows, 240);
        EXPECT_EQ(r->presented_width, 428);
        EXPECT_EQ(r->extra_width, 0) << "native wide is off";
        EXPECT_EQ(r->fallback, 0);
        PresentRingRecord kept{};
        ASSERT_EQ(present_ring_get(present_ring_total() - 1, &kept), 1);
        EXPECT_EQ(std::memcmp(&kept, r, sizeof kept), 0);
    }
    g_ws = saved_ws;
    ws_gate_inputs_changed();
    s_frame_count = saved_frame;
}

// Two bench frames with the shard loader, capture and GL upload figures moving between them; the
// cadence report after two intervals. The lines carry the differences, not zeros. The cadence
// report is ticked only at the first frame and after the interval has passed, so that it covers
// all four frames however long they take (a tick in between could report part of them).
TEST(FrontendDiagFigures, BenchAndCadenceLinesCarryTheShardFigures) {
    Env diag("PSX_RUNTIME_PERF_DIAG", "1"), ms("PSX_RUNTIME_PERF_DIAG_MS", "250"), bench("PSX_BENCH_WINDOW", "1:3");
    frontend_diag_reset_for_tests();
    overlay_loader_reset_for_tests();
    const uint64_t saved = s_frame_count;
    testing::internal::CaptureStdout();
    for (uint64_t f = 0; f <= 3; ++f) {
        s_frame_count = f;
        runtime_perf_diag_begin_tick();
        if (f == 0) runtime_perf_diag_tick();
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
