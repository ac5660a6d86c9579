// The small panels of the Settings and Dashboard pages: System (the BIOS choice and the FMV
// optimisation), Audio, Input (multitap), Hotkeys, and the online identity. Each draws from the
// model and forwards every change to a model operation.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// TextUnformatted prints the string as it is, so a percent sign in a file path is not read as a
// format.
void text_col(const LauncherTheme& t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Has to follow its widget directly, since the hover test looks at the last item. The text is
// translated here, so callers pass it untranslated; width is the position in pixels where lines
// wrap. It also shows on disabled widgets.
void wrapped_tooltip(const char* text, float width) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(width);
    ImGui::TextUnformatted(tr(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// System.

void panel_system_draw(LauncherModel* m, const LauncherTheme* t) {
    // EndChild must be called even when BeginChild returns false; only the content may be skipped.
    if (ImGui::BeginChild("system", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY))
        draw_system_controls(m, *t);
    ImGui::EndChild();
}

// Draws the BIOS row, then the buttons that suit the console, and for psx the FMV optimisation and
// the game code state. The frame padding pushed at the top is popped at the very end, so an early
// return in between would leave ImGui's style stack unbalanced.
void draw_system_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked("SYSTEM");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const bool psx = profile_is(m, "psx"), gba = profile_is(m, "gba");
    const char* bios = m->settings.bios_path;
    const float start = ImGui::GetCursorPosX();
    row_label("BIOS");
    ImGui::SameLine(0, t.space_md);
    // Measures how far the label pushes the path to the right, so the buttons below can be
    // indented to line up with the path.
    const float indent = ImGui::GetCursorPosX() - start;
    char shown[192];
    // Shortens the path to what is left beside the 96 pixel Browse button: with 400 pixels
    // available and a gap of 8, that is 296. The floor of 50 keeps the width positive in a very
    // narrow panel. With no BIOS chosen, a placeholder takes the place of the path.
    elide_left(bios[0] ? bios : tr(gba ? "Retail GBA BIOS required" : "OpenBIOS"),
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 96.0f - t.space_sm), shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    text_col(t, bios[0] ? LTC_TEXT : LTC_TEXT_DIM, shown);
    // Measured from the right edge of the content, so Browse stays put whatever the length of the
    // path.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96.0f);
    if (ImGui::Button(tr("Browse##bios"), ImVec2(96, 34)))
        request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);

    // A psx profile has this block with or without a chosen BIOS. Others get it only when there is
    // a selection to clear.
    if (psx || bios[0]) {
        ImGui::Indent(indent);
        if (psx) {
            // With no BIOS path set there is nothing to switch away from, so the button is greyed
            // out and the tooltip says why.
            ImGui::BeginDisabled(!bios[0]);
            if (ImGui::Button(tr("Use OpenBIOS##system"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
            ImGui::EndDisabled();
            item_tooltip(bios[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
            if (m->pgo_optimize) {
                ImGui::Dummy(ImVec2(0, 14));
                ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
                ImGui::TextWrapped("%s", tr("Train this PC on the intro FMV, then rebuild with profile-guided "
                                            "optimization. Safe for rollback netplay \xE2\x80\x94 each peer may "
                                            "optimize independently."));
                ImGui::PopStyleColor();
                ImGui::Dummy(ImVec2(0, 8));
                // Needs a selected disc image whose size could be read, and no job running. The
                // size text "--" counts as unreadable, as it does for the Play button.
                const bool ready = m->rom_selected && m->rom_name[0] && std::strcmp(m->rom_size_text, "--") != 0 &&
                                   !m->job_running;
                ImGui::BeginDisabled(!ready);
                if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
                ImGui::EndDisabled();
                if (ready)
                    item_tooltip("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                                 "existing generated C (no setup wizard).");
                else
                    item_tooltip(m->job_running ? "A build job is already running." : "Select a disc image first.");
            }
        } else {
            if (ImGui::Button(tr("Clear##bios"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
            item_tooltip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                             : "Stop using this BIOS and go back to the one included with this build.");
        }
        // Undoes exactly the indent added above; both calls must use the same value.
        ImGui::Unindent(indent);
    }
    // Which game code this build runs: compiled (how much of it) or interpreted.
    if (psx && m->build_state_text[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        row_label("Game code");
        ImGui::SameLine(0, t.space_md);
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT));
        ImGui::TextWrapped("%s", m->build_state_text);
        ImGui::PopStyleColor();
    }
    // Matches the frame padding pushed at the start of the function.
    ImGui::PopStyleVar();
}

// ---------------------------------------------------------------------------------------------
// Audio.

bool audio_has_optional_rows(const LauncherModel* m) {
    // Decides between growing and fixed height. draw_settings asks the same question for the
    // column around this panel, so the outer and the inner box change mode together.
    return m->audio_offered || m->language_count > 0 || m->audio_device_count > 0;
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* t) {
    const bool extra = audio_has_optional_rows(m);
    // With optional rows the panel grows with its content. Without them it fills the box the page
    // gave it, and both the scrollbar and wheel scrolling are off, so the wheel does not move the
    // few rows inside.
    if (ImGui::BeginChild("audio", ImVec2(0, 0),
                          extra ? ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_Borders,
                          extra ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
        draw_audio_controls(m, *t);
    ImGui::EndChild();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked("AUDIO");
    // Finds one label width so the controls line up in a column. The SPU label counts only when
    // its row is shown: texts 80 and 120 wide give 138 with the margin of 18.
    float lw = ImGui::CalcTextSize(tr("Sample rate")).x;
    if (m->audio_offered) lw = std::max(lw, ImGui::CalcTextSize(tr("High-quality SPU")).x);
    lw += 18.0f;
    // Draws the label and leaves the cursor on the same line at the shared offset, so the next
    // widget becomes its control.
    auto label = [&](const char* text) {
        const float start = ImGui::GetCursorPosX();
        row_label(text);
        ImGui::SameLine(start + lw);
    };
    // A negative volume_offered hides the sample rate row; the volume row below is drawn either
    // way. Without a profile the rate is shown.
    const bool rate_shown = !m->profile || m->profile->volume_offered >= 0;
    if (rate_shown) {
        label("Sample rate");
        char caption[48];
        std::snprintf(caption, sizeof caption, "%s##rate", launcher_model_freq_label(m));
        if (ImGui::Button(caption, ImVec2(120, 30))) launcher_model_cycle_freq(m);
    }
    label("Volume");
    // The stepper reports a step rather than a new value. Zero means nothing was pressed, and the
    // model is then left alone.
    int change = 0;
    stepper("vol", m->settings.volume, "%", &change);
    if (change) launcher_model_volume_delta(m, change);
    if (m->audio_device_count > 0) {
        label("Output device");
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
        if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
            // An empty device name in the settings stands for the system default, and choosing
            // this entry passes null to the model.
            if (ImGui::Selectable(tr("(system default)"), !m->settings.audio_device[0]))
                launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < m->audio_device_count; ++i) {
                const char* name = m->audio_devices[i];
                // An unnamed device would compare equal to the empty default setting and appear
                // selected next to "(system default)".
                if (!name || !name[0]) continue;
                // Two devices may carry the same name; the index keeps their ImGui IDs apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
                    launcher_model_set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (m->audio_offered) {
        label("High-quality SPU");
        // The checkbox edits a copy, and a click calls the model's toggle. The copy is read again
        // from the settings on the next frame, so the two cannot stay out of step.
        bool hq = m->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &hq)) launcher_model_toggle_spu_hq(m);
    }
    if (m->msu1_offered) {
        bool on = m->settings.msu1_enabled != 0;
        if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
        if (m->msu1_help_text && m->msu1_help_text[0]) {
            ImGui::SameLine(0, 6);
            text_col(t, LTC_ACCENT, "(?)");
            // Tests the "(?)" mark just drawn, so nothing may be submitted between the two.
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(360);
                ImGui::TextUnformatted(m->msu1_help_text);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        ImGui::SameLine(0, 14);
        char shown[192];
        // Same scheme as the BIOS path, with a 78 pixel button: 300 pixels available and a gap of
        // 8 leave 214 for the folder.
        elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : tr("(not set)"),
                   std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - t.space_sm), shown, sizeof shown);
        text_col(t, LTC_TEXT_DIM, shown);
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78.0f);
        if (ImGui::Button(tr("Browse##msu1"), ImVec2(78, 30))) {
            char buf[512] = "";
            // The folder is stored only when the picker reports success; otherwise the old one
            // stays.
            if (launcher_pick_folder("Select MSU-1 music folder", buf, sizeof buf)) launcher_model_set_msu1_dir(m, buf);
        }
    }
    if (m->language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked("LOCALIZATION");
        row_label("Language");
        ImGui::SameLine(0, t.space_md);
        char caption[160];
        std::snprintf(caption, sizeof caption, "%s##language", launcher_model_language_label(m));
        if (ImGui::Button(caption, ImVec2(140, 30))) launcher_model_cycle_language(m);
    }
}

// ---------------------------------------------------------------------------------------------
// Input.

void panel_input_draw(LauncherModel* m, const LauncherTheme* t) {
    // Shows up to three independent switches. drawn records whether a row came before, so a gap
    // appears only between rows that are actually there and never above the first.
    if (ImGui::BeginChild("input", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked("INPUT");
        bool drawn = false;
        if (launcher_model_multitap_available(m)) {
            bool on = launcher_model_multitap_enabled(m) != 0;
            const bool was = on;
            ImGui::Checkbox(tr("Multitap"), &on);
            // The model call flips the state instead of setting it, so it may run only when the
            // checkbox really changed.
            if (on != was) launcher_model_toggle_multitap(m);
            wrapped_tooltip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                            "controller ports. Netplay lobbies with 3 or more players always use multitap.",
                            320);
            drawn = true;
        }
        if (launcher_model_multitap_analog_available(m)) {
            if (drawn) ImGui::Dummy(ImVec2(0, t->space_sm));
            bool on = launcher_model_multitap_analog_enabled(m) != 0;
            const bool was = on;
            ImGui::Checkbox(tr("Multitap analog (hack)"), &on);
            if (on != was) launcher_model_toggle_multitap_analog(m);
            wrapped_tooltip("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles "
                            "expect digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for "
                            "the lobby.",
                            320);
            drawn = true;
        }
        // As the last row this one does not set drawn. A row added below it would need that to get
        // its gap.
        if (launcher_model_virtual_stylus_available(m)) {
            if (drawn) ImGui::Dummy(ImVec2(0, t->space_sm));
            bool on = launcher_model_virtual_stylus_enabled(m) != 0;
            const bool was = on;
            ImGui::Checkbox(tr("Virtual Stylus"), &on);
            if (on != was) launcher_model_toggle_virtual_stylus(m);
        }
    }
    ImGui::EndChild();
}

// ---------------------------------------------------------------------------------------------
// Hotkeys.

unsigned hotkey_mask(const LauncherModel* m) {
    unsigned mask = m->profile ? unsigned(m->profile->hotkey_table_flags) : 0x7FFu;
    if (m->solar_offered) mask |= 0x3800u;
    return mask & 0xFFFFu;
}

// One column per 280 pixels, between one and three: 200 wide gives 1, 600 gives 2, and 1200 would
// give 4 but is capped at 3. The lower limit matters because a table needs at least one column.
int hotkey_columns(float width) { return std::clamp(int(width / 280.0f), 1, 3); }

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* t) {
    if (ImGui::BeginChild("hotkeys", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked("HOTKEYS");
        const unsigned mask = hotkey_mask(m);
        float kw = 0.0f;
        // Measures only the names that will be shown, so a long hidden one does not push the
        // buttons to the right.
        for (unsigned i = 0; i < 16; ++i)
            if (mask & (1u << i)) kw = std::max(kw, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
        kw += 16.0f;
        if (ImGui::BeginTable("hk", hotkey_columns(ImGui::GetContentRegionAvail().x))) {
            for (unsigned i = 0; i < 16; ++i) {
                // Skipped before the table advances, so hidden hotkeys leave no empty cells.
                if (!(mask & (1u << i))) continue;
                ImGui::TableNextColumn();
                // Several actions can share the caption "(unbound)"; the index gives each button
                // an ID of its own.
                ImGui::PushID(int(i));
                const float start = ImGui::GetCursorPosX();
                row_label(launcher_hotkey_name(i));
                ImGui::SameLine(start + kw);
                // Worked out once per row and used for both the push and the pop of the colour.
                // The click in between may start a capture, and testing the model again afterwards
                // could pop a colour that was never pushed.
                const bool capturing = m->hotkey_capture && m->hotkey_index == int(i);
                char caption[64];
                // A capture in progress hides the current binding, and a hotkey without a name
                // shows as unbound.
                std::snprintf(caption, sizeof caption, "%s##hk",
                              capturing                  ? "[ press... ]"
                              : m->hotkey_names[i][0]    ? m->hotkey_names[i]
                                                         : tr("(unbound)"));
                if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, th_col(*t, LTC_ACCENT));
                if (ImGui::Button(caption, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
                if (capturing) ImGui::PopStyleColor();
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    ImGui::EndChild();
}

// ---------------------------------------------------------------------------------------------
// Identity.

void panel_identity_draw(LauncherModel* m, const LauncherTheme* t) {
    if (ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked("ONLINE");
        row_label("Player name");
        ImGui::SetNextItemWidth(-1);
        // Typing goes straight into the settings buffer, without a model call in between. sizeof
        // gives the full capacity only while player_name is an array; with a pointer it would be
        // wrong. The netplay footer reads the same field and asks for a name when it is empty.
        ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.player_name,
                                 sizeof m->settings.player_name);
        item_tooltip("The name other players see online (the console nickname). Leave empty for the default.");
        // The registry shows this panel for any non-null note, so an empty one leaves the name
        // field without text below it.
        if (m->online_note_text && m->online_note_text[0]) {
            ImGui::Dummy(ImVec2(0, 4));
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(*t, LTC_TEXT_DIM));
            ImGui::TextWrapped("%s", m->online_note_text);
            ImGui::PopStyleColor();
        }
    }
    ImGui::EndChild();
}
