// The runtime cadence line after real work between its reports: native calls of two shard entries
// (the hotter one named), shadow comparisons with a planted divergence, DMA regions captured, an
// autocapture handed to a provider, and VRAM uploads through the OpenGL renderer in a hidden
// window. Each report must carry its own interval's figures, not totals and not zeros. The rates
// are checked against the report's own guest rate (frames planted by the test), never the clock.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "frontend_diag.h"
#include "gpu/gl_test_window.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "harness/guest_harness.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shadow.h"
#include "overlay_test_util.h"

namespace {

constexpr uint32_t kHot = 0x800B0000, kCool = 0x800B0100, kFaulty = 0x800B0200;
constexpr uint32_t kRet = 0x80001000;  // where the entries return to (the interpreter stops there)
constexpr uint32_t kHash = 0x0000CAD0;

// The last cadence line in out (empty when there is none).
std::string cadence_line(const std::string& out) {
    const size_t c = out.rfind("kestrovan: runtime cadence: ");
    return c == std::string::npos ? std::string() : out.substr(c, out.find('\n', c) - c);
}

// The number printed right after `key` in line (NaN when the key is missing).
double figure(const std::string& line, const char* key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + std::strlen(key), nullptr);
}

// One report: the interval (250 ms, the shortest) is let pass, so the tick reports; what it
// printed is returned.
std::string report() {
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    testing::internal::CaptureStdout();
    runtime_perf_diag_begin_tick();
    runtime_perf_diag_tick();
    runtime_perf_diag_end_tick();
    return cadence_line(testing::internal::GetCapturedStdout());
}

// Autocapture's clocks and provider, held by the test.
uint64_t g_frame, g_ms;
uint64_t frame_now() { return g_frame; }
uint64_t ms_now() { return g_ms; }
int no_cd_load() { return 0; }
int g_accepts;
int accept_request() { return ++g_accepts, 1; }
int never_busy() { return 0; }
const CodeProvider kAccepting = {"stand-in", nullptr, accept_request, never_busy, nullptr};

// The C of "jr ra; nop" at entry, with the routine shard's helpers.
std::string return_body(uint32_t entry, const char* before_return = "") {
    char body[512];
    std::snprintf(body, sizeof body,
                  "    uint32_t* r = cpu->r;\n"
                  "    FETCH(0x%08X); step(cpu, R(31)); const uint32_t target = r[31];\n"
                  "    FETCH(0x%08X); step(cpu, 0);\n"
                  "    %s\n"
                  "    overlay_flush_cycles();\n"
                  "    cpu->pc = target;",
                  entry, entry + 4, before_return);
    return body;
}

std::string shard() {
    const std::string helpers(kRoutineShard, std::strstr(kRoutineShard, "void func_") - kRoutineShard);
    std::string src = shard_source({{kHot, return_body(kHot)}, {kCool, return_body(kCool)},
                                    {kFaulty, return_body(kFaulty, "r[2] ^= 1;")}},
                                   22, nullptr, helpers);
    const std::string flush = "void overlay_flush_cycles(void) {}\n";
    src.erase(src.find(flush), flush.size());  // the helpers bring their own
    return src;
}

class CadenceFigures : public ::testing::Test {
protected:
    ScopedEnv diag{"PSX_RUNTIME_PERF_DIAG", "1"}, interval{"PSX_RUNTIME_PERF_DIAG_MS", "250"};
    CPUState cpu{};
    TempTree t;
    uint64_t saved_frames = s_frame_count;

    void SetUp() override {
        frontend_diag_reset_for_tests();
        overlay_loader_reset_for_tests();
        overlay_capture_reset_for_tests();
        overlay_autocapture_reset_for_tests();
        guest_harness_boot(&cpu, 0x80010000);
        // Three entries of "jr ra; nop", compiled as the routine shard compiles its words (fetch,
        // cycles, load delays); the third one also flips a bit of v0 (the planted fault).
        for (uint32_t e : {kHot, kCool, kFaulty}) put_words(e, {0x03E00008, 0});
        const std::string dir = shard_folder(t.root, "GAME", "gcc", kHash);
        std::string err;
        ASSERT_TRUE(compile_shard(dir + "/000b0000_00000001.so", shard(), &err)) << err;
        std::vector<ManRec> recs;
        for (uint32_t e : {kHot, kCool, kFaulty}) recs.push_back({e, ram_crc({{e & 0x1FFFFF, 8}}), {{e, 8}}});
        write_text(dir + "/000b0000_00000001.ranges", manifest_text(recs));
        overlay_loader_init(t.root.c_str(), "GAME", kHash);

        // Capture on, the game started, one region already taken; autocaptures go to a provider
        // that takes them.
        g_frame = 1000;
        g_ms = 100000;
        g_accepts = 0;
        ASSERT_TRUE(autocapture_test_begin(&cpu, t.path("overlay_captures.json"), frame_now, ms_now, no_cd_load));
        overlay_autocapture_set_provider_for_tests(&kAccepting);
    }
    void TearDown() override {
        autocapture_test_end();
        overlay_autocapture_reset_for_tests();
        overlay_loader_reset_for_tests();
        frontend_diag_reset_for_tests();
        s_frame_count = saved_frames;
    }
    void call(uint32_t entry, int times) {
        for (int i = 0; i < times; ++i) {
            cpu.r[31] = kRet;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, entry, kRet), 1) << std::hex << entry;
        }
    }
    // One autocapture: the first tick samples, the next one 120 frames on sees the dispatch
    // pressure and starts the write, and a tick after the write hands it to the provider.
    void autocapture(uint64_t dispatches) {
        g_dirty_ram_exec_pc_bitmap[(kHot & 0x1FFFFF) >> 7] |= 1;
        overlay_autocapture_tick();
        g_frame += 120;
        g_ms += 10;
        g_dirty_interp_stats.window_dispatches += dispatches;
        overlay_autocapture_tick();
        uint32_t writing = 1;
        while (writing == 1) {
            std::this_thread::yield();
            overlay_autocapture_get_gates(nullptr, &writing, nullptr, nullptr, nullptr, nullptr);
        }
        ++g_frame;
        overlay_autocapture_tick();
    }
};

TEST_F(CadenceFigures, ShardShadowAndCaptureFiguresOfEachInterval) {
    EXPECT_EQ(report(), "") << "the first tick only takes the starting values";

    // Interval 1: native calls (7 of one entry, 3 of another), two more captured regions, one
    // autocapture after 200 dispatches.
    call(kHot, 7);
    call(kCool, 3);
    overlay_capture_on_dma(0x1E0000, 8, memory_get_ram_ptr() + 0x1E0000);
    overlay_capture_on_dma(0x1E1000, 8, memory_get_ram_ptr() + 0x1E1000);
    autocapture(200);
    ASSERT_EQ(g_accepts, 1);
    const std::string first = report();
    ASSERT_NE(first, "");
    for (const char* want : {"; overlay native=+10 interp=+0 hot_native=0x800B0000/+7 shadow=+0 div=+0 first_div=0x00000000 ",
                             "; capture triggers=+1 overlays=+2 last_dispatch_delta=200"})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;

    // Interval 2: shadow comparisons only (three clean, one that differs); nothing runs natively,
    // so no entry is hot.
    overlay_loader_set_diff_mode(1);
    call(kCool, 3);
    call(kFaulty, 1);
    const std::string second = report();
    for (const char* want : {"; overlay native=+0 ", " hot_native=0x00000000/+0 shadow=+4 div=+1 first_div=0x800B0200 ",
                             "; capture triggers=+0 overlays=+0 last_dispatch_delta=200"})
        EXPECT_NE(second.find(want), std::string::npos) << want << "\n" << second;

    // Interval 3: two more clean comparisons; the first divergence stays named.
    call(kCool, 2);
    const std::string third = report();
    EXPECT_NE(third.find(" shadow=+2 div=+0 first_div=0x800B0200 "), std::string::npos) << third;
}

// VRAM uploads of two rectangles each, flushed four times, while the frame counter moves on by
// 100,000: calls, rectangles and pixels per second stand to the guest rate as 4, 8 and 1,572,864
// to 100,000; the three times are the renderer's own tick counts over the report's seconds.
TEST(CadenceGlFigures, UploadsPerSecondAgainstTheGuestRate) {
    ScopedEnv diag("PSX_RUNTIME_PERF_DIAG", "1"), interval("PSX_RUNTIME_PERF_DIAG_MS", "250");
    const uint64_t saved_frames = s_frame_count;
    SDL_Window* window = gl_test_window("cadence", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gr_set_backend(1);
    gpu_init();
    ASSERT_EQ(gl_renderer_init_context(window), 1);
    const GpuRenderBackend* gl = gl_backend_get();
    gl_renderer_flush_cpu_uploads();
    frontend_diag_reset_for_tests();
    EXPECT_EQ(report(), "");
    uint64_t before[6];
    gl_renderer_runtime_diag(before);

    std::vector<uint16_t> pix(1024 * 256, 0x1234);
    for (int i = 0; i < 4; ++i) {
        gl->vram_transfer_in(0, 0, 1024, 256, pix.data());
        gl->vram_transfer_in(0, 256, 512, 256, pix.data());
        gl_renderer_flush_cpu_uploads();
    }
    uint64_t after[6];
    gl_renderer_runtime_diag(after);
    const uint64_t frames = 100000;
    s_frame_count += frames;
    const std::string line = report();
    ASSERT_NE(line, "");
    EXPECT_EQ(after[0] - before[0], 4u);
    EXPECT_EQ(after[1] - before[1], 8u);
    EXPECT_EQ(after[2] - before[2], 4u * (1024 * 256 + 512 * 256));
    const double guest = figure(line, "guest=");
    ASSERT_GT(guest, 0) << line;
    const double secs = double(frames) / guest;
    const double freq = double(SDL_GetPerformanceFrequency());
    // Each key is followed by its figure: calls/s after "GL upload=", rect/s after " calls/s ", Mpix/s
    // after " rect/s "; the rounding is the line's last printed digit.
    const struct {
        const char* key;
        double want, rounding;
    } rates[] = {
        {"GL upload=", 4 / secs, 0.05},
        {" calls/s ", 8 / secs, 0.05},
        {" rect/s ", 1572864 / secs / 1e6, 0.005},
        {" cpu=", double(after[3] - before[3]) * 1000 / freq / secs, 0.05},
        {" tex=", double(after[4] - before[4]) * 1000 / freq / secs, 0.05},
        {" draw=", double(after[5] - before[5]) * 1000 / freq / secs, 0.05},
    };
    for (const auto& r : rates) EXPECT_NEAR(figure(line, r.key), r.want, r.rounding + 1e-6 * r.want) << r.key << "\n" << line;
    for (int i = 3; i < 6; ++i) EXPECT_GT(after[i], before[i]) << "time " << i << " was measured";
    gl_renderer_shutdown();
    gr_set_backend(0);
    SDL_DestroyWindow(window);
    s_frame_count = saved_frames;
}

}  // namespace
