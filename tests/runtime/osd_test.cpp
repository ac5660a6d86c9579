// The on-screen display: its images, expiry, the needs-present rule, the draw scale, and a
// picture of a message and the volume bar over a frame in a real window.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_osd.h"
#include "gpu/gpu_osd_font.h"
#include "png_writer.h"

namespace {

// ok holds the image call's own result, 1 with px, w and h filled in and 0 when there is nothing
// to show. The tests do not free px; they fetch the image again after a change.
struct Img {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, ok = 0;
};
Img text_image() {
    Img i;
    i.ok = host_osd_image(&i.px, &i.w, &i.h);
    return i;
}
Img volume_image() {
    Img i;
    i.ok = host_osd_volume_image(&i.px, &i.w, &i.h);
    return i;
}

// The character drawn at position i of a text image, compared with the font.
bool shows_char(const Img& img, int i, char c) {
    // The cast keeps a byte above 0x7F, such as 0xFF, from turning negative where char is signed.
    const uint8_t* g = host_font_glyph(static_cast<unsigned char>(c));
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b) {
            // Bit 0 of a glyph row is its leftmost pixel: a set bit is white, a clear one the dark
            // background.
            const uint32_t want = ((g[r] >> b) & 1) ? 0xFFFFFFFF : 0xFF202020;
            // A font pixel covers 2 x 2 image pixels inside a border of 4, and the lower right one
            // of the four is read. Character 1, row 0, bit 3 is at x = 4 + 16 + 6 + 1 = 27, y = 5.
            if (img.px[(4 + 2 * r + 1) * img.w + 4 + 16 * i + 2 * b + 1] != want) return false;
        }
    return true;
}

struct Osd : testing::Test {
    // The display's state belongs to the process, so a message or bar left by one test would show
    // up in the next.
    void SetUp() override { host_osd_reset(); }
};

TEST_F(Osd, TextImagesAndTruncation) {
    EXPECT_EQ(text_image().ok, 0);
    host_osd_push("", 100);
    host_osd_push(nullptr, 100);
    EXPECT_EQ(host_osd_needs_present(), 0) << "empty text shows nothing";
    // A time of 0 does not end the message at once: its image is there on the next line.
    host_osd_push("Saved slot 3", 0);
    Img img = text_image();
    ASSERT_EQ(img.ok, 1);
    // Twelve characters of 16 pixels and a border of 4 on both sides make 200; the height is 8
    // rows doubled plus the same borders, 24.
    EXPECT_EQ(img.w, 16 * 12 + 8);
    EXPECT_EQ(img.h, 24);
    EXPECT_EQ(img.px[0], 0xFF202020u);
    EXPECT_TRUE(shows_char(img, 0, 'S'));
    EXPECT_TRUE(shows_char(img, 11, '3'));
    host_osd_push(std::string(80, 'm').c_str(), 0);
    img = text_image();
    EXPECT_EQ(img.w, 16 * 63 + 8) << "63 characters kept";
    // Neither byte is printable, and both come out as a question mark instead of being dropped, so
    // the positions stay.
    host_osd_push("\x01\xFF", 0);
    img = text_image();
    EXPECT_TRUE(shows_char(img, 0, '?'));
    EXPECT_TRUE(shows_char(img, 1, '?'));

    host_osd_reset();
    // The result is the full length of 70, although the image drawn from it is cut to 63
    // characters.
    EXPECT_EQ(host_osd_set_status(std::string(70, 'x').c_str()), 70);
    img = text_image();
    EXPECT_EQ(img.w, 16 * 63 + 8);
    host_osd_push("hi", 60);
    img = text_image();
    EXPECT_EQ(img.w, 16 * 2 + 8) << "the message wins over the status";
    // The wait has to outlast the 60 ms of the message, or the status would still be hidden behind
    // it.
    SDL_Delay(80);
    img = text_image();
    EXPECT_EQ(img.w, 16 * 63 + 8) << "the status comes back after the message";
    EXPECT_EQ(host_osd_set_status(nullptr), 1);
    EXPECT_EQ(host_osd_set_status(""), 0);
    EXPECT_EQ(text_image().ok, 0);
}

TEST_F(Osd, VolumeBarRows) {
    // Inside the frame there are 240 - 2 * 4 = 232 rows. One percent is 2.32 rows, cut to 2;
    // percentages outside 0 to 100 count as the nearer end.
    struct Case {
        int percent, rows;
    } cases[] = {{100, 232}, {1, 2}, {0, 0}, {50, 116}, {-20, 0}, {150, 232}};
    for (const Case& c : cases) {
        host_osd_show_volume(c.percent, 0);
        const Img img = volume_image();
        ASSERT_EQ(img.ok, 1);
        ASSERT_EQ(img.w, 32);
        ASSERT_EQ(img.h, 240);
        int rows = 0;
        // The middle column is counted from row 4 to row 235, which leaves the frame out of the
        // sum.
        for (int y = 4; y < 236; ++y) rows += img.px[y * 32 + 16] == 0xFFFFFFFF;
        EXPECT_EQ(rows, c.rows) << c.percent;
        if (c.rows) {
            EXPECT_EQ(img.px[235 * 32 + 4], 0xFFFFFFFFu) << "filled from the bottom";
        }
        EXPECT_EQ(img.px[0], 0xFFE0E0E0u) << "frame";
        EXPECT_EQ(img.px[120 * 32 + 31], 0xFFE0E0E0u);
    }
    host_volume_set(3);
    // 3 - 5 stops at 0, and the next step starts from that 0, so adding 5 gives 5 and not 3.
    EXPECT_EQ(host_volume_adjust(-5), 0);
    EXPECT_EQ(host_volume_adjust(5), 5);
    host_volume_set(250);
    EXPECT_EQ(host_volume_get(), 100);
}

// A present is needed while something is shown and once more after it has gone, to wipe it from
// the window. Asking does not use up that last one; host_osd_present_done does.
TEST_F(Osd, NeedsPresentRule) {
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_push("x", 30);
    EXPECT_EQ(host_osd_needs_present(), 1);
    SDL_Delay(40);
    EXPECT_EQ(host_osd_needs_present(), 1) << "once more after the message went";
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_show_volume(40, 30);
    EXPECT_EQ(host_osd_needs_present(), 1);
    SDL_Delay(40);
    EXPECT_EQ(host_osd_needs_present(), 1) << "the frame the bar expires";
    EXPECT_EQ(host_osd_needs_present(), 1) << "still to be cleared";
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_set_status("fps");
    EXPECT_EQ(host_osd_needs_present(), 1);
    // A status has no time limit, so clearing it is what leaves the last present owed.
    host_osd_set_status(nullptr);
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

// The scale is the height divided by 480, rounded down and held between 1 and 8, and the margin is
// 8 times the scale. 4319 / 480 gives 8, while 5000 / 480 gives 10 and is cut to 8.
TEST(OsdScale, ScaleAndMargin) {
    struct Case {
        int height, scale, margin;
    } cases[] = {{300, 1, 8}, {479, 1, 8}, {480, 1, 8}, {960, 2, 16}, {1080, 2, 16}, {4319, 8, 64}, {5000, 8, 64}};
    for (const Case& c : cases) {
        int s = 0, m = 0;
        host_osd_scale_for(c.height, &s, &m);
        EXPECT_EQ(s, c.scale) << c.height;
        EXPECT_EQ(m, c.margin) << c.height;
    }
}

// A 1280 x 960 logical frame (scale 2): the message at (16, 16), the bar at the right edge.
TEST(OsdWindow, MessageAndVolumeOverAFrame) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* win = SDL_CreateWindow("osd", 1280, 960, 0);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    SDL_Renderer* r = SDL_CreateRenderer(win, "software");
    ASSERT_NE(r, nullptr) << SDL_GetError();
    // The logical size equals the window size, so the positions checked below are window pixels.
    SDL_SetRenderLogicalPresentation(r, 1280, 960, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    host_osd_reset();
    host_osd_push("Saved slot 3 - Kestrovan OSD", 5000);
    host_osd_show_volume(70, 5000);
    SDL_SetRenderDrawColor(r, 0x20, 0x40, 0x90, 255);  // the "game" frame
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, 0xC0, 0x60, 0x20, 255);
    const SDL_FRect box{400, 300, 480, 360};
    SDL_RenderFillRect(r, &box);
    host_osd_draw_sdl(r);
    SDL_Surface* shot = SDL_RenderReadPixels(r, nullptr);
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(rgb, nullptr);
    std::vector<uint8_t> px(size_t(rgb->w) * rgb->h * 3);
    // Rows are copied one at a time because a surface's pitch may be larger than its width times
    // 3.
    for (int y = 0; y < rgb->h; ++y)
        std::memcpy(&px[size_t(y) * rgb->w * 3], static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch, size_t(rgb->w) * 3);
    const auto at = [&](int x, int y) {
        const uint8_t* p = &px[(size_t(y) * rgb->w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    ASSERT_EQ(rgb->w, 1280);
    EXPECT_EQ(at(2, 2), 0x204090u) << "the frame around";
    EXPECT_EQ(at(17, 17), 0x202020u) << "message background at the margin of 16";
    EXPECT_EQ(at(15, 15), 0x204090u);
    // At scale 2 the bar is 64 pixels wide and ends at x = 1264, so 1262 lies in its last column.
    EXPECT_EQ(at(1280 - 16 - 2, 480), 0xE0E0E0u) << "volume frame at the right margin";
    // 70 percent of 232 rows is 162, or 324 pixels at scale 2, filled from the bottom: 120 below
    // the middle is white, 200 above it is still dark.
    EXPECT_EQ(at(1280 - 16 - 32, 479 + 120), 0xFFFFFFu) << "volume fill, lower part";
    EXPECT_EQ(at(1280 - 16 - 32, 480 - 200), 0x202020u) << "volume empty, upper part";
    const std::filesystem::path out = std::filesystem::current_path() / "osd_message.png";
    EXPECT_EQ(png_write_rgb(out.c_str(), px.data(), rgb->w, rgb->h), 1) << out;
    SDL_DestroySurface(rgb);
    SDL_DestroySurface(shot);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(win);
    SDL_Quit();
}

}  // namespace
