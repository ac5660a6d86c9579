#pragma once
// The generic two-player keyboard store: sixteen buttons per player in keybinds.ini, serving every
// console profile without a store of its own. Changes stay in memory until the save, which rewrites
// the whole file.
#include <cstdint>

constexpr uint32_t kKeybindsButtons = 16;

struct TesseluiKeybinds {
    int32_t player[2][kKeybindsButtons];  // SDL scancodes, 0 unbound
};

// Chooses keybinds.ini in the folder of `path` (or the working folder) and loads it; a missing
// file is created with the current bindings.
void tesselui_keybinds_init(const char* path);
const TesseluiKeybinds* tesselui_keybinds_get();
int tesselui_keybinds_button_count();
const char* tesselui_keybinds_button_name(uint32_t button);
// `player` 2 is the second player; any other value the first.
int32_t tesselui_keybinds_get_button(int player, uint32_t button);
void tesselui_keybinds_set_button(int player, uint32_t button, int32_t code);
void tesselui_keybinds_reset_player(int player);
void tesselui_keybinds_save();
// The player's button word from a keyboard state indexed by scancode (non-zero held): bit 11 b,
// 10 y, 9 select, 8 start, 7 up, 6 down, 5 left, 4 right, 3 a, 2 x, 1 l, 0 r.
uint32_t tesselui_keybinds_read_player(const bool* keys, int player);
