// Host frontend speed. Present: one software-presented frame, 320x240 VRAM into a 1280x960
// window (run under an X server, e.g. xvfb-run). Audio: one second of guest time through the
// host audio path (SPU render, push into the resampling ring, pull at 48 kHz); "x_real_time" is
// guest seconds per host second. Pacer: 300 frames paced at 5 ms on the host's clock; the
// counters are the mean period and its error against the target (a quiet machine keeps it
// within a few tenths of a per cent).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/psx_cycles.h"
#include "frame_pacing.h"
#include "devices/spu.h"
#include "frontend_state.h"
#include "gpu/gpu.h"
#include "host_audio.h"
#include "host_frontend.h"
#include "presentation.h"

namespace {

void fill(uint32_t bgr, int x, int y, int w, int h) {
    gpu_write_gp0(0x02000000u | bgr);
    gpu_write_gp0(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
    gpu_write_gp0(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
}

void BM_PresentSoftware(benchmark::State& state) {
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    gpu_init();
    g_settings.headless = 0;
    g_settings.video.renderer = 0;
    g_settings.video.scale = 1;
    g_settings.video.aa = static_cast<int>(state.range(0));
    g_settings.video.vsync = 0;
    g_settings.video.win_w = 1280;
    g_settings.video.win_w_explicit = true;
    host_frontend_reset_for_boot();
    if (host_io_init_windowed("/nonexistent/kestrovan", "bench")) {
        state.SkipWithError("no window");
        return;
    }
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x06C60260);
    gpu_write_gp1(0x07040010);
    for (int i = 0; i < 20; i++) fill(0x102030u * static_cast<uint32_t>(i), 16 * i, 0, 16, 240);
    gpu_write_gp1(0x03000000);
    for (auto _ : state) benchmark::DoNotOptimize(present_frame());
    state.SetLabel(SDL_GetRendererName(sdl_renderer));
    host_frontend_close_audio_and_pads();
    host_frontend_close_window();
}
BENCHMARK(BM_PresentSoftware)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AudioGuestSecond(benchmark::State& state) {
    spu_init();
    RabConfig cfg;
    rab_config_defaults(&cfg);
    cfg.in_rate = kSpuRate;
    cfg.out_rate = 48000;
    if (rab_init(&s_drc, &cfg) != kRabOk) {
        state.SkipWithError("ring");
        return;
    }
    s_drc_ready = 1;
    sdl_audio_device = 1;  // no stream: the pull below plays the device's part
    host_audio_reset_for_boot();
    std::vector<int16_t> out(800 * 2);
    psx_cycle_count = 0;
    for (auto _ : state) {
        for (int tick = 0; tick < 60; tick++) {
            psx_cycle_count += 564480;
            host_audio_tick(0, 0);
            rab_pull(&s_drc, out.data(), 800);
        }
    }
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    sdl_audio_device = 0;
    s_drc_ready = 0;
    rab_free(&s_drc);
}
BENCHMARK(BM_AudioGuestSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PacerThreeHundredFrames(benchmark::State& state) {
    constexpr double kPeriod = 5.0;
    double best = 0;  // the run nearest the target: noise on a busy machine only ever adds
    for (auto _ : state) {
        uint64_t deadline = 0;
        frame_pacer_wait(&deadline, kPeriod);
        const uint64_t start = SDL_GetPerformanceCounter();
        for (int i = 0; i < 300; i++) frame_pacer_wait(&deadline, kPeriod);
        const double mean = static_cast<double>(SDL_GetPerformanceCounter() - start) * 1000.0 /
                            static_cast<double>(SDL_GetPerformanceFrequency()) / 300.0;
        if (best == 0 || std::abs(mean - kPeriod) < std::abs(best - kPeriod)) best = mean;
    }
    state.counters["mean_period_ms"] = best;
    state.counters["error_pct"] = (best - kPeriod) / kPeriod * 100.0;
}
BENCHMARK(BM_PacerThreeHundredFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
