/*
 * Keeps the NES keyboard bindings, light-gun switches and camera keys in static tables backed by
 * an INI file. A load starts from defaults and applies the file; a missing file is created with a
 * full default text, and a readable one gets the camera keys it lacks. The setters change memory
 * and write just the affected keys. Keys are SDL scancodes in memory and key names in the file,
 * converted by one pair of functions used for both directions.
 */
#include "launcher/nes_binds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/launcher_binds_file.h"
#include "launcher/launcher_ini.h"

namespace {

// Position is the button number callers pass, and the order of each row in kNesDefaults. The names
// are lower case because the reader lowers the file's keys before comparing.
constexpr const char* kNesKbKeyName[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int32_t kNesDefaults[kNesPlayers][kNesButtons] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
// Affects just the order of lines in a newly created file; the values are indexes into
// kNesKbKeyName.
constexpr uint32_t kRunnerOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right
constexpr const char* kNesCameraKeyName[kNesCameraBinds] = {"look_up",   "look_down", "look_left",      "look_right",
                                                            "roll_left", "roll_right", "zoom_in",       "zoom_out",
                                                            "sprite_smaller", "sprite_larger", "reset", "toggle"};
// These scancodes lie on the numeric keypad: look_up is 96, keypad 8, and look_down is 90, keypad
// 2. The order follows kNesCameraKeyName.
constexpr int32_t kNesCameraDefaults[kNesCameraBinds] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
constexpr const char* kWhite = " \t\n\v\f\r";

int32_t s_nes_binds[kNesPlayers][kNesButtons];
int32_t s_nes_camera_binds[kNesCameraBinds];
// Marks the camera keys found in the file, so that load can tell a key that is absent from one
// deliberately set to None.
uint8_t s_nes_camera_seen[kNesCameraBinds];
int32_t s_nes_zapper_mouse = 1, s_nes_zapper_crosshair = 1;
int32_t s_nes_binds_init;

const char* path_or_default(const char* path) { return path && *path ? path : "keybinds.ini"; }

// Returns a view into the caller's text, valid as long as that text. The npos test is needed for
// blank input, where substr would throw.
std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kWhite) - b + 1);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Walks the text once, carrying the current section from line to line. Section names are matched
// with case, keys without. A repeated key takes its last value.
void read_text(std::string_view text) {
    enum { kNone, kPlayer1, kPlayer2, kZapper, kCamera } section = kNone;
    binds_for_each_piece(text, 255, [&](std::string_view piece) {
        const std::string_view line = trim(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            std::string_view head = line.substr(1);
            // Without a closing bracket find gives npos and the rest of the line is the name, so
            // "[player1" still opens the section.
            head = head.substr(0, head.find(']'));
            // Other headers, such as [gamepad1], select kNone. That keeps their "a = a,b" lines
            // from being taken as keyboard bindings.
            section = head == "player1" ? kPlayer1 : head == "player2" ? kPlayer2 : head == "zapper" ? kZapper
                    : head == "camera"  ? kCamera  : kNone;
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || section == kNone) return;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value(trim(line.substr(eq + 1)));
        if (section == kPlayer1 || section == kPlayer2) {
            // The comparison gives row 0 for player 1 and row 1 for player 2. A key name that is
            // not recognised stores 0, unbound, in place of the default.
            for (uint32_t b = 0; b < kNesButtons; ++b)
                if (key == kNesKbKeyName[b]) s_nes_binds[section == kPlayer2][b] = nes_kb_name_to_scancode(value.c_str());
        } else if (section == kZapper) {
            const std::string v = lower(std::string_view(value).substr(0, 15));
            // Anything but these three words turns the switch off, including an empty value or
            // "on".
            const int32_t on = v == "true" || v == "1" || v == "yes";
            if (key == "mouse") s_nes_zapper_mouse = on;
            else if (key == "crosshair") s_nes_zapper_crosshair = on;
        } else {
            for (uint32_t c = 0; c < kNesCameraBinds; ++c) {
                if (key != kNesCameraKeyName[c]) continue;
                s_nes_camera_binds[c] = nes_kb_name_to_scancode(value.c_str());
                // Set even when the value did not resolve to a key, so an unbound camera key is
                // not given its default again by load.
                s_nes_camera_seen[c] = 1;
            }
        }
    });
}

// Builds the text from the current tables, so load must have put the defaults in them before
// calling this. Names come from nes_kb_key_text, which lets the file be read back by the same name
// lookup.
std::string default_file() {
    std::string out =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    for (uint32_t p = 0; p < kNesPlayers; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (uint32_t b : kRunnerOrder) out += std::string(kNesKbKeyName[b]) + " = " + nes_kb_key_text(s_nes_binds[p][b]) + "\n";
        out += '\n';
    }
    out += "[zapper]\n"
           "# Mouse as the Zapper light gun (default on for Zapper games):\n"
           "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n"
           "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (uint32_t c = 0; c < kNesCameraBinds; ++c)
        out += std::string(kNesCameraKeyName[c]) + " = " + nes_kb_key_text(s_nes_camera_binds[c]) + "\n";
    out += '\n';
    out += "# Gamepad bindings (SDL game-controller button names).\n"
           "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
           "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
           "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
           "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
           "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
           "\n";
    // The gamepad sections are fixed text: this store has no variables for them and read_text
    // passes over them.
    for (int g = 1; g <= 2; ++g)
        out += "[gamepad" + std::to_string(g) +
               "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return out;
}

// Resets the whole state before reading, so calling it again drops any value that did not reach
// the file.
void load(const char* path) {
    s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
    std::memcpy(s_nes_binds, kNesDefaults, sizeof s_nes_binds);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
    std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
    std::string text, why;
    switch (binds_file_read(path, text, &why)) {
    case BindsRead::Ok:
        read_text(text);
        // Adds the camera keys the file did not mention, at their defaults, which makes them
        // visible for editing. Keys that were present are left alone.
        for (uint32_t c = 0; c < kNesCameraBinds; ++c)
            if (!s_nes_camera_seen[c])
                launcher_ini_kv_write(path, "camera", kNesCameraKeyName[c], nes_kb_key_text(s_nes_camera_binds[c]));
        break;
    // Even a getter can create the file this way, since it loads on first use.
    case BindsRead::Missing: binds_file_write(path, default_file()); break;
    case BindsRead::Unreadable: binds_file_refuse(path, why); break;
    }
    s_nes_binds_init = 1;
}

void ensure_loaded(const char* path) {
    if (!s_nes_binds_init) load(path);
}

// Saves one binding from the table, which must already hold the new value. Player 1, button 6
// becomes the key "start" in section "player2", as players count from 0 in code and from 1 in the
// file.
void write_button(const char* path, uint32_t player, uint32_t button) {
    const std::string section = "player" + std::to_string(player + 1);
    launcher_ini_kv_write(path, section.c_str(), kNesKbKeyName[button], nes_kb_key_text(s_nes_binds[player][button]));
}

}  // namespace

// Asks SDL first and then tries a short list of aliases, so "Left Shift" and "lshift" both give
// 225. Null, empty and unknown names give 0, the unbound value.
int32_t nes_kb_name_to_scancode(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    // SDL ignores case by itself; the alias table needs the lowered copy. Input is cut to 31
    // characters, longer than any alias.
    const std::string n = lower(std::string_view(name).substr(0, 31));
    static constexpr std::pair<const char*, int32_t> kExtra[] = {
        {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},    {"rshift", 229},
        {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},        {"backspace", 42},
    };
    for (const auto& [text, code] : kExtra)
        if (n == text) return code;
    return 0;
}

// The reverse of nes_kb_name_to_scancode. Codes out of range or without an SDL name become "None",
// which that function reads back as 0.
const char* nes_kb_key_text(int32_t code) {
    if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
    const char* name = SDL_GetScancodeName(SDL_Scancode(code));
    return name && *name ? name : "None";
}

void tui_nes_binds_init(const char* path) { load(path_or_default(path)); }

int32_t tui_nes_binds_get(const char* path, uint32_t player, uint32_t button) {
    // Out of range indexes also give 0, so a caller cannot tell them from an unbound button.
    ensure_loaded(path_or_default(path));
    return player < kNesPlayers && button < kNesButtons ? s_nes_binds[player][button] : 0;
}

void tui_nes_binds_set(const char* path, uint32_t player, uint32_t button, int32_t code) {
    if (player >= kNesPlayers || button >= kNesButtons) return;
    path = path_or_default(path);
    // A first load after the store would replace the new code with the file's value, so it has to
    // happen here.
    ensure_loaded(path);
    s_nes_binds[player][button] = code;
    write_button(path, player, button);
}

void tui_nes_binds_reset(const char* path, uint32_t player) {
    if (player >= kNesPlayers) return;
    path = path_or_default(path);
    ensure_loaded(path);
    std::memcpy(s_nes_binds[player], kNesDefaults[player], sizeof s_nes_binds[player]);
    // Saves the eight buttons one by one; the other player's row and keys are not touched.
    for (uint32_t b = 0; b < kNesButtons; ++b) write_button(path, player, b);
}

void tui_nes_zapper_get(const char* path, int32_t* mouse, int32_t* crosshair) {
    ensure_loaded(path_or_default(path));
    if (mouse) *mouse = s_nes_zapper_mouse;
    if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void tui_nes_zapper_set(const char* path, int32_t mouse, int32_t crosshair) {
    path = path_or_default(path);
    // Reduced to 0 or 1, so the getter and the true or false text agree for any nonzero argument.
    s_nes_zapper_mouse = mouse != 0;
    s_nes_zapper_crosshair = crosshair != 0;
    launcher_ini_kv_write(path, "zapper", "mouse", s_nes_zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(path, "zapper", "crosshair", s_nes_zapper_crosshair ? "true" : "false");
}

int32_t tui_nes_camera_bind_get(const char* path, uint32_t index) {
    ensure_loaded(path_or_default(path));
    return index < kNesCameraBinds ? s_nes_camera_binds[index] : 0;
}

void tui_nes_camera_bind_set(const char* path, uint32_t index, int32_t code) {
    path = path_or_default(path);
    // Loading may itself write the file, creating it or adding camera keys; the new code is stored
    // and saved after that.
    ensure_loaded(path);
    if (index >= kNesCameraBinds) return;
    s_nes_camera_binds[index] = code;
    launcher_ini_kv_write(path, "camera", kNesCameraKeyName[index], nes_kb_key_text(code));
}

void tui_nes_camera_bind_reset(const char* path) {
    path = path_or_default(path);
    // Ensures the later first use does not reload over the reset, and that a missing file exists
    // in full before single keys are written.
    ensure_loaded(path);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
    for (uint32_t c = 0; c < kNesCameraBinds; ++c)
        launcher_ini_kv_write(path, "camera", kNesCameraKeyName[c], nes_kb_key_text(s_nes_camera_binds[c]));
}
