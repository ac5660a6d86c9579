// Rasteriser rules checked pixel by pixel: the hand-worked cases of gpu_rules_data.h fed through
// GP0/GP1, triangles of every kind against a direct transcription of the edge-walk and
// interpolation rules, and the display description of a 336 x 272 display range.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../guest/tests/gpu/gpu_rules_data.h"
#include "gpu/gpu_display.h"
#include "gpu_rules_expect.h"
#include "gpu_test_util.h"

namespace {

void feed_rules() {
    for (uint32_t w : kRulesGp1) gpu_write_gp1(w);
    for (uint32_t w : kRulesGp0) gpu_write_gp0(w);
}

TEST(RasterRules, HandWorkedPixelsThroughGp0) {
    gpu_test_fresh();
    feed_rules();
    // The callback reads VRAM back cell by cell; an empty string means that every listed pixel
    // matched.
    EXPECT_EQ(rules_mismatches([](int x, int y) { return px(x, y); }), "");
}

// --- triangles against the rules written out directly ---

// Edge x at row y: 32.32 with the step rounded away from zero, the start rounded up.
int rule_edge_x(int xa, int ya, int xb, int yb, int y) {
    // Needs yb > ya, since dy is the divisor. rule_triangle keeps to this by asking for an edge
    // only on rows from its upper end up to, but not including, its lower end.
    const int64_t dx = int64_t{xb} - xa, dy = int64_t{yb} - ya;
    // Integer division truncates towards zero, so the bias pushes an inexact step outwards. With
    // dx = 1 and dy = 3 the step is (4294967296 + 2) / 3 = 1431655766 rather than 1431655765; dx =
    // -1 gives the same value negated.
    const int64_t bias = dx == 0 ? 0 : (dx > 0 ? dy - 1 : 1 - dy);
    const int64_t step = (dx * 4294967296LL + bias) / dy;
    // Adding just under one before the shift rounds a fractional x up and leaves a whole x alone.
    // The 0x800 held back absorbs the excess of the rounded steps: after three steps of 1431655766
    // the sum is 2 over 1.0, and the result is still 1, not 2.
    return static_cast<int32_t>((int64_t{xa} * 4294967296LL + 0xFFFFF800LL + (y - ya) * step) >> 32);
}

enum class Kind { Flat, Gouraud, ShadedTextured };

// Channels of three vertices; the pixel is r | g << 5 | b << 10.
struct Tri {
    int x[3], y[3], c[3][3];
};

void rule_triangle(const Tri& t, Kind kind, std::vector<uint16_t>& out, int size) {
    // Sorts the vertex indices by y. The strict comparisons leave equal heights in input order,
    // which settles which of two level vertices starts the long edge.
    int top = 0, mid = 1, bot = 2;
    if (t.y[mid] < t.y[top]) std::swap(top, mid);
    if (t.y[bot] < t.y[mid]) std::swap(mid, bot);
    if (t.y[mid] < t.y[top]) std::swap(top, mid);
    // The bottom row is excluded, so a triangle with no height draws nothing and never reaches the
    // divisions below.
    for (int y = std::max(t.y[top], 0); y < std::min(t.y[bot], size); y++) {
        // A row level with the middle vertex belongs to the lower edge. With a flat top the upper
        // edge is thus never used, and its zero height never divides.
        const bool upper = y < t.y[mid];
        const int a = upper ? top : mid, b = upper ? mid : bot;  // short edge ends
        const int x_long = rule_edge_x(t.x[top], t.y[top], t.x[bot], t.y[bot], y);
        const int x_short = rule_edge_x(t.x[a], t.y[a], t.x[b], t.y[b], y);
        if (x_long == x_short) continue;
        const float f_long = float(y - t.y[top]) / float(t.y[bot] - t.y[top]);
        const float f_short = float(y - t.y[a]) / float(t.y[b] - t.y[a]);
        float el[3], es[3];  // channel on the long and the short edge
        for (int k = 0; k < 3; k++) {
            if (kind == Kind::Gouraud) {
                // Gouraud cuts the change along the edge to a whole number, while the textured
                // kind keeps the fraction. From 10 to 5 at half way, Gouraud gives 10 + int(-2.5)
                // = 8 and textured gives 7.5.
                el[k] = float(t.c[top][k] + int(float(t.c[bot][k] - t.c[top][k]) * f_long));
                es[k] = float(t.c[a][k] + int(float(t.c[b][k] - t.c[a][k]) * f_short));
            } else {
                el[k] = float(t.c[top][k]) + (float(t.c[bot][k]) - float(t.c[top][k])) * f_long;
                es[k] = float(t.c[a][k]) + (float(t.c[b][k]) - float(t.c[a][k])) * f_short;
            }
        }
        const bool long_left = x_long < x_short;
        const int XL = std::min(x_long, x_short), XR = std::max(x_long, x_short);
        const float* cl = long_left ? el : es;
        const float* cr = long_left ? es : el;
        for (int x = std::max(XL, 0); x < std::min(XR, size); x++) {
            // Measured from the unclipped left end, so clipping does not shift the gradient: a
            // span from -4 to 12 starts at x = 0 with 4 / 16 = 0.25.
            const float tpos = float(x - XL) / float(XR - XL);
            int ch[3];
            for (int k = 0; k < 3; k++) {
                // Flat takes the first vertex as passed in, not the topmost after sorting.
                if (kind == Kind::Flat) ch[k] = t.c[0][k];
                else if (kind == Kind::Gouraud) ch[k] = int(cl[k]) + int((cr[k] - cl[k]) * tpos);
                else ch[k] = int(cl[k] + (cr[k] - cl[k]) * tpos);
                ch[k] = std::clamp(ch[k], 0, 31);
            }
            out[y * size + x] = static_cast<uint16_t>(ch[0] | ch[1] << 5 | ch[2] << 10);
        }
    }
}

uint16_t pack(const int c[3]) { return static_cast<uint16_t>(c[0] | c[1] << 5 | c[2] << 10); }
// Puts each 5-bit channel in the top of its byte with the low three bits zero, so {1, 2, 3}
// becomes 0x181008 and shifting back down loses nothing.
int rgb24(const int c[3]) { return c[0] << 3 | c[1] << 11 | c[2] << 19; }

TEST(RasterRules, TrianglesFollowTheEdgeWalkAndInterpolation) {
    constexpr int kSize = 72;
    constexpr uint16_t kPage = 10 | 1 << 4 | 2 << 7;  // 15-bit page at (640, 256)
    std::mt19937 rng(14);
    // Coordinates reach 12 past each side, so clipping is covered too. Texture coordinates stay
    // within the 16 x 16 patch of equal texels, so their values cannot affect the expected
    // colours.
    std::uniform_int_distribution<int> coord(-12, kSize + 12), chan(0, 31), uv(0, 15);
    const Kind kinds[] = {Kind::Flat, Kind::Gouraud, Kind::ShadedTextured};
    for (Kind kind : kinds) {
        int drawn = 0;
        for (int n = 0; n < 400; n++) {
            // Each triangle needs a blank VRAM, because the comparison below expects 0 wherever
            // the rules draw nothing.
            gpu_test_fresh();
            sw_set_draw_area(0, 0, kSize - 1, kSize - 1);
            // Texels (16, 16, 16) leave a shaded channel unchanged.
            for (int v = 0; v < 16; v++)
                for (int u = 0; u < 16; u++) set_px(640 + u, 256 + v, 0x4210);
            Tri t;
            for (int i = 0; i < 3; i++) {
                t.x[i] = coord(rng), t.y[i] = coord(rng);
                for (int k = 0; k < 3; k++) t.c[i][k] = chan(rng);
            }
            if (kind == Kind::Flat) {
                sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], pack(t.c[0]));
            } else if (kind == Kind::Gouraud) {
                sw_draw_gouraud_triangle(t.x[0], t.y[0], pack(t.c[0]), t.x[1], t.y[1], pack(t.c[1]), t.x[2], t.y[2],
                                         pack(t.c[2]));
            } else {
                // Twice the signed area, in 64 bits; zero means the three points lie on one line.
                // Only the textured kind skips these, and the skipped ones do not count as drawn.
                const int64_t area = int64_t{t.x[1] - t.x[0]} * (t.y[2] - t.y[0]) - int64_t{t.x[2] - t.x[0]} * (t.y[1] - t.y[0]);
                if (area == 0) continue;  // dropped; covered by the raster tests
                sw_draw_shaded_textured_triangle(t.x[0], t.y[0], uv(rng), uv(rng), rgb24(t.c[0]), t.x[1], t.y[1],
                                                 uv(rng), uv(rng), rgb24(t.c[1]), t.x[2], t.y[2], uv(rng), uv(rng),
                                                 rgb24(t.c[2]), 0, 0, kPage, 0);
            }
            // The whole box is compared, so a stray pixel outside the triangle fails just as a
            // missing one does.
            std::vector<uint16_t> want(kSize * kSize, 0);
            rule_triangle(t, kind, want, kSize);
            int bad = 0;
            for (int y = 0; y < kSize && bad < 3; y++)
                for (int x = 0; x < kSize && bad < 3; x++)
                    if (px(x, y) != want[y * kSize + x]) {
                        ADD_FAILURE() << "kind " << static_cast<int>(kind) << " triangle (" << t.x[0] << "," << t.y[0]
                                      << ") (" << t.x[1] << "," << t.y[1] << ") (" << t.x[2] << "," << t.y[2]
                                      << ") pixel (" << x << "," << y << "): got " << px(x, y) << " want "
                                      << want[y * kSize + x];
                        bad++;
                    }
            // The first triangle that differs ends the whole test, with at most three pixels
            // reported, so later kinds are not tried.
            if (bad) return;
            // Counts triangles with at least one non-zero expected pixel; an all-black one does
            // not count.
            drawn += std::count_if(want.begin(), want.end(), [](uint16_t v) { return v != 0; }) > 0;
        }
        // Guards against passing on empty pictures: more than half of the 400 must have drawn
        // something.
        EXPECT_GT(drawn, 200) << "most triangles land in the box";
    }
}

// --- display description of a 336 x 272 range ---

TEST(RasterRules, DisplayRangeOf336By272IsShownWhole) {
    // The ranges are packed as start and end. 0x06CA0220 holds 0x220 = 544 and 0xCA0 = 3232, and
    // 2688 clocks at 8 per pixel make 336 pixels. 0x0704A018 holds rows 24 and 296, which make
    // 272.
    struct Case {
        const char* name;
        uint32_t mode, hrange, vrange;
        int width, height, offset_y;
    } cases[] = {
        // PAL window 20..308 holds all 272 rows: centre (24 + 296 - 326) / 2 = -3.
        {"PAL y 24..296", 0x08000009, 0x06CA0220, 0x0704A018, 336, 272, -3},
        // NTSC window 16..256 keeps 240 of them; centre (16 + 256 - 272) / 2 = 0.
        {"NTSC y 12..284", 0x08000001, 0x06CA0220, 0x07047000 | 12, 336, 240, 0},
        // The standard range for comparison.
        {"NTSC 608..3168 x 16..256", 0x08000001, 0x06C60260, 0x07040010, 320, 240, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_test_fresh();
        // The first word sets the display start to x 16, y 8, which the checks below expect back.
        for (uint32_t w : {0x05000000u | (8u << 10) | 16u, c.mode, c.hrange, c.vrange, 0x03000000u}) gpu_write_gp1(w);
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        EXPECT_EQ(d.display_x, 16);
        EXPECT_EQ(d.display_y, 8);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.screen_offset_y, c.offset_y);
        // The read-out starts at the display start: no inset by the range's position.
        set_px(16, 8, 0x001F);
        // The last pixel of the picture, (351, 279) in the PAL case; a read-out that is inset or
        // cut short would miss it.
        set_px(16 + d.width - 1, 8 + d.height - 1, 0x7C00);
        std::vector<uint32_t> out(static_cast<size_t>(d.width) * d.height);
        ASSERT_EQ(gr_render_display(out.data(), d.width * 4, d.display_x, d.display_y, d.width, d.height),
                  d.width * d.height);
        // The 15-bit pixel has red in its low bits, while the output word is opaque with red in
        // bits 16 to 23. A full channel of 31 must widen to 255, not 248.
        EXPECT_EQ(out.front(), 0xFFFF0000u);
        EXPECT_EQ(out.back(), 0xFF0000FFu);
    }
}

}  // namespace
