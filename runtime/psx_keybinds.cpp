/*
 * Maps keyboard keys and mouse buttons to controller inputs for several players and keeps the map
 * in an ini file. Two tables, primary and alternate, hold one integer code per player and input: 0
 * is unbound, 1 to 511 an SDL scancode, and higher codes are mouse buttons. Loading and the
 * setters change these tables, saving writes them out, and the pad, stick and d-pad queries test
 * them against the key array the caller passes in. Setters do not write the file; that takes a
 * call to psx_keybinds_save.
 */
#include "psx_keybinds.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <string_view>

#include "host_file.h"
#include "ini_text.h"

namespace {

struct KeybindInput {
    const char* key;
    const char* label;
    uint16_t bit;  // PadButtonWord bit; 0 for stick directions
    int default_code;
};

// The order matters. The d-pad comes first because psx_keybinds_dpad_active tests entries 0 to 3,
// the sixteen buttons fill 0 to 15 for psx_keybinds_pad_word, and the stick directions follow in
// the order of the enum below.
constexpr KeybindInput kInputs[kKeybindInputs] = {
    {"up", "Up", 0x10, SDL_SCANCODE_UP},
    {"down", "Down", 0x40, SDL_SCANCODE_DOWN},
    {"left", "Left", 0x80, SDL_SCANCODE_LEFT},
    {"right", "Right", 0x20, SDL_SCANCODE_RIGHT},
    {"cross", "Cross (X)", 0x4000, SDL_SCANCODE_X},
    {"circle", "Circle (O)", 0x2000, SDL_SCANCODE_S},
    {"square", "Square", 0x8000, SDL_SCANCODE_Z},
    {"triangle", "Triangle", 0x1000, SDL_SCANCODE_A},
    {"l1", "L1", 0x400, SDL_SCANCODE_Q},
    {"r1", "R1", 0x800, SDL_SCANCODE_W},
    {"l2", "L2", 0x100, SDL_SCANCODE_E},
    {"r2", "R2", 0x200, SDL_SCANCODE_R},
    {"l3", "L3 (stick)", 0x2, SDL_SCANCODE_T},
    {"r3", "R3 (stick)", 0x4, SDL_SCANCODE_Y},
    {"start", "Start", 0x8, SDL_SCANCODE_RETURN},
    {"select", "Select", 0x1, SDL_SCANCODE_RSHIFT},
    {"ls_up", "L-Stick Up", 0, SDL_SCANCODE_UP},
    {"ls_down", "L-Stick Down", 0, SDL_SCANCODE_DOWN},
    {"ls_left", "L-Stick Left", 0, SDL_SCANCODE_LEFT},
    {"ls_right", "L-Stick Right", 0, SDL_SCANCODE_RIGHT},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

enum : int { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

// Index 0 is unused so that players 1..5 index directly.
int s_binds[kKeybindPlayers + 1][kKeybindInputs];
// Starts as zeros: the defaults have no alternate bindings.
int s_alt_binds[kKeybindPlayers + 1][kKeybindInputs];
int s_default_binds[kKeybindInputs];
std::string s_ini_path;

// Fills the tables during static initialization, so queries work before psx_keybinds_init runs,
// and inputs that the ini file leaves out keep their defaults.
struct Defaults {
    Defaults() {
        for (int i = 0; i < kKeybindInputs; ++i) s_default_binds[i] = kInputs[i].default_code;
        for (int p = 0; p <= kKeybindPlayers; ++p) std::memcpy(s_binds[p], s_default_binds, sizeof s_default_binds);
    }
} s_defaults;

constexpr const char* kHeader =
    "# Kestrovan Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n";

bool valid_player(int player) { return player >= 1 && player <= kKeybindPlayers; }

// Accepts a directory or the path of a file in it. "saves/" and a "saves" that is not a file give
// "saves/keybinds.ini"; "bin/game.exe" gives "bin/keybinds.ini". A last part containing a dot
// counts as a file name, so such a directory needs its trailing separator.
std::string derive_ini_path(const char* path) {
    if (!path || !*path) return "keybinds.ini";
    std::string p(path);
    const char last = p.back();
    if (last != '/' && last != '\\') {
        const size_t sep = p.find_last_of("/\\");
        const std::string_view leaf = sep == std::string::npos ? std::string_view(p) : std::string_view(p).substr(sep + 1);
        // The program's own path names a file even without a '.' in its name.
        std::error_code ec;
        const bool is_file = std::filesystem::is_regular_file(p, ec);
        if (leaf.find('.') == std::string_view::npos && !is_file) p += '/';
        else p = sep == std::string::npos ? std::string() : p.substr(0, sep + 1);
    }
    // Limits the whole path to 1023 characters, 12 of them for the file name.
    if (p.size() > 1023 - std::strlen("keybinds.ini")) p.resize(1023 - std::strlen("keybinds.ini"));
    return p + "keybinds.ini";
}

// The range tests keep any code from indexing outside the key array, so 0 and unknown codes simply
// read as not held.
bool held(const bool* keys, uint32_t mouse, int code) {
    if (code >= 1 && code <= 511) return keys[code];
    // SDL's mask has the left button in bit 0, the middle in bit 1 and the right in bit 2,
    // matching Mouse1 to Mouse3.
    if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast) return (mouse >> (code - kKeybindMouseFirst)) & 1;
    return false;
}

uint32_t mouse_buttons() { return SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetMouseState(nullptr, nullptr) : 0; }

bool input_held(const bool* keys, uint32_t mouse, int player, int input) {
    return held(keys, mouse, s_binds[player][input]) || held(keys, mouse, s_alt_binds[player][input]);
}

// Overlays the file on the current tables. Unknown keys are skipped, while a known key with an
// unrecognised name becomes unbound.
void read_lines(const std::string& text) {
    int player = 0;  // 0: no valid section
    ini_for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = ini_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            std::string_view head = line.substr(0, line.find(']'));
            // Reset first, so the entries under a foreign or out-of-range section are dropped
            // rather than added to the previous player.
            player = 0;
            if (head.substr(0, 7) == "[player") {
                const std::string num(head.substr(7));
                char* endp = nullptr;
                const long n = std::strtol(num.c_str(), &endp, 10);
                if (endp != num.c_str() && n >= 1 && n <= kKeybindPlayers) player = int(n);
            }
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || !player) return;
        const std::string key = ini_lower(ini_trim(line.substr(0, eq)));
        const std::string_view value = ini_trim(line.substr(eq + 1));
        const size_t comma = value.find(',');
        const std::string first(ini_trim(value.substr(0, comma)));
        const std::string second(comma == std::string_view::npos ? std::string_view() : ini_trim(value.substr(comma + 1)));
        for (int i = 0; i < kKeybindInputs; ++i) {
            if (key != kInputs[i].key) continue;
            s_binds[player][i] = psx_keybinds_code_from_name(first.c_str());
            // A line without a second name clears the alternate: "cross = X, Mouse1" sets both,
            // "cross = X" leaves only the key.
            s_alt_binds[player][i] = second.empty() ? 0 : psx_keybinds_code_from_name(second.c_str());
            break;
        }
    });
    // A player with no primary binding at all gets the default ones back; the alternates stay as
    // read.
    for (int p = 1; p <= kKeybindPlayers; ++p) {
        bool any = false;
        for (int i = 0; i < kKeybindInputs; ++i) any = any || s_binds[p][i] != 0;
        if (!any) std::memcpy(s_binds[p], s_default_binds, sizeof s_default_binds);
    }
}

}  // namespace

// SDL's own key names win, then the aliases are tried in lower case. An unknown name returns 0,
// the same as "none", so callers cannot tell them apart.
int psx_keybinds_code_from_name(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return int(sc);
    const std::string n = ini_lower(std::string_view(name).substr(0, std::min<size_t>(std::strlen(name), 31)));
    struct Alias {
        const char* name;
        int code;
    };
    static constexpr Alias kAliases[] = {
        {"enter", 40}, {"return", 40},   {"tab", 43},          {"space", 44},         {"lshift", 225},
        {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},       {"lalt", 226},         {"ralt", 230},
        {"backslash", 49}, {"escape", 41}, {"esc", 41},        {"backspace", 42},     {"none", 0},
        {"lmb", 513},   {"mouse left", 513}, {"mmb", 514},     {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
    };
    for (const Alias& a : kAliases)
        if (n == a.name) return a.code;
    // "mouse3" gives 512 + 3 = 515, the same code as "rmb".
    if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5') return 512 + (n[5] - '0');
    return 0;
}

const char* psx_keybinds_name_of(int code) {
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast) return kMouse[code - kKeybindMouseFirst];
    if (code < 1 || code > 511) return "None";
    const char* name = SDL_GetScancodeName(SDL_Scancode(code));
    // SDL returns an empty string for a scancode without a name; "None" keeps the saved line
    // readable by the parser.
    return name && *name ? name : "None";
}

void psx_keybinds_init(const char* path) {
    s_ini_path = derive_ini_path(path);
    std::string text;
    const auto status = KestrovanV4::host_read_file(s_ini_path, KestrovanV4::kHostTextFileCap, text);
    // On the first run this writes the current tables out, giving the user a file to edit.
    if (status == KestrovanV4::HostReadStatus::Missing) {
        psx_keybinds_save();
        return;
    }
    if (status != KestrovanV4::HostReadStatus::Ok) {
        // Kept as it is: a file we cannot read is not replaced by the defaults.
        std::fprintf(stderr, "[Keybinds] Ignoring %s: %s\n", s_ini_path.c_str(),
                     KestrovanV4::host_read_status_text(status, KestrovanV4::kHostTextFileCap, 0).c_str());
        return;
    }
    read_lines(text);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

// Rewrites the whole file from the tables, so comments a user added are not kept. Before
// psx_keybinds_init has set a path, the file goes to the working directory.
void psx_keybinds_save() {
    const std::string path = s_ini_path.empty() ? std::string("keybinds.ini") : s_ini_path;
    std::string out = kHeader;
    out += '\n';
    char line[320];
    for (int p = 1; p <= kKeybindPlayers; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p);
        out += line;
        for (int i = 0; i < kKeybindInputs; ++i) {
            // An unbound primary is written as "None" before its alternate, so the alternate is
            // not read back as the primary.
            if (s_alt_binds[p][i])
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kInputs[i].key, psx_keybinds_name_of(s_binds[p][i]),
                              psx_keybinds_name_of(s_alt_binds[p][i]));
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", kInputs[i].key, psx_keybinds_name_of(s_binds[p][i]));
            out += line;
        }
        out += '\n';
    }
    if (!KestrovanV4::host_write_file_atomic(path, out)) return;
    std::printf("[Keybinds] Wrote %s\n", path.c_str());
}

const char* psx_keybinds_path() { return s_ini_path.c_str(); }

// The word is active low: nothing held gives 0xFFFF, and cross alone clears 0x4000 to give 0xBFFF.
// The -1 for a null array or bad player lies outside the 16-bit range.
int psx_keybinds_pad_word(const bool* keys, int player) {
    if (!keys || !valid_player(player)) return -1;
    const uint32_t mouse = mouse_buttons();
    int word = 0xFFFF;
    for (int i = 0; i < 16; ++i)
        if (input_held(keys, mouse, player, i)) word &= ~kInputs[i].bit;
    return word;
}

// Writes x and y of the left stick, then of the right. Axes with no key held are left untouched,
// so the caller fills in the resting values first.
void psx_keybinds_sticks(const bool* keys, int player, uint8_t out[4]) {
    if (!keys || !out || !valid_player(player)) return;
    const uint32_t mouse = mouse_buttons();
    for (int stick = 0; stick < 2; ++stick) {
        const int base = stick ? kRsUp : kLsUp;  // up, down, left, right
        uint8_t* xy = out + 2 * stick;
        if (input_held(keys, mouse, player, base + 2)) xy[0] = 0;
        // Later writes win: with opposite directions held, right beats left and down beats up.
        if (input_held(keys, mouse, player, base + 3)) xy[0] = 255;
        if (input_held(keys, mouse, player, base + 0)) xy[1] = 0;
        if (input_held(keys, mouse, player, base + 1)) xy[1] = 255;
    }
}

int psx_keybinds_dpad_active(const bool* keys, int player) {
    if (!keys || !valid_player(player)) return 0;
    const uint32_t mouse = mouse_buttons();
    for (int i = 0; i < 4; ++i)
        if (input_held(keys, mouse, player, i)) return 1;
    return 0;
}

// Row 0 belongs to no player, so callers index from 1. These are the live primary bindings,
// without the alternates.
const int (*psx_keybinds_get())[kKeybindInputs] { return s_binds; }
int psx_keybinds_button_count() { return kKeybindInputs; }
const char* psx_keybinds_button_name(int i) { return i >= 0 && i < kKeybindInputs ? kInputs[i].key : "?"; }
const char* psx_keybinds_button_label(int i) { return i >= 0 && i < kKeybindInputs ? kInputs[i].label : "?"; }

int psx_keybinds_get_button(int player, int i) {
    return valid_player(player) && i >= 0 && i < kKeybindInputs ? s_binds[player][i] : 0;
}
// The code is stored unchecked; one outside the known ranges acts as unbound.
void psx_keybinds_set_button(int player, int i, int code) {
    if (valid_player(player) && i >= 0 && i < kKeybindInputs) s_binds[player][i] = code;
}
// Unlike the primary accessors, this pair maps an invalid player to player 1 instead of ignoring
// the call.
int psx_keybinds_get_button_alt(int player, int i) {
    if (i < 0 || i >= kKeybindInputs) return 0;
    return s_alt_binds[valid_player(player) ? player : 1][i];
}
void psx_keybinds_set_button_alt(int player, int i, int code) {
    if (i >= 0 && i < kKeybindInputs) s_alt_binds[valid_player(player) ? player : 1][i] = code;
}
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player], s_default_binds, sizeof s_default_binds);
    std::memset(s_alt_binds[player], 0, sizeof s_alt_binds[player]);
}
