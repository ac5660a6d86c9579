#pragma once
// Hotkeys: the nine host actions and their key combinations from config.ini [KeyMap], with
// built-in defaults for the actions the file does not name.
#include <cstddef>

enum HostKeymapAction : int {
    kHotkeyFullscreen = 0,
    kHotkeyTurbo = 1,
    kHotkeyVolumeUp = 2,
    kHotkeyVolumeDown = 3,
    kHotkeyDisplayPerf = 4,
    kHotkeyRewind = 5,
    kHotkeySaveStateMenu = 6,
    kHotkeyScanlines = 7,
    kHotkeyTurboToggle = 8,
};
constexpr int kHostKeymapActions = 9;

// Clears every action, reads the file (a null path keeps only the defaults), applies the
// defaults. Returns 0.
int host_keymap_load(const char* path);
// A key-down event (SDL keycode, scancode, modifier state) triggers the action.
int host_keymap_match_event(int action, int keycode, int scancode, int mods);
int host_keymap_match(int action, int keycode, int mods);
// A binding of the action is down in SDL's keyboard state with matching modifiers.
int host_keymap_down(int action, const bool* keys, int mods);
// The label of the action's first binding ("Alt+RETURN", "F7"), cut to the buffer; empty when
// unbound.
void host_keymap_label(int action, char* text, size_t size);
// The scancode of the action's first binding when it is a key alone (no modifier held); 0 when
// the action is unbound or its first binding needs a modifier.
int host_keymap_plain_scancode(int action);
