#pragma once
// Keyboard (and mouse button) binds of the five player slots: for each of the 24 pad inputs a
// primary and a second binding, read from keybinds.ini once at start-up. A binding code is 0
// (unbound), an SDL scancode 1..511, or 513..517 for mouse buttons 1..5.
#include <cstdint>

constexpr int kKeybindPlayers = 5;
constexpr int kKeybindInputs = 24;
constexpr int kKeybindMouseFirst = 513, kKeybindMouseLast = 517;

// Derives "keybinds.ini" beside `path` (the program's argument 0, or a folder), reads it, or
// creates it with the current tables when it is missing.
void psx_keybinds_init(const char* path);
// Writes the tables to the derived path (or "keybinds.ini" here before any init).
void psx_keybinds_save();
const char* psx_keybinds_path();

// Pad state of a player (1..5) from SDL's keyboard state array; mouse buttons from SDL.
int psx_keybinds_pad_word(const bool* keys, int player);  // active-low word, -1 for bad input
void psx_keybinds_sticks(const bool* keys, int player, uint8_t out[4]);  // held directions only
int psx_keybinds_dpad_active(const bool* keys, int player);

const int (*psx_keybinds_get())[kKeybindInputs];
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int input);
const char* psx_keybinds_button_label(int input);
int psx_keybinds_get_button(int player, int input);
void psx_keybinds_set_button(int player, int input, int code);
int psx_keybinds_get_button_alt(int player, int input);
void psx_keybinds_set_button_alt(int player, int input, int code);
void psx_keybinds_reset_player(int player);

// A binding's code from its name in the file (SDL's scancode names, then a few aliases), and
// the name written back for a code.
int psx_keybinds_code_from_name(const char* name);
const char* psx_keybinds_name_of(int code);
