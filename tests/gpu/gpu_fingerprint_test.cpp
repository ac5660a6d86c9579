// Pixel fingerprints of the software rasteriser: the benchmark frame, the guest scene and a
// randomised state sweep, at every scale, filtered and not, hashed over VRAM, the supersampled
// shadow, the wide surface and the display read-outs. Guards speed work against any change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "../../guest/tests/gpu/gpu_scene_data.h"
#include "gpu/gpu_ws_config.h"
#include "gpu_bench_scene.h"
#include "gpu_test_util.h"

namespace {

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    }
    void add16(const uint16_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) add(p[i]);
    }
    void add32(const uint32_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) add(p[i]);
    }
};

uint64_t fingerprint(int scale, bool wide) {
    Fnv f;
    f.add16(gpu_get_vram(), 1024 * 512);
    if (const uint16_t* s = sw_shadow_pixels()) f.add16(s, static_cast<size_t>(sw_shadow_width()) * sw_shadow_height());
    std::vector<uint32_t> out(static_cast<size_t>(320) * scale * 240 * scale + 16, 0);
    f.add(static_cast<uint64_t>(gr_render_display_hires(out.data(), 320 * scale * 4, 0, 0, 320, 240)));
    f.add32(out.data(), out.size());
    // Wrapping window at the VRAM corner.
    std::fill(out.begin(), out.end(), 0u);
    f.add(static_cast<uint64_t>(gr_render_display_hires(out.data(), 320 * scale * 4, 900, 400, 320, 240)));
    f.add32(out.data(), out.size());
    std::vector<uint32_t> lo(320 * 240);
    f.add(static_cast<uint64_t>(gr_render_display(lo.data(), 320 * 4, 0, 0, 320, 240)));
    f.add32(lo.data(), lo.size());
    if (wide) {
        const int W = sw_wide_width() * scale;
        if (const uint16_t* s = sw_wide_surface(0)) f.add16(s, static_cast<size_t>(W) * 512 * scale);
        std::vector<uint32_t> wo(static_cast<size_t>(W) * 240 * scale, 0);
        f.add(static_cast<uint64_t>(sw_render_wide_display(wo.data(), W * 4, 0, 0, 240)));
        f.add32(wo.data(), wo.size());
    }
    return f.h;
}

void fresh(int scale, bool filter) {
    gpu_test_fresh();
    sw_renderer_set_scale(scale);
    sw_set_texture_filter(filter ? 1 : 0);
}

// The benchmark frame (bench/gpu), twice.
void bench_frame() {
    gpu_write_gp1(0x08000001);
    gpu_bench_textures();
    const std::vector<uint32_t> w = gpu_bench_frame_words();
    for (int rep = 0; rep < 2; rep++)
        for (uint32_t word : w) gpu_write_gp0(word);
}

// The benchmark's native-wide frame: the linked list in 16:9 native wide with HUD detection, twice.
void bench_wide_frame() {
    gpu_write_gp1(0x08000001);
    gpu_bench_textures();
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    const std::vector<uint32_t> nodes = gpu_bench_linked_list(gpu_bench_frame_words());
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    for (int rep = 0; rep < 2; rep++) gpu_bench_walk_linked_list(nodes);
}

void guest_scene() {
    for (uint32_t w : kSceneGp1) gpu_write_gp1(w);
    for (uint32_t w : kSceneGp0Cpu) gpu_write_gp0(w);
    gpu_ws_begin_linked_list();
    for (int n = 0; n < SCENE_LIST_NODES; n++)
        for (uint32_t i = 0; i < kSceneNodeCount[n]; i++) gpu_write_gp0(kSceneNodeWords[n][i]);
    gpu_ws_end_linked_list();
}

// Direct rasteriser calls over every state the pixel path branches on. The draws for a call's
// arguments are taken before the call, last argument first, and an expression's operands first to
// last: the order the recorded fingerprints were made in. The language leaves argument order open,
// and clang took them the other way round (another sweep, other fingerprints).
void state_sweep(uint32_t seed, bool wide, int shift_x = 0) {
    std::mt19937 gen(seed);
    auto r = [&gen](uint32_t n) { return static_cast<int>(gen() % n); };
    auto draws = [&r](std::initializer_list<uint32_t> ns) {
        std::vector<int> out(ns.size());
        for (size_t i = ns.size(); i-- > 0;) out[i] = r(ns.begin()[i]);
        return out;
    };
    uint16_t* v = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; i++) v[i] = static_cast<uint16_t>(gen());
    for (int i = 0; i < 256; i++) v[496 * 1024 + i] = static_cast<uint16_t>(i % 7 == 0 ? 0 : gen());
    for (int i = 0; i < 256; i++) v[480 * 1024 + i] = static_cast<uint16_t>(gen() & (i % 5 == 0 ? 0x7FFF : 0xFFFF));
    gr_vram_transfer_in(0, 0, 1024, 512, v);
    if (wide) {
        sw_wide_configure(424, 52);
        sw_wide_set_target(0);
        sw_wide_clear(0, 0, 512, 0x1234);
    }
    auto X = [&] { return r(420) - 50 + shift_x; };
    auto Y = [&] { return r(340) - 50; };
    for (int i = 0; i < 700; i++) {
        std::vector<int> a = draws({3, 4});
        sw_set_semi_transparency(a[0] == 0, a[1]);
        a = draws({4, 4});
        sw_set_mask_bits(a[0] == 0, a[1] == 0);
        sw_set_texture_window(r(4) == 0 ? static_cast<uint32_t>(gen() & 0xFFFFF) : 0);
        a = draws({256, 256, 256, 5});
        sw_set_color_modulation(a[0], a[1], a[2], a[3] == 0);
        if (r(6) == 0) {
            a = draws({40, 40, 200, 150});
            sw_set_draw_area(a[0], a[1], 200 + a[2], 150 + a[3]);
        } else {
            sw_set_draw_area(0, 0, 1023, 511);
        }
        const int page = r(16), abr = r(2), depth = r(3);
        const uint16_t texpage = static_cast<uint16_t>(page | (abr << 4) | (depth << 7));
        const uint16_t clut_x = static_cast<uint16_t>(r(2) ? 0 : 16 * r(8)), clut_y = static_cast<uint16_t>(r(2) ? 496 : 480);
        int x[3], y[3], u[3], vv[3], rgb[3];
        for (int k = 0; k < 3; k++) {
            x[k] = X(), y[k] = Y(), u[k] = r(256), vv[k] = r(256), rgb[k] = static_cast<int>(gen() & 0xFFFFFF);
            if (r(3) == 0) x[k] = x[0] + r(60) - 30, y[k] = y[0] + r(60) - 30;
        }
        const uint16_t c0 = static_cast<uint16_t>(gen()), c1 = static_cast<uint16_t>(gen()), c2 = static_cast<uint16_t>(gen());
        if (r(4) == 0) {
            a = draws({65536, 65536, 65536, 65536, 65536, 65536});
            sw_set_precise_triangle(1, x[0] * 65536 + a[0] - 32768, y[0] * 65536 + a[1] - 32768,
                                    x[1] * 65536 + a[2] - 32768, y[1] * 65536 + a[3] - 32768,
                                    x[2] * 65536 + a[4] - 32768, y[2] * 65536 + a[5] - 32768);
        }
        if (r(3) == 0) {
            a = draws({1000, 1000, 1000});
            sw_set_perspective_triangle(1, 0.2f + static_cast<float>(a[0]) / 250.0f,
                                        0.2f + static_cast<float>(a[1]) / 250.0f,
                                        0.2f + static_cast<float>(a[2]) / 250.0f);
        }
        switch (r(11)) {
        case 0: sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c0); break;
        case 1: sw_draw_gouraud_triangle(x[0], y[0], c0, x[1], y[1], c1, x[2], y[2], c2); break;
        case 2:
        case 3:
            sw_draw_textured_triangle(x[0], y[0], u[0], vv[0], x[1], y[1], u[1], vv[1], x[2], y[2], u[2], vv[2], clut_x,
                                      clut_y, texpage);
            break;
        case 4:
        case 5:
            sw_draw_shaded_textured_triangle(x[0], y[0], u[0], vv[0], rgb[0], x[1], y[1], u[1], vv[1], rgb[1], x[2], y[2],
                                             u[2], vv[2], rgb[2], clut_x, clut_y, texpage, r(4) == 0);
            break;
        case 6:
            a = draws({64, 64});
            sw_draw_flat_rect(x[0], y[0], a[0], a[1], c0);
            break;
        case 7:
            a = draws({48, 48});
            sw_draw_textured_rect(x[0], y[0], 1 + a[0], 1 + a[1], u[0], vv[0], clut_x, clut_y, texpage);
            break;
        case 8:
            a = draws({80, 80});
            sw_draw_textured_rect_scaled(x[0], y[0], 1 + a[0], 1 + a[1], u[0], vv[0], u[1], vv[1], clut_x, clut_y,
                                         texpage);
            break;
        case 9:
            if (r(2)) sw_draw_line(x[0], y[0], x[1], y[1], c0);
            else sw_draw_shaded_line(x[0], y[0], c0, x[1], y[1], c1);
            break;
        default:
            if (r(3) == 0) {
                a = draws({64, 64});
                sw_fill_rect(x[0], y[0], a[0], a[1], c0);
            } else if (r(2)) {
                a = draws({1024, 512, 1024, 512, 40, 40});
                sw_copy_rect(a[0], a[1], a[2], a[3], 1 + a[4], 1 + a[5]);
            } else {
                a = draws({1024, 512});
                sw_vram_write(a[0], a[1], c0);
            }
            break;
        }
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
    }
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_texture_window(0);
    sw_set_draw_area(0, 0, 1023, 511);
}

struct Case {
    const char* scene;
    int scale;
    bool filter;
    uint64_t expect;
};

// Recorded from the rasteriser before any speed work.
const Case kCases[] = {
#include "gpu_fingerprint_expect.inc"
};

// The benchmark's native-wide frame, recorded while every target was still drawn in line.
const Case kWideCases[] = {
    {"benchwide", 1, false, 0xf00ad9d384119bf4ull}, {"benchwide", 1, true, 0x764145aa979969aaull},
    {"benchwide", 2, false, 0x6197d605337ac207ull}, {"benchwide", 2, true, 0x03b4403473e79fe9ull},
    {"benchwide", 3, false, 0xcf5e041986be0594ull}, {"benchwide", 3, true, 0x35f9510053ebe500ull},
    {"benchwide", 4, false, 0x425c98e821490643ull}, {"benchwide", 4, true, 0x4213191a30cce959ull},
};

uint64_t run_case(const std::string& scene, int scale, bool filter) {
    fresh(scale, filter);
    bool wide = false;
    if (scene == "bench") bench_frame();
    else if (scene == "benchwide") bench_wide_frame(), wide = true;
    else if (scene == "guest") guest_scene();
    else if (scene == "sweep") state_sweep(99, false);
    else {
        wide = true;
        state_sweep(123, true);
    }
    uint64_t h = fingerprint(scale, wide);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_full_2d(0);
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
    sw_set_texture_filter(0);
    return h;
}

TEST(GpuFingerprint, EveryScaleAndFilterMatchesRecord) {
    const bool record = std::getenv("KV_GPU_FINGERPRINT_RECORD") != nullptr;
    if (record) {
        for (const char* scene : {"bench", "guest", "sweep", "sweepwide", "benchwide"})
            for (int scale = 1; scale <= 4; scale++)
                for (bool filter : {false, true})
                    std::printf("    {\"%s\", %d, %s, 0x%016llxull},\n", scene, scale, filter ? "true" : "false",
                                static_cast<unsigned long long>(run_case(scene, scale, filter)));
        return;
    }
    ASSERT_EQ(sizeof(kCases) / sizeof(kCases[0]), 32u);
    for (const Case& c : kCases)
        EXPECT_EQ(run_case(c.scene, c.scale, c.filter), c.expect) << c.scene << " scale " << c.scale << " filter " << c.filter;
    for (const Case& c : kWideCases)
        EXPECT_EQ(run_case(c.scene, c.scale, c.filter), c.expect) << c.scene << " scale " << c.scale << " filter " << c.filter;
}

}  // namespace

namespace {

// Three workers whatever the machine has (each owns every third stripe of rows), and none.
TEST(GpuFingerprint, AnyWorkerCountMatchesRecord) {
    for (int workers : {3, 0}) {
        sw_set_worker_threads(workers);
        for (const Case& c : kCases) {
            if (c.scale == 2 && (std::string(c.scene) == "sweepwide" || std::string(c.scene) == "sweep")) {
                EXPECT_EQ(run_case(c.scene, c.scale, c.filter), c.expect) << c.scene << " workers " << workers;
            }
        }
        for (const Case& c : kWideCases) {
            if (c.scale == 2) {
                EXPECT_EQ(run_case(c.scene, c.scale, c.filter), c.expect) << c.scene << " workers " << workers;
            }
        }
    }
    sw_set_worker_threads(-1);
}

}  // namespace

namespace {

// The AVX2 row kernels against the baseline ones, where the processor has AVX2: the recorded scenes
// with the baseline kernels, and the sweep moved to VRAM's right edge (spans ending at the row's end,
// textures read from the pages it draws over) drawn both ways at every scale, with and without workers.
TEST(GpuFingerprint, Avx2KernelsDrawWhatTheBaselineKernelsDraw) {
    if (!sw_set_avx2(1)) GTEST_SKIP() << "no AVX2 on this processor";
    sw_set_avx2(0);
    for (const Case& c : kCases) {
        if (c.scale != 3) {
            EXPECT_EQ(run_case(c.scene, c.scale, c.filter), c.expect) << c.scene << " scale " << c.scale << " baseline kernels";
        }
    }
    auto edge = [](int scale, bool filter, bool wide) {
        fresh(scale, filter);
        state_sweep(31, wide, 680);
        const uint64_t h = fingerprint(scale, wide);
        sw_wide_configure(0, 0);
        sw_renderer_set_scale(1);
        sw_set_texture_filter(0);
        return h;
    };
    for (int workers : {0, 3}) {
        sw_set_worker_threads(workers);
        for (int scale : {1, 2, 4})
            for (bool filter : {false, true}) {
                sw_set_avx2(0);
                const uint64_t base = edge(scale, filter, scale == 2);
                sw_set_avx2(1);
                EXPECT_EQ(edge(scale, filter, scale == 2), base) << "scale " << scale << " filter " << filter << " workers " << workers;
            }
    }
    sw_set_worker_threads(-1);
    sw_set_avx2(1);
}

// Textures and colour tables at VRAM's last cells: the page at (960, 256) read up to its last
// column and row (cell 1023 of row 511), and the table on row 511 from x 1008, its entries wrapping
// to the row's start. Triangles, shaded triangles and sprites of each depth, over random VRAM,
// drawn by both kernel sets.
TEST(GpuFingerprint, Avx2KernelsReadTheLastCellsOfVramAsTheBaselineKernelsDo) {
    if (!sw_set_avx2(1)) GTEST_SKIP() << "no AVX2 on this processor";
    const uint32_t clut = (511u << 6 | 1008u / 16) << 16;
    for (int depth = 0; depth < 3; depth++) {
        const uint32_t page = static_cast<uint32_t>(15 | 16 | depth << 7);
        const uint32_t umax = 255u >> depth;  // 255, 127, 63: the texel in the page's last cell
        auto uv = [&](uint32_t du, uint32_t dv) { return (255u - dv) << 8 | (umax - du); };
        auto draw = [&](bool avx2) {
            gpu_test_fresh();
            sw_set_avx2(avx2 ? 1 : 0);
            uint16_t* v = gpu_get_vram();
            std::mt19937 gen(static_cast<uint32_t>(depth + 5));
            for (int i = 0; i < 1024 * 512; i++) v[i] = static_cast<uint16_t>(i % 9 == 0 ? 0 : gen());
            gr_vram_transfer_in(0, 0, 1024, 512, v);
            const std::vector<uint32_t> words = {
                0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000, 0xE1000000 | page,
                // flat-modulated and shaded textured triangles whose u and v reach the page's last texel
                0x24808080, 0x000A000A, clut | uv(60, 60), 0x001E00C8, page << 16 | uv(0, 50), 0x00B4003C, uv(40, 0),
                0x3640A0F0, 0x00C8000A, clut | uv(0, 0), 0x00FF8040, 0x00DC00C8, page << 16 | uv(50, 10),
                0x0010FF80, 0x01180064, uv(20, 60),
                // sprites at the page's corner, one of them blended
                0x7C808080, 0x0104012C, clut | uv(15, 15), 0x7E605040, 0x010E0136, clut | uv(15, 15),
                0x74FFFFFF, 0x0032012C, clut | uv(7, 7)};
            for (uint32_t w : words) gpu_write_gp0(w);
            sw_finish();
            return fingerprint(1, false);
        };
        const uint64_t base = draw(false);
        EXPECT_EQ(draw(true), base) << "depth " << depth;
    }
    sw_set_avx2(1);
}

}  // namespace
