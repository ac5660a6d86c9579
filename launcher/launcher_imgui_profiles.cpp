// Panels and controller-page sections of the other consoles' profiles, which a PlayStation run
// never shows: the Transfer Pak tiles and dialog, the solar sensor, the generic binding table,
// mouse and motion control, a mod's 3D camera bindings and the light gun.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// ImGui IDs of the outer and inner child window of each tile. Their length is one reason
// panel_tpak_draw clamps the slot count to 4.
const char* const kCid[4] = {"tpc0", "tpc1", "tpc2", "tpc3"};
const char* const kPid[4] = {"tpp0", "tpp1", "tpp2", "tpp3"};
const char* const kGbPatterns[2] = {"*.gb", "*.gbc"};
const char* const kSavPatterns[2] = {"*.sav", "*.srm"};

// ImGui keeps no edit mode for the panel, so whether a row is being edited, and its unsaved text,
// live here between frames. The buffers limit input to 15 bytes for the postal code and 7 for the
// country.
bool s_zip_editing = false, s_cc_editing = false;
char s_zip_buf[16] = "", s_cc_buf[8] = "";

const char* const kMouseRows[3] = {"Left click", "Right click", "Middle click"};
// The position in this list is the camera action's index: it selects camera_names and is passed to
// launcher_model_begin_camera_capture. Reordering the labels alone would put them beside the wrong
// bindings.
const char* const kActionLabels[12] = {"Look up",  "Look down", "Look left",      "Look right",
                                       "Roll left", "Roll right", "Zoom in",       "Zoom out",
                                       "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Runs parallel to kActionLabels and is just displayed; "-" marks an action without a gamepad
// default.
const char* const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};

void label_text(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, LTC_TEXT_DIM));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Shifts the text by half the free space: 100 wide in 300 available moves it 100 to the right.
// Text wider than the space starts at the normal left edge instead of moving off it.
void centred(const char* text, int role) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float w = ImGui::CalcTextSize(text).x;
    if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Accepts both kinds of separator, so "C:\roms\a.gb" gives "a.gb". The result points into path,
// which must not be null; a path ending in a separator gives an empty string.
const char* file_name(const char* path) {
    const char* s = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') s = c + 1;
    return s;
}

TpakCart cart_of(const LauncherModel* m, int slot) { return tpak_cart(m, slot); }

// Picture 0 serves an empty slot and a cartridge of unknown kind. Testing the ROM path as well
// keeps an empty slot on picture 0 even while its cartridge info is still marked valid.
const LauncherTexture& cart_picture(const LauncherModel* m, int slot) {
    const TpakCart c = cart_of(m, slot);
    if (m->settings.tpak_rom_path[slot][0] && c.recognised && c.kind >= 1 && c.kind <= 4) return g_view.cart[c.kind];
    return g_view.cart[0];
}

// Puts the next item on the current line so that an item of the given width ends at the content
// edge. The lower bound stops a narrow window from pushing it left of where a line starts.
void right_align(float width) {
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
}

}  // namespace

// Unpacks the raw record by fixed offsets: the kind in bytes 0 to 3, the title from 4, the trainer
// from 68 and the ID from 100. Any change to the record's layout has to be repeated here.
TpakCart tpak_cart(const LauncherModel* m, int slot) {
    TpakCart c{};
    // A bad slot or missing info gives a zeroed result: recognised is false and the texts are
    // empty, so callers can test those without checking the slot first.
    if (!m || slot < 0 || slot > 3 || !m->tpak_info_valid[slot]) return c;
    const uint8_t* b = m->tpak_info[slot].bytes;
    c.recognised = true;
    // memcpy avoids an unaligned read from the byte array. The number is taken in the machine's
    // own byte order.
    std::memcpy(&c.kind, b, 4);
    // The precision bounds how far the read goes, so a field that fills its space without a
    // terminator does not run on into the next one.
    std::snprintf(c.title, sizeof c.title, "%.*s", 63, reinterpret_cast<const char*>(b + 4));
    std::snprintf(c.trainer, sizeof c.trainer, "%.*s", 31, reinterpret_cast<const char*>(b + 68));
    std::snprintf(c.id, sizeof c.id, "%.*s", 15, reinterpret_cast<const char*>(b + 100));
    return c;
}

// A click on the picture or the button just records the slot in tpak_open_req; draw_tpak_modal
// opens the dialog. Opening it here would tie the popup to this tile's ID scope, where the
// dialog's BeginPopupModal would not find it.
void draw_tpak_tile(LauncherModel* m, const LauncherTheme& t, int slot) {
    ImGui::PushID(slot);
    char title[32];
    std::snprintf(title, sizeof title, tr("TRANSFER PAK %d"), slot + 1);
    eyebrow_tracked(title);
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorPos();
    image_fit_centered(cart_picture(m, slot), 60, 66, w);
    // Moves back over the picture so the invisible button covers it and makes it clickable. The
    // width is kept at 1 or more because ImGui rejects a zero-sized button.
    ImGui::SetCursorPos(at);
    if (ImGui::InvisibleButton("cart_hit", ImVec2(std::max(w, 1.0f), 66))) g_view.tpak_open_req = slot;
    const char* rom = m->settings.tpak_rom_path[slot];
    if (!rom[0]) {
        centred(tr("Empty"), LTC_TEXT_DIM);
    } else {
        const TpakCart c = cart_of(m, slot);
        // Prefers the title read from the cartridge and falls back to the file name when it is
        // unrecognised or untitled.
        centred(c.recognised && c.title[0] ? c.title : file_name(rom), LTC_TEXT);
    }
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(tr(rom[0] ? "Configure" : "Insert..."), ImVec2(-FLT_MIN, 28))) g_view.tpak_open_req = slot;
    (void)t;
    ImGui::PopID();
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* theme) {
    const int n = std::clamp(m->tpak_slot_count, 0, 4);
    if (n == 0) return;
    // Measured once before the loop, because the available width is different after each tile has
    // been placed.
    const float w = tpak_tile_width(ImGui::GetContentRegionAvail().x, theme->space_sm, n);
    for (int i = 0; i < n; ++i) {
        if (i > 0) ImGui::SameLine(0, theme->space_sm);
        // Makes just the outer child transparent. The colour is popped straight after BeginChild,
        // so the bordered inner panel keeps its normal background.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ImGui::BeginChild(kCid[i], ImVec2(w, 0), ImGuiChildFlags_AutoResizeY);
        ImGui::PopStyleColor();
        if (ImGui::BeginChild(kPid[i], ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY))
            draw_tpak_tile(m, *theme, i);
        // Both EndChild calls run even when the inner BeginChild returned false, as ImGui
        // requires.
        ImGui::EndChild();
        ImGui::EndChild();
    }
}

// Shares out what remains after the gaps: 460 wide with 4 slots and gaps of 20 gives (460 - 60) /
// 4 = 100 each. Fewer than one slot gives the full width and avoids dividing by zero.
float tpak_tile_width(float avail, float gap, int slots) {
    return slots < 1 ? avail : (avail - float(slots - 1) * gap) / float(slots);
}

// Has to be called in each frame, also while closed, since this is where a tile's request is
// picked up. The slot moves from tpak_open_req to tpak_modal_slot, which keeps it for as long as
// the dialog stays open.
void draw_tpak_modal(LauncherModel* m, const LauncherTheme& t) {
    if (g_view.tpak_open_req >= 0) {
        g_view.tpak_modal_slot = g_view.tpak_open_req;
        g_view.tpak_open_req = -1;
        ImGui::OpenPopup("Transfer Pak");
    }
    ImGui::SetNextWindowSize(ImVec2(440, 0), ImGuiCond_Appearing);
    // When this returns false the popup is not open and EndPopup must not be called. Every exit
    // after this point does need it.
    if (!ImGui::BeginPopupModal("Transfer Pak", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
        return;
    const int slot = g_view.tpak_modal_slot;
    // The slot count can shrink while the dialog is open, so the slot is checked again before it
    // indexes the settings arrays.
    if (slot < 0 || slot >= std::min(m->tpak_slot_count, 4)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char title[48];
    std::snprintf(title, sizeof title, tr("TRANSFER PAK  \xC2\xB7  PORT %d"), slot + 1);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_LINK));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));
    const float w = ImGui::GetContentRegionAvail().x;
    image_fit_centered(cart_picture(m, slot), 132, 138, w);
    ImGui::Dummy(ImVec2(0, 6));
    // Shared by the pickers below. Each one sits behind && after its button, so it runs on the
    // click itself, and the model is changed when it reports a choice.
    char picked[512] = "";
    const char* rom = m->settings.tpak_rom_path[slot];
    if (!rom[0]) {
        centred(tr("No cartridge inserted"), LTC_TEXT_DIM);
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button(tr("Insert cartridge..."), ImVec2(-FLT_MIN, 32)) &&
            launcher_pick_file("Select Game Boy cartridge", kGbPatterns, 2, "Game Boy cartridge (.gb .gbc)", picked,
                               sizeof picked))
            launcher_model_set_tpak_rom(m, slot, picked);
    } else {
        const TpakCart c = cart_of(m, slot);
        centred(c.recognised && c.title[0] ? c.title : file_name(rom), LTC_TEXT);
        char line[80];
        // A trainer name is taken as the sign that save data was read; the ID is added when there
        // is one.
        if (c.recognised && c.trainer[0]) {
            if (c.id[0]) std::snprintf(line, sizeof line, tr("Trainer %s  \xC2\xB7  ID %s"), c.trainer, c.id);
            else std::snprintf(line, sizeof line, tr("Trainer %s"), c.trainer);
        } else {
            std::snprintf(line, sizeof line, "%s", tr("No save data"));
        }
        centred(line, LTC_TEXT_DIM);
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button(tr("Change cartridge..."), ImVec2(-FLT_MIN, 32)) &&
            launcher_pick_file("Select Game Boy cartridge", kGbPatterns, 2, "Game Boy cartridge (.gb .gbc)", picked,
                               sizeof picked))
            launcher_model_set_tpak_rom(m, slot, picked);
        if (ImGui::Button(tr("Remove cartridge"), ImVec2(-FLT_MIN, 28))) launcher_model_clear_tpak(m, slot);
        ImGui::Dummy(ImVec2(0, 8));
        label_text(tr("Battery save"));
        // Read after the buttons above have run, so it reflects what they did to the path in this
        // frame.
        const char* save = m->settings.tpak_save_path[slot];
        char shown[512];
        elide_left(save[0] ? file_name(save) : tr("Default (runtime chooses)"), ImGui::GetContentRegionAvail().x, shown,
                   sizeof shown);
        ImGui::TextUnformatted(shown);
        // Two equal buttons and the gap between them fill the row: 400 wide with a gap of 8 gives
        // 196 each.
        const float half = (ImGui::GetContentRegionAvail().x - t.space_sm) * 0.5f;
        if (ImGui::Button(tr("Browse save..."), ImVec2(half, 26)) &&
            launcher_pick_file("Select battery save", kSavPatterns, 2, "Battery save (.sav)", picked, sizeof picked))
            launcher_model_set_tpak_save(m, slot, picked);
        ImGui::SameLine(0, t.space_sm);
        // An empty save path stands for the default, and the row above shows it that way.
        if (ImGui::Button(tr("Use default"), ImVec2(half, 26))) launcher_model_set_tpak_save(m, slot, "");
    }
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(tr("Done"), ImVec2(-FLT_MIN, 30))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Zero or less means nothing has been chosen and shows as 900. Other stored values pass through
// unchanged, even outside the slider's range.
int solar_full_sun_shown(int stored) { return stored <= 0 ? 900 : stored; }

namespace {

// One editable text row of the solar panel: the stored text (or the placeholder) with "Edit", or
// the field with "Save" and "Cancel".
void solar_text_row(LauncherModel* m, const LauncherTheme& t, const char* label, bool* editing, char* buf, size_t size,
                    const char* stored, const char* placeholder, float min_w, const char* field, const char* save_id,
                    const char* cancel_id, const char* edit_id, void (*commit)(LauncherModel*, const char*)) {
    row_label(label);
    ImGui::SameLine(0, t.space_md);
    if (*editing) {
        // Leaves room for the two 78-wide buttons and the gaps before them: with 400 available and
        // gaps of 8 the field gets 400 - 156 - 16 = 228. In a narrow panel min_w takes over.
        const float w = std::max(min_w, ImGui::GetContentRegionAvail().x - 156.0f - 2.0f * t.space_sm);
        ImGui::SetNextItemWidth(w);
        const bool enter = ImGui::InputText(field, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0, t.space_sm);
        // The button stands first in the condition so it is drawn even in the frame where Enter
        // was pressed; the other way round it would vanish for that frame.
        if (ImGui::Button(tr(save_id), ImVec2(78, 28)) || enter) {
            commit(m, buf);
            *editing = false;
        }
        ImGui::SameLine(0, t.space_sm);
        // Nothing is committed, and the abandoned text is overwritten when Edit is next pressed.
        if (ImGui::Button(tr(cancel_id), ImVec2(78, 28))) *editing = false;
    } else {
        if (stored[0]) ImGui::TextUnformatted(stored);
        else label_text(tr(placeholder));
        right_align(78);
        if (ImGui::Button(tr(edit_id), ImVec2(78, 28))) {
            // Editing starts from the stored text, cut to the buffer if it is longer.
            std::snprintf(buf, size, "%s", stored);
            *editing = true;
        }
    }
}

}  // namespace

void panel_solar_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = *theme;
    if (ImGui::BeginChild("solar", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked("SOLAR SENSOR");
        // Only 1 means fixed; other values are shown and handled as live.
        const bool fixed = m->settings.solar_source == 1;
        row_label("Light source");
        right_align(96.0f * 2.0f + t.space_sm);
        // The check mark is part of the text handed to tr, so the marked and unmarked labels are
        // separate translation entries.
        if (ImGui::Button(tr(fixed ? "Live" : "Live \xE2\x9C\x93"), ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
        item_tooltip("Read the current sunlight where you are.");
        ImGui::SameLine(0, t.space_sm);
        if (ImGui::Button(tr(fixed ? "Fixed \xE2\x9C\x93" : "Fixed"), ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
        item_tooltip("Hold a chosen level. Makes no network request.");
        ImGui::Dummy(ImVec2(0, 4));
        if (fixed) {
            row_label("Level");
            right_align(200);
            ImGui::SetNextItemWidth(200);
            // The slider works on a copy, and the model is written through its setter when the
            // value moves. The same pattern is used for the other sliders here.
            int level = m->settings.solar_manual_step;
            if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
        } else {
            solar_text_row(m, t, "Postal code", &s_zip_editing, s_zip_buf, sizeof s_zip_buf, m->settings.solar_zip,
                           "(not set \xE2\x80\x94 sensor stays dark)", 80, "##solarzip", "Save", "Cancel", "Edit",
                           launcher_model_set_solar_zip);
            ImGui::Dummy(ImVec2(0, 4));
            // The "##cc" endings are invisible but give these buttons different IDs from the
            // postal code row's, which would otherwise clash when both rows are in edit mode or
            // both are not.
            solar_text_row(m, t, "Country", &s_cc_editing, s_cc_buf, sizeof s_cc_buf, m->settings.solar_country, "us", 60,
                           "##solarcc", "Save##cc", "Cancel##cc", "Edit##cc", launcher_model_set_solar_country);
            ImGui::Dummy(ImVec2(0, 4));
            row_label("Full sun");
            right_align(200);
            ImGui::SetNextItemWidth(200);
            // An unset value appears as 900 without being stored; the setting is written once the
            // user moves the slider.
            int sun = solar_full_sun_shown(m->settings.solar_full_sun);
            if (ImGui::SliderInt("##solarfullsun", &sun, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, sun);
            item_tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
        }
    }
    ImGui::EndChild();
}

// ---------------------------------------------------------------------------------------------
// Controller page sections of other profiles.

float gyro_output(float rate, float sensitivity) { return std::clamp(-128.0f * rate * sensitivity, -1536.0f, 1536.0f); }

// Counts how many whole columns fit, between 1 and 4: 900 available with columns of 360 gives 2. A
// width of zero or less gives one column instead of a division by zero.
int generic_bind_columns(float avail, float column) {
    if (column <= 0.0f) return 1;
    return std::clamp(int(std::floor(avail / column)), 1, 4);
}

namespace {

// A labelled 200-wide slider; true with the new value when it moved.
bool labelled_slider(const LauncherTheme& t, const char* label, const char* id, float* value, float lo, float hi,
                     const char* format) {
    row_label(label);
    ImGui::SameLine(0, t.space_md);
    ImGui::SetNextItemWidth(200);
    return ImGui::SliderFloat(id, value, lo, hi, format);
}

void draw_mouse_section(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked("MOUSE");
    float s = m->settings.mouse_sensitivity;
    if (labelled_slider(t, "Sensitivity", "##msens", &s, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, s);
    // The checkboxes change these copies for display, while the model flips its own flag on a
    // click. The copies are taken anew each frame.
    bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox(tr("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
    if (ImGui::Checkbox(tr("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
    // Without a profile there are no buttons to offer, and the lists below hold just "None".
    const int buttons = m->profile ? m->profile->pad_button_count : 0;
    for (int row = 0; row < 3; ++row) {
        ImGui::PushID(row);
        row_label(kMouseRows[row]);
        ImGui::SameLine(0, t.space_md);
        ImGui::SetNextItemWidth(200);
        const int bound = m->settings.mouse_binds[row];
        // A bound index outside the profile's buttons is shown as "None" instead of reading past
        // the array.
        const char* preview = bound >= 0 && bound < buttons ? m->profile->pad_buttons[bound].name : "None";
        if (ImGui::BeginCombo("##mbtn", tr(preview))) {
            if (ImGui::Selectable(tr("None"), bound < 0)) launcher_model_set_mouse_bind(m, row, -1);
            for (int i = 0; i < buttons; ++i) {
                // The index keeps entries apart if two buttons have the same name.
                ImGui::PushID(i);
                if (ImGui::Selectable(tr(m->profile->pad_buttons[i].name), bound == i)) launcher_model_set_mouse_bind(m, row, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
}

// Finds the pad assigned to the first player, if that player's source is 2. One pass tests both
// the GUID and the instance ID, so the first pad in the list that matches either is returned. An
// empty GUID or an ID of 0 is not compared. The result points into g_view.pads.
const LauncherPadInfo* gyro_pad(const LauncherModel* m) {
    if (m->settings.player_source[0] != 2) return nullptr;
    const char* guid = m->settings.gamepad_guid[0];
    const uint32_t id = uint32_t(m->pad_ids[0]);
    for (int i = 0; i < g_view.pad_count && i < 8; ++i) {
        if (guid[0] && std::strcmp(g_view.pads[i].guid, guid) == 0) return &g_view.pads[i];
        if (id != 0 && g_view.pads[i].instance_id == id) return &g_view.pads[i];
    }
    return nullptr;
}

void draw_motion_section(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked("MOTION");
    float s = m->settings.gyro_sensitivity;
    if (labelled_slider(t, "Gyro sensitivity", "##gyrosens", &s, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(m, s);
    const LauncherPadInfo* pad = gyro_pad(m);
    const bool gyro = pad && pad->has_gyro;
    // Separates three cases: no matching pad, a pad with a gyro, and a pad without one. In the
    // first and last the meter stays at zero.
    ImGui::TextUnformatted(!pad ? tr("No gyro controller detected")
                                : gyro ? pad->name
                                       : tr("Selected controller has no gyro sensor"));
    const float rate = gyro ? pad->gyro : 0.0f;
    // For example, 2 rad/s at sensitivity 1.5 gives -128 * 2 * 1.5 = -384. At sensitivity 1 the
    // limit of 1536 is reached at 12 rad/s.
    const float out = gyro ? gyro_output(rate, m->settings.gyro_sensitivity) : 0.0f;
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Reserves the meter's space in the layout; the shapes below go straight to the draw list,
    // which does not move the cursor.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), 26));
    const ImVec2 b(a.x + w, a.y + 26);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, th_u32(t, LTC_CONTROL), t.radius_sm);
    dl->AddRect(a, b, th_u32(t, LTC_BORDER), t.radius_sm);
    const float cx = a.x + w * 0.5f;
    // Five marks, a fifth of the width apart, with a stronger one at zero: on a meter 360 wide
    // they stand 72 apart.
    for (int i = -2; i <= 2; ++i) {
        const float x = cx + float(i) * 0.2f * w;
        dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), th_u32(t, i == 0 ? LTC_TEXT_DIM : LTC_BORDER), i == 0 ? 2.0f : 1.0f);
    }
    // The limit of 1536 lands exactly on the edge of the meter. With a width of 360, an output of
    // -384 puts the end 45 left of the centre.
    const float end = cx + 0.5f * w * out / 1536.0f;
    if (out != 0.0f)
        dl->AddRectFilled(ImVec2(std::min(cx, end), a.y + 9), ImVec2(std::max(cx, end), b.y - 9), th_u32(t, LTC_ACCENT), 3.0f);
    dl->AddLine(ImVec2(end, a.y + 3), ImVec2(end, b.y - 3), th_u32(t, gyro ? LTC_GOOD : LTC_WARN), 3.0f);
    ImGui::Text(tr("Output %+.0f / 1536   Sensor %+.2f rad/s"), out, rate);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextWrapped("%s", tr("A compatible controller motion sensor is used automatically. Mouse drag remains "
                                "available as a fallback."));
    ImGui::PopStyleColor();
}

// True as soon as one enabled feature declares camera controls. A missing provider or callback
// counts as no feature.
bool camera_feature_enabled(const LauncherModel* m) {
    const RecompLauncherCModProvider* p = m->mods;
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->user);
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModFeature f;
        // Cleared for each feature, so a field the provider leaves unset reads as off and nothing
        // carries over from the previous feature.
        std::memset(&f, 0, sizeof f);
        if (p->feature_get(p->user, i, &f) && f.enabled && f.camera_controls) return true;
    }
    return false;
}

void draw_camera_section(LauncherModel* m, const LauncherTheme& t) {
    // Runs before the table so that the names read from camera_names are current.
    launcher_binds_refresh_camera(m);
    eyebrow_tracked("3D CAMERA");
    label_text(tr("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; keyboard "
                  "actions use the numpad."));
    ImGui::Spacing();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int row = 0; row < 12; ++row) {
            ImGui::PushID(row);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(tr(kActionLabels[row]));
            ImGui::TableNextColumn();
            // Kept in a local because the click below may start a capture. The colours must be
            // popped by the same answer that pushed them, or ImGui's style stack would be left
            // unbalanced.
            const bool on = m->camera_capture && m->camera_index == row;
            if (on) {
                ImGui::PushStyleColor(ImGuiCol_Button, th_col(t, LTC_ACCENT));
                ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_ON_ACCENT));
            }
            if (ImGui::Button(on ? tr("[ press a key... ]") : m->camera_names[row], ImVec2(-FLT_MIN, 0)))
                launcher_model_begin_camera_capture(m, unsigned(row));
            if (on) ImGui::PopStyleColor(2);
            ImGui::TableNextColumn();
            // Plain text: capture in this table applies to the keyboard column.
            label_text(tr(kPadDefaults[row]));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
    if (m->camera_capture) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
        ImGui::TextUnformatted(tr("Listening... (Esc cancels)"));
        ImGui::PopStyleColor();
    }
}

void draw_zapper_section(LauncherModel* m, const LauncherTheme& t) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_ACCENT));
    ImGui::TextUnformatted(tr("ZAPPER (LIGHT GUN)"));
    ImGui::PopStyleColor();
    ImGui::Spacing();
    label_text(tr("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    // Copies for display, as with the mouse inversion; a click flips the flag in the model.
    bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
    if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
}

}  // namespace

// With several key slots the cell holds just those, and pad_column makes no difference. With one
// slot there are two buttons if pads have their own, otherwise one.
int generic_bind_cell_buttons(int key_slots, bool pad_column) {
    return key_slots > 1 ? key_slots : pad_column ? 2 : 1;
}

// With a label of 100, one button gives 270, two give 100 + 236 + 6 + 16 = 358 and three give 482.
// The sizes must agree with key_w and the spacing in draw_generic_bindings.
float generic_bind_column_width(float label_w, int buttons) {
    // One button of 160; otherwise buttons of 118, 6 apart: two of them are the table's own
    // two-button column, more widen it so a cell never runs into the next one.
    return buttons <= 1 ? label_w + 170.0f : label_w + float(buttons) * 118.0f + float(buttons - 1) * 6.0f + 16.0f;
}

namespace {

// A highlighted button marks the binding now waiting for input. Takes its colours from g_view.th,
// which therefore has to be set.
bool accent_button(const char* text, float width, bool on) {
    if (on) {
        ImGui::PushStyleColor(ImGuiCol_Button, th_col(*g_view.th, LTC_ACCENT));
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, LTC_ON_ACCENT));
    }
    const bool pressed = ImGui::Button(text, ImVec2(width, 0));
    if (on) ImGui::PopStyleColor(2);
    return pressed;
}

// Treats null and empty alike, so callers can pass a missing name without checking it.
const char* or_unbound(const char* text) { return text && text[0] ? text : tr("(unbound)"); }

}  // namespace

// Draws the table for one player and starts captures; the names it shows are read back from the
// model each frame. p counts from 0, while the launcher_binds functions take the player number
// from 1. The profile must not be null.
void draw_generic_bindings(LauncherModel* m, const LauncherTheme& t, int p) {
    // With host bindings the codes come from the settings, and the table has one key and one pad
    // button whatever the layout says. Otherwise the layout decides and the names are ready-made
    // in the model.
    const bool host_owned = m->host_bindings != 0;
    const LauncherBindsLayout layout = launcher_binds_layout(m);
    const int slots = host_owned ? 1 : std::max(layout.key_slots, 1);
    const bool pad_column = host_owned || layout.pad_column;
    const int number = p + 1;
    if (slots >= 2) launcher_binds_refresh(m);
    const bool wants_pad = launcher_binds_wants_pad_capture(m, number) != 0;
    char title[64];
    if (!pad_column && wants_pad)
        std::snprintf(title, sizeof title, "%s", tr("CONTROLLER BINDINGS"));
    else if (!pad_column)
        std::snprintf(title, sizeof title, tr("KEYBOARD BINDINGS - PLAYER %d"), number);
    else
        std::snprintf(title, sizeof title, tr("INPUT BINDINGS - PLAYER %d"), number);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_LINK));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::Spacing();
    // The smaller count wins, because n indexes the profile's button array.
    const int n = std::min(launcher_model_active_button_count(m, p), m->profile->pad_button_count);
    float widest = 0.0f;
    for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(tr(m->profile->pad_buttons[i].name)).x);
    // The labels share one width so the buttons line up: the widest name plus 20, but at least 70.
    const float lw = std::max(70.0f, widest + 20.0f);
    // For a label width of 110 with one key and a pad button, this gives two buttons of 118 and a
    // column of 110 + 236 + 6 + 16 = 368, so 800 available holds two columns.
    const int buttons = generic_bind_cell_buttons(slots, pad_column);
    const float key_w = buttons == 1 ? 160.0f : 118.0f;
    const float column = generic_bind_column_width(lw, buttons);
    const int cols = generic_bind_columns(ImGui::GetContentRegionAvail().x, column);
    if (ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < cols; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column);
        for (int i = 0; i < n; ++i) {
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            // The buttons start at a fixed distance from the cell's own left edge, however long
            // the label is.
            const float x = ImGui::GetCursorPosX();
            row_label(m->profile->pad_buttons[i].name);
            ImGui::SameLine();
            ImGui::SetCursorPosX(x + lw);
            // A capture for a pad or an assist can carry the same button index, so both are ruled
            // out before this key is lit.
            const bool key_cap = m->capture_active && !m->capture_pad && !m->assist_capture && m->capture_button == i;
            if (slots > 1) {
                for (int slot = 0; slot < slots; ++slot) {
                    if (slot > 0) ImGui::SameLine(0, 6);
                    ImGui::PushID(slot);
                    const bool on = key_cap && m->capture_slot == slot;
                    const char* text = on ? tr(wants_pad ? "[ press a key / pad... ]" : "[ press a key... ]")
                                          : or_unbound(slot == 0 ? m->key_names[p][i] : m->key_names_alt[p][i]);
                    if (accent_button(text, key_w, on)) launcher_model_begin_capture_slot(m, i, slot);
                    ImGui::PopID();
                }
            } else {
                const char* key_text;
                if (key_cap) {
                    key_text = tr("[ press a key... ]");
                } else if (host_owned) {
                    const int code = m->settings.key_codes[p][i];
                    // Codes below 1 mean no key. SDL returns an empty name for a scancode it has
                    // no name for, and or_unbound covers that too.
                    const char* name = code >= 1 ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
                    key_text = or_unbound(name);
                } else {
                    key_text = or_unbound(m->key_names[p][i]);
                }
                if (accent_button(key_text, key_w, key_cap)) launcher_model_begin_capture(m, i);
                if (pad_column) {
                    ImGui::SameLine(0, 6);
                    // The key and pad buttons can show the same text, "(unbound)" for instance,
                    // and would then share an ID without this.
                    ImGui::PushID("pad");
                    const bool pad_cap = m->capture_active && m->capture_pad && !m->assist_capture && m->capture_button == i;
                    char pad_text[48];
                    if (pad_cap) std::snprintf(pad_text, sizeof pad_text, "%s", tr("[ press a button... ]"));
                    else if (host_owned) settings_pad_label(m->settings.pad_codes[p][i], pad_text);
                    else std::snprintf(pad_text, sizeof pad_text, "%s", or_unbound(m->pad_input_names[p][i]));
                    if (accent_button(pad_text, 118, pad_cap)) launcher_model_begin_pad_capture(m, i);
                    ImGui::PopID();
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(tr("Reset to Defaults"))) {
        // Resets where the bindings are kept: by index for the settings, by player number for the
        // others.
        if (host_owned) launcher_model_reset_player_bindings(m, p);
        else launcher_binds_reset_player(m, number);
    }
    if (m->capture_active) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
        ImGui::TextUnformatted(tr("Listening... (Esc cancels)"));
        ImGui::PopStyleColor();
    }
}

// The mouse section depends on this player's own source. Motion appears for the first player
// alone, because gyro_pad reads that player's pad. The camera section is not tied to a player and
// shows on each page while such a mod feature is enabled.
void draw_profile_sections(LauncherModel* m, const LauncherTheme& t, int p) {
    const ImGuiChildFlags box = ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;
    if (m->mouse_offered && m->settings.player_source[p] == 1) {
        // EndChild follows outside the condition because ImGui expects it even when BeginChild
        // returns false and the contents are skipped.
        if (ImGui::BeginChild("cfg_mouse", ImVec2(0, 0), box)) draw_mouse_section(m, t);
        ImGui::EndChild();
    }
    if (m->gyro_offered && p == 0) {
        if (ImGui::BeginChild("cfg_motion", ImVec2(0, 0), box)) draw_motion_section(m, t);
        ImGui::EndChild();
    }
    if (camera_feature_enabled(m)) {
        if (ImGui::BeginChild("cfg_camera", ImVec2(0, 0), box)) draw_camera_section(m, t);
        ImGui::EndChild();
    }
}

void draw_zapper_box(LauncherModel* m, const LauncherTheme& t) {
    // Returns before opening the child window, so no empty box appears when the light gun is not
    // offered.
    if (!m->zapper_offered) return;
    if (ImGui::BeginChild("cfg_zapper", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY))
        draw_zapper_section(m, t);
    ImGui::EndChild();
}
