// Software rasteriser frame: a few hundred textured, shaded and blended triangles and sprites
// at 320x240, fed through GP0 as a game would. Reports frames per second and its ratio to 60.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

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

void setup(int scale) {
    gr_set_backend(0);
    sw_renderer_set_scale(scale);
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

}  // namespace

// Neighbours of the GPU core that a stand-alone benchmark does without.
#include "../../tests/fakes/gpu_fake_core.cpp"
#include "../../tests/fakes/gpu_fake_neighbours.cpp"

BENCHMARK_MAIN();
