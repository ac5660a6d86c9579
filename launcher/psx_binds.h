#pragma once
// The PS1 keyboard binds store: for five players, two keyboard or mouse bindings of each of the
// 24 DualShock inputs, kept in keybinds.ini (the file the runtime's keybinds reader loads at game
// start). Loaded once per process on first use; every change rewrites the whole file.
#include <cstdint>

// 0 unbound, 1..511 an SDL scancode, 513..517 mouse buttons 1..5.
using KeyBindCode = uint32_t;

constexpr uint32_t kPsxBindPlayers = 5;
constexpr uint32_t kPsxBindInputs = 24;

// Loads the file (again) and sets the loaded flag. A missing file is created with the defaults; a
// file without any PS1-only key is kept as <path>.bak and replaced by the defaults.
void tui_psx_binds_init(const char* path);
KeyBindCode tui_psx_binds_get(const char* path, uint32_t player, uint32_t input);
void tui_psx_binds_set(const char* path, uint32_t player, uint32_t input, KeyBindCode code);
// Slot 1 is the second binding; any other slot the first.
KeyBindCode tui_psx_binds_get_slot(const char* path, uint32_t player, uint32_t input, int slot);
void tui_psx_binds_set_slot(const char* path, uint32_t player, uint32_t input, int slot, KeyBindCode code);
void tui_psx_binds_save(const char* path);
// The player's first bindings back to the defaults, second bindings cleared.
void tui_psx_binds_reset(const char* path, uint32_t player);

// The input names of the file ("up" .. "rs_right"); "?" out of range.
const char* tui_psx_binds_input_name(uint32_t input);
// The code of a key name as the file spells it (SDL's scancode names, then the store's own).
KeyBindCode psx_kb_name_to_scancode(const char* name);
