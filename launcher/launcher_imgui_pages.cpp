// The panel registry and the pages composed from it: a console profile lists the panel ids of
// its Dashboard, Settings and Controller pages; the registry says where each panel sits, when it
// is available and how it is drawn. Also the footer under every page, with Play at its right end.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"
#include "launcher/launcher_netplay.h"


namespace {

// Callers pass the whole label, ID suffix included, so the text looked up for the netplay menu
// button is "Actions##np_footer", not "Actions".
const char* tr(const char* text) { return launcher_i18n_text(text); }

// Save kind 2 shows the panel whatever the path; kind 1 needs a non-empty sram_path as well. Other
// kinds, or no loaded profile, hide it.
bool avail_save(const LauncherModel* m) {
    if (!m->profile) return false;
    return m->profile->save_kind == 2 || (m->profile->save_kind == 1 && m->sram_path && m->sram_path[0]);
}
bool avail_tpak(const LauncherModel* m) { return m->tpak_slot_count > 0; }
bool avail_system(const LauncherModel* m) { return m->bios_selectable != 0; }
bool avail_solar(const LauncherModel* m) { return m->solar_offered != 0; }
bool avail_identity(const LauncherModel* m) { return m->online_note_text != nullptr; }
// One available option is enough. panel_input_draw repeats the three tests row by row, so an
// option added there needs its test here too, or the panel stays hidden when that option is the
// only one.
bool avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}

// Each row gives the id, the page (0 Dashboard, 1 Settings, 2 Controller), the column, an optional
// availability test and the draw function. A null test means the panel has no condition of its
// own. The row with the null id ends the lookup loop, so new panels go above it.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// A null list counts as empty. The list itself must end with a null pointer, which is what stops
// the loop.
bool listed(const char* const* list, const char* id) {
    for (; list && *list; ++list)
        if (std::strcmp(*list, id) == 0) return true;
    return false;
}

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// A null panel is skipped, so the pages can pass on whatever find_composed returned without
// testing it first.
void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& t) {
    if (p) p->draw(m, &t);
}

// Opens a transparent child window; the caller must close it with ImGui::EndChild. The colour is
// popped straight after BeginChild, which has already used it, so panels nested inside keep their
// own background.
void begin_column(const char* id, ImVec2 size, ImGuiChildFlags flags, ImGuiWindowFlags wflags = 0) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, size, flags, wflags);
    ImGui::PopStyleColor();
}

}  // namespace

const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

// Returns the first row whose id matches, or null for a null or unknown id. The pointer refers to
// the static table, so it stays valid and must not be freed.
const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

// A row without a test is available even when the model is null; a row with a test and a null
// model is not. The test itself therefore never receives a null model from here.
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* m) {
    if (!row) return 0;
    if (!row->available) return 1;
    return m && row->available(m) ? 1 : 0;
}

// A panel appears on a page only if it passes three gates: the profile's list names it, the
// registry knows it, and its availability test accepts the model. Null means it is left out of the
// layout. The model must not be null here, because it goes to the test unchecked.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* m) {
    if (!id || !listed(list, id)) return nullptr;
    const LauncherPanel* row = launcher_panel_find(id);
    if (!row || (row->available && !row->available(m))) return nullptr;
    return row;
}

// Chooses among three arrangements: one stacked column for narrow pages, two columns with the save
// panel on the right, or two columns without it. The order of the ids in the profile's list has no
// effect here; the list only decides which panels take part.
void draw_dashboard(LauncherModel* m, const LauncherTheme& t, float width) {
    if (!m->profile || !m->profile->panels_dashboard) return;
    const char* const* list = m->profile->panels_dashboard;
    const LauncherPanel* game = find_composed(list, "game", m);
    const LauncherPanel* ctrl = find_composed(list, "controller", m);
    const LauncherPanel* save = find_composed(list, "save", m);
    const LauncherPanel* tpak = find_composed(list, "tpak", m);
    const LauncherPanel* ident = find_composed(list, "identity", m);

    // Up to 819 pixels everything is stacked in the order of the braces. Spacing is added before
    // each panel except the first one present, so a missing panel leaves no double gap.
    if (width <= 819.0f) {
        g_view.game_fill_h = false;
        bool first = true;
        for (const LauncherPanel* p : {game, ctrl, ident, save, tpak}) {
            if (!p) continue;
            if (!first) ImGui::Spacing();
            first = false;
            draw_panel(p, m, t);
        }
        return;
    }

    const float g = t.space_md;
    // Draws the left column, 400 pixels wide, either as tall as the rest of the page or as tall as
    // its content. It ends with SameLine, so whatever is submitted next lands to its right. The
    // fill flag is raised only while the game panel is drawn and cleared again, so it does not
    // carry over into another layout.
    const auto left = [&](bool fill) {
        g_view.game_fill_h = fill;
        begin_column("dash_l", ImVec2(400, fill ? ImGui::GetContentRegionAvail().y : 0),
                     fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
        draw_panel(game, m, t);
        ImGui::EndChild();
        g_view.game_fill_h = false;
        ImGui::SameLine(0, g);
    };
    if (save) {
        left(false);
        if (ctrl) {
            // With one or two visible players the right column simply grows with its content. With
            // more, the controller panel could push the save panel off the page, so it gets a
            // child of its own that scrolls separately.
            if (launcher_model_visible_player_count(m) <= 2) {
                begin_column("dash_r", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
                draw_panel(ctrl, m, t);
                if (ident) {
                    ImGui::Dummy(ImVec2(0, g));
                    draw_panel(ident, m, t);
                }
                ImGui::Dummy(ImVec2(0, g));
                draw_panel(save, m, t);
                ImGui::EndChild();
            } else {
                // The column takes the height that is left, but at least 80 pixels. Its scrollbar
                // is hidden because the controller child inside has one of its own.
                begin_column("dash_r", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y)),
                             ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
                // Keeps 300 pixels and one gap free below the controller area. With 700 pixels
                // left and a gap of 16 it becomes 384 high; with 400 left the result would be 84,
                // so the minimum of 100 applies.
                begin_column("dash_ctrl",
                             ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300.0f - g)),
                             ImGuiChildFlags_None);
                draw_panel(ctrl, m, t);
                ImGui::EndChild();
                if (ident) {
                    ImGui::Dummy(ImVec2(0, g));
                    draw_panel(ident, m, t);
                }
                ImGui::Dummy(ImVec2(0, g));
                // Raised only around this one draw, so the save panel's fill mode does not leak
                // into the other layouts or the next frame.
                g_view.save_fill_h = true;
                draw_panel(save, m, t);
                g_view.save_fill_h = false;
                ImGui::EndChild();
            }
        } else {
            // Ends the line that left() kept open with SameLine; otherwise the next item would be
            // placed beside the game column instead of below it.
            ImGui::NewLine();
        }
    } else {
        // Without the tpak panel both columns stretch to the bottom of the page. With it they
        // shrink to their content, because that panel needs the space underneath.
        const bool fill = !tpak;
        left(fill);
        begin_column("dash_r", ImVec2(0, 0), fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
        draw_panel(ctrl, m, t);
        if (ident) {
            ImGui::Dummy(ImVec2(0, g));
            draw_panel(ident, m, t);
        }
        ImGui::EndChild();
    }
    // Drawn after both columns are closed, so it spans the full page width below them.
    if (tpak) {
        ImGui::Dummy(ImVec2(0, g));
        draw_panel(tpak, m, t);
    }
}

// Places video and audio side by side, then stacks the remaining column 1 panels under audio by
// moving the cursor by hand. left_bottom and right_bottom track how far down each column reaches,
// so that what follows can start below the taller one.
void draw_settings(LauncherModel* m, const LauncherTheme& t) {
    if (!m->profile || !m->profile->panels_settings) return;
    const char* const* list = m->profile->panels_settings;
    const float g = t.space_md;
    // Two equal columns with one gap between them: a page 1016 wide with a gap of 16 gives 500
    // each.
    const float cw = (ImGui::GetContentRegionAvail().x - g) * 0.5f;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const LauncherPanel* video = find_composed(list, "video", m);
    const LauncherPanel* audio = find_composed(list, "audio", m);
    const LauncherPanel* hotkeys = find_composed(list, "hotkeys", m);
    const bool psx = is_psx(m);

    float left_bottom = origin.y, right_bottom = origin.y;
    if (video) {
        // With optional offers the box grows to fit them; without any it has a fixed height of
        // 240. Audio decides the same way on its own, so the two boxes can differ in height.
        const bool content = display_has_optional_offers(m);
        begin_column("set_l", ImVec2(cw, content ? 0.0f : 240.0f),
                     content ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
        draw_panel(video, m, t);
        ImGui::EndChild();
        // After EndChild the last item is the child window itself, so its lower edge is the bottom
        // of the column. It has to be read before anything else is submitted.
        left_bottom = ImGui::GetItemRectMax().y;
    }
    float xr = origin.x;
    if (audio) {
        ImGui::SameLine(0, g);
        // Remembers where the right column starts, so the panels stacked below line up with audio.
        xr = ImGui::GetCursorScreenPos().x;
        const bool content = audio_has_optional_rows(m);
        begin_column("set_r", ImVec2(cw, content ? 0.0f : 240.0f),
                     content ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
        draw_panel(audio, m, t);
        ImGui::EndChild();
        right_bottom = ImGui::GetItemRectMax().y;
    }
    bool beside = false, hotkeys_drawn = false;
    // Walks the profile's list, so here its order does decide the stacking order. Video and audio
    // are skipped because they are already drawn. Hotkeys sits in column 2 in the registry and
    // joins this stack only for the psx profile.
    for (const char* const* id = list; *id; ++id) {
        if (!(*id)[0] || std::strcmp(*id, "video") == 0 || std::strcmp(*id, "audio") == 0) continue;
        const LauncherPanel* p = find_composed(list, *id, m);
        const bool hk = std::strcmp(*id, "hotkeys") == 0;
        if (!p || !(p->column == 1 || (psx && hk))) continue;
        if (audio) {
            ImGui::SetCursorScreenPos(ImVec2(xr, right_bottom + g));
            char child[48];
            // Each stacked panel needs its own child name, such as "set_r_system"; two children
            // sharing a name would be merged into one window by ImGui.
            std::snprintf(child, sizeof child, "set_r_%s", *id);
            begin_column(child, ImVec2(cw, 0), ImGuiChildFlags_AutoResizeY);
            draw_panel(p, m, t);
            ImGui::EndChild();
            // Moves the lower edge down to the panel just drawn, so the next one starts a gap
            // below it.
            right_bottom = ImGui::GetItemRectMax().y;
            beside = true;
        } else {
            draw_panel(p, m, t);
        }
        if (hk) hotkeys_drawn = true;
    }
    // The cursor is still in the right column after the stacking. This brings it back to the left
    // margin below the taller side: with bottoms at 540 and 700 and a gap of 16, it goes to 716.
    if (beside) ImGui::SetCursorScreenPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + g));
    // Full width below both columns, unless the loop has already placed hotkeys on the right.
    if (hotkeys && !hotkeys_drawn) draw_panel(hotkeys, m, t);
    // Leave the cursor below what was placed by hand, so the page scrolls over all of it.
    ImGui::Dummy(ImVec2(0, 0));
}

// ---------------------------------------------------------------------------------------------
// Footer.

namespace {

// The word put into the "Select a ..." messages. A missing or empty profile entry falls back to
// "ROM".
const char* media_noun(const LauncherModel* m) {
    return m->profile && m->profile->media && m->profile->media[0] ? m->profile->media : "ROM";
}

// A size text of "--" counts as a file that could not be read, even when a path is selected.
bool readable_file(const LauncherModel* m) {
    return m->rom_selected && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
}

}  // namespace

// The first reason Play is off, in the order a user has to fix them.
void launcher_play_disabled_reason(const LauncherModel* m, char* out, size_t size) {
    const bool disc = m->profile && m->profile->disc_media;
    const int verdict = m->disc_check.verdict;
    // The BIOS comes before the game file, and a running job is mentioned only once the file is
    // readable. The last branch catches every other case: with no profile and no file it gives
    // "Select a valid ROM first". Two of the messages are used as format strings after
    // translation, so a translation has to keep exactly one %s.
    if (m->bios_selectable && !m->bios_ok)
        std::snprintf(out, size, "%s", tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    else if (readable_file(m) && disc && (verdict == 0 || verdict == 3))
        std::snprintf(out, size, tr("Select a verified %s first"), media_noun(m));
    else if (readable_file(m) && m->job_running)
        std::snprintf(out, size, "%s", tr("Wait for the current setup job to finish"));
    else
        std::snprintf(out, size, tr("Select a valid %s first"), media_noun(m));
}

namespace {

// Runs the launch steps in order and stops at the first that fails. exit_code is set to 1 only
// after the check, the patch and the mod commit have all succeeded.
void press_play(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    // Before anything is prepared or committed: a refusal leaves every file as it was.
    if (!launcher_model_play_check(m)) return;
    if (launcher_model_prepare_rom_patch(m)) {
        const RecompLauncherCModProvider* pv = m->mods;
        // The path is asked for after the patch step, so the commit works with the ROM that step
        // settled on. A provider without a commit function has nothing to do and does not block
        // the launch.
        if (pv && pv->commit && !pv->commit(pv->user, launcher_model_effective_rom_path(m))) {
            // Prefers the provider's own message and uses the general one when that is null or
            // empty.
            const char* err = pv->error ? pv->error(pv->user) : nullptr;
            std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                          err && err[0] ? err : tr("The mod operation failed."));
            return;
        }
        m->exit_code = 1;
    } else if (m->rom_patches_offered && m->settings.rom_patch_enabled) {
        launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    }
}

void draw_play_button(LauncherModel* m, const LauncherTheme& t, ImVec2 pos) {
    const LauncherTheme& th = *g_view.th;
    const ImVec2 size(210, 46);
    // A BIOS that blocks play still leaves the button enabled, so the press reaches press_play and
    // its BIOS prompt.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    ImGui::SetCursorScreenPos(pos);
    // Play holds the keyboard focus from the run's first frame, so Enter starts the game at once;
    // the pad's right face button, Start or Backspace bring it back (not while a field is edited
    // or a dialog is up). Play is the window's default focus item: while no item shows the focus
    // (the mouse was used last: a clicked page button keeps an unmarked focus, on which Enter
    // does nothing), Enter goes to Play.
    const ImGuiIO& io = ImGui::GetIO();
    const bool free = !io.WantTextInput && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
    // While the navigation cursor is visible, Enter belongs to the marked item, so it is not taken
    // over here. The false argument turns key repeat off: holding Enter counts once.
    const bool enter = free && !io.NavVisible &&
                       (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
    // SetKeyboardFocusHere applies to the next widget submitted, so this block has to stay ahead
    // of the InvisibleButton call.
    if (g_view.focus_play || enter ||
        (free && (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) ||
                  ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) || ImGui::IsKeyPressed(ImGuiKey_Backspace, false)))) {
        // Keyboard activation needs the navigation cursor shown (Dear ImGui 1.91.4 and later).
        ImGui::SetKeyboardFocusHere();
        ImGui::SetNavCursorVisible(true);
    }
    // The request is good for one frame; left set, it would pull the focus back to Play every
    // frame.
    g_view.focus_play = false;
    ImGui::BeginDisabled(!enabled);
    // Supplies only the click area and the focus; everything visible is painted below. An
    // InvisibleButton is left out of keyboard navigation unless EnableNav is given.
    const bool pressed = ImGui::InvisibleButton("##play", size, ImGuiButtonFlags_EnableNav);
    ImGui::SetItemDefaultFocus();
    // Hover must also be seen on the disabled button, since the tooltip with the reason and the
    // click that reopens the setup depend on it.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const bool focused = ImGui::IsItemFocused();
    // The painting happens after EndDisabled and goes straight to the draw list, so the dimming
    // has to be passed along in every colour.
    const float alpha = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
    ImGui::EndDisabled();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a = pos, b(pos.x + size.x, pos.y + size.y);
    const float r = th.radius_sm;
    const float k = hovered && enabled ? 0.16f : 0.1f;
    // Builds the glow from six overlapping rectangles, the largest and faintest first. At rest k
    // is 0.1: the outermost extends 12 pixels at an opacity of about 0.017, the innermost 2 pixels
    // at 0.1.
    for (int n = 6; n >= 1; --n) {
        const float grow = 2.0f * float(n);
        dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                          th_u32(th, LTC_ACCENT, float(7 - n) * k / 6.0f * alpha), r + grow);
    }
    dl->AddRectFilled(a, b, th_u32(th, LTC_ACCENT_DIM, alpha), r);
    dl->PushClipRect(a, b, true);
    dl->AddRectFilledMultiColor(a, b, th_u32(th, LTC_ACCENT, alpha), th_u32(th, LTC_ACCENT, alpha),
                                th_u32(th, LTC_ACCENT_DIM, alpha), th_u32(th, LTC_ACCENT_DIM, alpha));
    dl->PopClipRect();
    dl->AddRect(a, b, th_u32(th, LTC_ACCENT, (hovered ? 0.9f : 0.5f) * alpha), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), th_u32(th, LTC_FOCUS, alpha), r + 2, 0,
                    th.focus_ring_width);
    const char* label = tr("PLAY");
    const float tw = ImGui::CalcTextSize(label).x;
    // Centres triangle and label as one group; the triangle is 11 wide and the gap 10, hence 21. A
    // label 49 wide makes a group of 70, so it starts 70 pixels in and the text begins at 91.
    const float x = a.x + (size.x - (tw + 21.0f)) * 0.5f;
    const float cy = (a.y + b.y) * 0.5f;
    const ImU32 on = th_u32(th, LTC_ON_ACCENT, alpha);
    dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11.0f, cy), on);
    dl->AddText(ImVec2(x + 21.0f, cy - ImGui::GetTextLineHeight() * 0.5f), on, label);

    if (!enabled) {
        if (hovered) {
            char reason[160];
            launcher_play_disabled_reason(m, reason, sizeof reason);
            ImGui::SetTooltip("%s", reason);
        }
        // A click on the switched-off Play brings the setup wizard back when the game offers one.
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->generate_block_present) m->setup_open = 1;
    } else if (pressed || enter) {
        // Enter counts as a press in its own right, because the focus requested above reaches the
        // button too late to activate it in this frame.
        press_play(m);
    }
    (void)t;
}

// Draws the netplay actions as a row of buttons, or as one menu when the page is too narrow. Both
// versions call the same numbered action, so they cannot drift apart. r is the top edge of the row
// and aw the width available.
void netplay_footer(LauncherModel* m, float x0, float r, float aw) {
    auto action = [&](int which) {
        LauncherNetplayPage& n = m->netplay_page;
        switch (which) {
        case 0:
            // Hosting needs an accepted disc first and then a player name. Without a name only the
            // name dialog opens, and the user has to choose Host Lobby again afterwards.
            if (!launcher_model_netplay_disc_ok(m)) {
                std::snprintf(n.status, sizeof n.status, "%s",
                              m->disc_check.netplay_message[0] ? m->disc_check.netplay_message
                                                               : tr("Mount the supported .cue dump before hosting."));
            } else if (!m->settings.player_name[0]) {
                n.name_dialog = 1;
            } else {
                np_connect_and_list(m);
                np_refresh_host_ip(m);
                // Fills in a name such as "Player1's Lobby" only when the field is empty, so a
                // name typed earlier survives. The password, in contrast, is cleared each time the
                // dialog opens.
                if (!n.lobby_name[0]) std::snprintf(n.lobby_name, sizeof n.lobby_name, "%s's Lobby", m->settings.player_name);
                n.host_password[0] = '\0';
                n.host_dialog = 1;
            }
            break;
        case 1: {
            // The provider, its callback and the returned address may each be null; the dialog
            // then starts with an empty field.
            const char* url = m->netplay && m->netplay->lobby_url ? m->netplay->lobby_url(m->netplay->user_data) : nullptr;
            std::snprintf(n.server_url, sizeof n.server_url, "%s", url ? url : "");
            n.network_dialog = 1;
            break;
        }
        case 2:
            np_connect_and_list(m);
            // The selection is an index, which could point at a different lobby once the list has
            // been reloaded.
            n.lobby_selected = -1;
            break;
        default:
            n.join_direct_dialog = 1;
            break;
        }
    };
    const float y = r;
    // The three left buttons end at 500 and Join Direct takes the last 190, so at 708 there are
    // still 18 pixels between them.
    if (aw >= 708.0f) {
        ImGui::SetCursorScreenPos(ImVec2(x0, y));
        if (ImGui::Button(tr("Host Lobby"), ImVec2(190, 46))) action(0);
        ImGui::SetCursorScreenPos(ImVec2(x0 + 200, y));
        if (ImGui::Button(tr("Network Settings"), ImVec2(170, 46))) action(1);
        ImGui::SetCursorScreenPos(ImVec2(x0 + 380, y));
        if (ImGui::Button(tr("Refresh"), ImVec2(120, 46))) action(2);
        item_tooltip("Reload server lobbies and rescan LAN/Direct IP");
        ImGui::SetCursorScreenPos(ImVec2(x0 + aw - 190, y));
        if (ImGui::Button(tr("Join Direct"), ImVec2(190, 46))) action(3);
    } else {
        ImGui::SetCursorScreenPos(ImVec2(x0, y));
        if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), ImGuiChildFlags_None,
                              ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable(tr("Host Lobby"))) action(0);
            if (ImGui::Selectable(tr("Network Settings"))) action(1);
            if (ImGui::Selectable(tr("Refresh"))) action(2);
            item_tooltip("Reload server lobbies and rescan LAN/Direct IP");
            if (ImGui::Selectable(tr("Join Direct"))) action(3);
            ImGui::EndChild();
            ImGui::EndPopup();
        }
    }
}

}  // namespace

void draw_footer(LauncherModel* m, const LauncherTheme& t) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float aw = ImGui::GetContentRegionAvail().x;
    // Top of the button row: the 1.5 pixel separator plus a gap of 22.25. A footer starting at 600
    // puts it at 623.75.
    const float r = start.y + 1.5f + 22.25f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilledMultiColor(start, ImVec2(start.x + aw, start.y + 1.5f), th_u32(t, LTC_BORDER, 0.2f),
                                th_u32(t, LTC_LINK, 0.7f), th_u32(t, LTC_LINK, 0.7f), th_u32(t, LTC_BORDER, 0.2f));

    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        // Centres the checkbox on the 46 pixel row; a frame height of 26 moves it down by 10.
        ImGui::SetCursorScreenPos(ImVec2(start.x, r + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
        // The checkbox works on a copy. The change is only requested from the model, and the next
        // frame shows whatever the model then holds.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    } else if (m->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorScreenPos(ImVec2(start.x, r + 6.0f));
        if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }

    if (m->view == LAUNCHER_VIEW_NETPLAY) {
        netplay_footer(m, start.x, r, aw);
    } else {
        // The 210 must match the button width in draw_play_button, or Play no longer ends at the
        // right edge.
        const ImVec2 play(start.x + aw - 210.0f, r);
        // The comparison relies on the numeric order of the view constants: a view numbered after
        // the Controller page gets no NETPLAY button.
        if (m->netplay_available && m->view <= LAUNCHER_VIEW_CONTROLLER) {
            ImGui::SetCursorScreenPos(ImVec2(play.x - 12.0f - 170.0f, r));
            if (ImGui::Button(tr("NETPLAY"), ImVec2(170, 46))) {
                m->netplay_page.session_active = 0;
                std::snprintf(m->netplay_page.status, sizeof m->netplay_page.status, "%s",
                              tr("Connecting to lobby server\xE2\x80\xA6"));
                launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
            }
        }
        draw_play_button(m, t, play);
    }
    // The row was placed by hand. The empty item at its lower edge makes ImGui count the whole row
    // as page content.
    ImGui::SetCursorScreenPos(ImVec2(start.x, r + 46.0f));
    ImGui::Dummy(ImVec2(0, 0));
}
