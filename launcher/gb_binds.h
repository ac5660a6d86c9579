#pragma once
// The GB and GBC profiles' binds store: eight keyboard keys of the one player, kept as
// "keyboard.<action>.0" lines inside a preferences file that holds other settings too; only
// those eight lines are ever changed.
#include <cstdint>

constexpr uint32_t kGbActions = 8;

void tui_gb_binds_init(const char* path);
int32_t tui_gb_binds_get(const char* path, uint32_t index);
void tui_gb_binds_set(const char* path, uint32_t index, int32_t code);
void tui_gb_binds_reset(const char* path);
