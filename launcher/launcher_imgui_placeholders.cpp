// Stand-ins for the panels and pages that another part of the launcher view draws in full: the
// controller panel and binding editor, the Transfer Pak and solar panels, the netplay screens and
// the mods pages. Each draws the least that keeps its page usable and changes the model only
// through its operations. A plain PlayStation run reaches the controller panel and editor only.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

}  // namespace

void panel_controller_draw(LauncherModel* m, const LauncherTheme* t) {
    if (ImGui::BeginChild("controller", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked("CONTROLLERS");
        const float avail = ImGui::GetContentRegionAvail().x;
        image_fit_centered(g_pad, std::min(avail, 260.0f), 120.0f, avail);
        ImGui::Dummy(ImVec2(0, t->space_sm));
        const int players = launcher_model_visible_player_count(m);
        for (int p = 0; p < players; ++p) {
            ImGui::PushID(p);
            char who[32];
            std::snprintf(who, sizeof who, "%s %d", tr("Player"), p + 1);
            const float start = ImGui::GetCursorPosX();
            row_label(who);
            ImGui::SameLine(start + 90.0f);
            ImGui::TextUnformatted(launcher_model_player_src_label(m, p));
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 110.0f);
            if (ImGui::Button(tr("Configure"), ImVec2(110, 0))) launcher_model_open_config(m, p);
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* t) {
    if (ImGui::BeginChild("controller_config", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked("CONTROLLER SETUP");
        const int p = std::clamp(m->player, 0, 7);
        char who[64];
        std::snprintf(who, sizeof who, "%s %d: %s", tr("Player"), p + 1, launcher_model_player_src_label(m, p));
        ImGui::TextUnformatted(who);
        ImGui::Dummy(ImVec2(0, t->space_sm));
        const int n = launcher_model_active_button_count(m, p);
        if (m->profile && m->profile->pad_buttons && ImGui::BeginTable("binds", 3, ImGuiTableFlags_RowBg)) {
            for (int i = 0; i < n && i < m->profile->pad_button_count; ++i) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                row_label(m->profile->pad_buttons[i].name);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(m->key_names[p][i]);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(m->pad_input_names[p][i]);
            }
            ImGui::EndTable();
        }
    }
    ImGui::EndChild();
}

void panel_tpak_draw(LauncherModel*, const LauncherTheme*) {}
void panel_solar_draw(LauncherModel*, const LauncherTheme*) {}
void draw_tpak_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_dialogs(LauncherModel*, const LauncherTheme&) {}

void draw_mod_packages(LauncherModel* m, const LauncherTheme& t) {
    if (m->mod_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
        ImGui::TextWrapped("%s", m->mod_status);
        ImGui::PopStyleColor();
    }
}

void draw_mod_features(LauncherModel* m, const LauncherTheme& t) { draw_mod_packages(m, t); }
