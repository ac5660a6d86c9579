// The supersampled shadow and the wide surface drawn by worker threads: the same pixels as drawn
// in line, also when VRAM changes under texels that queued draws have still to read.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "gpu_test_util.h"

namespace {

uint64_t targets_hash(int scale) {
    uint64_t h = vram_hash();
    auto add = [&h](const uint16_t* p, size_t n) {
        for (size_t i = 0; p && i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    };
    add(sw_shadow_pixels(), static_cast<size_t>(sw_shadow_width()) * sw_shadow_height());
    add(sw_wide_surface(0), static_cast<size_t>(sw_wide_width()) * scale * 512 * scale);
    return h;
}

constexpr uint16_t kPage4 = 8;  // 4-bit pages at x 512 and 576, colour table at (0, 480)

// Textured sprites and triangles from the pages into a 320x240 frame with a wide surface: enough
// of them that the workers are still reading the pages when the change comes. The pages take
// turns in runs of ten, the one at x 512 first, the other last.
void queue_textured_draws(int dy = 0) {
    for (int i = 0; i < 120; i++) {
        const int x = (i * 37) % 300 - 20, y = (i * 53) % 220 + dy;
        const uint16_t page = static_cast<uint16_t>(kPage4 + (i / 10) % 2);
        sw_set_semi_transparency(i % 3 == 0, i % 4);
        sw_draw_textured_rect(x, y, 40, 24, (i * 7) & 255, (i * 11) & 255, 0, 480, page);
        sw_draw_textured_triangle(x, y, 0, 0, x + 60, y + 5, 63, 10, x + 10, y + 40, 5, 60, 0, 480, page);
    }
}

// Textured sprites in the wide surface's left margin, outside VRAM's draw area: work for the
// workers only, so that many texel reads are still queued when the change comes.
void queue_margin_draws() {
    for (int i = 0; i < 60; i++)
        sw_draw_textured_rect(-50, 0, 48, 120, (i * 5) & 255, (i * 3) & 255, 0, 480, static_cast<uint16_t>(kPage4 + i % 2));
}

// A fresh GPU with the page, the colour table and a wide surface for the framebuffer at x 0.
void prepare(int workers, int scale) {
    gpu_test_fresh();
    sw_set_worker_threads(workers);
    sw_renderer_set_scale(scale);
    uint16_t* v = gpu_get_vram();
    for (int y = 0; y < 256; y++)
        for (int x = 512; x < 640; x++) v[y * 1024 + x] = static_cast<uint16_t>(x * 977 + y * 131);
    for (int i = 0; i < 16; i++) v[480 * 1024 + i] = static_cast<uint16_t>(i ? 0x8000 | (i * 2047) : 0);
    gr_vram_transfer_in(0, 0, 1024, 512, v);
    sw_wide_configure(426, 53);
    sw_wide_set_target(0);
    sw_set_draw_area(0, 0, 319, 239);
}

uint64_t run(int workers, int scale, const std::function<void()>& change) {
    prepare(workers, scale);
    queue_textured_draws();
    queue_margin_draws();
    change();
    queue_textured_draws();  // now reading the changed texels
    const uint64_t h = targets_hash(scale);
    sw_wide_configure(0, 0);
    sw_set_worker_threads(-1);
    sw_renderer_set_scale(1);
    return h;
}

struct Change {
    const char* name;
    std::function<void()> apply;
};

TEST(GpuWorkers, VramChangesUnderQueuedTexelReadsDrawAsInLine) {
    const Change kChanges[] = {
        {"nothing", [] {}},
        {"GP0 upload over the page",
         [] {
             gp0({0xA0000000, 512u | (8u << 16), 16u | (16u << 16)});
             for (int i = 0; i < 16 * 16 / 2; i++) gpu_write_gp0(0x12345678u * (i + 1));
         }},
        {"GP0 upload over the colour table", [] { gp0({0xA0000000, 480u << 16, 16u | (1u << 16), 0x7C1F03E0u, 0, 1, 2, 3, 4, 5, 6}); }},
        {"fill over the page", [] { sw_fill_rect(520, 30, 40, 100, 0x1234); }},
        // From the right edge round to column 0: the colour table's cells are reached only by wrapping.
        {"fill wrapping onto the colour table", [] { sw_fill_rect(1000, 470, 40, 20, 0x1234); }},
        {"fill wrapping from the bottom onto the page", [] { sw_fill_rect(560, 500, 16, 40, 0x0F0F); }},
        {"copy into the page", [] { sw_copy_rect(0, 0, 512, 64, 64, 64); }},
        {"single pixel in the colour table", [] { sw_vram_write(3, 480, 0x7FFF); }},
        {"draw into the page",
         [] {
             sw_set_draw_area(0, 0, 1023, 511);
             sw_draw_flat_triangle(500, 0, 600, 0, 500, 200, 0x4321);
             sw_set_draw_area(0, 0, 319, 239);
         }},
        {"write through the VRAM pointer", [] { gpu_get_vram()[100 * 1024 + 530] = 0x5555; }},
        {"whole-VRAM transfer", [] {
             std::vector<uint16_t> all(1024 * 512, 0x2222);
             sw_vram_transfer_in(0, 0, 1024, 512, all.data());
         }},
    };
    for (int scale : {1, 3})
        for (const Change& c : kChanges)
            EXPECT_EQ(run(3, scale, c.apply), run(0, scale, c.apply)) << c.name << " at scale " << scale;
}

// The read-outs, queued behind the drawing and shared with the emulation thread, at display rows
// whose stripes belong to other workers than the output rows' (a double buffer's lower half).
std::vector<uint32_t> readouts(int workers, int scale) {
    prepare(workers, scale);
    std::vector<uint32_t> all;
    for (int y : {0, 13, 256}) {
        sw_set_draw_area(0, y, 319, y + 239);
        queue_textured_draws(y);
        std::vector<uint32_t> hi(320 * scale * 240 * scale), wide(426 * scale * 240 * scale);
        EXPECT_EQ(sw_render_display_hires(hi.data(), 320 * scale * 4, 0, y, 320, 240), static_cast<int>(hi.size()));
        EXPECT_EQ(sw_render_wide_display(wide.data(), 426 * scale * 4, 0, y, 240), static_cast<int>(wide.size()));
        all.insert(all.end(), hi.begin(), hi.end());
        all.insert(all.end(), wide.begin(), wide.end());
    }
    sw_wide_configure(0, 0);
    sw_set_worker_threads(-1);
    sw_renderer_set_scale(1);
    return all;
}

TEST(GpuWorkers, ReadOutsAsInLine) {
    for (int scale : {1, 3}) {
        const std::vector<uint32_t> ref = readouts(0, scale);
        for (int workers : {1, 3}) EXPECT_TRUE(readouts(workers, scale) == ref) << workers << " workers at scale " << scale;
    }
}

// Left to choose, the rasteriser starts workers only on processors the drawing thread may use:
// pinned to one it draws a supersampled frame in line, with more it has workers (three at most).
TEST(GpuWorkers, DefaultCountFollowsTheProcessorsAllowed) {
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    const int allowed = CPU_COUNT(&was);
    for (int cores : {1, 2, 3, 4, allowed}) {
        if (cores > allowed) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int k = 0, n = 0; k < CPU_SETSIZE && n < cores; k++)
            if (CPU_ISSET(k, &was)) CPU_SET(k, &set), n++;
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        gpu_test_fresh();
        sw_set_worker_threads(-1);
        sw_renderer_set_scale(2);
        sw_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
        const int started = sw_worker_threads();
        EXPECT_EQ(sw_shadow_pixels()[19 * sw_shadow_width()], 1) << "the shadow holds the triangle";
        sw_renderer_set_scale(1);
        ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
        EXPECT_EQ(started, std::clamp(cores - 1, 0, 3)) << cores << " processors allowed";
    }
    sw_set_worker_threads(-1);
}

TEST(GpuWorkers, StartLazilyAndStopWithTheScale) {
    gpu_test_fresh();
    sw_set_worker_threads(2);
    EXPECT_EQ(sw_worker_threads(), 0) << "no thread before an off-VRAM target is drawn";
    sw_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
    EXPECT_EQ(sw_worker_threads(), 0) << "VRAM alone is drawn in line";
    sw_renderer_set_scale(2);
    sw_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
    EXPECT_EQ(sw_worker_threads(), 2);
    EXPECT_EQ(sw_shadow_pixels()[19 * 2048 + 0], 1) << "a view waits for the queued draw";
    sw_renderer_set_scale(1);
    EXPECT_EQ(sw_worker_threads(), 0);
    sw_set_worker_threads(-1);
}

}  // namespace
