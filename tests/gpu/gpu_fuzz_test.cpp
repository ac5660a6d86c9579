// Arbitrary GP0/GP1 word streams and direct rasteriser calls: bounded, fixed seeds.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/gpu_snapshot.h"
#include "gpu_test_util.h"

namespace {

// Idle-state opcodes F0h-FEh halt the run by design; keep them out of the stream.
uint32_t no_halt(uint32_t w) {
    // Clears only the top four bits, so 0xF5123456 goes out as 0x05123456; opcode FFh is outside
    // the range and passes unchanged.
    const uint32_t op = w >> 24;
    return (op >= 0xF0 && op <= 0xFE) ? (w & 0x0FFFFFFF) : w;
}

// Builds one GP0 word: one time in six a known opcode, one in six a vertex, one in six a
// terminator pattern, and half the time raw random bits. The raw words are the only ones that can
// carry a halting opcode, so only they go through no_halt.
uint32_t pick_word(std::mt19937& rng) {
    static const uint32_t kOps[] = {0x02, 0x20, 0x24, 0x28, 0x2C, 0x2E, 0x30, 0x34, 0x38, 0x3C, 0x3E, 0x40, 0x48,
                                    0x50, 0x58, 0x60, 0x64, 0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C, 0x80, 0xA0, 0xC0,
                                    0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0x55};
    switch (rng() % 6) {
    case 0:
        // The low two bits vary the listed opcode, so 0x20 gives 0x20 to 0x23. The highest result
        // is 0xE6 | 3 = 0xE7, still below F0h.
        return (kOps[rng() % (sizeof(kOps) / 4)] | (rng() & 3)) << 24 | (rng() & 0xFFFFFF);
    case 1:
        return rng() & 0x07FF07FF;  // plausible vertex
    case 2:
        return 0x50005000 | (rng() & 0x0FFF0FFF);  // terminator-like
    default:
        return no_halt(static_cast<uint32_t>(rng()));
    }
}

// Feeds random GP0 words with occasional GP1 commands and GPUREAD reads mixed in, so that resets
// and display changes land in the middle of half-collected commands and transfers.
void run_stream(uint32_t seed, int words) {
    std::mt19937 rng(seed);
    for (int i = 0; i < words; i++) {
        if (rng() % 500 == 0) {
            static const uint32_t kGp1[] = {0x01000000, 0x02000000, 0x03000000, 0x03000001, 0x04000002,
                                            0x05000000, 0x06C60260, 0x07040010, 0x08000001, 0x10000007};
            uint32_t w = kGp1[rng() % 10];
            // Display commands 05h to 08h keep their opcode and get 24 random parameter bits; the
            // others are sent as listed.
            if ((w >> 24) >= 0x05 && (w >> 24) <= 0x08) w = (w & 0xFF000000) | (rng() & 0xFFFFFF);
            gpu_write_gp1(w);
        }
        // Reads advance a VRAM-to-CPU transfer that a C0h command in the stream may have started.
        if (rng() % 50 == 0) gpu_read_gpuread();
        gpu_write_gp0(pick_word(rng));
    }
    // Leave any upload or polyline behind.
    gpu_write_gp1(0x01000000);
}

TEST(GpuFuzz, RandomStreamsStayInVram) {
    for (uint32_t seed : {1u, 2u, 3u, 0xC0FFEEu}) {
        gpu_test_fresh();
        run_stream(seed, 60000);
        // Shows the port still takes commands after the stream: the low four bits of E1h must
        // appear in GPUSTAT. A word swallowed as leftover upload data would leave them unchanged.
        gpu_write_gp0(0xE1000006);
        EXPECT_EQ(gpu_read_gpustat() & 0xF, 6u) << seed;
    }
}

TEST(GpuFuzz, SupersampledAndWideTargetsSurviveRandomStreams) {
    gpu_test_fresh();
    sw_renderer_set_scale(2);
    sw_wide_configure(424, 52);
    sw_wide_set_target(0);
    sw_set_texture_filter(1);
    // No pixel is compared here; the test passes if the stream runs to its end with doubled scale,
    // the wide surface and filtering switched on.
    run_stream(77, 40000);
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
    SUCCEED();
}

TEST(GpuFuzz, HugePolylinesAndOverrunningTransfers) {
    gpu_test_fresh();
    gp0_full_area();
    std::mt19937 rng(5);
    gpu_write_gp0(0x48FFFFFF);
    // The mask keeps bits 12 to 15 and 28 to 31 zero, so no vertex can look like the 0x5xxx5xxx
    // terminator and the line runs on for all 100000 vertices.
    for (int i = 0; i < 100000; i++) gpu_write_gp0(rng() & 0x07FF07FF & ~0x00001000u);
    gpu_write_gp0(0x55555555);
    gpu_write_gp0(0x5800FF00);
    for (int i = 0; i < 50000; i++) gpu_write_gp0(i & 1 ? (rng() & 0x07FF07FF) : 0x00FFFFFF);
    gpu_write_gp0(0x55555555);
    // Upload from the bottom-right corner covering all of VRAM, then far more words than it needs.
    gp0({0xA0000000, (511u << 16) | 1023u, 0});
    // A size of 0 means the full 1024 x 512, which is 524288 pixels or 262144 words at two pixels
    // each. The last 1000 words are therefore surplus.
    for (int i = 0; i < 1024 * 512 / 2 + 1000; i++) gpu_write_gp0(0x7FFF7FFF);
    // The upload starts at (1023, 511), so this cell is reached only if the transfer wraps in both
    // x and y.
    EXPECT_EQ(px(0, 0), 0x7FFF);
    gpu_write_gp1(0x01000000);  // the surplus words were taken as commands; drop any half-collected one
    gp0({0xC0000000, (511u << 16) | 1000u, 0});
    // The whole of VRAM takes 262144 reads, so the last 37856 come after the transfer has ended;
    // GPUSTAT bit 27, ready to send VRAM data, must then be clear.
    for (int i = 0; i < 300000; i++) gpu_read_gpuread();
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
    gp0({0x80000000, (511u << 16) | 1023u, (500u << 16) | 1000u, 0});
    gpu_write_gp0(0xE1000002);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 2u);
}

TEST(GpuFuzz, RandomDirectRasteriserCalls) {
    gpu_test_fresh();
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    std::mt19937 rng(9);
    // A quarter of the values span the whole int range, a quarter lie in -2048..2047 and half in
    // -40..1059, around the edges of VRAM. Extreme values exercise the overflow and clipping
    // paths, the others real drawing.
    auto coord = [&]() -> int {
        switch (rng() % 4) {
        case 0:
            return static_cast<int>(rng());
        case 1:
            return static_cast<int>(rng() % 4096) - 2048;
        default:
            return static_cast<int>(rng() % 1100) - 40;
        }
    };
    for (int i = 0; i < 800; i++) {
        sw_set_semi_transparency(rng() & 1, rng() & 3);
        sw_set_mask_bits(rng() & 1, rng() & 1);
        sw_set_texture_filter(rng() % 3 == 0);
        sw_set_texture_window(rng());
        // The corners are independent, so the area may be inverted or lie outside VRAM.
        sw_set_draw_area(coord(), coord(), coord(), coord());
        if (rng() % 2) sw_set_precise_triangle(1, static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()),
                                               static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()));
        // The first two weights can be exactly 0, which puts a zero in the way of any division by
        // them.
        if (rng() % 2) sw_set_perspective_triangle(1, (rng() % 100) / 7.0f, (rng() % 100) / 3.0f, 1.0f);
        const uint16_t tp = static_cast<uint16_t>(rng()), cx = static_cast<uint16_t>(rng()), cy = static_cast<uint16_t>(rng());
        switch (rng() % 8) {
        case 0:
            sw_draw_flat_triangle(coord(), coord(), coord(), coord(), coord(), coord(), static_cast<uint16_t>(rng()));
            break;
        case 1:
            sw_draw_gouraud_triangle(coord(), coord(), 1, coord(), coord(), 2, coord(), coord(), 3);
            break;
        case 2:
            sw_draw_textured_triangle(coord(), coord(), coord(), coord(), coord(), coord(), coord(), coord(), coord(),
                                      coord(), coord(), coord(), cx, cy, tp);
            break;
        case 3:
            sw_draw_shaded_textured_triangle(coord(), coord(), coord(), coord(), static_cast<int>(rng()), coord(),
                                             coord(), coord(), coord(), static_cast<int>(rng()), coord(), coord(),
                                             coord(), coord(), static_cast<int>(rng()), cx, cy, tp, rng() & 1);
            break;
        case 4:
            // The remainder keeps its sign, so sizes run from -299 to 299 and include zero and
            // negative ones.
            sw_draw_textured_rect_scaled(coord(), coord(), coord() % 300, coord() % 300, coord(), coord(), coord(),
                                         coord(), cx, cy, tp);
            break;
        case 5:
            sw_draw_textured_rect(coord(), coord(), coord() % 300, coord() % 300, coord(), coord(), cx, cy, tp);
            break;
        case 6:
            sw_draw_line(coord(), coord(), coord(), coord(), 1);
            break;
        default:
            sw_copy_rect(coord(), coord(), coord(), coord(), coord(), coord() % 600);
            break;
        }
    }
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
    SUCCEED();
}

}  // namespace
