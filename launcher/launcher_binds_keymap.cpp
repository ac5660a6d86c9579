/*
 * Translates between config.ini text and the launcher's hotkey rows and SNES gamepad order. Reads
 * start from built-in defaults and go through for_each_entry, which walks one section and hands
 * over key and value pairs that then override those defaults. Writes turn a captured key or pad
 * input into text and pass it to launcher_ini_kv_write for a single key. The SNES list is stored
 * as one comma-separated value, so changing one button means reading the list, replacing one
 * position and writing it all back.
 */
#include "launcher/launcher_binds_keymap.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "launcher/launcher_binds_file.h"
#include "launcher/launcher_ini.h"

namespace {

// The position in this table is the hotkey index used by callers and by the model's rows, so
// kHotkeyDef below has to keep the same order.
constexpr const char* kHotkeyKey[kLauncherHotkeys] = {
    "Fullscreen", "Reset",       "Pause",          "PauseDimmed",   "Turbo",       "WindowBigger",
    "WindowSmaller", "VolumeUp", "VolumeDown",     "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive", "Rewind",        "SaveStateMenu",
};
// An empty string means the hotkey has no key by default.
constexpr const char* kHotkeyDef[kLauncherHotkeys] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -", "F", "R", "", "", "", "F8", "F7",
};

constexpr const char* kSnesKey[2] = {"Controls", "ControlsP2"};
// Gives the config.ini position of each display row. Row 4 maps to position 6, while the last two
// rows swap over: row 10 reads position 5 and row 11 position 4.
constexpr int kSnesUiToGamepadConfig[kSnesOrderSize] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Listed in config.ini order, not in display order.
constexpr const char* kSnesGamepadDefaultControls[kSnesOrderSize] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
// Indexed by SDL gamepad button number, from SDL's south button at 0 to D-pad right at 14.
constexpr const char* kSnesButtonToken[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                              "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be as plain char.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Leading spaces and tabs, trailing tabs, carriage returns and spaces.
std::string_view trim_line(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    s = s.substr(b);
    // A line left with only a carriage return finds no match; npos + 1 then wraps to 0 and the
    // result is empty.
    return s.substr(0, s.find_last_not_of(" \t\r") + 1);
}

std::string_view trim_blanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    s = s.substr(b);
    return s.substr(0, s.find_last_not_of(" \t") + 1);
}

// Calls fn(key, value) for each "key = value" line inside [section] of config.ini (the section
// name compared in any letter case). Returns false when the file could not be read.
template <typename F>
bool for_each_entry(const char* path, std::string_view section, F&& fn) {
    std::string text, why;
    const BindsRead status = binds_file_read(path, text, &why);
    if (status != BindsRead::Ok) return false;
    bool inside = false;
    // Carriage returns are left in here because trim_line removes them.
    binds_for_each_line(text, false, [&](std::string_view raw) {
        const std::string_view line = trim_line(raw);
        if (line.empty() || line[0] == '#') return;
        if (line[0] == '[') {
            const std::string_view name = line.substr(1);
            // Without a closing bracket, find returns npos and the rest of the line is taken as
            // the name. Each header switches `inside` on or off, so a section that appears twice
            // is read both times.
            inside = iequal(name.substr(0, name.find(']')), section);
            return;
        }
        const size_t eq = line.find('=');
        if (!inside || eq == std::string_view::npos) return;
        std::string_view key = line.substr(0, eq);
        key = key.substr(0, key.find_last_not_of(" \t") + 1);
        // The value is passed on with its leading blanks and any trailing '#' comment; the callers
        // cut those.
        fn(key, line.substr(eq + 1));
    });
    return true;
}

// Any index other than 1 falls to the first player's key, which keeps the kSnesKey lookup in
// range.
int player_slot(int player_index) { return player_index == 1 ? 1 : 0; }

}  // namespace

const char* launcher_config_ini_or_default(const char* path) { return path && *path ? path : "config.ini"; }

const char* launcher_hotkey_key(int i) { return i >= 0 && i < kLauncherHotkeys ? kHotkeyKey[i] : ""; }
const char* launcher_hotkey_default(int i) { return i >= 0 && i < kLauncherHotkeys ? kHotkeyDef[i] : ""; }

// Defaults are written first, so a missing or unreadable file, or a key that is absent, leaves the
// default in its row. When a key appears twice, the later line wins.
void launcher_hotkeys_load(const char* config_path, char rows[kLauncherHotkeys][32]) {
    for (int i = 0; i < kLauncherHotkeys; ++i) binds_copy_text(rows[i], 32, kHotkeyDef[i]);
    for_each_entry(launcher_config_ini_or_default(config_path), "KeyMap", [&](std::string_view key, std::string_view value) {
        for (int i = 0; i < kLauncherHotkeys; ++i) {
            if (!iequal(key, kHotkeyKey[i])) continue;
            // Cuts a trailing comment before trimming: " Ctrl+R # restart" becomes "Ctrl+R".
            binds_copy_text(rows[i], 32, trim_blanks(value.substr(0, value.find('#'))));
            break;
        }
    });
}

// Builds the config.ini text of a hotkey, or an empty string for keycode 0 or a key SDL has no
// name for.
std::string launcher_hotkey_value(int keycode, int modifiers) {
    if (keycode == 0) return {};
    const char* name = SDL_GetKeyName(SDL_Keycode(keycode));
    if (!name || !*name) return {};
    char text[96];
    // The masks are SDL's modifier bits with left and right joined. Modifiers 0x0041 hold left
    // Ctrl and left Shift, so the R key gives "Ctrl+Shift+R".
    std::snprintf(text, sizeof text, "%s%s%s%s", (modifiers & 0x00C0) ? "Ctrl+" : "", (modifiers & 0x0300) ? "Alt+" : "",
                  (modifiers & 0x0003) ? "Shift+" : "", name);
    return std::string(text).substr(0, 63);
}

void launcher_hotkey_store(const char* config_path, int index, int keycode, int modifiers, char row[32]) {
    if (index < 0 || index >= kLauncherHotkeys) return;
    const std::string value = launcher_hotkey_value(keycode, modifiers);
    launcher_ini_kv_write(launcher_config_ini_or_default(config_path), "KeyMap", kHotkeyKey[index], value.c_str());
    // The file is given the empty value, while the row shows "(unbound)" in its place.
    if (row) binds_copy_text(row, 32, value.empty() ? "(unbound)" : value);
}

// Returns the player's twelve tokens in config.ini order. Positions the file's list does not reach
// keep their defaults.
SnesOrder snes_gamepad_read(const char* config_path, int player_index) {
    SnesOrder order{};
    for (int i = 0; i < kSnesOrderSize; ++i) binds_copy_text(order.token[i], 48, kSnesGamepadDefaultControls[i]);
    const char* wanted = kSnesKey[player_slot(player_index)];
    bool found = false;
    for_each_entry(launcher_config_ini_or_default(config_path), "GamepadMap", [&](std::string_view key, std::string_view value) {
        // The first matching line wins and later duplicates are ignored, unlike the hotkeys, where
        // the last one counts.
        if (found || !iequal(key, wanted)) return;
        found = true;
        value = value.substr(0, value.find('#'));
        int pos = 0;
        size_t start = 0;
        while (start <= value.size() && pos < kSnesOrderSize) {
            size_t comma = value.find(',', start);
            if (comma == std::string_view::npos) comma = value.size();
            const std::string_view piece = value.substr(start, comma - start);
            start = comma + 1;
            // An empty piece takes no position, so "A,,B" fills positions 0 and 1. A piece of
            // blanks does take one: "A, ,B" leaves position 1 empty, which shows as unbound.
            if (piece.empty()) continue;
            binds_copy_text(order.token[pos++], 48, trim_line(piece));
        }
    });
    return order;
}

void snes_gamepad_write(const char* config_path, int player_index, const SnesOrder& order) {
    std::string joined;
    for (int i = 0; i < kSnesOrderSize; ++i) {
        if (i) joined += ", ";
        joined += order.token[i];
    }
    joined = joined.substr(0, 767);
    launcher_ini_kv_write(launcher_config_ini_or_default(config_path), "GamepadMap", kSnesKey[player_slot(player_index)],
                          joined.c_str());
}

void snes_gamepad_reset(const char* config_path, int player_index) {
    SnesOrder order{};
    for (int i = 0; i < kSnesOrderSize; ++i) binds_copy_text(order.token[i], 48, kSnesGamepadDefaultControls[i]);
    snes_gamepad_write(config_path, player_index, order);
}

// Binds a display row to a pad input and returns its token. Button 9 on row 11 stores "Lb" at
// position 4; the other eleven positions are written back as they were read.
bool snes_gamepad_set_button(const char* config_path, int player_index, int row, int kind, int index, int value,
                             std::string* token) {
    if (row < 0 || row >= kSnesOrderSize) return false;
    const char* t = nullptr;
    // Of the axes only 4 and 5, SDL's left and right triggers, have tokens. Stick directions and
    // negative trigger values return false before anything is written.
    if (kind == 1 && index >= 0 && index < 15) t = kSnesButtonToken[index];
    else if (kind == 2 && value >= 0 && index == 4) t = "L2";
    else if (kind == 2 && value >= 0 && index == 5) t = "R2";
    if (!t) return false;
    SnesOrder order = snes_gamepad_read(config_path, player_index);
    binds_copy_text(order.token[kSnesUiToGamepadConfig[row]], 48, t);
    snes_gamepad_write(config_path, player_index, order);
    if (token) *token = t;
    return true;
}

// Aliases share one label: "Lb" and "L1" both show as "L1". Tokens not in the table, such as "A"
// or "X", are shown as written, cut to the 31 characters a row can hold.
std::string snes_gamepad_label(const char* token) {
    static constexpr std::pair<const char*, const char*> kLabels[] = {
        {"L1", "L1"},         {"Lb", "L1"},         {"R1", "R1"},      {"Rb", "R1"},
        {"L2", "L2"},         {"R2", "R2"},         {"L3", "L3"},      {"R3", "R3"},
        {"Back", "Back"},     {"Guide", "Guide"},   {"Start", "Start"}, {"DpadUp", "D-Pad Up"},
        {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
    };
    const std::string_view t = token ? token : "";
    for (const auto& [name, label] : kLabels)
        if (iequal(t, name)) return label;
    return std::string(t.substr(0, 31));
}

// A row out of range gives position 0, so the result is always a valid index into the order.
int snes_ui_to_gamepad_config(int row) { return row >= 0 && row < kSnesOrderSize ? kSnesUiToGamepadConfig[row] : 0; }
