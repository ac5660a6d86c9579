// Software rasteriser frame: a few hundred textured, shaded and blended triangles and sprites
// at 320x240, fed through GP0 as a game would. Reports frames per second and its ratio to 60.
// `bench_gpu --frames N --scale S [--warm W]` draws a fixed N frames instead (after W untimed
// ones), for timing whole processes side by side; bench_gpu_norings is the same program with the GP0 trace ring, the command
// counters and the primitive census left out, to price those always-on diagnostics.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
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

namespace {

std::vector<uint32_t> build_frame() {
    std::mt19937 gen(1234);
    auto rng = [&gen]() { return static_cast<uint32_t>(gen()); };
    auto xy = [&](int cx, int cy, int r) {
        int x = cx + static_cast<int>(rng() % (2 * r)) - r, y = cy + static_cast<int>(rng() % (2 * r)) - r;
        return static_cast<uint32_t>((y & 0x7FF) << 16 | (x & 0x7FF));
    };
    std::vector<uint32_t> w = {0xE1000208, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000,
                               0x02302010, 0x00000000, 0x00F00140};
    for (int i = 0; i < 300; i++) {
        const int cx = static_cast<int>(rng() % 320), cy = static_cast<int>(rng() % 240);
        const uint32_t semi = (i % 4 == 0) ? 0x02000000 : 0;
        switch (i % 4) {
        case 0:  // shaded textured triangle, clut at (0,496), page 8
            w.insert(w.end(), {0x34000000 | semi | (rng() & 0xFFFFFF), xy(cx, cy, 30), 0x7C000000 | (rng() & 0xFFFF),
                               rng() & 0xFFFFFF, xy(cx, cy, 30), 0x00080000 | (rng() & 0xFFFF), rng() & 0xFFFFFF,
                               xy(cx, cy, 30), rng() & 0xFFFF});
            break;
        case 1:  // Gouraud triangle
            w.insert(w.end(), {0x30000000 | (rng() & 0xFFFFFF), xy(cx, cy, 25), rng() & 0xFFFFFF, xy(cx, cy, 25),
                               rng() & 0xFFFFFF, xy(cx, cy, 25)});
            break;
        case 2:  // textured triangle with flat modulation
            w.insert(w.end(), {0x24808080, xy(cx, cy, 30), 0x7C000000 | (rng() & 0xFFFF), xy(cx, cy, 30),
                               0x00080000 | (rng() & 0xFFFF), xy(cx, cy, 30), rng() & 0xFFFF});
            break;
        default:  // 16x16 textured sprite, half of them blended
            w.insert(w.end(), {0x7C808080 | ((i & 4) ? 0x02000000u : 0u), xy(cx, cy, 8), 0x7C000000 | (rng() & 0xF0F0)});
            break;
        }
    }
    return w;
}

void setup(int scale, int backend = 0) {
#if defined(KESTROVAN_BENCH_NO_RINGS)
    gpu_ws_census_set(0);
#endif
    gr_set_backend(backend);
    sw_renderer_set_scale(backend ? 1 : scale);
    gpu_init();
    gpu_write_gp1(0x08000001);
    // A 4-bit texture page at x 512 and a colour table at (0,496).
    uint16_t* v = gpu_get_vram();
    std::mt19937 rng(7);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 64; x++) v[y * 1024 + 512 + x] = static_cast<uint16_t>(rng());
    for (int i = 0; i < 16; i++) v[496 * 1024 + i] = static_cast<uint16_t>(i ? 0x8000 | (rng() & 0x7FFF) : 0);
    gr_vram_transfer_in(0, 0, 1024, 512, v);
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

BENCHMARK(BM_SoftwareFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The same frame as a linked list in guest RAM, one node per command and an empty ordering-table
// node before the last 40 commands (the HUD rank), fed with its source addresses and node checks
// as the DMA walker feeds it. Arg: 0 widescreen off, 1 stretch 16:9 with HUD detection, 2 native
// wide 16:9.
void BM_WidescreenFrame(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    setup(1);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    const std::vector<uint32_t> frame = build_frame();
    std::vector<std::pair<size_t, int>> cmds;  // first word, count
    for (size_t i = 0; i < frame.size();) {
        const int n = gpu_gp0_word_count(frame[i] >> 24);
        cmds.emplace_back(i, n);
        i += static_cast<size_t>(n);
    }
    uint8_t* ram = gpu_fake_ram();
    auto put = [ram](uint32_t a, uint32_t v) { std::memcpy(ram + a, &v, 4); };
    std::vector<uint32_t> nodes;
    uint32_t at = 0x10000;
    for (size_t c = 0; c <= cmds.size(); c++) {
        if (c + 40 == cmds.size()) {
            nodes.push_back(at);
            at += 4;
        }
        if (c == cmds.size()) break;
        nodes.push_back(at);
        put(at, static_cast<uint32_t>(cmds[c].second) << 24);
        for (int k = 0; k < cmds[c].second; k++) put(at + 4 + 4 * k, frame[cmds[c].first + k]);
        at += 4 + 4 * cmds[c].second;
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        uint32_t h;
        std::memcpy(&h, ram + nodes[i], 4);
        put(nodes[i], (h & 0xFF000000u) | (i + 1 < nodes.size() ? nodes[i + 1] : 0xFFFFFFu));
    }
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_configure(mode ? 16 : 4, mode ? 9 : 3, 0, 0, mode);
    std::vector<uint32_t> out(426 * 240);
    for (auto _ : state) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(nodes[0]);
        for (uint32_t node : nodes) {
            uint32_t h;
            std::memcpy(&h, ram + node, 4);
            gpu_ws_validate_linked_list_header(node, h);
            gpu_set_gp0_linked_list_node(node, h >> 24);
            for (uint32_t k = 0; k < (h >> 24); k++) {
                uint32_t w;
                std::memcpy(&w, ram + node + 4 + 4 * k, 4);
                gpu_set_gp0_source(node + 4 + 4 * k);
                gpu_write_gp0(w);
            }
        }
        gpu_ws_end_linked_list();
        if (mode == 2)
            benchmark::DoNotOptimize(gr_render_wide_display(out.data(), 426 * 4, 0, 0, 240));
        else
            benchmark::DoNotOptimize(gr_render_display_hires(out.data(), 320 * 4, 0, 0, 320, 240));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_auto_ui_squash(0);
}

BENCHMARK(BM_WidescreenFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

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

int run_frames(int frames, int scale, int warm) {
    setup(scale);
    const std::vector<uint32_t> frame = build_frame();
    std::vector<uint32_t> out(static_cast<size_t>(320) * scale * 240 * scale);
    uint64_t sum = 0;
    // Untimed frames first: enough of them fill the diagnostic rings, as a long session has.
    for (int f = 0; f < warm; f++)
        for (uint32_t w : frame) gpu_write_gp0(w);
    // Processor time of this process: the figure holds on a busy machine.
    const std::clock_t t0 = std::clock();
    for (int f = 0; f < frames; f++) {
        for (uint32_t w : frame) gpu_write_gp0(w);
        sum += static_cast<uint64_t>(gr_render_display_hires(out.data(), 320 * scale * 4, 0, 0, 320, 240));
    }
    const double s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    std::printf("frames %d scale %d: %.1f fps, %.2fx of 60 in processor time (%llu pixels)\n", frames, scale, frames / s,
                frames / s / 60.0, static_cast<unsigned long long>(sum));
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
    if ((argc == 5 || (argc == 7 && !std::strcmp(argv[5], "--warm"))) && !std::strcmp(argv[1], "--frames") &&
        !std::strcmp(argv[3], "--scale"))
        return run_frames(std::atoi(argv[2]), std::atoi(argv[4]), argc == 7 ? std::atoi(argv[6]) : 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
