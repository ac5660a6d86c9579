#pragma once
// The runtime menu's Dear ImGui renderer (runtime_ui_imgui.cpp), for hosts that run Dear ImGui.
#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui.h"

// Draws the open menu as one window in the current ImGui frame; counts the toast down.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui);
// The items of the current section, inside the current child window.
void runtime_ui_draw_items(RecompRuntimeUi* ui, const LauncherTheme& theme, bool touch);
// The value an item shows: "OPEN", "(not set)", "On"/"Off", a choice label, a number, or
// "Unavailable" when it cannot be read.
void runtime_ui_value_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* out, size_t size);
