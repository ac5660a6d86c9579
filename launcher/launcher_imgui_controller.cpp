// The dashboard's controller panel (one card per visible player: pad picture, pad mode, input
// source, Configure) and the controller page's binding editor for one player (source, deadzone,
// the PS1 binding tables and the host shortcuts). Both only start captures and call the model and
// binds stores; the frame loop's capture step takes the key or button that completes a capture.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// The profile pointer and its id may each be null, so both are tested before the compare. The
// result gates the calls into the PS1 binds store, which other systems skip.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Fallback list for a profile that brings no modes of its own. The values matter elsewhere: 2
// selects the digital picture in controller_pad_picture, and 1 is the choice draw_mode_buttons
// refuses to a keyboard player.
const SystemPadMode kDefaultPadModes[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};

// The rename dialog's state is shared by the whole page, not kept per player. The Rename button
// fills the buffer and sets the flag, and draw_rename_dialog reads both on each frame until the
// flag is cleared.
bool rename_open = false;
char rename_buf[64] = "";
// End time of the "Input Profile Saved!" line, on the ImGui::GetTime clock in seconds. Pad and
// keyboard have separate timers, so saving one does not show the notice under the other's table.
double profile_saved_until = 0.0;
double kb_profile_saved_until = 0.0;

// Null, empty and the generic name "Gamepad" all become "Controller". The result is either the
// caller's own pointer or a literal, so there is nothing to free and it lasts as long as `name`
// does.
const char* pad_display_name(const char* name) {
    return !name || !name[0] || std::strcmp(name, "Gamepad") == 0 ? "Controller" : name;
}

// Returns a pointer into g_view.pads, or null when no listed pad has this guid. An empty guid
// matches nothing, even a pad whose own guid is empty. The argument itself must not be null.
const LauncherPadInfo* connected_pad(const char* guid) {
    for (int i = 0; i < g_view.pad_count && i < 8; ++i)
        if (guid[0] && std::strcmp(g_view.pads[i].guid, guid) == 0) return &g_view.pads[i];
    return nullptr;
}

// Source 2 is a gamepad, but it counts only with a stored guid. A player with source 2 and an
// empty guid is treated like one without a pad: the PS1 page shows the keyboard table and disables
// Rename and Delete.
bool gamepad_with_guid(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.gamepad_guid[p][0] != '\0';
}

}  // namespace

// A profile without an analog picture gets the generic pad whatever the mode. Otherwise mode 2
// shows the digital pad, and so does a keyboard player when the profile lists no modes. For
// example, keyboard with mode 1 gives the digital picture at pad_mode_count 0, but the analog one
// at pad_mode_count 3.
const LauncherTexture& controller_pad_picture(const LauncherModel* m, int p) {
    if (!m->profile || !m->profile->pad_image_analog) return g_view.pad;
    const bool no_modes = m->profile->pad_mode_count <= 0;
    if ((m->settings.player_source[p] == 1 && no_modes) || m->settings.pad_mode[p] == 2) return g_view.pad_digital;
    return g_view.pad_analog;
}

namespace {

// The status beside Configure: a dot and "connected" or "not assigned".
void draw_status(const LauncherModel* m, int p, float width, float button_h) {
    const LauncherTheme& t = *g_view.th;
    // Any nonzero source counts, keyboard and gamepad alike.
    const bool on = m->settings.player_source[p] != 0;
    const char* text = tr(on ? "connected" : "not assigned");
    const float text_w = ImGui::CalcTextSize(text).x;
    // Dot diameter, gap and text. The first two add up to the 18 pixels by which the text is
    // shifted below, so change them together.
    const float group_w = 10.0f + 8.0f + text_w;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeight();
    // Centres the group in its area. The max keeps a long translation from starting left of the
    // area and running into the Configure button.
    const ImVec2 at(start.x + std::max(0.0f, (width - group_w) * 0.5f), start.y + (button_h - line) * 0.5f);
    const ImU32 colour = th_u32(t, on ? LTC_GOOD : LTC_TEXT_DIM);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 dot(at.x + 5.0f, at.y + line * 0.5f);
    if (on) dl->AddCircleFilled(dot, 5.0f, colour);
    else dl->AddCircle(dot, 5.0f, colour, 0, 1.5f);
    dl->AddText(ImVec2(at.x + 18.0f, at.y), colour, text);
    // Draw list calls do not move the layout cursor, so this reserves the space the dot and text
    // were painted on.
    ImGui::Dummy(ImVec2(width, button_h));
}

// Mode buttons; the model keeps a mode for players 1 and 2 only, so seats 3 to 8 show theirs
// without offering a change that would land on player 2.
void draw_mode_buttons(LauncherModel* m, int p, float width) {
    const LauncherTheme& t = *g_view.th;
    const SystemPadMode* modes = kDefaultPadModes;
    int count = 2;
    // Both the pointer and the count must be usable; otherwise the two default modes stay in
    // place. This also keeps `count` at 1 or more for the division below.
    const bool own_list = m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
    if (own_list) {
        modes = m->profile->pad_modes;
        count = std::min(m->profile->pad_mode_count, 8);
    }
    // Shares the width left after the 4-pixel gaps: two modes in 300 pixels get (300 - 4) / 2 =
    // 148 each.
    const float bw = (width - float(count - 1) * 4.0f) / float(count);
    for (int k = 0; k < count; ++k) {
        if (k > 0) ImGui::SameLine(0, 4);
        ImGui::PushID(k);
        const bool chosen = modes[k].value == m->settings.pad_mode[p];
        // Only the default list refuses Analog to a keyboard player. In a profile's own list the
        // value 1 is not restricted.
        const bool keyboard_analog = !own_list && m->settings.player_source[p] == 1 && modes[k].value == 1;
        const bool seat_locked = p >= 2;
        // Tested before `chosen`, so a refused mode stays dim even when it is the stored one. Each
        // branch pushes exactly four colours, to match the single PopStyleColor(4) after the
        // button.
        if (keyboard_analog) {
            ImGui::PushStyleColor(ImGuiCol_Button, th_col(t, LTC_CONTROL));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_col(t, LTC_CONTROL));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_col(t, LTC_CONTROL));
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
        } else if (chosen) {
            ImGui::PushStyleColor(ImGuiCol_Button, th_col(t, LTC_ACCENT));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_col(t, LTC_ACCENT));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_col(t, LTC_ACCENT));
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_ON_ACCENT));
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, th_col(t, LTC_CONTROL));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_col(t, LTC_CONTROL_HOVER));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_col(t, LTC_ACCENT));
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT));
        }
        ImGui::BeginDisabled(keyboard_analog || seat_locked);
        if (ImGui::Button(tr(modes[k].name), ImVec2(bw, 28))) launcher_model_set_pad_mode(m, p, modes[k].value);
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        if (seat_locked) item_tooltip("Players 3 to 8 follow the multitap analog setting", true);
        ImGui::PopID();
    }
}

// Appends one source and returns the new count. The count comes back unchanged when the list is
// full, the guid is missing or the guid is already listed. The first entry for a guid therefore
// wins, and the order of calls decides whose name and id are kept.
int add_entry(ControllerSource* list, int n, const char* guid, const char* name, uint32_t id, bool connected) {
    if (n >= 32 || !guid || !guid[0]) return n;
    for (int i = 0; i < n; ++i)
        if (std::strcmp(list[i].guid, guid) == 0) return n;
    std::snprintf(list[n].guid, sizeof list[n].guid, "%s", guid);
    std::snprintf(list[n].name, sizeof list[n].name, "%s", name ? name : "");
    list[n].id = id;
    list[n].connected = connected;
    return n + 1;
}

// Only visible players can hold a pad, so a guid stored for a hidden seat does not block it. A
// player who has moved to the keyboard does not block it either, because gamepad_with_guid also
// requires source 2.
bool guid_taken_by_other(const LauncherModel* m, int player, const char* guid) {
    const int n = launcher_model_visible_player_count(m);
    for (int q = 0; q < n && q < 8; ++q)
        if (q != player && gamepad_with_guid(m, q) && std::strcmp(m->settings.gamepad_guid[q], guid) == 0) return true;
    return false;
}

}  // namespace

// Builds the list in order of preference: on PS1 the known pads and then this player's assigned
// pad, and on any system the connected pads last. add_entry drops repeats, so a known pad that is
// also plugged in appears once. Returns the number of entries filled, at most 32.
int controller_source_list(const LauncherModel* m, int player, ControllerSource out[32]) {
    int n = 0;
    if (is_psx(m)) {
        for (int k = 0; k < launcher_binds_psx_known_count(); ++k) {
            char guid[40] = "", name[64] = "";
            if (!launcher_binds_psx_known_at(k, guid, sizeof guid, name, sizeof name)) continue;
            const LauncherPadInfo* pad = connected_pad(guid);
            // A live device name replaces the stored one, unless the user has renamed the pad or
            // the device reports only the generic "Gamepad".
            if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
                std::snprintf(name, sizeof name, "%s", pad->name);
            n = add_entry(out, n, guid, name, pad ? pad->instance_id : 0, pad != nullptr);
        }
        // Keeps the player's current pad selectable even when it is neither known to the store nor
        // plugged in. In that case its id comes from the model, since there is no live instance to
        // ask.
        if (gamepad_with_guid(m, player)) {
            const LauncherPadInfo* pad = connected_pad(m->settings.gamepad_guid[player]);
            n = add_entry(out, n, m->settings.gamepad_guid[player], m->pad_names[player],
                          pad ? pad->instance_id : uint32_t(m->pad_ids[player]), pad != nullptr);
        }
    }
    for (int i = 0; i < g_view.pad_count && i < 8; ++i)
        n = add_entry(out, n, g_view.pads[i].guid, g_view.pads[i].name, g_view.pads[i].instance_id, true);
    // Labels and taken flags are set in a second pass, so entries from all three origins are
    // treated alike.
    for (int i = 0; i < n; ++i) {
        ControllerSource& e = out[i];
        const char* shown = pad_display_name(e.name);
        if (e.connected) std::snprintf(e.label, sizeof e.label, "%s", shown);
        else std::snprintf(e.label, sizeof e.label, "%s %s", shown, tr("(disconnected)"));
        e.taken = guid_taken_by_other(m, player, e.guid);
    }
    return n;
}

// Shared by the dashboard cards and the configuration page. It draws only the entries, so the
// caller must have an open combo around it.
void draw_source_selectables(LauncherModel* m, int player) {
    const bool psx = is_psx(m);
    const int kind = m->settings.player_source[player];
    if (ImGui::Selectable(tr("None"), kind <= 0)) {
        launcher_model_set_source(m, player, 0, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // Where a mouse is offered, the first player sees the keyboard as two entries that differ in
    // mouse_enabled. These go through launcher_model_set_mouse_source instead of the general
    // setter.
    if (m->mouse_offered && player == 0) {
        if (ImGui::Selectable(tr("Keyboard + Mouse"), kind == 1 && m->settings.mouse_enabled))
            launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable(tr("Keyboard"), kind == 1 && !m->settings.mouse_enabled))
            launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(tr("Keyboard"), kind == 1)) {
        launcher_model_set_source(m, player, 1, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    ControllerSource list[32];
    const int n = controller_source_list(m, player, list);
    // A disabled placeholder tells the user why there is nothing to pick. On PS1 it appears only
    // when no remembered pad exists either.
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
        return;
    }
    for (int i = 0; i < n; ++i) {
        const ControllerSource& e = list[i];
        // Two pads may carry the same label, so the index keeps their ImGui ids apart.
        ImGui::PushID(i);
        // The source kind is checked as well, so a guid left in the settings does not highlight a
        // pad while the keyboard is chosen.
        const bool selected = kind == 2 && std::strcmp(m->settings.gamepad_guid[player], e.guid) == 0;
        ImGui::BeginDisabled(e.taken);
        if (ImGui::Selectable(e.label, selected) && !e.taken) {
            // The pad is assigned first because the profile call below is given only the player,
            // not the guid. The refresh comes last, after both changes.
            launcher_model_set_source(m, player, 2, int(e.id), pad_display_name(e.name), e.guid);
            if (psx) {
                launcher_binds_apply_psx_pad_profile(m, player);
                launcher_binds_refresh(m);
            }
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Returns the local player's seat counted from 1. The launch information is tried first, then a
// member with the local player's name, and seat 1 is the answer when neither helps or netplay is
// unavailable. A null model is accepted.
int controller_netplay_local_seat(const LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* cb = m && m->netplay_available ? m->netplay : nullptr;
    if (!cb) return 1;
    void* u = cb->user_data;
    if (cb->launch_info) {
        RecompLauncherCNetplayLaunch launch{};
        // The slot is zero-based, so slot 2 gives seat 3. A failed call or a slot outside 0 to 7
        // falls through to the search by name.
        if (cb->launch_info(u, &launch) && launch.slot >= 0 && launch.slot < 8) return launch.slot + 1;
    }
    const char* local = cb->local_player_name ? cb->local_player_name(u) : nullptr;
    const char* name = local && local[0] ? local : m->settings.player_name;
    // The count stays 0 if either member callback is missing or the name is empty, which skips the
    // search. An empty name would otherwise match a member without a name.
    const int count = cb->member_count && cb->member_get && name[0] ? cb->member_count(u) : 0;
    for (int i = 0; i < count; ++i) {
        RecompLauncherCNetplayMember mem{};
        if (!cb->member_get(u, i, &mem)) continue;
        // Forces a terminator before the compare, in case the callback filled the whole array.
        mem.name[sizeof mem.name - 1] = '\0';
        if (mem.seat >= 0 && mem.seat < 8 && std::strcmp(mem.name, name) == 0) return mem.seat + 1;
    }
    return 1;
}

// In netplay the first card shows the seat held in the session rather than its own position: with
// seat 3 it reads "PLAYER 3 / NETPLAY" in English. The other cards use their index plus one. Text
// that does not fit `size` is cut off.
void controller_card_title(const LauncherModel* m, int player, char* out, size_t size) {
    if (player == 0 && m->netplay_available && m->netplay)
        std::snprintf(out, size, "%s %d / %s", tr("PLAYER"), controller_netplay_local_seat(m), tr("NETPLAY"));
    else std::snprintf(out, size, "%s %d", tr("PLAYER"), player + 1);
}

// N cards need N * 300 + (N - 1) * gap pixels, which is the same as N <= (avail + gap) / (300 +
// gap). With 948 pixels and a gap of 16 that is 964 / 316, so three cards fit. The result is at
// least 1, however narrow the panel, and no more than the player count.
int controller_cards_per_row(float avail, float gap, int players) {
    const int n = std::clamp(players, 1, 8);
    return std::clamp(int((gap + avail) / (300.0f + gap)), 1, n);
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = *theme;
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    const float g = t.space_md;
    const float avail = ImGui::GetContentRegionAvail().x;
    const int c = controller_cards_per_row(avail, g, n);
    // The cards stretch to fill the row: three in 948 pixels with 16-pixel gaps become about 305
    // wide.
    float card_w = (avail - float(c - 1) * g) / float(c);
    if (card_w < 1.0f) card_w = avail;
    for (int i = 0; i < n; ++i) {
        const int col = i % c;
        // Cards after the first in a row stay on its line. The first card of each later row gets a
        // vertical gap instead.
        if (col > 0) ImGui::SameLine(0, g);
        else if (i > 0) ImGui::Dummy(ImVec2(0, g));
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "pc%d", i);
        std::snprintf(inner, sizeof inner, "player%d", i);
        // Only the outer child is transparent. BeginChild has used the colour by the time it
        // returns, so popping it at once gives the inner card its normal background.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ImGui::BeginChild(outer, ImVec2(card_w, 0), ImGuiChildFlags_AutoResizeY);
        ImGui::PopStyleColor();
        if (ImGui::BeginChild(inner, ImVec2(card_w, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
            ImGui::PushID(i);
            char title[40];
            controller_card_title(m, i, title, sizeof title);
            eyebrow_tracked(title);
            const float cw = ImGui::GetContentRegionAvail().x;
            image_fit_centered(controller_pad_picture(m, i), 120.0f, 78.0f, cw);
            ImGui::Dummy(ImVec2(0, 6));
            if (m->pad_modes_offered && m->analog_allowed) {
                draw_mode_buttons(m, i, cw);
                ImGui::Dummy(ImVec2(0, 6));
            }
            ImGui::SetNextItemWidth(cw);
            if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, i))) {
                draw_source_selectables(m, i);
                ImGui::EndCombo();
            }
            ImGui::Dummy(ImVec2(0, 4));
            const float half = (cw - t.space_sm) * 0.5f;
            if (ImGui::Button(tr("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, i);
            ImGui::SameLine(0, t.space_sm);
            draw_status(m, i, cw - half - t.space_sm, 32.0f);
            ImGui::PopID();
        }
        // EndChild is required even when BeginChild returned false, so both calls stand outside
        // the condition.
        ImGui::EndChild();
        ImGui::EndChild();
    }
}

namespace {

void heading(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, LTC_LINK));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void warning_line(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, LTC_WARN));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// `rename_open` decides whether the dialog exists. OpenPopup runs on each frame while it is set,
// so every way of closing must clear the flag, or the dialog would open again on the next frame.
// The title bar's close button clears it through the pointer given to BeginPopupModal.
// `player_number` counts from 1.
void draw_rename_dialog(LauncherModel* m, int player_number) {
    if (!rename_open) return;
    ImGui::OpenPopup("Rename Gamepad");
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    // Centred only when it appears, so the user can still drag it.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Rename Gamepad", &rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(tr("Display name for this gamepad:"));
        ImGui::SetNextItemWidth(320);
        const bool enter =
            ImGui::InputText("##rename_pad", rename_buf, sizeof rename_buf, ImGuiInputTextFlags_EnterReturnsTrue);
        // Read after the input field, so the text typed in this frame already counts.
        const bool named = rename_buf[0] != '\0';
        if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
            rename_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!named);
        const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
        ImGui::EndDisabled();
        // Enter does not pass through the disabled OK button, so the empty name has to be ruled
        // out here too.
        if (named && (ok || enter)) {
            launcher_binds_rename_psx_gamepad(m, player_number, rename_buf);
            rename_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

void draw_source_section(LauncherModel* m, const LauncherTheme& t, int p) {
    const bool psx = is_psx(m);
    // Asks the store for pad names while the assigned pad has none, before the combo and the
    // rename buffer use them.
    if (psx && gamepad_with_guid(m, p) && m->pad_names[p][0] == '\0') launcher_binds_hydrate_psx_pad_names(m);
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
    heading(title);
    ImGui::Spacing();
    row_label("Input source");
    ImGui::SameLine(0, t.space_md);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    if (psx) {
        const bool pad = gamepad_with_guid(m, p);
        ImGui::SameLine();
        ImGui::BeginDisabled(!pad);
        if (ImGui::Button(tr("Rename Gamepad"))) {
            // Starts the dialog from the current name, shortened if it exceeds the buffer.
            std::snprintf(rename_buf, sizeof rename_buf, "%s", m->pad_names[p]);
            rename_open = true;
        }
        // Places the 130-wide button against the right edge: with the edge at 800 it starts at
        // 670. In a narrow window the max stops it from moving left of the cursor position.
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 130.0f));
        // The delete, rename, save and reset calls are passed a player number from 1.
        // launcher_binds_apply_psx_pad_profile and the model calls are passed the zero-based
        // index, so check which one applies before adding a call.
        if (ImGui::Button(tr("Delete Gamepad"), ImVec2(130, 0))) launcher_binds_delete_psx_gamepad(m, p + 1);
        ImGui::EndDisabled();
        // Drawn after EndDisabled, so the dialog does not inherit the disabled state of the
        // buttons.
        draw_rename_dialog(m, p + 1);
    }
    row_label("Deadzone");
    ImGui::SameLine(0, t.space_md);
    // Stays 0 unless the stepper was used in this frame, and the model is then sent the change,
    // not the new value.
    int delta = 0;
    stepper("dz", m->settings.deadzone_pct[p], "%", &delta);
    if (delta) launcher_model_deadzone_delta(m, p, delta);
}

// A capture may be started with the pad itself, and the button that started it could still be
// down. This sets wait_pad_rest so that the release comes first. Call it after the capture has
// begun, since it does nothing while capture_active is off. It never clears the flag.
void release_check(LauncherModel* m, int p) {
    if (m->capture_active && m->pad_ids[p] != 0 && !launcher_input_gamepad_at_rest(uint32_t(m->pad_ids[p])))
        m->wait_pad_rest = 1;
}

// Measures the translated names so that the binding buttons line up in any language. A widest name
// of 100 gives 120, and one of 40 gives the minimum of 90. The profile must not be null, which
// draw_controller_config_view checks before it draws the tables.
float bind_label_width(const LauncherModel* m) {
    float widest = 0.0f;
    for (int i = 0; i < m->profile->pad_button_count && i < 24; ++i)
        widest = std::max(widest, ImGui::CalcTextSize(tr(m->profile->pad_buttons[i].name)).x);
    return std::max(90.0f, widest + 20.0f);
}

// A missing alternate can be stored as an empty string or as the text "(unbound)", and both count
// as none.
bool has_alternate(const char* alt) { return alt[0] && std::strcmp(alt, "(unbound)") != 0; }

// One cell: the input's name, then at `label_w` the 140-wide binding button. Returns the
// button's press; `right_released` reports a right-button release over it.
bool bind_cell(const char* name, float label_w, const char* text, bool capturing, bool* right_released) {
    const LauncherTheme& t = *g_view.th;
    const float x = ImGui::GetCursorPosX();
    row_label(name);
    ImGui::SameLine();
    ImGui::SetCursorPosX(x + label_w);  // window-relative: SameLine(x) would add the column offset again
    if (capturing) {
        ImGui::PushStyleColor(ImGuiCol_Button, th_col(t, LTC_ACCENT));
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_ON_ACCENT));
    }
    const bool pressed = ImGui::Button(text, ImVec2(140, 0));
    if (capturing) ImGui::PopStyleColor(2);
    // ImGui::Button reacts to the left button only, so the right one is tested by hand.
    // IsItemHovered refers to the last item, so this must follow the button with no other item
    // between.
    if (right_released) *right_released = ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    return pressed;
}

// The 8 x 3 PS1 table: row r, column c holds input kPsxGamepadBindOrder[c * 8 + r], drawn by
// `cell(input)` under the input's id.
template <typename Cell>
void psx_bind_table(const char* id, float label_w, Cell cell) {
    if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) return;
    // Name column, the 140-wide button and 16 pixels of space before the next column.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 156.0f);
    for (int r = 0; r < 8; ++r) {
        ImGui::TableNextRow();
        for (int c = 0; c < 3; ++c) {
            ImGui::TableNextColumn();
            // The order table runs down the columns while ImGui fills rows: row 2 of column 1
            // takes entry 1 * 8 + 2 = 10.
            const int input = kPsxGamepadBindOrder[c * 8 + r];
            // Many cells can show the same text, such as "(unbound)", so the input number keeps
            // their button ids distinct.
            ImGui::PushID(input);
            cell(input);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

void save_row(LauncherModel* m, int player_number, bool pad, double* saved_until) {
    if (ImGui::Button(tr("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        // Only a pad capture has to wait for the pad to be released. The model index is
        // zero-based, hence the minus one.
        if (pad) release_check(m, player_number - 1);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, player_number);
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 120.0f));
    if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
        if (pad) launcher_binds_save_psx_gamepad(m, player_number);
        else launcher_binds_save_psx_keyboard(m, player_number);
        *saved_until = ImGui::GetTime() + 2.5;
    }
}

void draw_psx_pad_table(LauncherModel* m, int p) {
    char title[64];
    std::snprintf(title, sizeof title, tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    heading(title);
    ImGui::Spacing();
    const float lw = bind_label_width(m);
    psx_bind_table("psx_pad_binds", lw, [&](int input) {
        const bool capturing = m->capture_active && m->capture_pad && m->capture_button == input;
        const char* text = capturing ? (m->wait_pad_rest ? "[ release button... ]" : "[ press a button... ]")
                                     : (m->pad_input_names[p][input][0] ? m->pad_input_names[p][input] : "(unbound)");
        if (bind_cell(m->profile->pad_buttons[input].name, lw, tr(text), capturing, nullptr)) {
            // Picking a single cell ends a Map All run, so only this input is captured. The wait
            // flag is cleared before the capture begins, and release_check sets it again if the
            // pad is still held.
            m->map_all_active = 0;
            m->wait_pad_rest = 0;
            launcher_model_begin_pad_capture(m, input);
            release_check(m, p);
        }
    });
    save_row(m, p + 1, true, &profile_saved_until);
    if (m->capture_active && m->capture_pad && !m->assist_capture) {
        const char* tail = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
        char line[160];
        // Bounds the capture number to the 24 PS1 inputs before it is used as an index for the
        // button name.
        const int target = std::clamp(m->capture_button, 0, 23);
        if (m->wait_pad_rest) std::snprintf(line, sizeof line, tr("Release Button (Esc cancels)%s"), tail);
        else
            std::snprintf(line, sizeof line, tr("Map an input to %s (Esc cancels)%s"), m->profile->pad_buttons[target].name,
                          tail);
        warning_line(line);
    }
    if (ImGui::GetTime() < profile_saved_until) heading(tr("Input Profile Saved!"));
}

void draw_psx_key_table(LauncherModel* m, int p) {
    const LauncherTheme& t = *g_view.th;
    char title[64];
    std::snprintf(title, sizeof title, tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    heading(title);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextUnformatted(tr("  (right-click a bind for an alternate)"));
    ImGui::PopStyleColor();
    ImGui::Spacing();
    const float lw = bind_label_width(m);
    psx_bind_table("psx_key_binds", lw, [&](int input) {
        // During an assist capture, capture_button holds a shortcut row. Without the assist test,
        // row 3 would also light up input 3 in this table.
        const bool capturing = m->capture_active && !m->capture_pad && !m->assist_capture && m->capture_button == input;
        const char* alt = m->key_names_alt[p][input];
        const char* text = capturing ? (m->capture_second_slot ? "[ press an alt... ]" : "[ press a key... ]")
                                     : (m->key_names[p][input][0] ? m->key_names[p][input] : "(unbound)");
        bool right = false;
        if (bind_cell(m->profile->pad_buttons[input].name, lw, tr(text), capturing, &right)) {
            m->map_all_active = 0;
            // Slot 0 is the main key, set by a left press. The right-click below uses slot 1, the
            // alternate.
            launcher_model_begin_capture_slot(m, input, 0);
        }
        // The button's rectangle is read while it is still the last item. The tooltip and the
        // marker dot come after it.
        const ImVec2 bmax = ImGui::GetItemRectMax();
        const float bmin_y = ImGui::GetItemRectMin().y;
        char tip[160];
        if (has_alternate(alt))
            std::snprintf(tip, sizeof tip, tr("Alternate: %s\nRight-click to rebind it (key or mouse button)"), alt);
        else std::snprintf(tip, sizeof tip, "%s", tr("No alternate bound\nRight-click to set one (key or mouse button)"));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
        if (right) {
            m->map_all_active = 0;
            launcher_model_begin_capture_slot(m, input, 1);
        }
        // A small dot in the button's top right corner marks a bind with an alternate. It is
        // hidden during a capture, when the button shows a prompt instead of the bind.
        if (has_alternate(alt) && !capturing)
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(bmax.x - 6.0f, bmin_y + 6.0f), 2.5f, th_u32(t, LTC_LINK));
    });
    save_row(m, p + 1, false, &kb_profile_saved_until);
    if (m->capture_active && !m->capture_pad && !m->assist_capture) {
        const int target = std::clamp(m->capture_button, 0, 23);
        char line[160];
        std::snprintf(line, sizeof line, tr("Map %s to %s (Esc cancels)%s"),
                      tr(m->capture_second_slot ? "an alternate key / mouse button" : "a key"),
                      m->profile->pad_buttons[target].name, m->map_all_active ? " \xE2\x80\x94 Map All" : "");
        warning_line(line);
    }
    if (ImGui::GetTime() < kb_profile_saved_until) heading(tr("Input Profile Saved!"));
}

void draw_host_shortcuts(LauncherModel* m) {
    const LauncherTheme& t = *g_view.th;
    // With Assist Tools on offer the shortcuts are its global controls, so they say so.
    const bool assist = m->assist_tools_offered != 0;
    heading(tr(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextUnformatted(tr(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    ImGui::PopStyleColor();
    if (ImGui::BeginTable("controller_assist_binds", 3,
                          ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        // Limits the table to eight rows whatever count the model gives, and a negative count
        // draws none.
        const int count = std::clamp(m->assist_count, 0, 8);
        for (int row = 0; row < count; ++row) {
            ImGui::PushID(row);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(m->assist_labels && m->assist_labels[row] ? tr(m->assist_labels[row]) : "");
            ImGui::TableNextColumn();
            // capture_button means a table row only while assist_capture is set. Otherwise it is a
            // pad input, which could have the same number.
            const bool on_row = m->capture_active && m->assist_capture && m->capture_button == row;
            const int key = m->settings.shortcut_keys[row];
            // Values below 1 mean no key. SDL returns an empty string for a scancode it has no
            // name for, and that is shown as "(unbound)" too.
            const char* key_name = key >= 1 ? SDL_GetScancodeName(SDL_Scancode(key)) : nullptr;
            const char* key_text = on_row && !m->capture_pad ? "[ key... ]"
                                   : key_name && key_name[0]  ? key_name
                                                              : "(unbound)";
            // A width of -FLT_MIN stretches the button to the right edge of its cell.
            if (ImGui::Button(tr(key_text), ImVec2(-FLT_MIN, 0))) launcher_model_begin_assist_capture(m, row, 0);
            ImGui::TableNextColumn();
            char pad_text[48];
            if (on_row && m->capture_pad) std::snprintf(pad_text, sizeof pad_text, "[ button... ]");
            else settings_pad_label(m->settings.shortcut_pads[row], pad_text);
            if (ImGui::Button(tr(pad_text), ImVec2(-FLT_MIN, 0))) launcher_model_begin_assist_capture(m, row, 1);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (m->capture_active && m->assist_capture) warning_line(tr("Listening... (Esc cancels)"));
}

}  // namespace

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& t) {
    // The model's player is bounded once here, and the sections below use `p` to index the
    // per-player arrays.
    const int p = std::clamp(m->player, 0, 7);
    const ImGuiChildFlags box = ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;
    if (ImGui::BeginChild("cfg_src", ImVec2(0, 0), box)) draw_source_section(m, t, p);
    ImGui::EndChild();
    // Slots belong to the first players: with two slots, players 0 and 1 get the tile and player 2
    // does not.
    if (m->tpak_slot_count > p) {
        if (ImGui::BeginChild("cfg_tpak", ImVec2(0, 0), box)) draw_tpak_tile(m, t, p);
        ImGui::EndChild();
    }
    draw_profile_sections(m, t, p);
    // The PS1 tables read the profile and its button list without testing them, so this check must
    // stay around them.
    if (m->profile && m->profile->pad_buttons) {
        if (ImGui::BeginChild("cfg_binds", ImVec2(0, 0), box)) {
            if (is_psx(m)) {
                // A player with no source, or with a gamepad source but no guid, gets the keyboard
                // table as well.
                if (gamepad_with_guid(m, p)) draw_psx_pad_table(m, p);
                else draw_psx_key_table(m, p);
            } else {
                draw_generic_bindings(m, t, p);
            }
        }
        ImGui::EndChild();
    }
    draw_zapper_box(m, t);
    if (m->host_bindings && m->assist_count > 0) {
        if (ImGui::BeginChild("cfg_assist_binds", ImVec2(0, 0), box)) draw_host_shortcuts(m);
        ImGui::EndChild();
    }
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* t) { draw_controller_config_view(m, *t); }
