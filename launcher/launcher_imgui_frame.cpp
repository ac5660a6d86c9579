// One whole frame of the launcher: background, header with the title and the page buttons, the
// body of the current view, the footer, the first-run wizard and every dialog the model can
// raise. Owns the pages without panels of their own (the Mods frame, Assist Tools, Credits) and
// the confirmation dialogs. Which dialog is open is a model flag; which page is shown is the
// model's view number.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_notice.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Passes the text through tr, so fixed captions are handed in as written in the source.
// TextUnformatted takes no format, so a path with a percent sign is drawn as it is.
void text_col(const LauncherTheme& t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    ImGui::TextUnformatted(tr(text));
    ImGui::PopStyleColor();
}

void wrapped_col(const LauncherTheme& t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    ImGui::TextWrapped("%s", tr(text));
    ImGui::PopStyleColor();
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

void draw_background(const LauncherTheme& t) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 p = vp->Pos, s = vp->Size;
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImU32 top = th_u32(t, LTC_BG), mid = th_u32(t, LTC_BG_GRADIENT);
    // The gradient runs from LTC_BG to LTC_BG_GRADIENT at 42 percent of the height and then back,
    // so a window 1000 pixels high turns at 420. The colours are given clockwise from the upper
    // left corner; equal neighbours make horizontal bands.
    const float split = p.y + 0.42f * s.y;
    bg->AddRectFilledMultiColor(p, ImVec2(p.x + s.x, split), top, top, mid, mid);
    bg->AddRectFilledMultiColor(ImVec2(p.x, split), ImVec2(p.x + s.x, p.y + s.y), mid, mid, top, top);
    const ImU32 glow = th_u32(t, LTC_ACCENT, 0.1f), clear = th_u32(t, LTC_ACCENT, 0.0f);
    bg->AddRectFilledMultiColor(p, ImVec2(p.x + s.x, p.y + 90.0f), glow, glow, clear, clear);
    if (t.scanlines) {
        // Drawn on the foreground list, above the windows, so the lines also cover the page and
        // the dialogs.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const ImU32 shadow = th_u32(t, LTC_SHADOW);
        for (float y = p.y; y < p.y + s.y; y += 3.0f) fg->AddLine(ImVec2(p.x, y), ImVec2(p.x + s.x, y), shadow, 1.0f);
    }
}

void draw_header(LauncherModel* m, const LauncherTheme& t) {
    const float top = ImGui::GetCursorPosY();
    const float line = ImGui::GetTextLineHeight();
    const ImGuiStyle& style = ImGui::GetStyle();
    if (g_view.brand.id != 0 && g_view.brand.width > 0) {
        float bw = 44.0f, bh = 33.0f;
        const bool named = m->profile && m->profile->brand_image && m->profile->brand_image[0];
        // An image named by the profile gets a box 32 high and as wide as its shape asks, up to
        // 130; another image has to fit 44 by 33. A 400x100 profile image is drawn 128x32, while
        // an 800x100 one hits the limit and shrinks to 130x16.25.
        if (named && g_view.brand.height > 0) {
            bh = 32.0f;
            bw = std::min(130.0f, float(g_view.brand.width) * 32.0f / float(g_view.brand.height));
        }
        const float s = g_view.brand.height > 0 ? std::min(bw / float(g_view.brand.width), bh / float(g_view.brand.height)) : 0.0f;
        // Centres the image on the text block beside it: a title of 1.55 lines, the spacing and
        // one subtitle line. With 16 pixel lines and a spacing of 4 the block is 44.8 high, so a
        // 32 pixel image starts 6.4 below the top.
        ImGui::SetCursorPosY(top + (1.55f * line + style.ItemSpacing.y + line - s * float(g_view.brand.height)) * 0.5f);
        if (texture_usable(g_view.brand))
            ImGui::Image(ImTextureRef(ImTextureID(g_view.brand.id)), ImVec2(s * g_view.brand.width, s * g_view.brand.height));
        else
            ImGui::Dummy(ImVec2(bw, bh));
        ImGui::SameLine(0, 12);
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    ImGui::PushFont(nullptr, style.FontSizeBase * 1.55f);
    ImGui::TextUnformatted(tr(m->title ? m->title : "(null)"));
    ImGui::PopFont();
    // The wordmark takes the place of the system label and is scaled to fit 240 by 20: a 480x60
    // image gets the factor 1/3 and is drawn 160x20.
    if (g_view.wordmark.id != 0) {
        gap(2);
        if (g_view.wordmark.height > 0 && g_view.wordmark.width > 0) {
            const float s = std::min(240.0f / float(g_view.wordmark.width), 20.0f / float(g_view.wordmark.height));
            ImGui::Image(ImTextureRef(ImTextureID(g_view.wordmark.id)), ImVec2(s * g_view.wordmark.width, s * g_view.wordmark.height));
        } else {
            ImGui::Dummy(ImVec2(240, 20));
        }
    } else if (m->system_label && m->system_label[0]) {
        text_col(t, LTC_TEXT_DIM, m->system_label);
    }
    ImGui::EndGroup();
    // The page buttons set the cursor freely. This position is restored after them, so the rule
    // starts under the title and not beside the last button.
    const ImVec2 after_title = ImGui::GetCursorPos();

    // Page buttons, right-aligned on the content edge.
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float y = top + 6.0f;
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        struct Btn {
            const char* label;
            int view;
        } buttons[4];
        // At most four buttons are added, which is the size of the array; a fifth page needs a
        // larger one.
        int n = 0;
        buttons[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
        if (m->mods) buttons[n++] = {"Mods", LAUNCHER_VIEW_MODS};
        if (m->assist_tools_offered) buttons[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST_TOOLS};
        if (m->credits_text && m->credits_text[0]) buttons[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
        // Works back from the right edge: three buttons take 3 * 110 plus two gaps of 6, so the
        // first starts 342 pixels left of it and each next one 116 further on.
        float x = right - (float(n - 1) * 6.0f + float(n) * 110.0f);
        for (int i = 0; i < n; ++i, x += 116.0f) {
            ImGui::SetCursorPos(ImVec2(x, y));
            if (ImGui::Button(tr(buttons[i].label), ImVec2(110, 34))) launcher_model_set_view(m, buttons[i].view);
        }
    } else {
        // Each view but the dashboard gets this button, and it leads straight to the dashboard; no
        // page history is kept.
        ImGui::SetCursorPos(ImVec2(right - 110.0f, y));
        if (ImGui::Button(tr("< Back"), ImVec2(110, 34))) launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
        if (m->view == LAUNCHER_VIEW_NETPLAY && m->netplay_available) {
            ImGui::SetCursorPos(ImVec2(right - 110.0f - 6.0f - 170.0f, y));
            const char* name = m->settings.player_name[0] ? m->settings.player_name : tr("Set player name");
            char label[96];
            std::snprintf(label, sizeof label, "%s##np_player_name", name);
            if (ImGui::Button(label, ImVec2(170, 34))) {
                // Copies the stored name and not the placeholder shown on the button, and does so
                // before the flag is raised, so the dialog starts from the current name.
                std::snprintf(m->netplay_page.name_edit, sizeof m->netplay_page.name_edit, "%s",
                              m->settings.player_name);
                m->netplay_page.name_dialog = 1;
            }
        }
    }

    // The header rule with a glow behind its left half.
    ImGui::SetCursorPos(after_title);
    gap(8);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Three rounded boxes, largest first: they reach out 6, 4 and 2 pixels with opacities of about
    // 0.017, 0.033 and 0.05. Where they overlap they add up, so the glow is strongest next to the
    // rule.
    for (int i = 3; i >= 1; --i) {
        const float g = 2.0f * float(i);
        dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + w * 0.5f + g, p.y + 2.0f + g),
                          th_u32(t, LTC_LINK, float(4 - i) * 0.05f / 3.0f), g);
    }
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), th_u32(t, LTC_LINK, 0.9f), th_u32(t, LTC_LINK, 0.15f),
                                th_u32(t, LTC_LINK, 0.15f), th_u32(t, LTC_LINK, 0.9f));
    // Draw list calls do not move the cursor; the dummy reserves the rule's height so that what
    // follows does not start on top of it.
    ImGui::Dummy(ImVec2(w, 2.0f));
    gap(12);
}

// A file the launcher could not write (or will not be able to): one warning line above the
// body until dismissed.
void draw_file_notice(const LauncherTheme& t) {
    const char* notice = launcher_notice_text();
    if (!notice[0]) return;
    const float button = 60.0f;
    // The text wraps 72 pixels before the right edge, for the 60 pixel button and a gap, but keeps
    // a width of at least 100. TextWrapped inside wrapped_col respects a wrap position that is
    // already set, so this one holds.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(100.0f, ImGui::GetContentRegionAvail().x - button - 12.0f));
    ImGui::AlignTextToFramePadding();
    wrapped_col(t, LTC_WARN, notice);
    ImGui::PopTextWrapPos();
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - button));
    if (ImGui::Button(tr("OK##file_notice"), ImVec2(button, 0))) launcher_notice_clear();
    gap(6);
}

// Two independent parts: the ROM patch box needs rom_patches_offered, the rest needs a mod
// provider. Either can be drawn without the other.
void draw_mods_page(LauncherModel* m, const LauncherTheme& t) {
    if (m->rom_patches_offered) {
        ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders);
        eyebrow_tracked("ROM PATCH");
        bool on = m->settings.rom_patch_enabled != 0;
        if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
        // Places the two buttons by their widths: 95 for Browse, 70 for Clear and the gap of 8
        // between them.
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95.0f - 70.0f - 8.0f);
        if (ImGui::Button(tr("Browse..."), ImVec2(95, 28))) {
            static const char* const kPatches[] = {"*.ips", "*.ips32", "*.bps"};
            char buf[512] = "";
            if (launcher_pick_file("Select ROM patch", kPatches, 3, "ROM patches", buf, sizeof buf))
                launcher_model_set_rom_patch(m, buf);
        }
        ImGui::SameLine(0, 8);
        ImGui::BeginDisabled(!m->settings.rom_patch_path[0]);
        if (ImGui::Button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
        ImGui::EndDisabled();
        char shown[384];
        elide_left(m->settings.rom_patch_path[0] ? m->settings.rom_patch_path : tr("No patch selected"),
                   ImGui::GetContentRegionAvail().x, shown, sizeof shown);
        text_col(t, LTC_TEXT_DIM, shown);
        if (m->settings.rom_patch_path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
        if (m->rom_patch_note && m->rom_patch_note[0]) ImGui::TextWrapped("%s", tr(m->rom_patch_note));
        if (m->rom_patch_status[0]) text_col(t, LTC_ACCENT, m->rom_patch_status);
        ImGui::EndChild();
        if (m->mods) gap(8);
    }
    if (!m->mods) return;
    const RecompLauncherCModProvider* pv = m->mods;
    if (pv->load_error_count && pv->load_error_get) {
        const int n = pv->load_error_count(pv->user);
        if (n > 0) {
            char title[128];
            std::snprintf(title, sizeof title,
                          n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded", n);
            // The title is also the header's ID, and it contains the count. A header the user has
            // folded therefore opens again when the number of failed packages changes.
            if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
                text_col(t, LTC_TEXT_DIM,
                         "These are not installed. Fix the manifest and restart, or run: zezuru validate <path>");
                for (int i = 0; i < n; ++i) {
                    // Zeroed for each entry. A failed call skips that one message while the others
                    // still appear, so the title can count more packages than the list shows.
                    RecompLauncherCModDiagnostic d{};
                    if (!pv->load_error_get(pv->user, i, &d)) continue;
                    wrapped_col(t, LTC_WARN, d.message);
                    if (d.resource[0]) ImGui::TextWrapped("%s", d.resource);
                }
                ImGui::Spacing();
            }
            ImGui::Separator();
            ImGui::Spacing();
        }
    }
    // The feature page needs all five callbacks. If one is missing, the package list is shown
    // without the radio buttons.
    if (pv->feature_count && pv->feature_get && pv->feature_option_get && pv->feature_enable &&
        pv->feature_set_option) {
        if (ImGui::RadioButton(tr("Features"), m->mods_page == 0)) m->mods_page = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton(tr("Installed packages"), m->mods_page == 1)) m->mods_page = 1;
        ImGui::Spacing();
        if (m->mods_page == 1) draw_mod_packages(m, t);
        else draw_mod_features(m, t);
    } else {
        // Sets the model's page number to the package list, so that it agrees with what is drawn
        // here.
        m->mods_page = 1;
        draw_mod_packages(m, t);
    }
}

void draw_assist_page(LauncherModel* m, const LauncherTheme& t) {
    ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked("ASSIST TOOLS / CHEATS");
    bool on = m->settings.assist_enabled != 0;
    // Unlike the ROM patch toggle on the Mods page, this writes the setting directly, without a
    // launcher_model_ call.
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on ? 1 : 0;
    gap(6);
    wrapped_col(t, LTC_TEXT_DIM,
                m->assist_help_text && m->assist_help_text[0]
                    ? m->assist_help_text
                    : "This optional host mode enables game-specific convenience features. The game window should "
                      "disclose when it is active.");
    // Needs a real range. A minimum equal to the maximum leaves nothing to choose, and a reversed
    // pair would break std::clamp, which requires the low bound not to exceed the high one.
    if (m->ff_speed_max > m->ff_speed_min) {
        gap(8);
        text_col(t, LTC_LINK, "FAST-FORWARD SPEED");
        text_col(t, LTC_TEXT_DIM, "Target emulation speed while Fast-forward is held or latched.");
        // The settings record has no field for the speed: it is kept for the launcher run only.
        static int s_ff_speed = 0;
        // The static begins at 0, which lies outside a range such as 2 to 8, so the first frame
        // lifts it to 2. Clamping on each frame also covers limits that change.
        s_ff_speed = std::clamp(s_ff_speed, m->ff_speed_min, m->ff_speed_max);
        ImGui::SetNextItemWidth(360);
        ImGui::SliderInt("##assist_fast_forward_speed", &s_ff_speed, m->ff_speed_min, m->ff_speed_max, "%dx");
    }
    if (m->host_bindings) {
        gap(8);
        // At most eight rows, so j stays within 0 to 7 where it indexes the labels and the two
        // shortcut arrays.
        const int count = std::min(m->assist_count, 8);
        if (count > 0 && m->assist_labels) {
            const bool assist = m->assist_tools_offered != 0;
            text_col(t, LTC_LINK, assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
            text_col(t, LTC_TEXT_DIM, assist ? "Global controls; they only operate while Assist Tools is enabled."
                                             : "Press a controller button or chord.");
            if (ImGui::BeginTable("assist_binds", 3,
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
                ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
                ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
                ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
                ImGui::TableHeadersRow();
                for (int j = 0; j < count; ++j) {
                    // Gives each row its own ID level, since several buttons may read
                    // "(unbound)##key" at once.
                    ImGui::PushID(j);
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::AlignTextToFramePadding();
                    ImGui::TextUnformatted(tr(m->assist_labels[j] ? m->assist_labels[j] : ""));
                    ImGui::TableNextColumn();
                    // True for the row that is waiting for input. capture_active alone is not
                    // enough: assist_capture must be set as well before capture_button is taken as
                    // a row number here. capture_pad then decides which of the two buttons shows
                    // the prompt.
                    const bool row = m->capture_active && m->assist_capture && m->capture_button == j;
                    const int key = m->settings.shortcut_keys[j];
                    // A key of 0 or below counts as unbound. SDL returns an empty name for a
                    // scancode it cannot name, and such a key reads "(unbound)" as well.
                    const char* key_name = key > 0 ? SDL_GetScancodeName(SDL_Scancode(key)) : "";
                    char label[64];
                    std::snprintf(label, sizeof label, "%s##key",
                                  row && !m->capture_pad ? "[ press a key... ]"
                                  : key_name && key_name[0] ? key_name
                                                            : "(unbound)");
                    if (ImGui::Button(label, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, j, 0);
                    ImGui::TableNextColumn();
                    char pad[48];
                    settings_pad_label(m->settings.shortcut_pads[j], pad);
                    std::snprintf(label, sizeof label, "%s##pad", row && m->capture_pad ? "[ press a button... ]" : pad);
                    if (ImGui::Button(label, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, j, 1);
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
            if (ImGui::Button(tr(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")))
                launcher_model_reset_assist_bindings(m);
            if (m->capture_active && m->assist_capture) {
                ImGui::SameLine();
                text_col(t, LTC_WARN, "Listening... (Esc cancels)");
            }
        }
    }
    ImGui::EndChild();
}

void draw_credits_page(LauncherModel* m, const LauncherTheme& t) {
    ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked("CREDITS");
    wrapped_col(t, LTC_TEXT, m->credits_text && m->credits_text[0] ? m->credits_text
                                                                   : "Credits have not been supplied for this title.");
    ImGui::EndChild();
}

// Opens a modal dialog every frame its flag stands; false when it is not showing.
bool begin_dialog(const char* name, bool flag) {
    if (flag && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Wraps at a fixed width. These dialogs size themselves to their content, so the window edge gives
// the text no steady limit to wrap against.
void wrap_at(float width, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(tr(text));
    ImGui::PopTextWrapPos();
}

void wrap_col_at(const LauncherTheme& t, int role, float width, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    wrap_at(width, text);
    ImGui::PopStyleColor();
}

// "Generate & rebuild…" of the two BIOS dialogs: only with a selected file and a generator.
bool generate_button(LauncherModel* m) {
    const bool host_generates = m->prepare_disc || m->prepare_generate;
    const bool enabled = m->rom_selected && m->rom_name[0] && host_generates;
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(tr("Generate & rebuild\xE2\x80\xA6"), ImVec2(200, 32));
    ImGui::EndDisabled();
    // The tooltip says what is missing. Without a generator it says so even when no disc is
    // selected either; the hint to select a disc appears once a generator exists.
    if (!enabled)
        item_tooltip(host_generates ? "Select a disc image first"
                                    : "Generate is unavailable (project/SDK not found).\nLaunch from Orvelin, or run "
                                      "the game from its source tree (src/current).");
    return pressed && enabled;
}

// An unset path is shown as OpenBIOS on the heading's own line; a real one goes below the heading,
// wrapped to the dialog's width. The warning line appears just when there is a message.
void bios_selection(const LauncherTheme& t, float width, const char* heading, const char* path, const char* message) {
    gap(8);
    if (path && path[0]) {
        text_col(t, LTC_TEXT_DIM, heading);
        wrap_at(width, path);
    } else {
        char line[96];
        std::snprintf(line, sizeof line, "%s OpenBIOS", tr(heading));
        text_col(t, LTC_TEXT_DIM, line);
    }
    if (message && message[0]) {
        gap(6);
        wrap_col_at(t, LTC_WARN, width, message);
    }
    gap(12);
}

// The four dialogs share one pattern: their buttons call the model and leave the popup alone. Once
// the flag is down while the popup is still open, the next frame draws no content and closes it.
// That is why the flag is tested again inside, as begin_dialog returns true for a popup that is
// still open.
void draw_dialogs_before_picker(LauncherModel* m, const LauncherTheme& t) {
    if (begin_dialog("Switch BIOS?", m->bios_confirm_prompt)) {
        if (!m->bios_confirm_prompt) {
            ImGui::CloseCurrentPopup();
        } else {
            wrap_at(420, "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit "
                         "its BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS "
                         "switches never need this \xE2\x80\x94 use Use OpenBIOS instead.");
            bios_selection(t, 420, "Selected:", m->bios_proposed_path, m->bios_status);
            if (generate_button(m)) launcher_model_bios_confirm_accept(m);
            ImGui::SameLine();
            if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 32))) {
                // The pending switch is cancelled before the new request is made; the other way
                // round the cancel would run last and could undo it.
                launcher_model_bios_confirm_cancel(m);
                launcher_model_request_bios_path(m, "");
            }
            ImGui::SameLine();
            if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
        }
        ImGui::EndPopup();
    }
    if (begin_dialog("BIOS not ready to Play", m->bios_play_prompt)) {
        if (!m->bios_play_prompt) {
            ImGui::CloseCurrentPopup();
        } else {
            wrap_at(440, "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                         "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                         "current selection.");
            // Shows the BIOS already stored in the settings, where the dialog above shows the
            // proposed one.
            bios_selection(t, 440, "Current selection:", m->settings.bios_path, m->bios_status);
            if (generate_button(m)) launcher_model_bios_play_generate(m);
            ImGui::SameLine();
            if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
            ImGui::SameLine();
            if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
        }
        ImGui::EndPopup();
    }
    if (begin_dialog("Optimize FMV Playback?", m->pgo_prompt)) {
        if (!m->pgo_prompt) {
            ImGui::CloseCurrentPopup();
        } else {
            wrap_at(460, "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video "
                         "window open \xE2\x80\x94 do not close or interact with it), then rebuild the game with those "
                         "profiles. Existing generated C is reused; the setup wizard is not run.");
            gap(8);
            wrap_col_at(t, LTC_WARN, 460,
                        "Expect several minutes. Keep this launcher open until training finishes, then the optimized "
                        "binary relaunches.");
            gap(6);
            wrap_col_at(t, LTC_TEXT_DIM, 460,
                        "Each peer may run this independently for rollback netplay. Digests must still match.");
            gap(12);
            if (ImGui::Button(tr("Start training"), ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
            ImGui::SameLine();
            if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
        }
        ImGui::EndPopup();
    }
    if (begin_dialog("Apply FMV Timing Opt?", m->fmv_timing_prompt)) {
        if (!m->fmv_timing_prompt) {
            ImGui::CloseCurrentPopup();
        } else {
            wrap_at(460, "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                         "rebuilds. It does not disable load-delay and does not run PGO training.");
            gap(8);
            wrap_col_at(t, LTC_WARN, 460,
                        "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when "
                        "done.");
            gap(6);
            wrap_col_at(t, LTC_TEXT_DIM, 460,
                        "Both peers need the same load_charge_batch setting for matching rollback digests.");
            gap(12);
            if (ImGui::Button(tr("Generate & rebuild"), ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
            ImGui::SameLine();
            if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
        }
        ImGui::EndPopup();
    }
}

void draw_picker_host(LauncherModel* m, const LauncherTheme& t) {
    if (!g_view.rom_picker.open || g_view.rom_picker.in_wizard) return;
    // The kind selects the title, and a kind other than BIOS or toolchain zip falls back to the
    // game file title. ImGui does not show the part after ##.
    const char* name = g_view.rom_picker.kind == PICK_BIOS           ? "Select BIOS file##builtin"
                       : g_view.rom_picker.kind == PICK_TOOLCHAIN_ZIP ? "Select toolchain zip##builtin"
                                                                 : "Select game file##builtin";
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    // Centred on each frame and not just on opening, because the height follows the contents: a
    // popup placed once would sit off centre as soon as its list grows. The width stays at 720.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
        draw_builtin_rom_picker_contents(m, t, true);
        ImGui::EndPopup();
    }
}

// Asks a question with two answers, and here the buttons close the popup themselves. The callbacks
// must also lower the flag behind the question: if it still stands, begin_dialog opens the popup
// again on the next frame.
void draw_choice_dialog(const char* name, bool flag, const char* body, const char* cancel, float cancel_w,
                        const char* confirm, float confirm_w, void (*on_cancel)(LauncherModel*),
                        void (*on_confirm)(LauncherModel*), LauncherModel* m) {
    if (!begin_dialog(name, flag)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
    ImGui::TextWrapped("%s", tr(body));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(tr(cancel), ImVec2(cancel_w, 0))) {
        on_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr(confirm), ImVec2(confirm_w, 0))) {
        on_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

void draw_ui(LauncherModel* m, const LauncherTheme& t, float width) {
    draw_background(t);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // The window is transparent because draw_background paints on the list behind it. Begin has
    // read the colour by the time it returns, so it is popped right after and does not reach other
    // windows.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();

    draw_header(m, t);
    // Drawn before the body, whose height is taken from what remains, so a notice shortens the
    // page and does not push the footer down.
    draw_file_notice(t);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Leaves 92 pixels below for the footer: with 560 left the body is 468 high. In a very low
    // window it stays at 80.
    ImGui::BeginChild("body", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f)));
    ImGui::PopStyleColor();
    switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD:
        draw_dashboard(m, t, width);
        break;
    case LAUNCHER_VIEW_SETTINGS:
        draw_settings(m, t);
        break;
    case LAUNCHER_VIEW_CONTROLLER:
        // The controller page has no fixed content: the profile's panel list must yield a panel
        // for "controller_config", else the page stays empty below the header.
        if (m->profile && m->profile->panels_controller)
            if (const LauncherPanel* row = find_composed(m->profile->panels_controller, "controller_config", m))
                row->draw(m, &t);
        break;
    case LAUNCHER_VIEW_NETPLAY:
        draw_netplay(m, t);
        break;
    case LAUNCHER_VIEW_MODS:
        draw_mods_page(m, t);
        break;
    case LAUNCHER_VIEW_ASSIST_TOOLS:
        draw_assist_page(m, t);
        break;
    case LAUNCHER_VIEW_CREDITS:
        draw_credits_page(m, t);
        break;
    // An unknown view number draws an empty body. The header still offers Back there, as it tests
    // just for the dashboard, so the user can leave.
    default:
        break;
    }
    ImGui::EndChild();

    draw_footer(m, t);
    // The dialogs are begun after the body and outside its child, so they can appear over
    // whichever page is shown.
    draw_setup_wizard_modal(m, t);
    draw_dialogs_before_picker(m, t);
    draw_picker_host(m, t);
    draw_choice_dialog("Skip the launcher on boot?", m->skip_prompt,
                       "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or "
                       "set \"SkipLauncher = 0\" in config.ini to bring it back.",
                       "Cancel", 120, "Skip on Boot", 140, launcher_model_skip_cancel, launcher_model_skip_confirm, m);
    draw_netplay_dialogs(m, t);
    draw_choice_dialog("Restore default settings?", m->restore_prompt,
                       "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                       "save states are not changed.",
                       "Cancel", 120, "Restore Defaults", 150, launcher_model_cancel_restore_defaults,
                       launcher_model_restore_defaults, m);
    if (m->tpak_slot_count > 0) draw_tpak_modal(m, t);
    ImGui::End();
}
