// Software rasteriser, pixel-exact against hand-worked cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "gpu_test_util.h"

namespace {

using Pt = std::pair<int, int>;

// Both corners are inclusive, so covered(0, 0, 6, 6) looks at 49 pixels. A pixel counts when its
// VRAM word is nonzero: shapes have to be drawn in a nonzero colour over a zero background, or
// they stay invisible here.
std::set<Pt> covered(int x0, int y0, int x1, int y1) {
    std::set<Pt> s;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            if (px(x, y)) s.insert({x, y});
    return s;
}

class Raster : public ::testing::Test {
protected:
    // Several tests call gpu_test_fresh() again midway, because covered() would otherwise also
    // return the pixels of the previous shape.
    void SetUp() override { gpu_test_fresh(); }
};

TEST_F(Raster, TriangleCoverageTopLeftRule) {
    // Row y holds columns 0 to 3 - y, which gives 4 + 3 + 2 + 1 = 10 pixels. Pixels on the slanted
    // right edge (x + y = 4) and on the bottom vertex row 4 are left out.
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    std::set<Pt> want = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}};
    EXPECT_EQ(covered(0, 0, 6, 6), want);

    gpu_test_fresh();
    // Here the diagonal is the right edge, so row y holds columns 0 to y - 1: row 0 is empty, row
    // 3 holds three pixels, and row 4 is excluded.
    sw_draw_flat_triangle(0, 0, 4, 4, 0, 4, 1);
    want = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(covered(0, 0, 6, 6), want);

    // The two halves of a square cover each pixel exactly once (additive blend would show overlap).
    gpu_test_fresh();
    // Mode 1 adds source to destination. With colour 1, a pixel hit by both triangles would read 2
    // and one hit by neither would read 0.
    sw_set_semi_transparency(1, 1);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    sw_draw_flat_triangle(4, 0, 0, 4, 4, 4, 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(px(x, y), 1) << x << "," << y;
    // The loop above looks only inside the square; this count fails if a pixel outside it was
    // touched.
    EXPECT_EQ(covered(0, 0, 6, 6).size(), 16u);

    gpu_test_fresh();
    sw_draw_flat_triangle(0, 5, 9, 5, 20, 5, 1);  // zero height
    EXPECT_TRUE(covered(0, 0, 30, 10).empty());
}

TEST_F(Raster, TexturedRowThatOverwritesItsOwnTexelsReadsEachAfterTheWriteBeforeIt) {
    // Each pixel's texel is the pixel just drawn: drawn in order, the first texel runs along the row.
    struct Case {
        const char* name;
        uint16_t texpage;
        int x, y;            // where the sprite lands
        uint16_t clut_x, clut_y;
    };
    // In the first case texel u lies at column u and its pixel at column u + 1, so pixel 1 reads
    // what pixel 0 wrote. In the second, pixel 2 reads colour 1 at column 101, which pixel 1 has
    // just overwritten with colour 0.
    const Case cases[] = {
        {"15-bit page under the sprite", 0x100, 1, 0, 0, 0},
        {"4-bit colour table under the sprite", 0x001, 100, 10, 100, 10},
    };
    for (const Case& c : cases) {
        gpu_test_fresh();
        sw_set_color_modulation(128, 128, 128, 1);
        // The table entries all differ (0x0400 + x), so a row that looked up its colours before
        // drawing would show a ramp in place of one repeated value.
        for (int x = 0; x < 40; x++) set_px(x, 0, 0x7C00), set_px(100 + x, 10, static_cast<uint16_t>(0x0400 + x));
        set_px(0, 0, 0x0421);
        // 4-bit texels at page x 64: texel u names colour u - 1 (u 0 names colour 0).
        const uint16_t idx[4] = {0x2100, 0x6543, 0xA987, 0xEDCB};
        for (int k = 0; k < 4; k++) set_px(64 + k, 0, idx[k]);
        sw_draw_textured_rect(c.x, c.y, 16, 1, 0, 0, c.clut_x, c.clut_y, c.texpage);
        // The value that spreads is what texel 0 gives before anything is drawn: the word at (0,
        // 0) for the 15-bit page, table entry 0 for the 4-bit one.
        const uint16_t first = c.texpage == 0x100 ? 0x0421 : 0x0400;
        for (int i = 0; i < 16; i++) EXPECT_EQ(px(c.x + i, c.y), first) << c.name << " pixel " << i;
    }
}

TEST_F(Raster, GouraudTruncation) {
    // Red is 31 at both top vertices and 0 at the bottom one, so it changes only from row to row.
    // Row 4 is 31 + trunc(-15.5) = 16; rounding the negative step down would give 15.
    sw_draw_gouraud_triangle(0, 0, 31, 8, 0, 31, 0, 8, 0);
    for (int x = 0; x < 8; x++) EXPECT_EQ(px(x, 0), 31) << x;
    EXPECT_EQ(px(8, 0), 0);
    for (int x = 0; x < 4; x++) EXPECT_EQ(px(x, 4), 16) << x;
    EXPECT_EQ(px(4, 4), 0);
    EXPECT_EQ(px(0, 7), 4);  // 31 + trunc(-31 * 7/8)
    EXPECT_EQ(px(1, 7), 0);
}

TEST_F(Raster, BlendModesAndMaskBits) {
    struct Case {
        int mode;
        uint16_t dst, src, want;
    } cases[] = {
        {0, 10 | 20 << 5 | 31 << 10, 20 | 0 << 5 | 31 << 10, 15 | 10 << 5 | 31 << 10},
        {1, 20, 20, 31},
        {2, 10 | 31 << 5, 20 | 1 << 5, 0 | 30 << 5},
        {3, 28, 31, 31},
        {3, 8, 17, 12},
    };
    // Channels are worked separately. Mode 0 averages: (10 + 20) / 2 = 15. Mode 1 adds and stops
    // at 31. Mode 2 subtracts source from destination and stops at 0. Mode 3 adds a quarter of the
    // source, truncated: 8 + 17 / 4 = 12, while 28 + 7 stops at 31.
    for (const Case& c : cases) {
        // The destination is laid down again for each case, since the previous result is still in
        // the pixel.
        set_px(0, 0, c.dst);
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_rect(0, 0, 1, 1, c.src);
        EXPECT_EQ(px(0, 0), c.want) << "mode " << c.mode;
    }
    sw_set_semi_transparency(0, 0);
    // With both flags on, drawn pixels gain bit 15 and pixels that already have it are kept. Pixel
    // (0, 0) still holds 12 from the last blend case, without bit 15, so it takes 0x0011 | 0x8000.
    sw_set_mask_bits(1, 1);
    set_px(1, 0, 0x8005);
    sw_draw_flat_rect(0, 0, 2, 1, 0x0011);
    EXPECT_EQ(px(0, 0), 0x8011);
    EXPECT_EQ(px(1, 0), 0x8005);
}

// A 4-bit page at x 512 with its colour table at (0, 500).
void setup_4bit_texture() {
    // Entry i carries its own index, so a fetched 0x8005 says that texel 5 was looked up. Entry 0
    // is the transparent word 0x0000.
    for (int i = 0; i < 16; i++) set_px(i, 500, static_cast<uint16_t>(i ? (0x8000 | i) : 0));
    // Four texels share a word, lowest bits first: 0x3210 holds texels 0 to 3 and the next word
    // texels 4 to 7.
    set_px(512, 0, 0x3210);
    set_px(513, 0, 0x7654);
}

TEST_F(Raster, TexelFetchDepthsWindowAndTransparency) {
    setup_4bit_texture();
    // The low four bits count steps of 64 columns: 8 * 64 = 512. Further down, bit 4 moves the
    // page to row 256 and bits 7 and 8 choose the depth.
    const uint16_t page4 = 8;  // x base 512, 4-bit
    EXPECT_EQ(texel_fetch(5, 0, page4, 0, 500), 0x8005);  // bits 4-7 of word 513
    EXPECT_EQ(texel_fetch(0, 0, page4, 0, 500), 0);
    set_px(512 + 127, 3, 0xAB00);
    // Entry i holds the value i, so the fetch below returns the 8-bit index itself.
    for (int i = 0; i < 256; i++) set_px(i, 501, static_cast<uint16_t>(i));
    EXPECT_EQ(texel_fetch(255, 3, page4 | 1 << 7, 0, 501), 0xAB);  // 8-bit: high byte of word x base + 127
    set_px(512 + 9, 256 + 2, 0x1234);
    EXPECT_EQ(texel_fetch(9, 2, page4 | 1 << 4 | 3 << 7, 0, 0), 0x1234);  // depth 3 reads like 15-bit
    // Mask and offset count in units of 8 texels. Mask 0x1F clears bits 3 to 7 of u and offset 2
    // puts 16 there, so u 100 reads texel 20 and u 255 reads texel 23.
    sw_set_texture_window(0x1F | (0x02 << 10));
    for (int u : {0, 7, 100, 255}) {
        set_px(512 + ((u & 7) | 16), 4, 0x4321);
        EXPECT_EQ(texel_fetch(u, 4, page4 | 2 << 7, 0, 0), 0x4321) << u;
    }
    // With the window still on, the sprites below would read from texel 16 onwards instead of
    // texels 0 to 3.
    sw_set_texture_window(0);

    // Texel 0x8000 is opaque black, 0x0000 transparent; blending only where bit 15 is set.
    const uint16_t page15 = 8 | 2 << 7;
    set_px(512, 10, 0x8000);
    set_px(513, 10, 0x0000);
    set_px(514, 10, 0x8001);
    set_px(515, 10, 0x0001);
    // The background 0x0010 differs from all four texels, so kept, replaced and blended pixels can
    // be told apart: only blending gives 0x0010 + 1 = 0x0011.
    for (int x = 0; x < 4; x++) set_px(x, 20, 0x0010);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_rect(0, 20, 2, 1, 0, 10, 0, 0, page15);
    EXPECT_EQ(px(0, 20), 0x0000);
    EXPECT_EQ(px(1, 20), 0x0010);
    sw_set_semi_transparency(1, 1);
    sw_draw_textured_rect(2, 20, 2, 1, 2, 10, 0, 0, page15);
    EXPECT_EQ(px(2, 20), 0x0011);  // blended
    EXPECT_EQ(px(3, 20), 0x0001);  // replaced
}

// Whole textured rows (drawn many texels at a time) read what the one-texel fetch reads: every
// depth, with and without a texture window, on a page whose rows wrap at the right edge of VRAM
// and with a colour table in the last columns (8-bit indices wrap to column 0).
TEST_F(Raster, TexturedRowsReadWhatTheTexelFetchReads) {
    uint32_t seed = 12345;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            // Unsigned overflow wraps by definition, so the fixed seed gives the same VRAM on each
            // run. The upper half is used because the low bits of such a generator repeat after
            // short periods.
            seed = seed * 1103515245u + 12345u;
            set_px(x, y, static_cast<uint16_t>(seed >> 16));
        }
    struct Case {
        int depth;
        // Five bits each, from bit 0 up: mask x, mask y, offset x, offset y.
        uint32_t window;  // GP0(E2h) bits
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {0, 0x1F | 0x02 << 10 | 0x05 << 5 | 0x09 << 15}, {1, 0x0E | 0x11 << 10},
                 {2, 0x03 << 5 | 0x01 << 15}};
    const uint16_t clut_x = 1008, clut_y = 500;
    for (const Case& c : cases) {
        // A page based at row 256 keeps texel reads in rows 256 to 511, and the colour table is at
        // row 500. The sprite covers rows 0 to 15, so drawing cannot change its own source and the
        // expected values can be worked out beforehand.
        const uint16_t page = static_cast<uint16_t>(15 | 1 << 4 | c.depth << 7);  // x base 960, y base 256
        sw_set_texture_window(c.window);
        sw_set_color_modulation(128, 128, 128, 1);
        uint16_t want[16][256];
        for (int v = 0; v < 16; v++)
            for (int u = 0; u < 256; u++) {
                const uint16_t t = texel_fetch(u, v, page, clut_x, clut_y);
                // This has to run before the draw: a zero texel leaves the pixel as it was, so its
                // expected value is the current one. Other texels are expected without bit 15, as
                // blending is off.
                want[v][u] = t ? static_cast<uint16_t>(t & 0x7FFF) : px(u, v);
            }
        sw_draw_textured_rect(0, 0, 256, 16, 0, 0, clut_x, clut_y, page);
        // Mismatches are counted so that a broken case reports one line and not up to 4096.
        int wrong = 0;
        for (int v = 0; v < 16; v++)
            for (int u = 0; u < 256; u++) wrong += px(u, v) != want[v][u];
        EXPECT_EQ(wrong, 0) << "depth " << c.depth << " window " << std::hex << c.window;
    }
    sw_set_texture_window(0);
}

// A scaled rectangle's pixel (j, i) from its left top reads texel (u0 + j * du / w, v0 + i * dv / h),
// quotients truncated: stretched, shrunk, mirrored, and clipped on the left so that a row starts
// part way through its steps.
TEST_F(Raster, ScaledRectanglesReadTheTexelOfEachPixel) {
    const uint16_t page15 = 8 | 2 << 7;  // x base 512, 15-bit
    // Values run from 1 to 1 + 255 + 256 * 63 = 0x4000. None is zero, so no texel is transparent,
    // and none reaches bit 15. Rows 64 apart hold equal values.
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++) set_px(512 + u, v, static_cast<uint16_t>(1 + u + 256 * (v & 63)));
    sw_set_color_modulation(128, 128, 128, 1);
    struct Case {
        int x, y, w, h, u0, v0, u1, v1;
    } cases[] = {{3, 2, 40, 5, 0, 0, 7, 3},     {3, 10, 9, 4, 10, 20, 200, 90}, {0, 20, 30, 3, 250, 5, 20, 1},
                 {-7, 30, 25, 2, 5, 5, 60, 6}, {-300, 40, 330, 1, 0, 9, 255, 9}};
    // The last case starts 300 columns left of the screen, so its first visible pixel has j = 300
    // and reads u = 300 * 255 / 330 = 231. In the mirrored third case j = 1 gives 250 + trunc(-230
    // / 30) = 243, where rounding down would give 242.
    for (const Case& c : cases) {
        sw_draw_textured_rect_scaled(c.x, c.y, c.w, c.h, c.u0, c.v0, c.u1, c.v1, 0, 0, page15);
        int wrong = 0;
        for (int i = 0; i < c.h; i++)
            for (int j = std::max(0, -c.x); j < c.w; j++) {
                const int64_t tu = (c.u0 + int64_t{j} * (c.u1 - c.u0) / c.w) & 255;
                const int64_t tv = (c.v0 + int64_t{i} * (c.v1 - c.v0) / c.h) & 255;
                wrong += px(c.x + j, c.y + i) != (texel_fetch(static_cast<int>(tu), static_cast<int>(tv), page15, 0, 0) & 0x7FFF);
            }
        EXPECT_EQ(wrong, 0) << c.x << "," << c.y;
    }
}

TEST_F(Raster, ModulationAndRawTexture) {
    const uint16_t page15 = 8 | 2 << 7;
    set_px(512, 0, 10 | 10 << 5 | 10 << 10);
    // Each colour byte loses its low three bits and multiplies the channel, then the product is
    // shifted right by 4. Byte 128 becomes 16 and changes nothing; 255 becomes 31 and nearly
    // doubles the channel.
    sw_set_color_modulation(255, 64, 128, 0);
    sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, page15);
    EXPECT_EQ(px(0, 0), 19 | 5 << 5 | 10 << 10);  // (10 * 31) >> 4, (10 * 8) >> 4, unchanged
    // With the last argument at 1 the texel is written as it is, whatever the three colour bytes
    // say.
    sw_set_color_modulation(255, 64, 128, 1);
    sw_draw_textured_rect(1, 0, 1, 1, 0, 0, 0, 0, page15);
    EXPECT_EQ(px(1, 0), 10 | 10 << 5 | 10 << 10);
}

TEST_F(Raster, BilinearRules) {
    const uint16_t page15 = 8 | 2 << 7;
    auto t = [&](int u, int v, uint16_t val) { set_px(512 + u, v, val); };
    // Own texel transparent: the sample is transparent.
    t(10, 10, 0), t(11, 10, 0x7FFF), t(10, 11, 0x7FFF), t(11, 11, 0x7FFF);
    // The texel containing (10.75, 10.75) is (10, 10), and it alone decides transparency, although
    // its three neighbours are opaque white.
    EXPECT_EQ(texel_fetch_bilinear(page15, 0, 0, 10.75f, 10.75f), 0);
    // Own texel opaque, neighbours transparent: unchanged.
    t(20, 20, 0x1234), t(21, 20, 0), t(20, 21, 0), t(21, 21, 0);
    // Transparent neighbours are left out of the mix; counted as black they would darken the
    // result.
    EXPECT_EQ(texel_fetch_bilinear(page15, 0, 0, 20.75f, 20.75f), 0x1234);
    // Equal weights (fu = fv = 0, neighbours at -1): two of four with bit 15 set give bit 15.
    t(30, 30, 0x8000 | 8), t(29, 30, 0x8000 | 8), t(30, 29, 16), t(29, 29, 16);
    // Position 30.0 is half a texel before the centre of texel 30, so all four weigh a quarter: (8
    // + 8 + 16 + 16) / 4 = 12.
    EXPECT_EQ(texel_fetch_bilinear(page15, 0, 0, 30.0f, 30.0f), 0x8000 | 12);
}

TEST_F(Raster, UvBoxForFiltering) {
    sw_set_texture_filter(1);
    int lim[4];
    // u rises with x from 10 to 20, but the vertex with u 20 lies on the excluded right edge, so
    // the highest texel needed is 19. Elements 0 and 2 of lim are the lowest and highest u.
    sw_draw_textured_triangle(0, 0, 10, 0, 10, 0, 20, 0, 0, 10, 10, 0, 0, 0, 8 | 2 << 7);
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[0], 10);
    EXPECT_EQ(lim[2], 19);
    // Mirrored: now u 10 belongs to the excluded right vertex, so the lower bound moves up to 11
    // and the upper one stays at 20.
    sw_draw_textured_triangle(0, 0, 20, 0, 10, 0, 10, 0, 0, 10, 20, 0, 0, 0, 8 | 2 << 7);
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[0], 11);
    EXPECT_EQ(lim[2], 20);
    // u grows along both x and y here, and the box keeps the full range of the vertices.
    sw_draw_textured_triangle(0, 0, 10, 0, 10, 0, 20, 0, 0, 10, 20, 0, 0, 0, 8 | 2 << 7);
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[0], 10);
    EXPECT_EQ(lim[2], 20);
    sw_draw_textured_rect(0, 0, 16, 1, 16, 0, 0, 0, 8 | 2 << 7);
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[0], 16);
    EXPECT_EQ(lim[2], 31);
    // Texels 200 to 299 run past 255 and wrap to 0, so the box has to open to the whole 0 to 255.
    sw_draw_textured_rect(0, 0, 100, 1, 200, 0, 0, 0, 8 | 2 << 7);
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[0], 0);
    EXPECT_EQ(lim[2], 255);
}

TEST_F(Raster, PerspectiveWeightsAreOneShot) {
    const uint16_t page15 = 8 | 2 << 7;
    for (int u = 0; u < 64; u++) set_px(512 + u, 0, static_cast<uint16_t>(u + 1));
    // Reference picture without weights. Row 5 ends at 32 * (1 - 5 / 16) = 22, so columns 0 to 21
    // carry texels and the rest of the compared row is background.
    sw_draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 16, 0, 0, 0, 0, page15);
    std::vector<uint16_t> affine;
    for (int x = 0; x < 32; x++) affine.push_back(px(x, 5));
    const int before = sw_perspective_triangle_count();
    // A zero among the weights makes the call be refused: the counter stays where it was.
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 0.5f);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    gpu_test_fresh();
    for (int u = 0; u < 64; u++) set_px(512 + u, 0, static_cast<uint16_t>(u + 1));
    // Equal weights cancel in the perspective division, so the row has to match the affine one
    // pixel for pixel.
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 16, 0, 0, 0, 0, page15);
    for (int x = 0; x < 32; x++) EXPECT_EQ(px(x, 5), affine[x]) << x;
    // Collinear textured triangle draws nothing and still consumes the one-shot state.
    sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    sw_draw_textured_triangle(0, 100, 0, 0, 10, 110, 5, 0, 20, 120, 9, 0, 0, 0, page15);
    EXPECT_TRUE(covered(0, 100, 30, 125).empty());
}

TEST_F(Raster, LinesAndShadedLines) {
    // dx 3, dy 1 start with err 2. Doubled, 4 steps x only; err 1 doubled, 2, steps both, which
    // reaches (2, 1); then x again. No tie occurs, so the reversed line below covers the same
    // pixels.
    sw_draw_line(0, 0, 3, 1, 1);
    EXPECT_EQ(covered(0, 0, 5, 3), (std::set<Pt>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    gpu_test_fresh();
    sw_draw_line(3, 1, 0, 0, 1);
    EXPECT_EQ(covered(0, 0, 5, 3), (std::set<Pt>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    gpu_test_fresh();
    sw_draw_line(5, 5, 5, 5, 1);
    EXPECT_EQ(covered(0, 0, 9, 9), (std::set<Pt>{{5, 5}}));
    sw_draw_shaded_line(0, 10, 0, 4, 10, 31);
    // 31 * k / 4 truncated: 7.75, 15.5 and 23.25 lose their fractions, and the far end gets its
    // colour exactly.
    const int want[5] = {0, 7, 15, 23, 31};
    for (int x = 0; x < 5; x++) EXPECT_EQ(px(x, 10) & 31, want[x]) << x;
}

TEST_F(Raster, RectanglesMirrorAndDrawArea) {
    const uint16_t page15 = 8 | 2 << 7;
    for (int u = 0; u < 16; u++) set_px(512 + u, 0, static_cast<uint16_t>(u + 1));
    // The end coordinate is exclusive, so a full mirror runs from 15 to -1: column x reads texel
    // 15 - x, whose value is 16 - x.
    sw_draw_textured_rect_scaled(0, 5, 16, 1, 15, 0, -1, 1, 0, 0, page15);
    for (int x = 0; x < 16; x++) EXPECT_EQ(px(x, 5), 16 - x) << x;
    // Each coordinate is clamped by itself and the corners are not swapped. Top 511 below bottom 0
    // is an empty area, so the full-screen rectangle further down must draw nothing.
    sw_set_draw_area(-5, 600, 2000, -1);
    int a[4];
    sw_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 511);
    EXPECT_EQ(a[2], 1023);
    EXPECT_EQ(a[3], 0);
    sw_draw_flat_rect(0, 0, 1024, 512, 0x7FFF);
    // Columns 20 to 40 avoid the mirrored sprite at 0 to 15 and the texture from 512 on.
    EXPECT_TRUE(covered(20, 0, 40, 511).empty());
}

TEST_F(Raster, SupersampledShadow) {
    // Scales are clamped to 1 to 4, and at scale 1 there is no shadow buffer.
    sw_renderer_set_scale(0);
    EXPECT_EQ(sw_renderer_scale(), 1);
    EXPECT_EQ(sw_shadow_pixels(), nullptr);
    sw_renderer_set_scale(7);
    EXPECT_EQ(sw_renderer_scale(), 4);
    EXPECT_EQ(sw_shadow_width(), 4096);
    EXPECT_EQ(sw_shadow_height(), 2048);
    sw_renderer_set_scale(2);
    gpu_init();
    sw_vram_write(10, 10, 0x1234);
    const uint16_t* hr = sw_shadow_pixels();
    // At scale 2, VRAM pixel (10, 10) becomes shadow columns and rows 20 and 21; a shadow row is 2
    // * 1024 words long.
    for (Pt p : {Pt{20, 20}, Pt{21, 20}, Pt{20, 21}, Pt{21, 21}}) EXPECT_EQ(hr[p.second * 2048 + p.first], 0x1234);
    // Each texel a 2x2 block.
    const uint16_t page15 = 8 | 2 << 7;
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) set_px(512 + u, v, static_cast<uint16_t>(1 + u + 8 * v));
    sw_draw_textured_rect(100, 100, 8, 8, 0, 0, 0, 0, page15);
    hr = sw_shadow_pixels();  // a view holds what was drawn before it was taken
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) ASSERT_EQ(hr[(200 + y) * 2048 + 200 + x], 1 + x / 2 + 8 * (y / 2));
    // Clip of a huge triangle: draw area 10..20 gives 20..41 in the shadow.
    gpu_init();
    std::fill(gpu_get_vram(), gpu_get_vram() + 1024 * 512, 0);
    // The fill writes the VRAM array directly. The same zeros go in again as a transfer because
    // the count of nonzero shadow pixels below needs a cleared shadow too.
    sw_vram_transfer_in(0, 0, 1024, 512, gpu_get_vram());
    sw_set_draw_area(10, 10, 20, 20);
    sw_draw_flat_triangle(-2000, -2000, 3000, -2000, -2000, 3000, 1);
    EXPECT_EQ(covered(0, 0, 40, 40).size(), 121u);
    hr = sw_shadow_pixels();
    int n = 0, minx = 9999, maxx = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++)
            if (hr[y * 2048 + x]) n++, minx = std::min(minx, x), maxx = std::max(maxx, x);
    // The draw area is inclusive, 11 pixels a side, so 22 in the shadow, ending at 20 * 2 + 1 =
    // 41.
    EXPECT_EQ(n, 22 * 22);
    EXPECT_EQ(minx, 20);
    EXPECT_EQ(maxx, 41);
    // Display read-out at the higher resolution.
    std::vector<uint32_t> out(640 * 480);
    // The pitch is in bytes and the result is the number of pixels written, which follows the
    // scale: 320 x 240 becomes 640 x 480 at scale 2.
    EXPECT_EQ(sw_render_display_hires(out.data(), 640 * 4, 0, 0, 320, 240), 640 * 480);
    sw_renderer_set_scale(1);
    EXPECT_EQ(sw_render_display_hires(out.data(), 640 * 4, 0, 0, 320, 240), 320 * 240);
}

TEST_F(Raster, PreciseVerticesLandInShadowOnly) {
    sw_renderer_set_scale(3);
    // Coordinates are 16.16 fixed point. 65536 / 3 cuts to 21845, and three times that is 65535,
    // just short of one shadow pixel; the + 1 gives 65538, just past it.
    gpu_init();
    // Integer triangle (0,0),(4,0),(0,4); precise one shifted by +1/3 pixel.
    const int third = 65536 / 3 + 1;
    sw_set_precise_triangle(1, third, third, 4 * 65536 + third, third, third, 4 * 65536 + third);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    EXPECT_EQ(px(0, 0), 1);
    const uint16_t* hr = sw_shadow_pixels();
    EXPECT_EQ(hr[0], 0);             // shadow triangle starts at (1,1)
    EXPECT_EQ(hr[1 * 3072 + 1], 1);
    sw_draw_flat_triangle(100, 100, 104, 100, 100, 104, 2);  // consumed: integer vertices again
    hr = sw_shadow_pixels();
    // 100 * 3 = 300 exactly, without the shift, because the precise vertices served only the draw
    // before.
    EXPECT_EQ(hr[300 * 3072 + 300], 2);
    sw_renderer_set_scale(1);
}

TEST_F(Raster, WideSurfaceLifecycle) {
    sw_wide_configure(424, 52);
    sw_wide_set_target(0);
    ASSERT_NE(sw_wide_surface(0), nullptr);
    sw_wide_set_target(320);
    const uint16_t* s320 = sw_wide_surface(320);
    ASSERT_NE(s320, nullptr);
    // Only the margin changes, so the surface stays at the same address; the next call changes the
    // width, and both surfaces go.
    sw_wide_configure(424, 60);
    EXPECT_EQ(sw_wide_surface(320), s320);
    sw_wide_configure(400, 40);
    EXPECT_EQ(sw_wide_surface(0), nullptr);
    EXPECT_EQ(sw_wide_surface(320), nullptr);
    for (uint32_t k : {0u, 320u, 640u, 960u}) sw_wide_set_target(k);
    // The four targets above are all in use, so a fifth key gets no surface.
    sw_wide_set_target(100);
    EXPECT_EQ(sw_wide_surface(100), nullptr);
    // Flat rectangle covering the 4:3 picture fills the whole wide row; a shorter one only its place.
    sw_wide_set_target(0);
    // The rectangle is 336 wide and spans -8 to 327, past both sides of the 320-column picture, so
    // it is stretched over all 400 columns.
    sw_draw_flat_rect(-8, 10, 400 - 80 + 16, 1, 0x7FFF);
    const uint16_t* s0 = sw_wide_surface(0);
    EXPECT_EQ(s0[10 * 400 + 0], 0x7FFF);
    EXPECT_EQ(s0[10 * 400 + 399], 0x7FFF);
    // One column short of the picture, this one keeps its place: margin 40 plus 0 to 318 gives
    // columns 40 to 358.
    sw_draw_flat_rect(0, 11, 319, 1, 0x001F);
    s0 = sw_wide_surface(0);
    EXPECT_EQ(s0[11 * 400 + 39], 0);
    EXPECT_EQ(s0[11 * 400 + 40], 0x001F);
    EXPECT_EQ(s0[11 * 400 + 358], 0x001F);
    EXPECT_EQ(s0[11 * 400 + 359], 0);
    sw_wide_clear_margins(0, 11, 1, 0x03E0, 3);
    s0 = sw_wide_surface(0);
    EXPECT_EQ(s0[11 * 400 + 0], 0x03E0);
    EXPECT_EQ(s0[11 * 400 + 399], 0x03E0);
    EXPECT_EQ(s0[11 * 400 + 40], 0x001F);
    std::vector<uint32_t> out(400 * 2);
    EXPECT_EQ(sw_render_wide_display(out.data(), 400 * 4, 0, 511, 2), 800);  // rows past the end repeat
    EXPECT_EQ(sw_render_wide_display(out.data(), 400 * 4, 7, 0, 1), 0);
    std::vector<uint32_t> full(400 * 512);
    int w = -1, h = -1;
    // A buffer one pixel too small is refused before the width and height are stored.
    EXPECT_EQ(sw_wide_dump_full(full.data(), 400 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(sw_wide_dump_full(full.data(), 400 * 512, &w, &h, 0), 400 * 512);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 512);
    sw_wide_configure(0, 0);
}

TEST_F(Raster, DisplayReadout) {
    const uint16_t in[5] = {0x7FFF, 0x801F, 0x7C00, 0x8000, 0x0001};
    // Red moves from the lowest bits to bits 16 to 23, alpha is 0xFF, and bit 15 has no effect.
    // Five bits widen to eight with the top bits repeated below: 31 gives 255 and 1 gives 8.
    const uint32_t want[5] = {0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF, 0xFF000000, 0xFF080000};
    for (int i = 0; i < 5; i++) set_px(1020 + i, 0, in[i]);
    uint32_t out[8] = {};
    EXPECT_EQ(sw_render_display(out, 32, 1020, 0, 0, 1), 0);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(sw_render_display(out, 32, 1020, 0, 8, 1), 8);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_EQ(out[4], want[4]);  // column 1024 wraps to column 0
}

TEST_F(Raster, TransfersWrapAndFullVram) {
    std::vector<uint16_t> src(48);
    for (int i = 0; i < 48; i++) src[i] = static_cast<uint16_t>(i + 1);
    // Columns 1000 to 1023 take the first 24 words and the rest continue at column 0 of the same
    // row, so word 25 lands at (0, 0).
    sw_vram_transfer_in(1000, 0, 48, 1, src.data());
    EXPECT_EQ(px(1000, 0), 1);
    EXPECT_EQ(px(1023, 0), 24);
    EXPECT_EQ(px(0, 0), 25);
    EXPECT_EQ(px(23, 0), 48);
    EXPECT_EQ(sw_vram_read(1024 + 3, 512 + 7), px(3, 7));
    std::vector<uint16_t> back(48);
    sw_vram_transfer_out(1000, 0, 48, 1, back.data());
    EXPECT_EQ(back, src);
    // A null buffer must be left alone, both with a zero width and with a real 5 x 5 size.
    sw_vram_transfer_in(0, 0, 0, 5, nullptr);
    sw_vram_transfer_out(0, 0, 5, 5, nullptr);
}

// Direct callers may pass any 32-bit coordinates: the walk must stay bounded and in range.
TEST_F(Raster, ExtremeCoordinatesAreSafe) {
    // With scale 2 and a wide target set, the draws below have shadow and wide surfaces to reach
    // besides VRAM.
    sw_renderer_set_scale(2);
    gpu_init();
    sw_wide_configure(424, 52);
    sw_wide_set_target(0);
    // This triangle encloses all of VRAM, so opposite corners must both be filled, although its
    // width does not fit in 32 bits.
    sw_draw_flat_triangle(INT_MIN, -10, INT_MAX, -10, 0, INT_MAX, 0x1F);
    EXPECT_EQ(px(0, 0), 0x1F);
    EXPECT_EQ(px(1023, 511), 0x1F);
    sw_draw_gouraud_triangle(INT_MAX, INT_MAX, 1, INT_MIN, 0, 2, 0, INT_MIN, 3);
    sw_draw_textured_triangle(INT_MIN, 0, INT_MAX, 0, INT_MAX, INT_MIN, INT_MAX, 0, 0, INT_MAX, 0, INT_MIN, 0, 0, 0);
    sw_draw_shaded_textured_triangle(INT_MIN, 0, 0, 0, -1, INT_MAX, 1, 0, 0, -1, 0, INT_MAX, 0, 0, -1, 0, 0, 0, 0);
    // Left plus width already exceeds INT_MAX here, so the right edge needs a wider type or a
    // clamp before the addition.
    sw_draw_flat_rect(INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX, 1);
    sw_draw_flat_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);
    sw_draw_textured_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MIN, 0, 0, 0);
    sw_set_texture_filter(1);
    sw_draw_textured_rect_scaled(-10, -10, 50, 50, INT_MIN, INT_MAX, INT_MAX, INT_MIN, 0, 0, 0);
    sw_draw_textured_triangle(0, 0, INT_MAX, INT_MIN, 30, 0, INT_MIN, 0, 0, 30, 0, INT_MAX, 0, 0, 0);
    sw_draw_line(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);
    sw_draw_shaded_line(0, 0, 1, 5, 5, 2);
    sw_fill_rect(-1, -1, INT_MAX, INT_MAX, 3);
    sw_copy_rect(-1, -1, INT_MAX, INT_MIN, INT_MAX, 3);
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
    // Apart from the two corner pixels, passing means that the calls returned.
    SUCCEED();
}

}  // namespace
