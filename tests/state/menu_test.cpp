// The slot menu's panel, pixel by pixel at the places its layout names: title bar and header,
// the three visible slots with the selected one highlighted, thumbnails and their placeholders,
// save times, the footer's controller glyphs. The panel with slots 4..6 is written to
// savestate_menu.png for a look.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"
#include "state_test_util.h"

namespace {

using namespace state_test;
using path = fs::path;

constexpr uint32_t kBackground = 0xFF0F1118, kBar = 0xFF171B25, kGold = 0xFFFFD24D;

const uint32_t* panel() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    return px;
}

uint32_t at(const uint32_t* px, int x, int y) { return px[y * 640 + x]; }

// A thumbnail whose pixel (x, y) is a colour of its own: red from x, green from y, blue from the slot.
void write_thumb(int slot) {
    std::vector<uint8_t> b(12 + 128 * 96 * 4);
    std::memcpy(b.data(), "PSTH", 4);
    put_le32(&b[4], 128);
    put_le32(&b[8], 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            put_le32(&b[12 + 4 * size_t(y * 128 + x)], uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | uint32_t(slot * 20));
    char name[64];
    std::snprintf(name, sizeof name, "state_80010000_slot%02d.thumb", slot);
    write_bytes(name, b);
}

// A state file dated `when` (seconds since the epoch), set as such, never as an offset from now.
void write_state(int slot, std::time_t when) {
    char name[64];
    std::snprintf(name, sizeof name, "state_80010000_slot%02d.pst", slot);
    write_bytes(name, std::vector<uint8_t>(64, 1));
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, name, times, 0);
}

// Does the 8 x 8 cell at (x, y) hold any pixel of colour c (a character was drawn there)?
bool drawn(const uint32_t* px, int x, int y, uint32_t c, int size = 8) {
    for (int dy = 0; dy < size; ++dy)
        for (int dx = 0; dx < size; ++dx)
            if (at(px, x + dx, y + dy) == c) return true;
    return false;
}

TEST(StateMenu, PanelPixelsAtTheirPlaces) {
    const path dir = fs::absolute("state-scratch") / ("menu-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const path old = fs::current_path();
    fs::current_path(dir);
    savestate_reset_for_tests();
    savestate_configure("", 0x1234, 0x80010000, "", 0);
    write_thumb(4);
    write_state(4, 1700000000);  // 2023-11-14
    write_thumb(5);  // a picture without a state: the time says NEW SLOT

    // Closed: no picture.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 9, h = 9;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);

    EXPECT_EQ(psx_savestate_menu_set_state(1, 5), 1);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    px = panel();
    std::vector<uint8_t> rgba(640 * 480 * 4);
    for (int i = 0; i < 640 * 480; ++i) {
        rgba[4 * size_t(i) + 0] = uint8_t(px[i] >> 16);
        rgba[4 * size_t(i) + 1] = uint8_t(px[i] >> 8);
        rgba[4 * size_t(i) + 2] = uint8_t(px[i]);
        rgba[4 * size_t(i) + 3] = uint8_t(px[i] >> 24);
    }
    fs::current_path(old);
    EXPECT_NE(stbi_write_png("savestate_menu.png", 640, 480, 4, rgba.data(), 640 * 4), 0);
    std::printf("panel written to %s\n", (old / "savestate_menu.png").c_str());

    // Background, title bar, header texts.
    EXPECT_EQ(at(px, 620, 50), kBackground);
    EXPECT_EQ(at(px, 0, 0), kBar);
    EXPECT_EQ(at(px, 639, 45), kBar);
    EXPECT_EQ(at(px, 639, 46), kBackground);
    EXPECT_TRUE(drawn(px, 24, 14, kGold, 16)) << "SAVE STATES, double size";
    // Double size: the "S" of SAVE is drawn in 2 x 2 blocks.
    for (int y = 14; y < 30; y += 2)
        for (int x = 24; x < 40; x += 2) {
            const uint32_t c = at(px, x, y);
            EXPECT_EQ(at(px, x + 1, y), c);
            EXPECT_EQ(at(px, x, y + 1), c);
            EXPECT_EQ(at(px, x + 1, y + 1), c);
        }
    EXPECT_TRUE(drawn(px, 432, 18, 0xFFB8BDC8)) << "F7 MENU (no label for the hotkey)";
    EXPECT_TRUE(drawn(px, 24, 42, 0xFF7F8796)) << "range 05-07 / 12";

    // Slot 5 selected: rows show slots 4, 5, 6 (range 05-07); the middle row is highlighted.
    const int y0 = 58, y1 = 58 + 114, y2 = 58 + 228;
    EXPECT_EQ(at(px, 28, y1), kGold);
    EXPECT_EQ(at(px, 611, y1 + 107), kGold);
    EXPECT_EQ(at(px, 30, y1 + 2), 0xFF2B2830u);
    EXPECT_EQ(at(px, 28, y0), 0xFF303746u);
    EXPECT_EQ(at(px, 30, y0 + 2), 0xFF191D27u);
    EXPECT_EQ(at(px, 28, y2 + 107), 0xFF303746u);
    EXPECT_TRUE(drawn(px, 46, y1 + 18, kGold)) << "SLOT 06 in gold";
    EXPECT_TRUE(drawn(px, 46, y0 + 18, 0xFFE2E5EB)) << "SLOT 05";
    EXPECT_TRUE(drawn(px, 524, y1 + 82, kGold)) << "SELECT";
    EXPECT_FALSE(drawn(px, 524, y0 + 82, kGold));
    // Thumbnails scaled 128 x 96 -> 136 x 102 by the nearest pixel; slot 6 has none: NEW.
    for (auto [dx, dy] : {std::pair{0, 0}, {135, 101}, {70, 50}, {7, 99}}) {
        const uint32_t tx = uint32_t(dx * 128 / 136), ty = uint32_t(dy * 96 / 102);
        EXPECT_EQ(at(px, 146 + dx, y0 + 3 + dy), 0xFF000000u | (tx * 2) << 16 | (ty * 2) << 8 | 4 * 20);
        EXPECT_EQ(at(px, 146 + dx, y1 + 3 + dy), 0xFF000000u | (tx * 2) << 16 | (ty * 2) << 8 | 5 * 20);
    }
    EXPECT_EQ(at(px, 146, y2 + 3), 0xFF3A4352u);
    EXPECT_EQ(at(px, 281, y2 + 104), 0xFF3A4352u);
    EXPECT_EQ(at(px, 150, y2 + 10), 0xFF242A35u);
    EXPECT_TRUE(drawn(px, 197, y2 + 46, 0xFF707887)) << "NEW";
    // Save times: slot 5's file exists (white-grey text), slot 6 says NEW SLOT.
    EXPECT_TRUE(drawn(px, 306, y0 + 42, 0xFFB2B8C2));
    EXPECT_TRUE(drawn(px, 306, y1 + 42, 0xFFFFFFFF));

    // Footer: direction pad, cross, square, circle ring, key line.
    EXPECT_EQ(at(px, 0, 410), kBar);
    EXPECT_EQ(at(px, 34, 433), 0xFFD7DCE6u);
    EXPECT_EQ(at(px, 41, 426), 0xFFD7DCE6u);
    EXPECT_EQ(at(px, 34, 426), kBar);
    EXPECT_EQ(at(px, 135, 427), 0xFF5FA8FFu);
    EXPECT_EQ(at(px, 146, 427), 0xFF5FA8FFu);
    EXPECT_EQ(at(px, 140, 433), 0xFF5FA8FFu);
    EXPECT_EQ(at(px, 233, 427), 0xFFFF7EB6u);
    EXPECT_EQ(at(px, 234, 428), 0xFFFF7EB6u);
    EXPECT_EQ(at(px, 239, 433), kBar);
    EXPECT_EQ(at(px, 337, 433), kBar) << "the circle is a ring";
    EXPECT_EQ(at(px, 344, 433), 0xFFFF6B6Bu);
    EXPECT_EQ(at(px, 337, 441), 0xFFFF6B6Bu);
    EXPECT_EQ(at(px, 345, 434), kBar);
    EXPECT_TRUE(drawn(px, 32, 454, 0xFFB8BDC8)) << "KEYS line";
    EXPECT_TRUE(drawn(px, 56, 428, 0xFFE2E5EB)) << "SLOT";

    // Ends of the list: slot 0 shows 01-03 with the first row highlighted, slot 11 shows 10-12
    // with the last; 40 is clamped to 11 and setting the same again redraws nothing.
    fs::current_path(dir);
    psx_savestate_menu_set_state(1, 0);
    px = panel();
    EXPECT_EQ(at(px, 28, y0), kGold);
    EXPECT_EQ(at(px, 28, y1), 0xFF303746u);
    psx_savestate_menu_set_state(1, 40);
    px = panel();
    EXPECT_EQ(at(px, 28, y2), kGold);
    EXPECT_EQ(at(px, 28, y1), 0xFF303746u);
    write_thumb(11);
    psx_savestate_menu_set_state(1, 11);
    px = panel();
    EXPECT_EQ(at(px, 146, y2 + 3), 0xFF3A4352u) << "unchanged state: not redrawn";
    psx_savestate_menu_note_slots_changed();
    px = panel();
    EXPECT_EQ(at(px, 146, y2 + 3), 0xFF0000DCu) << "a save marks it for redraw";
    psx_savestate_menu_set_state(0, 11);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    fs::current_path(old);
    fs::remove_all(dir);
}

TEST(StateMenu, RewindEntryPointsShowNothing) {
    psx_rewind_set_enabled(1);
    psx_rewind_configure(1, 2);
    psx_rewind_note_frame();
    psx_rewind_poll();
    EXPECT_EQ(psx_rewind_enabled(), 0);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(psx_rewind_toggle(), 0);
    EXPECT_EQ(psx_rewind_accept(), 0);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 1, h = 1;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w + h, 0);
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
}

}  // namespace
