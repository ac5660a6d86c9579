// The runtime menu drawn straight into an ARGB8888 pixel buffer, for hosts that present their own
// frame: a dimmed picture, a framed panel, the section list or the items with their values, a
// help line and the toast, in a 5x7 bitmap font scaled by whole pixels. Reads the menu through
// its get-value and is-enabled callbacks; changes nothing but the toast countdown.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/runtime_ui.h"

namespace {

// Seven rows of five bits per glyph for characters 32..95; row r at bits 5r..5r+4, bit 4 the
// leftmost pixel. Characters the font lacks use the substitute at 0x100420A2E.
constexpr uint64_t kGlyphs[64] = {
    0x0ULL, 0x100421084ULL, 0x100420A2EULL, 0x295F57D4AULL,  // ' '..'#'
    0x100420A2EULL, 0xE6820B38ULL, 0x100420A2EULL, 0x2084ULL,  // '$'.."'"
    0x88842082ULL, 0x208210888ULL, 0x100420A2EULL, 0x84F9080ULL,  // '('..'+'
    0x208C00000ULL, 0xF8000ULL, 0x318000000ULL, 0x20820820ULL,  // ','..'/'
    0x3A39ACE2EULL, 0x388421184ULL, 0x7D041062EULL, 0x3A211105FULL,  // '0'..'3'
    0x85F928C2ULL, 0x3A210FA1FULL, 0x3A31F4106ULL, 0x21082083FULL,  // '4'..'7'
    0x3A317462EULL, 0x30417C62EULL, 0x18C03180ULL, 0x100420A2EULL,  // '8'..';'
    0x88882082ULL, 0x1F07C00ULL, 0x208208888ULL, 0x10041062EULL,  // '<'..'?'
    0x100420A2EULL, 0x4631FC62EULL, 0x7A31F463EULL, 0x3A308422EULL,  // '@'..'C'
    0x72518C65CULL, 0x7E10F421FULL, 0x4210F421FULL, 0x3E31BC22EULL,  // 'D'..'G'
    0x4631FC631ULL, 0x38842108EULL, 0x324210847ULL, 0x4654C5251ULL,  // 'H'..'K'
    0x7E1084210ULL, 0x4631AD771ULL, 0x4633AE631ULL, 0x3A318C62EULL,  // 'L'..'O'
    0x4210F463EULL, 0x36558C62EULL, 0x4654F463EULL, 0x78217420FULL,  // 'P'..'S'
    0x10842109FULL, 0x3A318C631ULL, 0x11518C631ULL, 0x2AB5AC631ULL,  // 'T'..'W'
    0x462A22A31ULL, 0x108422A31ULL, 0x7E082083FULL, 0x39084210EULL,  // 'X'..'['
    0x100420A2EULL, 0x38421084EULL, 0x100420A2EULL, 0x7C0000000ULL,  // '\\'..'_'
};
// The table holds this same value for the characters in 32..95 that it does not draw; glyph_of
// returns it for codes outside that range, so both cases look alike on screen. Change the two
// together.
constexpr uint64_t kSubstitute = 0x100420A2EULL;

// Colours are 0xRRGGBB without alpha, which rect supplies. palette_for fills the fields by
// position, so a new order here would silently swap colours there.
struct Palette {
    uint32_t panel, divider, selection, accent, label, text;
};

// Folds the letters of s to upper case but not those of the prefix, so prefixes must be given in
// capitals. When s is shorter, its terminator differs from the next prefix character and the loop
// stops before reading past the end.
bool starts_with_nocase(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix) {
        const char a = *s >= 'a' && *s <= 'z' ? char(*s - 32) : *s;
        if (a != *prefix) return false;
    }
    return true;
}

// The first matching prefix wins, so "GBA" and "GBC" must be tested before "GB", which would match
// both. An id that matches nothing, or a null one, ends at the last palette.
Palette palette_for(const char* id) {
    if (!id) id = "";
    if (starts_with_nocase(id, "PS")) return {0x121725, 0x283147, 0x202C45, 0x2D7CFF, 0x7D89A2, 0xE8EBF5};
    if (starts_with_nocase(id, "GBA")) return {0x17152A, 0x342F52, 0x292545, 0x766CF0, 0x8582A4, 0xEBEAF4};
    if (starts_with_nocase(id, "GBC")) return {0x1A121D, 0x3B2943, 0x2D1F34, 0x9A5CFF, 0x97899E, 0xEEEAF0};
    if (starts_with_nocase(id, "GB")) return {0x141A0F, 0x2D381F, 0x232C18, 0x9A5CFF, 0x8A9279, 0xE9ECDF};
    if (starts_with_nocase(id, "GE")) return {0x111725, 0x25344B, 0x1F2C43, 0x16A1E6, 0x7E8AA3, 0xE9ECF5};
    if (starts_with_nocase(id, "NDS")) return {0x13151A, 0x343B44, 0x212A30, 0x5392EC, 0x8E97A2, 0xEBEFF4};
    if (starts_with_nocase(id, "N64")) return {0x181A1D, 0x34363B, 0x2C2E34, 0x3473DF, 0x898E97, 0xECEDF0};
    if (starts_with_nocase(id, "NES")) return {0x181B1E, 0x33373C, 0x2C2F36, 0xE43127, 0x898E95, 0xEBEBED};
    return {0x131A28, 0x2B3550, 0x242F46, 0x9A5CFF, 0x8690A8, 0xEBEDF6};
}

// The font has capitals only, so small letters are folded first: 'a' is 97, becomes 65 and reads
// entry 33. The range check after it keeps the index within 0..63.
uint64_t glyph_of(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if (c < 32 || c > 95) return kSubstitute;
    return kGlyphs[c - 32];
}

// The stride counts bytes and may be larger than w * 4, so row steps through a byte pointer. It
// checks no bounds itself; rect clips before it calls row.
struct Target {
    uint32_t* px;
    int w, h, stride;
    uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + size_t(y) * size_t(stride)); }
};

// All drawing ends up here, so this clipping is what keeps writes inside the buffer. Right and
// bottom edges are exclusive. Pixels come out opaque whatever alpha they held before, since alpha
// serves just to mix the colour with the old one.
void rect(const Target& t, int x, int y, int rw, int rh, uint32_t rgb, int alpha) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(t.w, x + rw), y1 = std::min(t.h, y + rh);
    // Also catches zero and negative sizes, which small pictures can produce. Without it std::fill
    // could get a range whose end lies before its start.
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t solid = 0xFF000000u | (rgb & 0xFFFFFFu);
    for (int yy = y0; yy < y1; ++yy) {
        uint32_t* r = t.row(yy);
        if (alpha >= 255) {
            std::fill(r + x0, r + x1, solid);
            continue;
        }
        const uint32_t a = uint32_t(std::max(0, alpha)), na = 255 - a;
        const uint32_t cr = (rgb >> 16) & 0xFF, cg = (rgb >> 8) & 0xFF, cb = rgb & 0xFF;
        for (int xx = x0; xx < x1; ++xx) {
            const uint32_t old = r[xx];
            // Weighted mean with integer division: black at alpha 130 over a channel of 200 gives
            // (130 * 0 + 125 * 200) / 255 = 98. The sum is at most 255 * 255, so it fits easily.
            const uint32_t nr = (a * cr + na * ((old >> 16) & 0xFF)) / 255;
            const uint32_t ng = (a * cg + na * ((old >> 8) & 0xFF)) / 255;
            const uint32_t nb = (a * cb + na * (old & 0xFF)) / 255;
            r[xx] = 0xFF000000u | (nr << 16) | (ng << 8) | nb;
        }
    }
}

// Each character takes five columns and one of spacing, so "Settings" is 8 * 6 = 48 pixels at
// scale 1, the last gap included. Bytes from 128 up count nothing because draw_text skips them
// too; the two must agree or right-aligned text would be off.
int text_width(const char* s, int scale) {
    int n = 0;
    for (; s && *s; ++s) n += static_cast<unsigned char>(*s) < 128;
    return n * 6 * scale;
}

void draw_text(const Target& t, int x, int y, int scale, uint32_t rgb, const char* s, int limit) {
    for (; s && *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 128) continue;
        // limit is an exclusive right edge. Text stops at the first glyph that would not fit
        // whole, so long strings are cut without a mark and no half glyph appears.
        if (x + 5 * scale > limit) return;
        const uint64_t g = glyph_of(c);
        for (int r = 0; r < 7; ++r)
            for (int b = 0; b < 5; ++b)
                if ((g >> (5 * r + (4 - b))) & 1) rect(t, x + b * scale, y + r * scale, scale, scale, rgb, 255);
        x += 6 * scale;
    }
}

// Actions are answered first since they have no value to read. A missing get_value callback or one
// that returns 0 gives "?", as does a choice without a usable label.
void value_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* out, size_t size) {
    if (item->kind == RECOMP_RUNTIME_UI_ACTION) {
        std::snprintf(out, size, ">");
        return;
    }
    int32_t v = 0;
    if (!ui->config.get_value || !ui->config.get_value(ui->config.user, item, &v)) {
        std::snprintf(out, size, "?");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
    } else if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->choices) {
        const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
        int64_t index = -1;
        if (item->choice_values) {
            for (int64_t i = 0; i < n; ++i)
                if (item->choice_values[i] == v) {
                    // The first match wins when the table holds a value twice; with no match the
                    // index stays -1.
                    index = i;
                    break;
                }
        } else {
            // The 64-bit subtraction cannot overflow, and a value outside the range is caught by
            // the check below: with min 1, max 3 and value 5 the index is 4, not below 3, so "?"
            // is shown.
            index = int64_t(v) - item->min;
        }
        std::snprintf(out, size, "%s", index >= 0 && index < n && item->choices[index] ? item->choices[index] : "?");
    } else {
        std::snprintf(out, size, "%d", v);
    }
}

}  // namespace

// Everything is computed from the picture size and the menu state in each call, including the
// scroll position. Later parts paint over earlier ones, so the order is dimming, panel, frame,
// then text.
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride) {
    if (!ui || !ui->open || !pixels || width <= 0 || height <= 0 || stride < width * 4) return;
    const Target t{pixels, width, height, stride};
    const Palette pal = palette_for(ui->config.system_id);
    // Whole-number scale from the height: 480 lines give 2 and 1080 give 4, while anything under
    // 448 stays at 1. Every measure below is multiplied by it, which keeps the pixels of the font
    // square.
    const int s = height >= 224 ? height / 224 : 1;

    rect(t, 0, 0, width, height, 0x000000, 130);
    // The panel is 244 scaled pixels wide or leaves 6 on each side, whichever is narrower. A
    // 240x160 picture gets W = 228 and X = 6.
    const int W = std::min(244 * s, width - 12 * s);
    const int X = (width - W) / 2;
    rect(t, X, 6 * s, W, height - 12 * s, pal.panel, 238);
    rect(t, X, 6 * s, W, s, pal.accent, 255);
    rect(t, X, height - 7 * s, W, s, pal.accent, 255);
    rect(t, X, 6 * s, s, height - 12 * s, pal.accent, 255);
    rect(t, X + W - s, 6 * s, s, height - 12 * s, pal.accent, 255);

    const char* title = ui->config.title ? ui->config.title : "Settings";
    draw_text(t, X + 8 * s, 14 * s, s, pal.accent, title, X + W - 8 * s);
    int shift = 0;
    const char* sub = ui->config.subtitle;
    if (sub && sub[0]) {
        const int sw = text_width(sub, s);
        // Title and subtitle share a line if both fit with a gap of 4. At scale 1 and W = 244
        // there are 228 pixels: 20 and 18 characters need 120 + 108 + 4 = 232, so the subtitle
        // moves down 10 and the divider and rows follow through shift.
        if (text_width(title, s) + sw + 4 * s > W - 16 * s) shift = 10 * s;
        const int sx = std::max(X + 8 * s, X + W - 8 * s - sw);
        draw_text(t, sx, 14 * s + shift, s, pal.label, sub, X + W - 8 * s);
    }
    rect(t, X + 8 * s, 30 * s + shift, W - 16 * s, s, pal.divider, 255);

    const int row0 = 38 * s + shift;
    // Rows are 15 scaled pixels apart, and 34 are held back at the bottom for the help area. At
    // height 240 without a shift this is (240 - 34 - 38) / 15 = 11 rows. At least one row is shown
    // however small the picture.
    const int visible = std::max(1, (height - 34 * s - row0) / (15 * s));
    const bool items = ui->level == 1;
    const int count = items ? recomp_runtime_ui_section_item_count(ui, ui->current_section) : ui->section_count;
    const int current = items ? ui->current_item : ui->current_section;
    // Scrolls without stored state: once the current row passes the first page, it is kept as the
    // last visible one. With 11 visible rows and current 12, first is 2 and rows 2 to 12 are
    // drawn.
    const int first = current < visible ? 0 : current - visible + 1;
    for (int i = first; i < count && i < first + visible; ++i) {
        const int y = row0 + (i - first) * 15 * s;
        const bool cur = i == current;
        if (cur) rect(t, X + 4 * s, y - 3 * s, W - 8 * s, 15 * s, pal.selection, 255);
        if (!items) {
            draw_text(t, X + 8 * s, y, s, cur ? pal.text : pal.label, ui->section_names[i], X + W - 20 * s);
            draw_text(t, X + W - 13 * s, y, s, cur ? pal.accent : pal.label, ">", X + W);
            continue;
        }
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, i);
        if (!item) continue;
        char value[96];
        value_text(ui, item, value, sizeof value);
        // A disabled current row still gets the selection bar but keeps the dim text colour. The
        // enabled check is made for the current row alone, so other rows do not show whether they
        // are enabled.
        const bool lit = cur && recomp_runtime_ui_item_enabled(ui, item);
        // The value is placed first because its left edge sets where the label must stop, so a
        // long value shortens the label and the two do not overlap.
        const int vx = X + W - 8 * s - text_width(value, s);
        draw_text(t, vx, y, s, lit ? pal.accent : pal.label, value, X + W - 8 * s);
        draw_text(t, X + 8 * s, y, s, lit ? pal.text : pal.label, item->label ? item->label : "", vx - 8 * s);
    }

    rect(t, X + 8 * s, height - 38 * s, W - 16 * s, s, pal.divider, 255);
    const char* help = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (items) {
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, ui->current_item);
        // In the item list the current item's description takes the place of the key help. It gets
        // one line and is cut at the panel margin.
        if (item && item->description && item->description[0]) help = item->description;
    }
    draw_text(t, X + 8 * s, height - 31 * s, s, pal.label, help, X + W - 8 * s);
    if (ui->toast_frames > 0) {
        draw_text(t, X + W - 8 * s - text_width(ui->toast, s), height - 18 * s, s, pal.accent, ui->toast, X + W);
        // The one change this renderer makes to the menu, one step per drawn frame. The early
        // return above skips it, so a toast waits while the menu is closed.
        --ui->toast_frames;
    }
}
