// The game panel of the Dashboard: box art, the verdict of the host's disc check with what was
// checked, the disc roster of a multi-disc game, the selected file and the button that opens the
// file picker. Cartridge profiles get a verification line, an MSU-1 offer and the save row
// instead; the PlayStation profile never shows those.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"

namespace {

const char kDash[] = "\xE2\x80\x94";  // U+2014, a missing value
// Fixed red for verdict 3. The other verdict lines take their colour from the theme.
const ImVec4 kFailedRed(0.945f, 0.322f, 0.322f, 1.0f);

const char* tr(const char* text) { return launcher_i18n_text(text); }

// A null or empty noun becomes "ROM", so callers can pass the result straight to "%s" and strcmp.
const char* media_noun(const LauncherModel* m) {
    return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
}

// A model without a profile counts as a cartridge here and gets the cartridge layout.
bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_media; }

// One named file is enough; null and empty both count as not offered. draw_game_panel asks twice,
// once to reserve height and once to draw the save row, and the two answers have to agree.
bool password_offered(const LauncherModel* m) {
    return (m->password_file && m->password_file[0]) || (m->password_save_file && m->password_save_file[0]);
}

void text_col(const ImVec4& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Draws through the window's draw list, which does not move the layout cursor. Both branches
// therefore end by placing the cursor and adding a Dummy of the drawn size; without it the next
// item would be laid over the picture.
void draw_box_art(const LauncherTheme& t, float w, float h) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    if (texture_usable(g_view.boxart)) {
        // Fits the picture by height first and by width only if that is too wide. A 300x400
        // picture in a 200x368 space first gets 276x368, is wider than 200, and ends as 200x267
        // with its proportions kept.
        float dw = h * float(g_view.boxart.width) / float(g_view.boxart.height), dh = h;
        if (dw > w) {
            dw = w;
            dh = w * float(g_view.boxart.height) / float(g_view.boxart.width);
        }
        const ImVec2 a(cursor.x + (w - dw) * 0.5f, cursor.y), b(a.x + dw, a.y + dh);
        dl->AddImageRounded(ImTextureRef(ImTextureID(g_view.boxart.id)), a, b, ImVec2(0, 0), ImVec2(1, 1),
                            IM_COL32_WHITE, 4.0f);
        dl->AddRect(a, b, th_u32(t, LTC_BORDER), 4.0f, 0, 1.0f);
        ImGui::SetCursorScreenPos(ImVec2(a.x, cursor.y));
        ImGui::Dummy(ImVec2(dw, dh));
        return;
    }
    // No picture: a cartridge-like placeholder drawn in the theme's colours.
    const float bw = std::min(w, 0.72f * h);
    const ImVec2 a(cursor.x + (w - bw) * 0.5f, cursor.y), b(a.x + bw, a.y + h);
    dl->AddRectFilled(a, b, th_u32(t, LTC_CARD), 6.0f);
    dl->AddRect(a, b, th_u32(t, LTC_BORDER), 6.0f);
    // The label is 52% of the card's width, slightly taller than wide, and centred on the card.
    // The shapes that follow are given as fractions of s and lh, so the drawing scales with the
    // space it gets.
    const float s = 0.52f * bw, lh = 1.04f * s;
    const ImVec2 l0((a.x + b.x - s) * 0.5f, (a.y + b.y - lh) * 0.5f), l1(l0.x + s, l0.y + lh);
    dl->AddRectFilled(l0, l1, th_u32(t, LTC_ACCENT_DIM), 0.1f * s);
    // The bars start at 0.20, 0.44 and 0.68 of the label's width and are 0.12 wide, so the last
    // ends at 0.80 and the margins match. They rise a little above the label's top edge.
    for (int i = 0; i < 3; ++i) {
        const float px = l0.x + (0.2f + 0.24f * float(i)) * s;
        dl->AddRectFilled(ImVec2(px, l0.y - 0.05f * lh), ImVec2(px + 0.12f * s, l0.y + 0.1f * lh),
                          th_u32(t, LTC_ACCENT), 0.03f * s);
    }
    dl->AddRectFilled(ImVec2(l0.x + 0.16f * s, l0.y + 0.3f * lh), ImVec2(l1.x - 0.16f * s, l1.y - 0.16f * lh),
                      th_u32(t, LTC_PANEL), 0.04f * s);
    ImGui::SetCursorScreenPos(a);
    ImGui::Dummy(ImVec2(bw, h));
}

// Needs an open two-column table. The key is translated, while the value is shown exactly as
// given.
void meta_row(const LauncherTheme& t, const char* key, const char* value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    text_col(th_col(t, LTC_TEXT_DIM), tr(key));
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(value);
}

// The disc layout passes false for region_row because draw_verdict_block already shows a Region
// row of its own. A missing region text drops the row; the file row stays.
void meta_table(LauncherModel* m, const LauncherTheme& t, bool region_row) {
    // When BeginTable returns false, EndTable must not be called, hence the early return.
    if (!ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    if (region_row && m->region_text && m->region_text[0]) meta_row(t, "Region", m->region_text);
    meta_row(t, "File", m->rom_name);
    ImGui::EndTable();
}

void cartridge_line(LauncherModel* m, const LauncherTheme& t, float w) {
    char text[64];
    bool ok = false;
    if (m->rom_selected) {
        ok = launcher_model_rom_verified(m) != 0;
        // The translated text is itself the format string, so a translation has to keep exactly
        // one "%s". The same goes for the text used when nothing is loaded.
        std::snprintf(text, sizeof text, tr(ok ? "%s verified" : "%s not recognized"), media_noun(m));
    } else {
        std::snprintf(text, sizeof text, tr("No %s loaded"), media_noun(m));
    }
    const float h = ImGui::GetTextLineHeight();
    // Counts the mark as a square one text line high, plus the same 6 pixel gap that SameLine uses
    // below. With w 300, a line height of 16 and a text of 120 the total is 142, so the line moves
    // right by 79. A line wider than w stays at the left edge.
    const float total = h + 6.0f + ImGui::CalcTextSize(text).x;
    if (w > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - total) * 0.5f);
    state_mark(ok, t);
    ImGui::SameLine(0, 6);
    text_col(th_col(t, ok ? LTC_GOOD : LTC_WARN), text);
}

void browse_button(LauncherModel* m, float w) {
    const int count = launcher_model_disc_count(m);
    // A number of 0 leaves the disc out of both label and title. It results from fewer than two
    // discs, or from the model giving 0 for the selected one.
    const int number = count >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    const char* noun = media_noun(m);
    char label[48], title[64];
    if (count >= 2 && number > 0) std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), noun, number);
    else std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), noun);
    // Replaces the label just built when the noun is exactly "Disc" and no disc number applies;
    // the title stays "Select Disc". With disc 2 of a set selected, the label is "Browse For Disc
    // 2" and the title "Select Disc 2".
    if ((count < 2 || number == 0) && std::strcmp(noun, "Disc") == 0)
        std::snprintf(label, sizeof label, "%s", tr("Browse or drop .cue / .bin"));
    if (number > 0) std::snprintf(title, sizeof title, "Select %s %d", noun, number);
    else std::snprintf(title, sizeof title, "Select %s", noun);
    if (ImGui::Button(label, ImVec2(w, 34))) {
        const SystemProfile* p = m->profile;
        // Patterns and their count are passed together or not at all, so the picker never gets a
        // null list with a positive count.
        const bool patterns = p && p->file_patterns && p->file_pattern_count > 0;
        request_file_picker(m, PICK_GAME_FILE, title, patterns ? p->file_patterns : nullptr,
                            patterns ? p->file_pattern_count : 0, p ? p->file_filter_text : nullptr, false);
    }
}

// The block has a fixed width and grows in height with its text. Its buttons only call the model;
// draw_game_panel shows the block for as long as msu1_offer_open is set.
void msu1_offer(LauncherModel* m, const LauncherTheme& t, float w) {
    ImGui::Dummy(ImVec2(0, 10));
    // These two colours stay pushed until after EndChild and are popped there as a pair. A return
    // added in between would leave ImGui's colour stack unbalanced.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, th_col(t, LTC_CARD));
    ImGui::PushStyleColor(ImGuiCol_Border, th_col(t, LTC_WARN));
    ImGui::BeginChild("msu1_patch_block", ImVec2(w, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    text_col(th_col(t, LTC_WARN), tr("MSU-1 patch available"));
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextWrapped("%s", m->msu1_help_text && m->msu1_help_text[0]
                                 ? m->msu1_help_text
                                 : tr("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the "
                                      "original is never modified)?"));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button(tr("Patch ROM"), ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0, t.space_xs));
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
}

}  // namespace

// Adapts the pointer signature to draw_game_panel. The theme must not be null, and g_view decides
// whether the panel fills the remaining height.
void panel_game_draw(LauncherModel* m, const LauncherTheme* t) { draw_game_panel(m, *t, g_view.game_fill_h); }

// With fill the panel takes the height that is left; otherwise it sizes itself to its contents.
// The art is drawn first but gets only what the blocks below leave over, so their height is
// estimated before anything is drawn.
void draw_game_panel(LauncherModel* m, const LauncherTheme& t, bool fill) {
    const ImGuiChildFlags flags = fill ? ImGuiChildFlags_Borders : ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;
    if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
        const bool disc = disc_profile(m);
        // The estimated height of everything below the art. A single-disc panel with 700 available
        // leaves 382, which is cut to 368; a disc roster adds 62 and brings the art to 320. A
        // block that is added or resized below needs its figure changed here too.
        float reserve = disc ? 318.0f : 198.0f;
        if (launcher_model_disc_count(m) > 1) reserve += 62.0f;
        if (m->sram_offered) reserve += 96.0f;
        if (password_offered(m)) reserve += 96.0f;
        if (m->msu1_offer_open) reserve += 198.0f;
        const float w = ImGui::GetContentRegionAvail().x;
        // The error line's height comes off the art: a panel that sizes itself to what it held last
        // frame would otherwise grow the art by that much each frame, and push a long error (a
        // refusal naming a long folder) out of sight below the panel.
        if (m->job_error[0])
            reserve += float(wrapped_line_count(m->job_error, w)) * ImGui::GetTextLineHeight() +
                       ImGui::GetStyle().ItemSpacing.y;
        // The art keeps at least 248 even when the reserve asks for more; the contents are then
        // taller than the space that was available.
        const float art_h = std::clamp(ImGui::GetContentRegionAvail().y - reserve, 248.0f, 368.0f);
        draw_box_art(t, w, art_h);
        ImGui::Dummy(ImVec2(0, 10));
        if (disc) {
            draw_verdict_block(m, t, w);
            ImGui::Dummy(ImVec2(0, 10));
            meta_table(m, t, false);
        } else {
            cartridge_line(m, t, w);
            ImGui::Dummy(ImVec2(0, 10));
            meta_table(m, t, true);
        }
        ImGui::Dummy(ImVec2(0, 12));
        browse_button(m, w);
        if (m->job_error[0]) {
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
            // The wrap position is an x coordinate in the window, not a width, so the cursor's x
            // is added. The width matches the one given to wrapped_line_count above, which keeps
            // the reserved height in step with the drawn lines.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
            ImGui::TextUnformatted(m->job_error);
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        }
        if (m->msu1_offer_open) msu1_offer(m, t, w);
        if (m->sram_offered || password_offered(m)) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::PushStyleColor(ImGuiCol_Separator, th_col(t, LTC_BORDER));
            ImGui::Separator();
            ImGui::PopStyleColor();
            ImGui::Dummy(ImVec2(0, 6));
            draw_save_row(m, t);
        }
    }
    // Stands outside the if because EndChild has to be called even when BeginChild returns false.
    ImGui::EndChild();
}

// Chooses text, colour and icon together, centres them as one line, then draws the disc roster and
// the checklist. It only reads the check result; picking another disc goes through the model.
void draw_verdict_block(LauncherModel* m, const LauncherTheme& t, float width) {
    const RecompLauncherCDiscVerify& v = m->disc_check;
    const char* text;
    ImVec4 colour;
    const LauncherTexture* icon;
    // Tested first, so a verdict value still in disc_check is not shown while nothing is selected.
    // With a selection, any value outside 1 to 3 ends as "Disc not recognized".
    if (!m->rom_selected) {
        text = "No disc selected", colour = th_col(t, LTC_TEXT_DIM), icon = &g_view.verdict_none;
    } else if (v.verdict == 1) {
        text = "Disc verified", colour = th_col(t, LTC_GOOD), icon = &g_view.verdict_ok;
    } else if (v.verdict == 2) {
        text = "Disc verified (warnings)", colour = th_col(t, LTC_WARN), icon = &g_view.verdict_warn;
    } else if (v.verdict == 3) {
        text = "Disc verification failed", colour = kFailedRed, icon = &g_view.verdict_bad;
    } else {
        text = "Disc not recognized", colour = th_col(t, LTC_WARN), icon = &g_view.verdict_none;
    }
    // Translation has to come before the width is measured, or the line would be centred by the
    // English text.
    text = tr(text);
    const float ih = 1.35f * ImGui::GetTextLineHeight();
    const bool has_icon = texture_usable(*icon);
    // The icon is 1.35 lines high and keeps its proportions: with 20 pixel lines a 64x32 icon
    // becomes 54x27. Without an icon a square of the same height stands in for the mark's width.
    const float iw = has_icon ? float(icon->width) / float(icon->height) * ih : ih;
    const float line = iw + 6.0f + ImGui::CalcTextSize(text).x;
    if (width > line) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - line) * 0.5f);
    if (has_icon) {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddImage(ImTextureRef(ImTextureID(icon->id)), p, ImVec2(p.x + iw, p.y + ih));
        ImGui::Dummy(ImVec2(iw, ih));
    } else if (m->rom_selected) {
        // The fallback mark is positive for verdict 1 alone, so a disc verified with warnings gets
        // the negative mark beside its warning text.
        state_mark(v.verdict == 1, t);
    } else {
        ImGui::Dummy(ImVec2(iw, ih));
    }
    ImGui::SameLine(0, 6);
    // The icon is taller than the text, so the text moves down by half the difference, 3.5 pixels
    // for a 27 pixel icon and a 20 pixel line.
    if (has_icon) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ih - ImGui::GetTextLineHeight()) * 0.5f);
    text_col(colour, text);
    ImGui::Dummy(ImVec2(0, 8));

    const int count = launcher_model_disc_count(m);
    if (count > 1) {
        text_col(th_col(t, LTC_TEXT_DIM), tr("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4));
        // Read once before the list is drawn, so after a click the highlight follows on the next
        // frame. A negative value means no disc is selected and leaves the preview blank.
        const int sel = launcher_model_disc_selected(m);
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
            for (int i = 0; i < count; ++i) {
                // Keeps the entries apart for ImGui even if two discs carry the same label.
                ImGui::PushID(i);
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
                if (i == sel) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 10));
    }

    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
        const bool sel = m->rom_selected != 0;
        // The key column is at least 96 wide and grows for a long translation of "ISO header": a
        // text of 90 gives 108.
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                                std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18.0f));
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        // Without a selection the mark column stays empty, so the ok value passed in matters only
        // once something is selected. Callers supply a dash for a missing value.
        auto row = [&](const char* key, const char* value, bool ok) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            text_col(th_col(t, LTC_TEXT_DIM), tr(key));
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(value);
            ImGui::TableNextColumn();
            if (sel) state_mark(ok, t);
        };
        row("Serial", sel && v.serial[0] ? v.serial : kDash, v.serial[0] != 0);
        row("Region", sel && v.region[0] ? v.region : kDash, v.region[0] != 0);
        row("ISO header", sel ? (v.iso9660 ? tr("OK") : tr("Mismatch")) : kDash, v.iso9660 != 0);
        if (m->netplay_available && sel) {
            char tracks[16];
            std::snprintf(tracks, sizeof tracks, "%d", v.tracks);
            // A positive track count is shown as a number. With no count the row appears only if
            // there is a netplay message, and with neither it is left out.
            if (v.tracks > 0) row("Tracks", tracks, v.netplay_ok != 0);
            else if (v.netplay_message[0]) row("Tracks", kDash, v.netplay_ok != 0);
        }
        ImGui::EndTable();
    }
    // The reason is spelled out only when the netplay check did not pass. It is independent of the
    // verdict above, so a verified disc can still show it.
    if (m->netplay_available && m->rom_selected && v.netplay_message[0] && !v.netplay_ok) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextUnformatted(v.netplay_message);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}
