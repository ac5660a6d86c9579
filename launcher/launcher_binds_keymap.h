#pragma once
// The model-free half of the binds front end's config.ini work: the sixteen hotkey rows of
// [KeyMap] and the SNES gamepad order of [GamepadMap]. The front end (launcher_binds) keeps the
// rows in the model; these functions only read and write config.ini.
#include <cstddef>
#include <string>

constexpr int kLauncherHotkeys = 16;
constexpr int kSnesOrderSize = 12;

// config.ini: the given path, or "config.ini" in the working folder when it is null or empty.
const char* launcher_config_ini_or_default(const char* path);

// [KeyMap] key and default label of hotkey i (0..15); "" outside.
const char* launcher_hotkey_key(int i);
const char* launcher_hotkey_default(int i);
// Fills the sixteen rows from config.ini [KeyMap], defaults where the file says nothing.
void launcher_hotkeys_load(const char* config_path, char rows[kLauncherHotkeys][32]);
// The value written for a key combination: "Ctrl+", "Alt+", "Shift+" as held, then SDL's key
// name; empty for keycode 0 or a key SDL cannot name.
std::string launcher_hotkey_value(int keycode, int modifiers);
// Writes hotkey `index` into config.ini and its row ("(unbound)" for an empty value).
void launcher_hotkey_store(const char* config_path, int index, int keycode, int modifiers, char row[32]);

// SNES gamepad order of player index 0 ("Controls") or 1 ("ControlsP2"; other indexes count as 0).
struct SnesOrder {
    char token[kSnesOrderSize][48];
};
SnesOrder snes_gamepad_read(const char* config_path, int player_index);
void snes_gamepad_write(const char* config_path, int player_index, const SnesOrder& order);
void snes_gamepad_reset(const char* config_path, int player_index);
// Stores a captured input at display row `row` (0..11); returns false when the input maps to no
// token (then nothing is written). The token stored is returned in `token`.
bool snes_gamepad_set_button(const char* config_path, int player_index, int row, int kind, int index, int value,
                             std::string* token);
// The display label of a token, at most 31 characters.
std::string snes_gamepad_label(const char* token);
// The order position shown on display row r (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select).
int snes_ui_to_gamepad_config(int row);
