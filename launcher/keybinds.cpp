/*
 * Translates between a two-section ini file of key names and an in-memory table of scancodes, and
 * turns a keyboard state into a button word. The table has working values from program start, so
 * reads are valid before init. Init picks the path, clears the refusal flag and overlays the
 * file's entries on the table; the save later uses that same path. If init finds the file
 * unreadable, the flag blocks writing until a later init.
 */
#include "launcher/keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/launcher_binds_file.h"
#include "launcher/nes_binds.h"

namespace {

// The order here is the button index shared by the defaults, kButtonBit and s_binds; all must
// change together.
constexpr const char* s_buttons[kKeybindsButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                     "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
constexpr int32_t s_default_binds[kKeybindsButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
// Button word bit of each button; -1 for the buttons that set none.
constexpr int kButtonBit[kKeybindsButtons] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};
constexpr const char* kWhite = " \t\n\v\f\r";

constexpr const char* kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player.\n"
    "\n";

// Player 1's row repeats s_default_binds, which the reset uses, so keep the two equal. Player 2
// starts with zeros, meaning unbound.
TesseluiKeybinds s_binds = {{{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}, {}}};
char s_ini_path[512];
bool s_unreadable;

int player_index(int player) { return player == 2 ? 1 : 0; }

std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kWhite) - b + 1);
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values other than EOF, so a char above 127 must pass
    // through unsigned char.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool write_file(const char* path) {
    if (s_unreadable || !binds_file_may_replace(path)) return false;
    std::string out = kHeader;
    char line[96];
    for (int p = 0; p < 2; ++p) {
        out += p ? "[player2]\n" : "[player1]\n";
        for (uint32_t b = 0; b < kKeybindsButtons; ++b) {
            std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[b], nes_kb_key_text(s_binds.player[p][b]));
            out += line;
        }
        out += '\n';
    }
    if (!binds_file_write(path, out)) return false;
    std::printf("[Keybinds] Wrote %s\n", path);
    return true;
}

void read_text(std::string_view text) {
    int player = -1;
    binds_for_each_piece(text, 255, [&](std::string_view piece) {
        const std::string_view line = trim(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            std::string_view head = line.substr(1);
            // Without a closing bracket find gives npos and the whole rest is the name, so
            // "[player1" is accepted as well.
            head = head.substr(0, head.find(']'));
            player = head == "player1" ? 0 : head == "player2" ? 1 : -1;
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || player < 0) return;
        // Button names match in any letter case, while section names must be lower case.
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value(trim(line.substr(eq + 1)));
        for (uint32_t b = 0; b < kKeybindsButtons; ++b)
            if (key == s_buttons[b]) s_binds.player[player][b] = nes_kb_name_to_scancode(value.c_str());
    });
}

}  // namespace

void tesselui_keybinds_init(const char* path) {
    std::string file = "keybinds.ini";
    if (path) {
        const std::string_view p(path);
        const size_t sep = p.find_last_of("/\\");
        // Folder and separator take sep + 1 characters, the file name 12 and the NUL one, hence
        // 14. "roms/config.ini" has sep 4 and gives "roms/keybinds.ini". A longer folder falls
        // back to the working folder.
        if (sep != std::string_view::npos && sep + 14 <= 511) file = std::string(p.substr(0, sep + 1)) + "keybinds.ini";
    }
    binds_copy_text(s_ini_path, sizeof s_ini_path, file);
    // Cleared before the read, because a refusal left from an earlier init would stop write_file
    // from creating a missing file.
    s_unreadable = false;
    std::string text, why;
    switch (binds_file_read(s_ini_path, text, &why)) {
    case BindsRead::Missing: write_file(s_ini_path); return;
    case BindsRead::Unreadable:
        binds_file_refuse(s_ini_path, why);
        s_unreadable = true;
        return;
    case BindsRead::Ok: break;
    }
    read_text(text);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

// Points at the live table, so later changes show through it.
const TesseluiKeybinds* tesselui_keybinds_get() { return &s_binds; }
int tesselui_keybinds_button_count() { return int(kKeybindsButtons); }
const char* tesselui_keybinds_button_name(uint32_t button) { return button < kKeybindsButtons ? s_buttons[button] : "?"; }

int32_t tesselui_keybinds_get_button(int player, uint32_t button) {
    return button < kKeybindsButtons ? s_binds.player[player_index(player)][button] : 0;
}

void tesselui_keybinds_set_button(int player, uint32_t button, int32_t code) {
    if (button < kKeybindsButtons) s_binds.player[player_index(player)][button] = code;
}

void tesselui_keybinds_reset_player(int player) {
    if (player_index(player)) std::memset(s_binds.player[1], 0, sizeof s_binds.player[1]);
    else std::memcpy(s_binds.player[0], s_default_binds, sizeof s_binds.player[0]);
}

// Before init the path is empty, so the save goes to the working folder.
void tesselui_keybinds_save() { write_file(s_ini_path[0] ? s_ini_path : "keybinds.ini"); }

uint32_t tesselui_keybinds_read_player(const bool* keys, int player) {
    if (!keys) return 0;
    const int p = player_index(player);
    uint32_t word = 0;
    for (uint32_t b = 0; b < kKeybindsButtons; ++b) {
        const int32_t code = s_binds.player[p][b];
        // Code 0 is unbound and skipped, and codes below 512 are looked up, so keys needs 512
        // entries. The bit test keeps -1 from being used as a shift count. Holding a and right
        // sets bits 3 and 4, giving 0x18.
        if (kButtonBit[b] >= 0 && code > 0 && code < 512 && keys[code]) word |= 1u << kButtonBit[b];
    }
    return word;
}
