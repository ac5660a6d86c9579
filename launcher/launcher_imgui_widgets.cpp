// The launcher's small widgets: the letter-spaced section heading, check and cross marks, the
// read-only copyable field, the minus/plus stepper, left elision of long paths, a picture fitted
// into a box, and the texts of gamepad buttons and stored pad codes. Stateless; they draw at the
// cursor with the current ImGui window.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"

namespace {

// Draws small pieces at the current cursor and leaves the cursor after them, so callers can chain
// them with SameLine. Colours go from a theme role through th_col, and through th_u32 where shapes
// are put straight into the draw list; such shapes are followed by a Dummy that reserves their
// space. eyebrow_tracked and row_label take the theme from g_view.th, which must be set first,
// while the others that need colours are given one. The eliding, measuring and pad-label functions
// draw nothing and only compute a text or a number.
const char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

}  // namespace

// `role` indexes the colour table without a range check. Only alpha is scaled; red, green and blue
// pass through.
ImVec4 th_col(const LauncherTheme& t, int role, float alpha_scale) {
    const float* c = t.colour[role];
    return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale);
}

// GetColorU32 also multiplies in the style's current alpha, so hand-drawn shapes fade along with
// normal widgets under a pushed ImGuiStyleVar_Alpha.
uint32_t th_u32(const LauncherTheme& t, int role, float alpha_scale) {
    return ImGui::GetColorU32(th_col(t, role, alpha_scale));
}

// Positive sizes matter as well as the id, because callers divide by width and height.
bool texture_usable(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

void eyebrow_tracked(const char* text) {
    const LauncherTheme& t = *g_view.th;
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 heading = th_u32(t, LTC_LINK);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), heading, 1.5f);
    // The text starts 10 pixels in, clear of the 3-pixel bar; `tracked` sums the advances for the
    // Dummy below.
    float x = p.x + 10.0f, tracked = 0.0f;
    const char* s = launcher_i18n_text(text);
    for (const char* c = s; *c; ++c) {
        const float w = ImGui::CalcTextSize(c, c + 1).x;
        dl->AddText(ImVec2(x, p.y), heading, c, c + 1);
        x += w + 2.2f;
        tracked += w + 2.2f;
    }
    // Drawn glyph by glyph, so Dear ImGui's text log (its copy-to-clipboard, the tests) gets the
    // heading from here.
    if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogRenderedText(&p, s);
    ImGui::Dummy(ImVec2(10.0f + tracked, h));
    ImGui::Spacing();
}

void state_mark(bool ok, const LauncherTheme& t) {
    // The strokes are fractions of the line height, so the mark scales with the font. At h = 20
    // the check runs from (3.2, 10) through (8, 15.2) to (16.8, 4.8).
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float cy = p.y + 0.5f * h;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImU32 c = th_u32(t, LTC_GOOD);
        dl->AddLine(ImVec2(p.x + 0.16f * h, cy), ImVec2(p.x + 0.40f * h, cy + 0.26f * h), c, 2.0f);
        dl->AddLine(ImVec2(p.x + 0.40f * h, cy + 0.26f * h), ImVec2(p.x + 0.84f * h, cy - 0.26f * h), c, 2.0f);
    } else {
        const ImU32 c = th_u32(t, LTC_WARN);
        dl->AddLine(ImVec2(p.x + 0.22f * h, cy - 0.24f * h), ImVec2(p.x + 0.78f * h, cy + 0.24f * h), c, 2.0f);
        dl->AddLine(ImVec2(p.x + 0.78f * h, cy - 0.24f * h), ImVec2(p.x + 0.22f * h, cy + 0.24f * h), c, 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

void np_copyable_readonly_input(const char* label, char* text, size_t size, const LauncherTheme& t) {
    ImVec4 frame = th_col(t, LTC_CONTROL);
    // Darkens the frame to 65% and leaves alpha alone. The same colour is used for idle, hovered
    // and active, so the field does not react like an editable one, yet its text can still be
    // selected and copied.
    frame.x *= 0.65f;
    frame.y *= 0.65f;
    frame.z *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
    ImGui::InputText(label, text, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

// Writes a change of -5 or +5 to `out`, not the new value, and leaves it untouched when neither
// button is pressed. The caller must set it beforehand and apply and limit the result itself.
void stepper(const char* id, int value, const char* suffix, int* out) {
    ImGui::PushID(id);
    if (ImGui::Button("-", ImVec2(32, 30))) *out = -5;
    ImGui::SameLine(0, 6);
    const float slot = ImGui::GetCursorPosX();
    char text[32];
    std::snprintf(text, sizeof text, "%d%s", value, suffix ? suffix : "");
    const float tw = ImGui::CalcTextSize(text).x;
    ImGui::AlignTextToFramePadding();
    // Centres the text in a 58-pixel slot: a text 30 wide starts 14 in.
    ImGui::SetCursorPosX(slot + (58.0f - tw) * 0.5f);
    ImGui::TextUnformatted(text);
    // Placed from the slot, not from the text, so the plus button does not shift as the number
    // gets wider.
    ImGui::SameLine(slot + 58.0f + 6.0f);
    if (ImGui::Button("+", ImVec2(32, 30))) *out = 5;
    ImGui::PopID();
}

void elide_left(const char* text, float width, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const char* s = text ? text : "";
    if (ImGui::CalcTextSize(s).x <= width) {
        std::snprintf(out, out_size, "%s", s);
        return;
    }
    char candidate[320];
    // Tries the longest tail first and drops one more character each time, so the first candidate
    // that fits keeps the most of the file name end.
    for (const char* start = s + 1; *start; ++start) {
        // Cut between characters only, so the tail stays valid UTF-8.
        if ((static_cast<unsigned char>(*start) & 0xC0) == 0x80) continue;
        std::snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, start);
        if (ImGui::CalcTextSize(candidate).x <= width) {
            std::snprintf(out, out_size, "%s", candidate);
            return;
        }
    }
    // Not even the last character fits beside the ellipsis, so it stands alone, whatever the
    // width.
    std::snprintf(out, out_size, "%s", kEllipsis);
}

int wrapped_line_count(const char* text, float width) {
    if (!text || !text[0]) return 0;
    // Wrapped height over line height, with 0.5 added so float error cannot drop a line: 53.99 /
    // 18 still gives 3.
    return int(ImGui::CalcTextSize(text, nullptr, false, width).y / ImGui::GetTextLineHeight() + 0.5f);
}

// The width a picture takes when scaled to fit bw by bh with its ratio kept. A 200 x 100 picture
// in a 100 x 100 box gives 100, a 50 x 100 one gives 50. Without a usable texture it is bw, the
// width of the placeholder image_fit_centered draws.
float image_fit_width(const LauncherTexture& t, float bw, float bh) {
    if (t.id == 0 || t.width <= 0) return bw;
    if (t.height < 1) return bw;
    const float s = std::min(bw / float(t.width), bh / float(t.height));
    return s * float(t.width);
}

void image_fit_centered(const LauncherTexture& t, float bw, float bh, float aw) {
    const float drawn = image_fit_width(t, bw, bh);
    // Centres across `aw`, horizontally only: a picture 100 wide in 300 moves right by 100. One
    // wider than `aw` stays at the cursor instead of moving left.
    if ((aw - drawn) * 0.5f > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (aw - drawn) * 0.5f);
    if (texture_usable(t)) {
        const float s = std::min(bw / float(t.width), bh / float(t.height));
        ImGui::Image(ImTextureRef(ImTextureID(t.id)), ImVec2(s * float(t.width), s * float(t.height)), ImVec2(0, 0),
                     ImVec2(1, 1));
    } else {
        ImGui::Dummy(ImVec2(bw, bh));
    }
}

// The returned text belongs to SDL or is a literal, so the caller must not free it. A number SDL
// has no name for gives "button".
const char* settings_pad_button_label(int button) {
    const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
    if (!name || !name[0]) return "button";
    // Only names that differ are listed; others, such as "start", pass through as SDL spells them.
    static const struct {
        const char* sdl;
        const char* ps;
    } kNames[] = {{"back", "select"},
                  {"leftstick", "l3"},
                  {"rightstick", "r3"},
                  {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
    for (const auto& n : kNames)
        if (std::strcmp(name, n.sdl) == 0) return n.ps;
    return name;
}

// A code is a button plus 1 (1 to 99), an axis direction (100 to 999) or 1000 plus a bit mask of
// buttons; zero and negative codes are unbound. `out` must hold 48 bytes.
void settings_pad_label(int code, char out[48]) {
    char text[96];
    if (code >= 1 && code <= 99) {
        std::snprintf(text, sizeof text, "%s", settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Two codes per axis, even for minus and odd for plus: 102 and 103 both give axis 1, as
        // "-" and "+".
        const int axis = code / 2 - 50;
        const char* name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(axis));
        std::snprintf(text, sizeof text, "%s%c", name && name[0] ? name : "axis", (code & 1) ? '+' : '-');
    } else if (code >= 1000) {
        // 1005 leaves mask 5, bits 0 and 2, so the names of buttons 0 and 2 are joined with " + ".
        // Exactly 1000 leaves no bits and reads as unbound.
        const uint32_t mask = uint32_t(code - 1000);
        std::string joined;
        for (int b = 0; b < 32; ++b) {
            if (!(mask & (1u << b))) continue;
            if (!joined.empty()) joined += " + ";
            joined += settings_pad_button_label(b);
        }
        std::snprintf(text, sizeof text, "%s", joined.empty() ? "(unbound)" : joined.c_str());
    } else {
        std::snprintf(text, sizeof text, "(unbound)");
    }
    // An array parameter is really a pointer, so sizeof would not give 48 here; long combinations
    // are cut to 47 bytes.
    std::snprintf(out, 48, "%.47s", text);
}

void row_label(const char* text) {
    // Lowers the text to the baseline of framed widgets, so it lines up with buttons that follow
    // on the same row.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, LTC_TEXT_DIM));
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::PopStyleColor();
}

// Refers to the item submitted just before, so it must be called right after it. Disabled items
// show their tooltip too.
void item_tooltip(const char* text, bool delayed) {
    ImGuiHoveredFlags flags = ImGuiHoveredFlags_AllowWhenDisabled;
    if (delayed) flags |= ImGuiHoveredFlags_DelayNormal;
    // The text goes through "%s", so a percent sign in a translation is shown as it is.
    if (ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", launcher_i18n_text(text));
}
