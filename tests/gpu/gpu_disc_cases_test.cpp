// GPU cases of guest programs that the OpenBIOS boots from discs made by the test: what they draw
// into VRAM and what the display read-out shows. With KV_GPU_SHOTS naming a folder, each case's
// displayed picture is written there as a PNG for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bios/openbios_discs.h"
#include "bios/openbios_machine.h"
#include "core/bios_hle.h"
#include "devices/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "guest_asm.h"
#include "png_writer.h"

namespace {

using openbios_machine::tty_text;

struct GpuDisc : openbios_machine::Machine {
    // Boots the program from its own disc and runs it until it reports done.
    void run(const char* exe) {
        const std::string name = std::string(exe).substr(0, std::string(exe).find('.'));
        cdrom_init(openbios_discs::make_boot_disc(name, exe).string().c_str());
        psx_bios_hle_configure(0, 1);
        boot([this] { return done(); }, 600);
        psx_bios_hle_configure(0, 0);
        ASSERT_TRUE(done()) << tty_text();
        shoot(name);
    }

    // The displayed picture as the presenter reads it out.
    static void shoot(const std::string& name) {
        const char* dir = std::getenv("KV_GPU_SHOTS");
        if (!dir) return;
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        std::vector<uint8_t> rgb;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                uint8_t r, g, b;
                gpu_display_pixel_rgb(&d, x, y, &r, &g, &b);
                rgb.insert(rgb.end(), {r, g, b});
            }
        EXPECT_EQ(png_write_rgb((std::string(dir) + "/" + name + ".png").c_str(), rgb.data(), d.width, d.height), 1);
    }

    static uint16_t px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0;

// Semi-transparent textured primitives blend only the texels whose bit 15 is set, whatever the
// texture depth, the primitive and the texture window: the left half of each 16-texel repeat
// stays red, the right half is red blended with the green background in the page's mode.
TEST_F(GpuDisc, SemiTransparencyBlendsOnlyTexelsWithBit15) {
    run("gpu_semi_window.exe");
    auto rgb = [](int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); };
    const struct {
        const char* depth;
        int y;
        uint16_t blended;  // red over green in the row's mode
    } rows[] = {{"15-bit, mode 0", 8, rgb(15, 15, 0)}, {"8-bit, mode 1", 48, rgb(31, 31, 0)}, {"4-bit, mode 3", 88, rgb(7, 31, 0)}};
    // The shaded quad is drawn as two triangles, whose interpolated u may reach a texel one pixel
    // later than the column (the UV rule); the others take u = column exactly.
    const struct {
        const char* what;
        int x, w, h;
        bool exact_u;
    } prims[] = {{"rectangle", 8, 48, 32, true}, {"16 x 16 sprite", 68, 16, 16, true}, {"quad", 128, 48, 32, true},
                 {"shaded quad", 188, 48, 32, false}, {"modulated rectangle", 248, 48, 32, true}};
    for (const auto& r : rows)
        for (const auto& p : prims)
            for (int dy = 0; dy < p.h; ++dy)
                for (int dx = 0; dx < p.w; ++dx) {
                    const uint16_t got = px(p.x + dx, r.y + dy);
                    if (p.exact_u || dx % 8 != 0)
                        ASSERT_EQ(got, (dx % 16) < 8 ? kRed : r.blended) << r.depth << ", " << p.what << " at +" << dx << ",+" << dy;
                    else
                        ASSERT_TRUE(got == kRed || got == r.blended) << r.depth << ", " << p.what << " at +" << dx << ",+" << dy;
                }
    for (int dy = 0; dy < 32; ++dy)
        for (int dx = 0; dx < 48; ++dx) ASSERT_EQ(px(8 + dx, 140 + dy), kRed) << "window onto texels 0-7, +" << dx << ",+" << dy;
    for (int dy = 0; dy < 16; ++dy)
        for (int dx = 0; dx < 16; ++dx)
            ASSERT_EQ(px(68 + dx, 140 + dy), dx < 8 ? kRed : rgb(15, 15, 0)) << "no window, +" << dx << ",+" << dy;
    EXPECT_EQ(px(4, 4), kGreen) << "the background";
}

// UV interpolation as the rasteriser rules give it: u and v interpolated in float along the
// edges and across the row, the texel taken at trunc(u), the right edge's value never reached.
TEST_F(GpuDisc, TexturedTrianglesTakeTheTexelAtTheTruncatedInterpolatedUv) {
    run("gpu_uv_split.exe");
    // A: u runs from 0 up to 8 only at the right corner, which no covered pixel reaches: red.
    for (int y = 16; y < 80; ++y)
        for (int x = 16; x < 144; ++x) ASSERT_NE(px(x, y), kGreen) << "A at " << x << "," << y;
    EXPECT_EQ(px(16, 16), kRed);
    EXPECT_EQ(px(142, 16), kRed) << "the last pixel of the top row: u = 7.9";
    EXPECT_EQ(px(144, 16), 0) << "the right corner's column is not covered";
    // B: u = (x - 16) / 16 on every row: texel 8 (green) from x = 144 on.
    for (int y = 96; y < 160; y += 7) {
        const int xr = 272 - 4 * (y - 96);  // the right edge on this row
        for (int x = 16; x < xr; ++x) {
            if (x == 143 || x == 144) continue;  // u within float rounding of 8
            ASSERT_EQ(px(x, y), x < 144 ? kRed : kGreen) << "B at " << x << "," << y;
        }
    }
    // C: the ramp texture (texel u holds red level u), pixels worked out by the rules.
    const struct {
        int x, y;
        uint16_t red;  // trunc(u): 8.76, 19.93, 4.64, 2.25, 13.25, 4.23
    } c[] = {{200, 30, 8}, {250, 40, 19}, {180, 60, 4}, {170, 25, 2}, {220, 45, 13}, {178, 80, 4}};
    for (const auto& p : c) EXPECT_EQ(px(p.x, p.y), p.red) << "C at " << p.x << "," << p.y;
}

// Gouraud shading without dithering as the rasteriser rules give it: each channel truncated at
// the edges (c_upper + trunc((c_lower - c_upper) f)) and across the row (cL + trunc((cR - cL) t)).
TEST_F(GpuDisc, GouraudChannelsAreTruncatedAtTheEdgesAndAcrossTheRow) {
    run("gpu_gouraud.exe");
    auto rgb = [](int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); };
    // A: the rules' own case; row 4 is red 16 (31 + trunc(-15.5)) on columns 0-3.
    for (int x = 16; x < 24; ++x) EXPECT_EQ(px(x, 16), rgb(31, 0, 0)) << "A row 0, x " << x;
    for (int x = 16; x < 20; ++x) EXPECT_EQ(px(x, 20), rgb(16, 0, 0)) << "A row 4, x " << x;
    EXPECT_EQ(px(20, 20), 0) << "A row 4 ends at column 3";
    // B: the ramp quad; worked out on two rows of its two triangles.
    const struct {
        int x, y, red;
    } b[] = {{16, 50, 0}, {20, 50, 1}, {21, 50, 1}, {50, 50, 8}, {100, 50, 21}, {143, 50, 30},
             {16, 70, 0}, {20, 70, 1}, {21, 70, 1}, {50, 70, 8}, {100, 70, 20}, {143, 70, 30}};
    for (const auto& p : b) EXPECT_EQ(px(p.x, p.y), rgb(p.red, 0, 0)) << "B at " << p.x << "," << p.y;
    // C: three colours.
    const struct {
        int x, y, r, g, bl;
    } c[] = {{200, 40, 22, 7, 3}, {250, 60, 10, 19, 3}, {190, 100, 15, 3, 13}, {180, 30, 27, 3, 2},
             {210, 150, 4, 7, 21}, {170, 20, 30, 1, 0},  {161, 17, 31, 0, 0}};
    for (const auto& p : c) EXPECT_EQ(px(p.x, p.y), rgb(p.r, p.g, p.bl)) << "C at " << p.x << "," << p.y;
}

// A 640 x 480 interlaced picture with the vertical range 24..504: every pixel is drawn, and the
// read-out covers the rows the display description gives: the range clipped to the standard
// window (lines 24..256, 232 lines), doubled: 464.
TEST_F(GpuDisc, InterlacedPictureReadOutFollowsTheVerticalRange) {
    run("gpu_interlace480.exe");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 464);
    EXPECT_EQ(d.frame_rows, 464);
    EXPECT_EQ(d.display_y, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const int b = y / 16;
            const bool frame = x == 0 || x == 639 || y == 0 || y == 479;
            const uint16_t want = frame ? 0x7FFF : static_cast<uint16_t>(b | (31 - b) << 5 | (b & 7) << 10);
            ASSERT_EQ(px(x, y), want) << x << "," << y;
        }
    // The read-out: the picture's first 464 rows, starting at its top.
    uint8_t r, g, bl;
    gpu_display_pixel_rgb(&d, 5, 463, &r, &g, &bl);
    EXPECT_EQ(r, 28 << 3) << "row 463 is in band 28";
    gpu_display_pixel_rgb(&d, 5, 0, &r, &g, &bl);
    EXPECT_EQ(r, 0xF8) << "row 0 is the white frame";
}

}  // namespace
