// The runtime menu as one Dear ImGui window in the host's current frame: a desktop layout for
// keyboard, pad and mouse and a touch layout with larger controls; sections beside the items when
// the window is wide enough, one list at a time otherwise. Keeps no state of its own: it reads and
// changes the menu's current section, item, level, text entry and toast.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui.h"
#include "launcher/runtime_ui_imgui.h"

namespace {

// Takes a colour slot of the theme as an ImGui colour. A negative alpha, the default, keeps the
// theme's own alpha; zero or more replaces it, so the window background can ask for 0.98 without
// changing the theme.
ImVec4 col(const LauncherTheme& t, int c, float alpha = -1.0f) {
    const float* v = t.colour[c];
    return ImVec4(v[0], v[1], v[2], alpha >= 0.0f ? alpha : v[3]);
}

}  // namespace

// Actions and text items are settled first because neither shows an integer; the remaining kinds
// share one read of the current value. snprintf cuts a long label to the caller's buffer and still
// terminates it.
void runtime_ui_value_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* out, size_t size) {
    if (item->kind == RECOMP_RUNTIME_UI_ACTION) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_TEXT) {
        char text[128];
        recomp_runtime_ui_current_text(ui, item, text, sizeof text);
        std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
        return;
    }
    int32_t v = 0;
    if (!recomp_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(out, size, "Unavailable");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
    } else if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->choices) {
        // Without an explicit count the range gives it: min 0 and max 3 make 4 labels. The sum is
        // done in 64 bits because max - min + 1 can overflow int32_t when the range is very wide.
        const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
        int64_t index = -1;
        if (item->choice_values) {
            for (int64_t i = 0; i < n; ++i)
                if (item->choice_values[i] == v) index = i;
        } else if (v >= item->min) {
            // Without a value table the label index is the distance from min: with min 2, a value
            // of 4 picks choices[2]. A value below min leaves the index at -1, and the bounds
            // check below turns that, an index past the end or a null label into "Unavailable".
            index = int64_t(v) - item->min;
        }
        std::snprintf(out, size, "%s", index >= 0 && index < n && item->choices[index] ? item->choices[index]
                                                                                       : "Unavailable");
    } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
        // This one setting is stored in hundredths, so a value of 150 shows as "1.50x". It is
        // matched by key, so renaming the key would bring back the plain number.
        std::snprintf(out, size, "%.2fx", double(v) / 100.0);
    } else {
        std::snprintf(out, size, "%d", v);
    }
}

namespace {

// adjust_current takes no item argument and works on the menu's current item, so a mouse or touch
// handler calls this first. Setting the level matters in the two-pane layout, where rows are
// visible and clickable while the level is still 0.
void make_current(RecompRuntimeUi* ui, int i) {
    ui->current_item = i;
    ui->level = 1;
}

}  // namespace

// Each row is one Selectable over the full width, with label, value and description painted on top
// through the draw list and real widgets placed over it by screen position. The value text and the
// selected flag are taken before the row handles its click, so a change made here shows in the
// next frame.
void runtime_ui_draw_items(RecompRuntimeUi* ui, const LauncherTheme& t, bool touch) {
    const int count = recomp_runtime_ui_section_item_count(ui, ui->current_section);
    const float gap = touch ? 12.0f : 6.0f;
    for (int i = 0; i < count; ++i) {
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, i);
        if (!item) continue;
        char value[160];
        runtime_ui_value_text(ui, item, value, sizeof value);
        const bool described = item->description && item->description[0];
        // A description adds a little height for its second line: on desktop 44 + 8 = 52 pixels.
        // The row and the controls centred in it use the same H.
        const float H = t.row_height + (described ? t.space_sm : 0.0f);
        const float G = touch ? std::max(76.0f, 0.9f * H) : 38.0f;
        const bool enabled = recomp_runtime_ui_item_enabled(ui, item) != 0;
        const bool selected = ui->level == 1 && ui->current_item == i;
        const bool integer = item->kind == RECOMP_RUNTIME_UI_INTEGER;
        const bool text_item = item->kind == RECOMP_RUNTIME_UI_TEXT;
        // The rows reuse the same widget labels ("##setting", "-", "+", "##edit"), so the index on
        // the ID stack is what keeps them apart.
        ImGui::PushID(i);
        ImGui::BeginDisabled(!enabled);
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // Integer and text rows have widgets lying over the Selectable. AllowOverlap lets those
        // take the hover and click; otherwise the row below, submitted first, would claim them.
        if (ImGui::Selectable("##setting", selected,
                              integer || text_item ? ImGuiSelectableFlags_AllowOverlap : ImGuiSelectableFlags_None,
                              ImVec2(width, H))) {
            make_current(ui, i);
            // A click on an integer row just selects it, since the - and + buttons carry the
            // direction. For the other kinds the click acts at once, as an activation with
            // direction 1.
            if (!integer) recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        // Hover moves the selection so that mouse and pad share one highlight. It is held back
        // while a widget is active, because otherwise moving the pointer during text entry would
        // select another row and hide the edit field. Disabled rows do not report hover and so are
        // not picked this way.
        if (ImGui::IsItemHovered() && !ImGui::IsAnyItemActive()) make_current(ui, i);
        const ImVec2 after = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float right = top.x + width;
        dl->AddText(ImVec2(top.x + t.space_md, top.y + t.space_sm),
                    ImGui::GetColorU32(enabled ? col(t, LTC_TEXT) : col(t, LTC_TEXT_DIM, 0.65f)),
                    item->label ? item->label : "");
        const float frame_h = touch ? std::max(0.72f * H, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
        const bool editing = text_item && ui->text_entry_active && selected;
        if (!editing) {
            // Keeps the value clear of the two buttons: on desktop 2 * 38 + 6 + 8 = 90 pixels. The
            // space is kept for a disabled integer too, which has no buttons, so the values stay
            // in one column.
            const float shift = integer ? 2.0f * G + gap + t.space_sm : 0.0f;
            const float tw = ImGui::CalcTextSize(value).x;
            dl->AddText(ImVec2(right - t.space_md - shift - tw, top.y + t.space_sm),
                        ImGui::GetColorU32(selected && enabled ? col(t, LTC_ACCENT) : col(t, LTC_TEXT_DIM)), value);
        } else if (enabled) {
            const float fw = touch ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200.0f;
            ImGui::SetCursorScreenPos(ImVec2(right - t.space_md - fw, top.y + (H - frame_h) * 0.5f));
            ImGui::SetNextItemWidth(fw);
            // Focus is requested while no widget is active, which is the case when the field first
            // appears. Asking in every frame would keep restarting the edit and, with
            // AutoSelectAll, select the text again.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            // Edits the menu's own text_entry buffer in place, so the typed text survives between
            // frames. With EnterReturnsTrue the result reports the Enter key and not each edit.
            const bool enter = ImGui::InputText("##edit", ui->text_entry, sizeof ui->text_entry,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
            if (enter) {
                recomp_runtime_ui_commit_text(ui, item, ui->text_entry);
                ui->text_entry_active = 0;
            } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) ||
                       (!ImGui::IsItemActive() && ImGui::IsAnyItemActive())) {
                ui->text_entry_active = 0;
            }
        }
        if (described)
            dl->AddText(ImVec2(top.x + t.space_md, top.y + t.space_sm + ImGui::GetTextLineHeight() + 2.0f),
                        ImGui::GetColorU32(col(t, LTC_TEXT_DIM)), item->description);
        if (integer && enabled) {
            const float y = top.y + (H - frame_h) * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(right - t.space_sm - 2.0f * G - gap, y));
            if (ImGui::Button("-", ImVec2(G, frame_h))) {
                make_current(ui, i);
                recomp_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(right - t.space_sm - G, y));
            if (ImGui::Button("+", ImVec2(G, frame_h))) {
                make_current(ui, i);
                recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
        }
        // Back under the row: a zero-height item there keeps the child's bounds honest.
        ImGui::SetCursorScreenPos(ImVec2(top.x, after.y - ImGui::GetStyle().ItemSpacing.y));
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Must run between the host's ImGui NewFrame and Render. The size of the display decides scale and
// layout anew in each call, so a resized or rotated window needs no notice. Nothing returns
// between Begin and End, which keeps the ID, style and window stacks balanced even when Resume
// closes the menu halfway.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui) {
    if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 display = io.DisplaySize;
    if (display.x <= 0.0f || display.y <= 0.0f) return;
    const bool touch = (ui->config.flags & 1) != 0;
    const float shorter = std::min(display.x, display.y);
    // F scales the desktop measures so that a 44 pixel row becomes 92 to 124 pixels on touch. With
    // a shorter side of 1200, 0.085 * 1200 = 102, so F is about 2.32 and row_height is 102.
    const float F = touch ? std::clamp(0.085f * shorter, 92.0f, 124.0f) / 44.0f : 1.0f;
    // t is a local copy, so the metrics set below apply to this call and leave the theme's source
    // alone.
    LauncherTheme t = launcher_theme_for_system(ui->config.system_id);
    t.space_sm = 8 * F;
    t.space_md = 16 * F;
    t.space_lg = 24 * F;
    t.radius_sm = 6 * F;
    t.radius_lg = 14 * F;
    t.row_height = 44 * F;

    // Dims the host's picture with black at alpha 0x96, 150 of 255. The background list is drawn
    // behind all windows, so the menu itself is not darkened.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, 0x96000000u);
    ImVec2 size;
    if (touch) {
        const float margin = std::max(20.0f, 0.025f * shorter);
        size = ImVec2(std::min(display.x, display.x - 2 * margin), std::min(display.y, display.y - 2 * margin));
    } else {
        size = ImVec2(std::min(display.x - 48.0f, 780.0f), std::min(display.y - 48.0f, 680.0f));
    }
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The seven style variables and eleven colours pushed from here on are popped by count at the
    // end, so adding or removing a push means changing those counts too.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14 * F);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6 * F);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * F, 24 * F));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * F, 8 * F));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, touch ? std::max(30.0f, 36 * F) : style.ScrollbarSize);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, touch ? std::max(30.0f, 36 * F) : style.GrabMinSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t, LTC_BG, 0.98f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t, LTC_PANEL, 0.96f));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t, LTC_BORDER));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t, LTC_TEXT));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t, LTC_TEXT_DIM));
    ImGui::PushStyleColor(ImGuiCol_Header, col(t, LTC_CONTROL_HOVER));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t, LTC_CARD));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t, LTC_ACCENT_DIM));
    ImGui::PushStyleColor(ImGuiCol_Button, col(t, LTC_CONTROL));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t, LTC_CONTROL_HOVER));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t, LTC_ACCENT_DIM));
    ImGui::Begin("##recomp-runtime-ui", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    if (touch) {
        const float want = std::clamp(0.036f * shorter, 34.0f, 48.0f);
        const float base = ImGui::GetFontSize();
        ImGui::SetWindowFontScale(std::min(4.0f, std::max(1.0f, want / std::max(1.0f, base))));
    }
    const char* title = ui->config.title ? ui->config.title : "Settings";
    ImGui::TextColored(col(t, LTC_ACCENT), "%s", title);
    if (ui->config.subtitle && ui->config.subtitle[0]) {
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(ui->config.subtitle).x);
        ImGui::TextDisabled("%s", ui->config.subtitle);
    }
    ImGui::Separator();

    const float button_h = touch ? std::max(ImGui::GetFrameHeight(), 0.82f * 44 * F) : ImGui::GetFrameHeight();
    // Height kept free below the lists for the separator and the footer line. The lists take the
    // rest, at least 1 pixel, because ImGui reads a child height of zero or less as relative to
    // the space left.
    const float footer = touch ? 16 * F + button_h : ImGui::GetTextLineHeightWithSpacing() + 24.0f + 2.0f;
    const float content_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer);
    const float win_w = ImGui::GetWindowWidth();
    // Uses the real window width, not the display's. On desktop the window is 48 pixels narrower
    // than the display, up to 780, so two panes need a display at least 688 pixels wide.
    const bool two_pane = win_w >= (touch ? 900.0f : 640.0f);
    const float section_row = 44 * F;
    if (two_pane) {
        const float list_w = touch ? std::clamp(0.2f * win_w, 280.0f, 520.0f) : 190.0f;
        ImGui::BeginChild("##sections", ImVec2(list_w, content_h), ImGuiChildFlags_Borders);
        for (int s = 0; s < ui->section_count; ++s) {
            ImGui::PushID(s);
            if (ImGui::Selectable(ui->section_names[s], ui->current_section == s, 0, ImVec2(0, section_row)) ||
                ImGui::IsItemHovered()) {
                // The comparison must come before the assignment below. Starting at item 0 keeps
                // an index from a longer section from pointing past the end of a shorter one;
                // staying on the same section keeps the current item.
                if (ui->current_section != s) ui->current_item = 0;
                ui->current_section = s;
            }
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##items", ImVec2(0, content_h), ImGuiChildFlags_Borders);
        if (ui->current_section >= 0 && ui->current_section < ui->section_count) {
            ImGui::TextColored(col(t, LTC_ACCENT), "%s", ui->section_names[ui->current_section]);
            ImGui::Separator();
            runtime_ui_draw_items(ui, t, touch);
        }
        ImGui::EndChild();
    } else {
        ImGui::BeginChild("##content", ImVec2(0, content_h), ImGuiChildFlags_Borders);
        if (ui->level == 1 && ui->current_section >= 0 && ui->current_section < ui->section_count) {
            if (ImGui::SmallButton("< Back")) recomp_runtime_ui_leave_section(ui);
            ImGui::SameLine();
            ImGui::TextUnformatted(ui->section_names[ui->current_section]);
            ImGui::Separator();
            // The level is tested again because the Back button above may have changed it in this
            // same frame.
            if (ui->level == 1) runtime_ui_draw_items(ui, t, touch);
        } else {
            for (int s = 0; s < ui->section_count; ++s) {
                ImGui::PushID(s);
                const bool clicked =
                    ImGui::Selectable(ui->section_names[s], ui->current_section == s, 0, ImVec2(0, section_row));
                if (ImGui::IsItemHovered()) ui->current_section = s;
                // The click result is held until after the hover test, because IsItemHovered
                // refers to the last submitted item and must directly follow its Selectable.
                if (clicked) recomp_runtime_ui_enter_section(ui, s);
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
    }

    ImGui::Separator();
    if (touch) {
        ImGui::TextDisabled("Tap a section or setting");
    } else {
        const char* confirm = ui->config.confirm_button_name ? ui->config.confirm_button_name : "Select";
        const char* back = ui->config.back_button_name ? ui->config.back_button_name : "Back";
        ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate", confirm, back);
    }
    if (ui->toast_frames > 0) {
        ImGui::SameLine();
        ImGui::TextColored(col(t, LTC_ACCENT), "%s", ui->toast);
        // Counts drawn frames, not time: the toast lasts longer at a lower frame rate and does not
        // run down while the menu is closed.
        --ui->toast_frames;
    }
    const float text_w = ImGui::CalcTextSize("Resume").x;
    const float bw = touch ? std::max(320.0f, text_w + 48 * F) : text_w + 48.0f;
    // Places the button by its width from the right edge of the content, so the help text and
    // toast before it do not shift it.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - bw);
    if (ImGui::Button("Resume", ImVec2(bw, touch ? button_h : 0.0f))) recomp_runtime_ui_close(ui);
    ImGui::End();
    // Matches the pushes made before Begin; leftover entries would restyle the host's own windows.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}
