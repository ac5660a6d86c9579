// The saves panel of the Dashboard: one card per memory-card slot (picture, "Enabled", the card's
// file name, how many of its 15 blocks hold data, the block row, "Browse" and "New"), or for
// cartridge profiles the battery-save row and the save-password row.
#include <sys/stat.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"

namespace {

// Each frame reads the model, lays out the widgets and passes a click straight on to a
// launcher_model function. panel_save_draw chooses the branch: for save kind 2 it sizes one or two
// cards and hands each slot to draw_memcard_slot, otherwise it puts draw_save_row into a single
// bordered child. The fill mode travels from g_view.save_fill_h through s_fill to the card code,
// and both are reset once the cards are drawn. A password edit spans many frames, so its state
// lives in s_pw_editing and s_pw_buf.
const char* const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
// Set by Edit and cleared by Save or Cancel; while set, the password row shows the input box in
// place of the stored text.
bool s_pw_editing = false;
// Room for 127 bytes and the terminator. Edit refills it from the model, so text left by a
// cancelled edit does not come back.
char s_pw_buf[128];
bool s_fill = false;  // fill mode of the cards being drawn

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Returns a pointer into `path`, not a copy, so it lives only as long as `path` does. Both
// separators count: "a/b\\c.mcd" gives "c.mcd", and a path ending in a separator gives an empty
// string. `path` must not be null.
const char* file_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Two slots without a profile and for any port count other than 1, so slot indices stay at 0 and
// 1.
int card_slots(const LauncherModel* m) {
    const int n = m->profile ? m->profile->pad_ports : 2;
    return n == 1 ? 1 : 2;
}

// The used blocks of a slot: the inspection when there is one, none on a fresh card, else a
// stand-in pattern so an uninspected card does not look empty.
uint16_t used_mask(const LauncherModel* m, int slot) {
    if (m->memcard_inspected[slot]) return m->memcard_blocks[slot];
    if (m->memcard_created[slot]) return 0;
    // 0x25 has bits 0, 2 and 5 set and reads as "3 / 15"; 0x09 has bits 0 and 3 set and reads as
    // "2 / 15".
    return slot == 0 ? 0x25 : 0x09;
}

// Counts the low 15 bits only, one per card block; bit 15 of a mask is left out, so 0x8025 gives
// 3.
int bit_count(unsigned v) {
    int n = 0;
    for (int i = 0; i < 15; ++i) n += (v >> i) & 1;
    return n;
}

// Opens the file for reading, so a file that is there but unreadable counts as missing. The size
// is not looked at: an empty file counts as a save. A null or empty path gives false.
bool save_exists(const char* path) {
    if (!path || !path[0]) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    struct stat st;
    const bool sized = fstat(fileno(f), &st) == 0;
    std::fclose(f);
    return sized;
}

// The longest prefix of `text` that fits with "…" after it; "…" alone when none does.
void elide_right(const char* text, float width, char* out, size_t size) {
    if (ImGui::CalcTextSize(text).x <= width) {
        std::snprintf(out, size, "%s", text);
        return;
    }
    const size_t n = std::strlen(text);
    for (size_t keep = n; keep > 0; --keep) {
        // A cut is allowed only where the next byte starts a character. In "aé" (61 C3 A9) keep =
        // 2 would split the é and is skipped; keep = 1 is tried next.
        if ((static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) continue;
        char candidate[320];
        std::snprintf(candidate, sizeof candidate, "%.*s\xE2\x80\xA6", int(keep), text);
        if (ImGui::CalcTextSize(candidate).x <= width) {
            std::snprintf(out, size, "%.*s", int(size - 1), candidate);
            return;
        }
    }
    std::snprintf(out, size, "\xE2\x80\xA6");
}

}  // namespace

void panel_save_draw(LauncherModel* m, const LauncherTheme* t) {
    // This branch also takes a missing profile; draw_save_row does not read the profile, so null
    // is fine there.
    if (!m->profile || m->profile->save_kind != 2) {
        if (ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
            eyebrow_tracked("SAVES");
            draw_save_row(m, *t);
        }
        // Dear ImGui wants EndChild even when BeginChild returned false, so it stands outside the
        // if.
        ImGui::EndChild();
        return;
    }
    const float sp = t->space_sm;
    const int n = card_slots(m);
    const float avail = ImGui::GetContentRegionAvail().x;
    float card_w = 300.0f;
    // n cards need n * 300 + (n - 1) * sp, so the gap is added to both sides of the division. With
    // sp = 8, 608 pixels fit two cards: 616 / 308 = 2.
    const int fit = std::max(1, int(std::floor((sp + avail) / (sp + 300.0f))));
    int per_row = 2;
    if (std::min(n, fit) == 1) {
        // A lone column shrinks below 300 when the panel is narrower, instead of running past its
        // edge.
        card_w = std::min(avail, 300.0f);
        per_row = std::max(1, std::min(n, int(std::floor((sp + avail) / (sp + card_w)))));
    }
    // Filling needs more than 180 pixels of height; below that the cards fall back to sizing
    // themselves to their content.
    s_fill = g_view.save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
    for (int i = 0; i < n; ++i) {
        if (i == 1) {
            if (per_row == 1) ImGui::Dummy(ImVec2(0, sp));
            else ImGui::SameLine(0, sp);
        }
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", i);
        std::snprintf(inner, sizeof inner, "mcp%d", i);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        if (s_fill) ImGui::BeginChild(outer, ImVec2(card_w, ImGui::GetContentRegionAvail().y), ImGuiChildFlags_None);
        else ImGui::BeginChild(outer, ImVec2(card_w, 0), ImGuiChildFlags_AutoResizeY);
        // The transparent background is meant for the outer child alone, so it is popped before
        // the inner child begins and the card keeps its own colour.
        ImGui::PopStyleColor();
        // In fill mode the inner child takes the outer one's fixed height, and scrolling is
        // switched off so slight overflow brings no scrollbar.
        if (s_fill)
            ImGui::BeginChild(inner, ImVec2(0, 0), ImGuiChildFlags_Borders,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        else
            ImGui::BeginChild(inner, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
        draw_memcard_slot(m, *t, i);
        ImGui::EndChild();
        ImGui::EndChild();
    }
    // The request is used up here; a caller that wants filled cards again has to set it before the
    // next draw.
    g_view.save_fill_h = false;
    s_fill = false;
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& t, int slot) {
    // Both slots use the same button and checkbox labels; the slot number keeps their IDs apart.
    ImGui::PushID(slot);
    const uint16_t mask = used_mask(m, slot);
    const int used = bit_count(mask);
    const bool enabled = *launcher_settings_card_enabled(&m->settings, slot) != 0;
    const char* path = launcher_settings_card_path(&m->settings, slot);

    float ph = 108.0f, pw = 97.46f;
    if (s_fill) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // The picture aims for half the card's width at a ratio of 37:41, but leaves 110 pixels of
        // height for the rows below. With 270 by 300 available, min(149.6, 190) gives a height of
        // 149.6 and a width of 135.
        ph = std::min(avail.x * 0.5f * 41.0f / 37.0f, avail.y - 110.0f);
        ph = std::clamp(ph, 92.0f, 200.0f);
        pw = ph * 37.0f / 41.0f;
    }
    const ImVec2 pic = ImGui::GetCursorPos();
    if (texture_usable(g_view.memcard))
        ImGui::Image(ImTextureRef(ImTextureID(g_view.memcard.id)),
                     ImVec2(ph * float(g_view.memcard.width) / float(g_view.memcard.height), ph));
    else
        ImGui::Dummy(ImVec2(pw, ph));
    // The texture may have another ratio than 37:41, so the text column starts after whichever is
    // wider, the planned width or the item drawn.
    const float pic_right = pic.x + std::max(pw, ImGui::GetItemRectSize().x);

    ImGui::SetCursorPos(ImVec2(pic_right + 14.0f, pic.y));
    bool on = enabled;
    // `on` is a local copy that the checkbox may flip; the change goes through the model. The rest
    // of this frame still draws with `enabled` as read above.
    if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, unsigned(slot));
    ImGui::SetCursorPos(ImVec2(pic_right + 14.0f, pic.y + ImGui::GetFrameHeight() + 10.0f));
    char title[40];
    if (path[0]) std::snprintf(title, sizeof title, "%.39s", file_part(path));
    else std::snprintf(title, sizeof title, "%s %d", tr("Memory Card"), slot + 1);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, enabled ? LTC_ACCENT : LTC_TEXT_DIM));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::SetCursorPosX(pic_right + 14.0f);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6.0f);
    char count[24];
    std::snprintf(count, sizeof count, "%d / 15", used);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextUnformatted(count);
    ImGui::PopStyleColor();

    ImGui::SetCursorPos(ImVec2(pic.x, pic.y + ph + 14.0f));
    // A disabled card's block row and buttons are faded to 40% but stay clickable. The blocks fade
    // too, because th_u32 applies the style alpha.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    // 56 is the 14 gaps of 4 pixels between 15 cells. A width of 266 gives cells of 14; from 326
    // up they stay at 18.
    const float cell = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(row.x + float(i) * (cell + 4.0f), row.y), b(a.x + cell, a.y + cell);
        dl->AddRectFilled(a, b, th_u32(t, (mask >> i) & 1 ? LTC_ACCENT : LTC_CONTROL), 3.0f);
        dl->AddRect(a, b, th_u32(t, LTC_BORDER), 3.0f, 0, 1.0f);
    }
    // Draw-list shapes do not move the cursor, so this reserves the row's space.
    ImGui::Dummy(ImVec2(15.0f * cell + 56.0f, cell));
    // In fill mode the spacer takes what is left above the 32-pixel buttons, which pushes them
    // towards the card's bottom; it is at least 16 pixels high.
    ImGui::Dummy(ImVec2(0, s_fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f) : 16.0f));
    const float bw = (ImGui::GetContentRegionAvail().x - t.space_sm) * 0.5f;
    if (ImGui::Button(tr("Browse"), ImVec2(bw, 32))) {
        char buf[512] = "";
        // The model is called only when the picker returns true, so a cancelled dialog leaves the
        // slot as it was.
        if (launcher_pick_file("Select memory card image", kCardPatterns, 3, "PS1 memory card (.mcd .mcr .mc)", buf,
                               sizeof buf))
            launcher_model_set_memcard_path(m, unsigned(slot), buf);
    }
    ImGui::SameLine(0, t.space_sm);
    if (ImGui::Button(tr("New"), ImVec2(bw, 32))) {
        char buf[512] = "";
        if (launcher_pick_save_file("Create new memory card", kCardPatterns, 3, "PS1 memory card (.mcd)", buf,
                                    sizeof buf))
            launcher_model_new_memcard(m, unsigned(slot), buf);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

void draw_save_row(LauncherModel* m, const LauncherTheme& t) {
    const bool password = (m->password_file && m->password_file[0]) ||
                          (m->password_save_file && m->password_save_file[0]);
    const bool battery = m->sram_path && m->sram_path[0];
    if (password) {
        // The model's own label wins, then its fallback label, then the plain word; null and empty
        // strings are both passed over.
        const char* label = m->password_label && m->password_label[0]                     ? m->password_label
                            : m->password_fallback_label && m->password_fallback_label[0] ? m->password_fallback_label
                                                                                          : "Password";
        row_label(label);
        ImGui::SameLine(0, t.space_lg);
        if (s_pw_editing) {
            // Leaves room for two 84-pixel buttons and the two gaps before them, but keeps the box
            // at least 80 wide.
            ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * t.space_sm));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0, t.space_sm);
            if (ImGui::Button(tr("Save##pw"), ImVec2(84, 30))) {
                launcher_model_password_commit(m, s_pw_buf);
                s_pw_editing = false;
            }
            ImGui::SameLine(0, t.space_sm);
            if (ImGui::Button(tr("Cancel##pw"), ImVec2(84, 30))) s_pw_editing = false;
        } else {
            ImGui::AlignTextToFramePadding();
            if (m->password_text[0]) {
                ImGui::TextUnformatted(m->password_text);
            } else {
                ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
                ImGui::TextUnformatted(tr("(Not set)"));
                ImGui::PopStyleColor();
            }
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 84.0f);
            if (ImGui::Button(tr("Edit##pw"), ImVec2(84, 30))) {
                std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
                s_pw_editing = true;
            }
        }
        // The spacer below is wanted only when a battery row follows.
        if (!battery) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    if (!battery) return;
    const float start = ImGui::GetCursorPosX();
    row_label("Save");
    ImGui::SameLine(start + 76.0f);
    // Looked up on each draw, so a save that appears or goes away while the panel is open shows
    // without a refresh.
    const bool exists = save_exists(m->sram_path);
    ImGui::AlignTextToFramePadding();
    if (!exists) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
        ImGui::TextUnformatted(tr("no save yet"));
        ImGui::PopStyleColor();
    } else {
        char shown[192];
        // The name gets what remains after the two 84-pixel buttons, the gap between them and a
        // space_md margin.
        elide_right(file_part(m->sram_path),
                    ImGui::GetContentRegionAvail().x - (168.0f + t.space_sm) - t.space_md, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 168.0f - t.space_sm);
    if (ImGui::Button(tr("Import"), ImVec2(84, 30))) {
        static const char* const kSaves[] = {"*.srm", "*.sav"};
        char buf[512] = "";
        if (launcher_pick_file("Import SRAM save", kSaves, 2, "Battery save (.srm .sav)", buf, sizeof buf))
            launcher_model_import_sram(m, buf);
    }
    ImGui::SameLine(0, t.space_sm);
    // Without a save there is nothing to clear, so the button is greyed out; Import stays usable.
    ImGui::BeginDisabled(!exists);
    if (ImGui::Button(tr("Clear##sram"), ImVec2(84, 30))) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}
