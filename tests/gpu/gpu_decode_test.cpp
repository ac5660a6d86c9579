// GP0 decode against a recording backend: which backend calls each command produces.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu_test_util.h"

namespace {

// Checks the GP0 decoder by the backend calls it makes instead of by pixels. The recorder is a
// copy of the software backend whose drawing and state entries append a line of text to this
// shared list; gl_backend_get hands it out, so selecting backend 1 routes the decoder into it. A
// test writes GP0 words and compares the lines, either all of them to check the order of state
// calls or just the drawing ones through draws. The list keeps growing until it is cleared, so
// steps that compare it separately clear it in between.
std::vector<std::string> g_rec;

// vsnprintf cuts the text at 255 characters, so an overlong line would lose its end but not
// overrun the buffer.
void rec(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_rec.emplace_back(buf);
}

// Starting from the software table leaves a working function in entries that are not replaced. The
// lambdas capture nothing, so they convert to plain function pointers, and that is why they record
// into a global.
GpuRenderBackend make_recorder() {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "recorder";
    b.set_semi_transparency = [](int e, int m) { rec("semi %d %d", e, m); };
    b.set_color_modulation = [](int r, int g, int bl, int raw) { rec("mod %d %d %d %d", r, g, bl, raw); };
    b.set_precise_triangle = [](int v, int x0, int y0, int x1, int y1, int x2, int y2) {
        rec("precise %d %d %d %d %d %d %d", v, x0, y0, x1, y1, x2, y2);
    };
    // The three floats are not recorded; tests see whether perspective is on, not its values.
    b.set_perspective_triangle = [](int v, float, float, float) { rec("persp %d", v); };
    b.fill_rect = [](int x, int y, int w, int h, uint16_t c) { rec("fill %d %d %d %d %04x", x, y, w, h, c); };
    b.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) { rec("copy %d %d %d %d %d %d", sx, sy, dx, dy, w, h); };
    b.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
        rec("tri %d %d %d %d %d %d %04x", x0, y0, x1, y1, x2, y2, c);
    };
    b.draw_gouraud_triangle = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
        rec("gtri %d %d %04x %d %d %04x %d %d %04x", x0, y0, c0, x1, y1, c1, x2, y2, c2);
    };
    b.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                  int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
        rec("ttri %d %d %d %d %d %d %d %d %d %d %d %d %d %d %03x", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    };
    // Of the vertices, just the first position and colour are recorded, so a mistake in the other
    // two would not show in this line.
    b.draw_shaded_textured_triangle = [](int x0, int y0, int, int, int rgb0, int, int, int, int, int, int, int, int, int,
                                         int, uint16_t, uint16_t, uint16_t tp, int raw) {
        rec("sttri %d %d %06x %03x %d", x0, y0, rgb0, tp, raw);
    };
    b.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) { rec("rect %d %d %d %d %04x", x, y, w, h, c); };
    b.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
        rec("trect %d %d %d %d %d %d %d %d %03x", x, y, w, h, u, v, cx, cy, tp);
    };
    b.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t, uint16_t,
                                     uint16_t) { rec("srect %d %d %d %d %d %d %d %d", x, y, w, h, u0, v0, u1, v1); };
    b.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) { rec("line %d %d %d %d %04x", x0, y0, x1, y1, c); };
    b.draw_shaded_line = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
        rec("sline %d %d %04x %d %d %04x", x0, y0, c0, x1, y1, c1);
    };
    return b;
}

const GpuRenderBackend g_recorder = make_recorder();

// Only the draw calls, without the per-primitive state.
std::vector<std::string> draws() {
    std::vector<std::string> out;
    // rfind(prefix, 0) is 0, hence false, when the string starts with the prefix. A line is kept
    // if it starts with none of the four.
    for (const std::string& s : g_rec)
        if (s.rfind("semi", 0) && s.rfind("mod", 0) && s.rfind("precise", 0) && s.rfind("persp", 0)) out.push_back(s);
    return out;
}

class GpuDecode : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_test_fresh();
        // Keeps anything the backend switch prints out of the test log.
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        testing::internal::GetCapturedStdout();
        // Runs after the switch so that the set-up goes through the recorder; the clear at the end
        // drops whatever calls it made.
        gpu_init();
        gp0_full_area();
        g_rec.clear();
    }
    void TearDown() override { gr_set_backend(0); }
};

using V = std::vector<std::string>;

TEST_F(GpuDecode, SizeLimitOffsetAndRejection) {
    // Coordinates are signed 11-bit values, so the mask turns -600 into 0x5A8. The triangle spans
    // 1200 pixels and is dropped, while the next one, 1023 wide, is still drawn.
    gp0({0x20FFFFFF, static_cast<uint32_t>(-600) & 0x7FF, 600, 10u << 16});
    EXPECT_EQ(draws(), V{});
    gp0({0x20FFFFFF, 0, 1023, 10u << 16});
    EXPECT_EQ(draws(), V{"tri 0 0 1023 0 0 10 7fff"});
    g_rec.clear();
    gp0({0xE5000000 | (20u << 11) | 10u, 0x20FFFFFF, 0, 4, 4u << 16});
    EXPECT_EQ(draws(), V{"tri 10 20 14 20 10 24 7fff"});
    g_rec.clear();
    // Offset 0x7FF is -1 in x, which puts the triangle at x -1 to 3 and y 0 to 4, outside an area
    // that starts at (100, 100).
    gp0({0xE5000000 | 0x7FFu, 0xE3000000 | (100u << 10) | 100u, 0x20FFFFFF, 0, 4, 4u << 16});
    EXPECT_EQ(draws(), V{});  // wholly above-left of the draw area
    // GP1 command 0x10 with index 5 latches the drawing offset for GPUREAD. It comes back as the
    // raw field, not sign-extended.
    gpu_write_gp1(0x10000005);
    EXPECT_EQ(gpu_read_gpuread(), 0x7FFu);  // offset x = -1
}

TEST_F(GpuDecode, TriangleStateOrderWithoutCorrection) {
    // Colour channels drop to five bits: red 0x56 gives 10, green 0x34 gives 6, blue 0x12 gives 2,
    // and 10 + 6 * 32 + 2 * 1024 = 0x08CA.
    gp0({0x22123456, 0, 4, 4u << 16});
    EXPECT_EQ(g_rec, (V{"semi 1 0", "persp 0", "precise 0 0 0 0 0 0 0", "tri 0 0 4 0 0 4 08ca"}));
    g_rec.clear();
    // The upper half of the first texture word is the palette: 0x7F02 gives x = 2 * 16 = 32 and y
    // = 0x7F02 >> 6 = 508. The upper half of the second is the texture page, which also ends up in
    // GPUSTAT.
    gp0({0x25808080, 0, 0x7F020100, 4, 0x000A0302, 4u << 16, 0x0504});  // texpage 0x00A: x=10, semi 0
    EXPECT_EQ(g_rec, (V{"mod 128 128 128 1", "semi 0 0", "persp 0", "precise 0 0 0 0 0 0 0", "persp 0",
                        "ttri 0 0 0 1 4 0 2 3 0 4 4 5 32 508 00a"}));
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 10u);
}

TEST_F(GpuDecode, PreciseVerticesCarryTheOffset) {
    g_gpu_fake.geometry_correction = 1;
    gp0({0xE5000000 | (2u << 11) | 1u, 0x20FFFFFF, 0, 4, 4u << 16});
    // Values are 16.16 fixed point: 81920 is 1.25 and 147456 is 2.25, the first vertex at offset
    // (1, 2) plus a quarter pixel. Index 2 skips the semi and persp lines.
    EXPECT_EQ(g_rec[2], "precise 1 81920 147456 344064 147456 81920 409600");
}

TEST_F(GpuDecode, QuadHalvesAndShortcuts) {
    // Words of one command and the drawing calls expected from it. Signed 11-bit wrapping matters
    // in the limit rows: 1030 reads as -1018, 1028 away from the vertex at x = 10, and 0x79C reads
    // as -100, 1100 away from 1000. Size fields of 0x400 act differently by command: a textured
    // rectangle vanishes, a flat one becomes 1023 wide.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        V want;
    } cases[] = {
        {"opaque quad splits A=(P0,P1,P2) B=(P2,P1,P3)",
         {0x280000FF, 10 | 10u << 16, 20 | 10u << 16, 10 | 20u << 16, 20 | 20u << 16},
         {"tri 10 10 20 10 10 20 001f", "tri 10 20 20 10 20 20 001f"}},
        {"semi axis-aligned quad in any order is a rectangle",
         {0x2A0000FF, 20 | 20u << 16, 10 | 10u << 16, 20 | 10u << 16, 10 | 20u << 16},
         {"rect 10 10 10 10 001f"}},
        {"full-picture quad is one rectangle",
         {0x280000FF, 0, 320, 240u << 16, 320 | 240u << 16},
         {"rect 0 0 320 240 001f"}},
        {"one half over the limit",
         {0x280000FF, 0, 10, 10u << 16, 1030 | 600u << 16},
         {"tri 0 0 10 0 0 10 001f"}},
        {"both halves over the limit", {0x280000FF, 0x79C, 1000, 0x79C | 10u << 16, 1000 | 10u << 16}, {}},
        {"gouraud quad",
         {0x380000FF, 0, 0x00FF00, 8, 0xFF0000, 8u << 16, 0xFFFFFF, 8 | 8u << 16},
         {"gtri 0 0 001f 8 0 03e0 0 8 7c00", "gtri 0 8 7c00 8 0 03e0 8 8 7fff"}},
        {"sprite-like textured quad",
         {0x2C808080, 0, 0x00000000, 16, 0x00000010, 16u << 16, 0x1000, 16 | 16u << 16, 0x1010},
         {"trect 0 0 16 16 0 0 0 0 000"}},
        {"mirrored textured quad is a scaled rect",
         {0x2C808080, 0, 0x0000000F, 16, 0x00000000, 16u << 16, 0x100F, 16 | 16u << 16, 0x1000},
         {"srect 0 0 16 16 15 0 0 16"}},
        {"textured rect width 0x400 draws nothing", {0x64808080, 0, 0, 0x00100400}, {}},
        {"textured rect width 0x3FF", {0x64808080, 0, 0, 0x000103FF}, {"trect 0 0 1023 1 0 0 0 0 000"}},
        {"flat rect width 0x400 is clamped", {0x60000000, 0, 0x00010400}, {"rect 0 0 1023 1 0000"}},
        {"copy of size 0 covers VRAM", {0x80000000, 0, 0, 0}, {"copy 0 0 0 0 1024 512"}},
        {"fill width 1 is 16 pixels", {0x02000000, 0x00010013, 0x00010001}, {"fill 16 1 16 1 0000"}},
        {"line", {0x40FFFFFF, 0, 5 | 3u << 16}, {"line 0 0 5 3 7fff"}},
        {"shaded line", {0x500000FF, 0, 0xFF0000, 5}, {"sline 0 0 001f 5 0 7c00"}},
    };
    for (const Case& c : cases) {
        // Clears the recording but not the GPU, so register state carries over from one row to the
        // next.
        g_rec.clear();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        EXPECT_EQ(draws(), c.want) << c.name;
    }
}

TEST_F(GpuDecode, DotAndBigFlatSpriteSkipRejection) {
    // Limits drawing to (100, 100) to (200, 200), so the primitives at (5, 5) lie wholly outside.
    gp0({0xE3000000 | (100u << 10) | 100u, 0xE4000000 | (200u << 10) | 200u});
    g_rec.clear();
    gp0({0x6C808080, 5 | 5u << 16, 0});                    // textured dot outside
    gp0({0x78000000, 5 | 5u << 16});                       // 16x16 flat sprite outside
    gp0({0x70000000, 5 | 5u << 16});                       // 8x8 flat sprite outside: dropped
    gp0({0x68000000, 5 | 5u << 16});                       // flat dot outside: dropped
    gp0({0x74808080, 150 | 150u << 16, 0x7F000000 | 12}); // textured 8x8 inside
    EXPECT_EQ(draws(), (V{"trect 5 5 1 1 0 0 0 0 000", "rect 5 5 16 16 0000", "trect 150 150 8 8 12 0 0 508 000"}));
}
}  // namespace

// The recorder stands in for the OpenGL table so gr_set_backend(1) selects it.
const GpuRenderBackend* gl_backend_get() { return &g_recorder; }
