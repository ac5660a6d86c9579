// Software rasteriser frame: a few hundred textured, shaded and blended triangles and sprites
// at 320x240, fed through GP0 as a game would. Reports frames per second and its ratio to 60.
// `bench_gpu --pairs ROUNDS N S MODE` times N frames with widescreen off and in MODE alternately.
// `bench_gpu --frames N --scale S [--warm W] [--ws MODE] [--kind K]` draws a fixed N frames instead
// (after W untimed ones; the widescreen frame in MODE 0-2 with --ws, the frame of one kind of
// primitive, BM_Spans's K, with --kind), for timing whole processes side by
// side; bench_gpu_norings is the same program with the GP0 trace ring, the command counters and
// the primitive census left out, to price those always-on diagnostics. KV_BENCH_WORKERS=N sets
// the rasteriser's worker threads (0: every target drawn in line).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <SDL3/SDL.h>

#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "fakes/gpu_fakes.h"
#include "gpu/gpu_bench_scene.h"

namespace {

std::vector<uint32_t> build_frame() { return gpu_bench_frame_words(); }

void setup(int scale, int backend = 0) {
#if defined(KESTROVAN_BENCH_NO_RINGS)
    gpu_ws_census_set(0);
#endif
    gr_set_backend(backend);
    // KV_BENCH_WORKERS: worker threads of the supersampled and wide targets (0 draws in line).
    if (const char* w = std::getenv("KV_BENCH_WORKERS")) sw_set_worker_threads(std::atoi(w));
    sw_renderer_set_scale(backend ? 1 : scale);
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_bench_textures();
}

void BM_SoftwareFrame(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    setup(scale);
    const std::vector<uint32_t> frame = build_frame();
    std::vector<uint32_t> out(320 * scale * 240 * scale);
    for (auto _ : state) {
        for (uint32_t w : frame) gpu_write_gp0(w);
        benchmark::DoNotOptimize(gr_render_display_hires(out.data(), 320 * scale * 4, 0, 0, 320, 240));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x60"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
    sw_renderer_set_scale(1);
}

BENCHMARK(BM_SoftwareFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One kind of primitive alone (gpu_bench_kind_words: flat, Gouraud, textured and sprites with 4-,
// 8- and 15-bit texels), drawn until every target holds it; no read-out. Args: kind, scale.
void BM_Spans(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0)), scale = static_cast<int>(state.range(1));
    setup(scale);
    gpu_bench_kind_textures();
    const std::vector<uint32_t> frame = gpu_bench_kind_words(static_cast<BenchKind>(kind));
    for (auto _ : state) {
        for (uint32_t w : frame) gpu_write_gp0(w);
        sw_finish();
    }
    state.SetLabel(gpu_bench_kind_name(kind));
    sw_renderer_set_scale(1);
}

BENCHMARK(BM_Spans)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same frame as a linked list in guest RAM, one node per command and an empty ordering-table
// node before the last 40 commands (the HUD rank), fed with its source addresses and node checks
// as the DMA walker feeds it. Mode: 0 widescreen off, 1 stretch 16:9 with HUD detection, 2 native
// wide 16:9.
std::vector<uint32_t> ws_setup(int mode, int scale) {
    setup(scale);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    std::vector<uint32_t> nodes = gpu_bench_linked_list(build_frame());
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_configure(mode ? 16 : 4, mode ? 9 : 3, 0, 0, mode);
    return nodes;
}

// One frame and its read-out (the wide picture in native wide); returns the pixels read.
int ws_frame(const std::vector<uint32_t>& nodes, int mode, int scale, std::vector<uint32_t>& out) {
    gpu_bench_walk_linked_list(nodes);
    if (mode == 2) return gr_render_wide_display(out.data(), 426 * scale * 4, 0, 0, 240);
    return gr_render_display_hires(out.data(), 320 * scale * 4, 0, 0, 320, 240);
}

void ws_teardown() {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_auto_ui_squash(0);
}

void BM_WidescreenFrame(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    if (state.range(1) >= 0) sw_set_worker_threads(static_cast<int>(state.range(1)));
    const std::vector<uint32_t> nodes = ws_setup(mode, 1);
    std::vector<uint32_t> out(426 * 240);
    for (auto _ : state) benchmark::DoNotOptimize(ws_frame(nodes, mode, 1, out));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ws_teardown();
    sw_set_worker_threads(-1);
}

// Args: mode, then the worker threads (-1 as the machine gives, 0 every target drawn in line).
BENCHMARK(BM_WidescreenFrame)
    ->Args({0, -1})
    ->Args({1, -1})
    ->Args({2, -1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frame through the OpenGL backend (a hidden window's context); each frame ends with the
// displayed picture read back at render scale, so the GPU's work is inside the time.
void BM_OpenGLFrame(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    static SDL_Window* window = nullptr;
    if (!window) {
        SDL_Init(SDL_INIT_VIDEO);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window = SDL_CreateWindow("bench", 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    }
    gl_renderer_shutdown();
    setup(scale, 1);
    gr_set_scale(scale);
    if (!window || !gl_renderer_init_context(window)) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    gl_renderer_restage_vram_after_savestate();
    const std::vector<uint32_t> frame = build_frame();
    std::vector<uint32_t> out(320 * scale * 240 * scale);
    for (auto _ : state) {
        for (uint32_t w : frame) gpu_write_gp0(w);
        benchmark::DoNotOptimize(gl_renderer_read_hires(0, 0, 320, 240, out.data()));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x60"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
    gl_renderer_shutdown();
    gr_set_backend(0);
}

BENCHMARK(BM_OpenGLFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The same frame through the Vulkan backend, presented into a window with vsync off: each present
// waits for the frame's GPU work, so that work is inside the time.
void BM_VulkanFrame(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    static SDL_Window* window = nullptr;
    if (!window && SDL_Init(SDL_INIT_VIDEO)) window = SDL_CreateWindow("bench", 640, 480, SDL_WINDOW_VULKAN);
    vk_renderer_shutdown();
    gr_set_backend(2);
    gr_set_scale(scale);
    vk_renderer_set_present_mode(0);
    if (!window || !vk_renderer_init_context(window)) {
        state.SkipWithError("no Vulkan device or window");
        gr_set_backend(0);
        return;
    }
    setup(1, 2);
    vk_renderer_restage_vram_after_savestate();
    const std::vector<uint32_t> frame = build_frame();
    for (auto _ : state) {
        for (uint32_t w : frame) gpu_write_gp0(w);
        vk_renderer_present_vram(0, 0, 320, 240, 0);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x60"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
    vk_renderer_shutdown();
    gr_set_backend(0);
}

BENCHMARK(BM_VulkanFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A fixed number of frames, for timing whole processes side by side; ws >= 0 draws the widescreen
// frame in that mode instead of the plain one.
int run_frames(int frames, int scale, int warm, int ws, int kind) {
    std::vector<uint32_t> nodes;
    if (ws >= 0) nodes = ws_setup(ws, scale);
    else setup(scale);
    if (kind >= 0) gpu_bench_kind_textures();
    const std::vector<uint32_t> frame = kind >= 0 ? gpu_bench_kind_words(static_cast<BenchKind>(kind)) : build_frame();
    std::vector<uint32_t> out(static_cast<size_t>(426) * scale * 240 * scale);
    uint64_t sum = 0;
    auto one = [&] {
        if (ws >= 0) return ws_frame(nodes, ws, scale, out);
        for (uint32_t w : frame) gpu_write_gp0(w);
        if (kind >= 0) {  // as BM_Spans: every target drawn, no read-out
            sw_finish();
            return 0;
        }
        return gr_render_display_hires(out.data(), 320 * scale * 4, 0, 0, 320, 240);
    };
    // Untimed frames first: enough of them fill the diagnostic rings, as a long session has.
    for (int f = 0; f < warm; f++) one();
    // Processor time of the whole process (every thread) and wall time; each frame's time on the
    // calling thread too: on a shared machine its low percentiles are the frames no other program slowed.
    std::vector<double> each(static_cast<size_t>(std::max(frames, 1)));
    const std::clock_t t0 = std::clock();
    const double m0 = thread_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    double last = m0;
    for (int f = 0; f < frames; f++) {
        sum += static_cast<uint64_t>(one());
        const double now = thread_seconds();
        each[static_cast<size_t>(f)] = now - last;
        last = now;
    }
    const double s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    const double m = thread_seconds() - m0;
    const double ws_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    std::sort(each.begin(), each.end());
    std::printf("frames %d scale %d: %.1f fps (%.2fx of 60) wall, %.2fx of 60 in processor time (%llu pixels); "
                "per frame %.1f us processor, %.1f us on the calling thread (10th percentile %.1f us, median %.1f us)\n",
                frames, scale, frames / ws_s, frames / ws_s / 60.0, frames / s / 60.0,
                static_cast<unsigned long long>(sum), s / frames * 1e6, m / frames * 1e6, each[each.size() / 10] * 1e6,
                each[each.size() / 2] * 1e6);
    if (ws >= 0) ws_teardown();
    return 0;
}

// Widescreen off and `mode` alternately in one process, `rounds` pairs of `frames` frames each:
// the machine's speed drifts between processes and over minutes, a pair shares its moment.
int run_pairs(int rounds, int frames, int scale, int mode) {
    std::vector<uint32_t> out(static_cast<size_t>(426) * scale * 240 * scale);
    auto block = [&](int m) {
        const std::vector<uint32_t> nodes = ws_setup(m, scale);
        for (int f = 0; f < frames / 10; f++) ws_frame(nodes, m, scale, out);
        const auto w0 = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; f++) ws_frame(nodes, m, scale, out);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        ws_teardown();
        return s / frames * 1e6;
    };
    std::vector<double> ratios;
    for (int r = 0; r < rounds; r++) {
        const bool on_first = r & 1;  // neither side always runs first
        double on = 0, off = 0;
        if (on_first) on = block(mode);
        off = block(0);
        if (!on_first) on = block(mode);
        ratios.push_back(on / off);
        std::printf("round %d: off %.1f us, mode %d %.1f us per frame, ratio %.3f\n", r, off, mode, on, on / off);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio mode %d / off over %d rounds: min %.3f median %.3f max %.3f\n", mode, rounds, ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
    return 0;
}

}  // namespace

#if defined(KESTROVAN_BENCH_NO_RINGS)
// Linked with --wrap: the GPU's calls to the command recorder land here and record nothing.
extern "C" void __wrap__Z17gpu_debug_commandPKjijs(const uint32_t*, int, uint32_t, int16_t) {}
#endif

// Neighbours of the GPU core that a stand-alone benchmark does without.
#include "../../tests/fakes/gpu_fake_core.cpp"
#include "../../tests/fakes/gpu_fake_neighbours.cpp"

int main(int argc, char** argv) {
    if (argc >= 5 && argc % 2 == 1 && !std::strcmp(argv[1], "--frames") && !std::strcmp(argv[3], "--scale")) {
        int warm = 0, ws = -1, kind = -1;
        for (int i = 5; i + 1 < argc; i += 2) {
            if (!std::strcmp(argv[i], "--warm")) warm = std::atoi(argv[i + 1]);
            else if (!std::strcmp(argv[i], "--ws")) ws = std::clamp(std::atoi(argv[i + 1]), 0, 2);
            else if (!std::strcmp(argv[i], "--kind")) kind = std::clamp(std::atoi(argv[i + 1]), 0, kBenchKinds - 1);
            else return std::fprintf(stderr, "bench_gpu: unknown option %s\n", argv[i]), 2;
        }
        return run_frames(std::atoi(argv[2]), std::atoi(argv[4]), warm, ws, kind);
    }
    if (argc == 6 && !std::strcmp(argv[1], "--pairs"))
        return run_pairs(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::clamp(std::atoi(argv[5]), 1, 2));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
