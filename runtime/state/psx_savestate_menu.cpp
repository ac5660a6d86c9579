/*
 * Paints the save-slot menu into one static pixel buffer, and only when something has changed.
 * Setting a new state or noting changed slots just raises s_dirty; the next request for the image
 * while the menu is open runs redraw, which reads the thumbnails again, paints the whole panel and
 * lowers the flag. Painting goes through put, which clips to the panel, so the drawing helpers
 * need no bounds checks of their own.
 */
#include "state/psx_savestate_menu.h"

#include <cstdio>
#include <ctime>

#include "gpu/gpu_osd_font.h"
#include "state/savestate.h"
#include "state/state_frontend_hooks.h"

namespace {

int s_open;
int s_selected;
// Starts raised so that the first image requested is painted even if slot 0 is still selected.
int s_dirty = 1;
uint32_t s_panel[kSaveMenuW * kSaveMenuH];
uint32_t s_thumbs[kSaveStateSlots][kSaveStateThumbW * kSaveStateThumbH];
int s_have_thumb[kSaveStateSlots];

constexpr uint32_t kBackground = 0xFF0F1118, kBar = 0xFF171B25, kGold = 0xFFFFD24D, kLabel = 0xFFE2E5EB;
constexpr uint32_t kMuted = 0xFFB8BDC8;

void put(int x, int y, uint32_t c) {
    if (x >= 0 && x < kSaveMenuW && y >= 0 && y < kSaveMenuH) s_panel[y * kSaveMenuW + x] = c;
}

void fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) put(x, y, c);
}

void outline(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int x = x0; x <= x1; ++x) put(x, y0, c), put(x, y1, c);
    for (int y = y0; y <= y1; ++y) put(x0, y, c), put(x1, y, c);
}

// Cells are 8 x 8 font pixels, each drawn as a square of scale pixels, with bit 0 of a glyph row
// at the left. Lower case is folded to upper case and codes outside 32..90 become '?', so a
// multi-byte character shows one '?' per byte.
void text(int x, int y, const char* s, uint32_t c, int scale = 1) {
    for (; *s; ++s, x += 8 * scale) {
        int ch = static_cast<unsigned char>(*s);
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        if (ch < 32 || ch > 90) ch = '?';
        const uint8_t* g = host_font_glyph(static_cast<unsigned char>(ch));
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                if (g[gy] >> gx & 1) fill(x + gx * scale, y + gy * scale, x + gx * scale + scale - 1, y + gy * scale + scale - 1, c);
    }
}

// Rows are 108 pixels high at a pitch of 114: i = 2 covers y 286 to 393, clear of the footer at
// 410.
void draw_row(int i, int slot) {
    const bool sel = slot == s_selected;
    const int y = 58 + 114 * i;
    fill(28, y, 611, y + 107, sel ? 0xFF2B2830 : 0xFF191D27);
    outline(28, y, 611, y + 107, sel ? kGold : 0xFF303746);
    char t[32];
    std::snprintf(t, sizeof t, "SLOT %02d", slot + 1);
    text(46, y + 18, t, sel ? kGold : kLabel);
    if (s_have_thumb[slot]) {
        // Nearest-neighbour scaling to 136 x 102: dy ends at 101, so dy * kSaveStateThumbH / 102
        // stays below the thumbnail's height. The OR forces full opacity.
        for (int dy = 0; dy < 102; ++dy)
            for (int dx = 0; dx < 136; ++dx)
                put(146 + dx, y + 3 + dy,
                    s_thumbs[slot][(dy * kSaveStateThumbH / 102) * kSaveStateThumbW + dx * kSaveStateThumbW / 136] |
                        0xFF000000u);
    } else {
        fill(146, y + 3, 281, y + 104, 0xFF242A35);
        outline(146, y + 3, 281, y + 104, 0xFF3A4352);
        text(197, y + 46, "NEW", 0xFF707887);
    }
    std::time_t when = 0;
    // This text stays if the slot has no save time or the time can't be converted.
    char stamp[32] = "NEW SLOT";
    if (savestate_slot_mtime(slot, &when)) {
        std::tm local{};
        if (localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
    }
    text(306, y + 42, stamp, sel ? 0xFFFFFFFF : 0xFFB2B8C2);
    if (sel) text(524, y + 82, "SELECT", kGold);
}

void redraw() {
    fill(0, 0, kSaveMenuW - 1, kSaveMenuH - 1, kBackground);
    fill(0, 0, kSaveMenuW - 1, 45, kBar);
    text(24, 14, "SAVE STATES", kGold, 2);
    char key[32];
    state_frontend_keymap_label(6, key, sizeof key);
    char head[48];
    std::snprintf(head, sizeof head, "%s MENU", key[0] ? key : "F7");
    text(432, 18, head, kMuted);
    for (int slot = 0; slot < kSaveStateSlots; ++slot)
        s_have_thumb[slot] = savestate_read_thumb(slot, s_thumbs[slot], kSaveStateThumbW, kSaveStateThumbH);
    // Keeps the selection in the middle row except at the ends of the list. With twelve slots,
    // slot 0 gives top 0, slot 5 gives 4 and slot 11 gives 10, cut to 9.
    int top = s_selected - 1;
    top = top < 0 ? 0 : top > kSaveStateSlots - 3 ? kSaveStateSlots - 3 : top;
    char range[32];
    std::snprintf(range, sizeof range, "%02d-%02d / %02d", top + 1, top + 3, kSaveStateSlots);
    text(24, 42, range, 0xFF7F8796);
    for (int i = 0; i < 3; ++i) draw_row(i, top + i);

    fill(0, 410, kSaveMenuW - 1, kSaveMenuH - 1, kBar);
    fill(34, 431, 48, 435, 0xFFD7DCE6);  // direction pad
    fill(39, 426, 43, 440, 0xFFD7DCE6);
    text(56, 428, "SLOT", kLabel);
    for (int k = 0; k <= 10; ++k) {  // cross
        fill(135 + k, 427 + k, 136 + k, 428 + k, 0xFF5FA8FF);
        fill(145 - k, 427 + k, 146 - k, 428 + k, 0xFF5FA8FF);
    }
    text(156, 428, "LOAD", kLabel);
    outline(233, 427, 245, 439, 0xFFFF7EB6);  // square
    outline(234, 428, 244, 438, 0xFFFF7EB6);
    text(254, 428, "SAVE", kLabel);
    // Squared radii 64 and then 25 leave a ring between 5 and 8 pixels from the centre.
    for (int pass = 0; pass < 2; ++pass)  // circle: a disc, then its middle back to the footer
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx)
                if (dx * dx + dy * dy <= (pass ? 25 : 64)) put(337 + dx, 433 + dy, pass ? kBar : 0xFFFF6B6B);
    text(352, 428, "BACK", kLabel);
    text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kMuted);
    s_dirty = 0;
}

}  // namespace

int psx_savestate_menu_set_state(int open, int slot) {
    open = open ? 1 : 0;
    slot = slot < 0 ? 0 : slot > kSaveStateSlots - 1 ? kSaveStateSlots - 1 : slot;
    // Compared after both values are normalised, so repeating an out-of-range slot or another
    // nonzero open value causes no redraw.
    if (open != s_open || slot != s_selected) {
        s_open = open;
        s_selected = slot;
        s_dirty = 1;
    }
    return open;
}

void psx_savestate_menu_note_slots_changed() { s_dirty = 1; }
int psx_savestate_menu_needs_present() { return s_open; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_dirty) redraw();
    // The caller gets the static buffer itself, not a copy; a later redraw changes the pixels
    // under it.
    if (pixels) *pixels = s_panel;
    if (width) *width = kSaveMenuW;
    if (height) *height = kSaveMenuH;
    return 1;
}

