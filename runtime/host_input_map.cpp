/*
 * Builds the table that ties controller buttons and axes to PSX inputs. load_input_config starts
 * from built-in bindings, then either writes a default input.ini or reads the existing one. The
 * reader edits the shared controller_map and, for sections naming a device GUID, separate maps
 * that begin as copies of it. Source text from the built-in table, the INI and
 * apply_sources_to_map goes through parse_source_list. The defaults must be in place before the
 * file is read, because inputs it leaves out keep what the map already holds.
 */
#include "host_input.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <string>

#include "host_file.h"
#include "ini_text.h"
#include "psx_keybinds.h"
#include "runtime_paths.h"

ControllerMap controller_map;
// Keys are the lower-cased GUID text from the section names, so a lookup has to use lower case.
std::map<std::string, ControllerMap> controller_maps_by_guid;

// Written when input.ini is missing. Its bindings repeat those in kMapTable, which serve the run
// that creates the file; change both together or later runs will behave differently from the
// first.
const char kInputIniDefault[] =
    "; Kestrovan input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

namespace {


// mask is the input's own PSX button bit. digital_mask is used by the left-stick rows, where each
// direction carries the bit of the matching D-pad direction: ls_up has 0x10, like up. The
// right-stick rows have neither.
struct MapEntry {
    const char* name;
    uint16_t mask, digital_mask;
    const char* sources;
};
// A row's position is its index in ControllerMap. Too few rows would still compile and leave null
// names for map_index to compare.
constexpr MapEntry kMapTable[kControllerMapInputs] = {
    {"up", 0x10, 0, "dpup"},
    {"down", 0x40, 0, "dpdown"},
    {"left", 0x80, 0, "dpleft"},
    {"right", 0x20, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x400, 0, "leftshoulder"},
    {"r1", 0x800, 0, "rightshoulder"},
    {"l2", 0x100, 0, "lefttrigger"},
    {"r2", 0x200, 0, "righttrigger"},
    {"l3", 0x2, 0, "leftstick"},
    {"r3", 0x4, 0, "rightstick"},
    {"start", 0x8, 0, "start"},
    {"select", 0x1, 0, "back"},
    {"ls_up", 0, 0x10, "lefty-"},
    {"ls_down", 0, 0x40, "lefty+"},
    {"ls_left", 0, 0x80, "leftx-"},
    {"ls_right", 0, 0x20, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// The comparison is exact, so names must arrive in lower case. An unknown name gives -1.
int map_index(std::string_view name) {
    for (int i = 0; i < kControllerMapInputs; ++i)
        if (name == kMapTable[i].name) return i;
    return -1;
}

// Sets masks and names but leaves the source lists empty, so no input is bound until sources are
// applied.
ControllerMap empty_map() {
    ControllerMap m;
    for (int i = 0; i < kControllerMapInputs; ++i)
        m[size_t(i)] = PsxButtonMap{kMapTable[i].mask, kMapTable[i].name, {}, kMapTable[i].digital_mask};
    return m;
}

// "deadzone" values: a base-10 prefix, clamped.
int parse_deadzone(const std::string& v) {
    const char* p = v.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // One sign at most is accepted. A negative number ends up as 0, and so does text without
    // leading digits.
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    long long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Cutting back to 32768 on each digit keeps n at 327689 or less, so long numbers cannot
        // overflow. "99999" passes the limit at its last digit and comes out as 32767.
        n = n * 10 + (*p++ - '0');
        if (n > 32767) n = 32768;  // saturates long digit runs
    }
    if (neg) n = -n;
    return int(n < 0 ? 0 : n > 32767 ? 32767 : n);
}

// Applies the text line by line, with section and device carried over from the last header.
// Unknown keys and lines without an equals sign are skipped.
void read_input_ini(const std::string& text) {
    bool enabled = true;
    std::string section;
    ControllerMap* device = nullptr;
    ini_for_each_line(text, [&](std::string_view line) {
        // Cuts at the first semicolon or hash sign wherever it stands, so neither can be part of a
        // value.
        line = ini_trim(line.substr(0, line.find_first_of(";#")));
        if (line.empty()) return;
        if (line.front() == '[' && line.back() == ']') {
            section = ini_lower(ini_trim(line.substr(1, line.size() - 2)));
            // Without this reset, lines in a following section would still go to the last device's
            // map.
            device = nullptr;
            if (section.compare(0, 8, "mapping.") == 0) {
                const std::string guid = section.substr(8);
                if (!guid.empty()) {
                    auto it = controller_maps_by_guid.find(guid);
                    // A new device section copies controller_map as it is now: [mapping] lines
                    // above it are inherited, later ones are not. A repeated section goes on
                    // editing the same map. The pointer stays valid because std::map does not move
                    // elements on insertion.
                    if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
                    device = &it->second;
                }
            }
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        const std::string key = ini_lower(ini_trim(line.substr(0, eq)));
        const std::string_view value = ini_trim(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                const std::string v = ini_lower(value);
                // An unrecognised word leaves the earlier setting in place.
                if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
            } else if (key == "deadzone") {
                g_settings.input.deadzone = parse_deadzone(std::string(value));
            }
        } else if (section == "mapping" || device) {
            const int i = map_index(key);
            // The list replaces the old sources, so an empty value or "none" unbinds the input.
            if (i >= 0) (device ? *device : controller_map)[size_t(i)].sources = parse_source_list(value);
        }
    });
    // Runs after the last line, so the position of enabled in the file does not matter and the
    // device maps are covered too.
    if (!enabled) {
        for (PsxButtonMap& e : controller_map) e.sources.clear();
        for (auto& [guid, map] : controller_maps_by_guid)
            for (PsxButtonMap& e : map) e.sources.clear();
    }
}

}  // namespace

// Splits a comma list into sources, keeping order and duplicates and dropping unknown names
// silently. Each piece is tried as a fixed alias, then as a trigger or stick axis, then by SDL's
// own names. For example, "a, leftx-" gives button 0 and the negative direction of axis 0.
std::vector<ButtonSource> parse_source_list(std::string_view text) {
    struct Fixed {
        const char* name;
        uint32_t kind, index;  // kind 0: an axis direction taken from the sign
    };
    // The index is SDL's gamepad button number for kind 1 and its axis number for kinds 2 and 3.
    // Stick down is positive, so lsdown is {2, 1} and lsup is {3, 1}.
    static constexpr Fixed kFixed[] = {
        {"a", 1, 0},           {"b", 1, 1},           {"x", 1, 2},           {"y", 1, 3},
        {"back", 1, 4},        {"view", 1, 4},        {"select", 1, 4},      {"guide", 1, 5},
        {"start", 1, 6},       {"menu", 1, 6},        {"leftstick", 1, 7},   {"rightstick", 1, 8},
        {"leftshoulder", 1, 9}, {"lb", 1, 9},         {"l1", 1, 9},          {"rightshoulder", 1, 10},
        {"rb", 1, 10},         {"r1", 1, 10},         {"dpup", 1, 11},       {"dpadup", 1, 11},
        {"dpdown", 1, 12},     {"dpaddown", 1, 12},   {"dpleft", 1, 13},     {"dpadleft", 1, 13},
        {"dpright", 1, 14},    {"dpadright", 1, 14},  {"lsright", 2, 0},     {"lsleft", 3, 0},
        {"lsdown", 2, 1},      {"lsup", 3, 1},        {"rsright", 2, 2},     {"rsleft", 3, 2},
        {"rsdown", 2, 3},      {"rsup", 3, 3},
    };
    std::vector<ButtonSource> out;
    size_t pos = 0;
    // An empty text or a trailing comma takes one more pass with an empty piece; pos then lies
    // past the end and the loop stops.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string piece = ini_lower(ini_trim(text.substr(pos, comma - pos)));
        pos = comma + 1;
        if (piece.empty() || piece == "none" || piece == "disabled") continue;
        char sign = 0;
        // A sign is split off only after a letter, digit or underscore: "leftx-" becomes "leftx"
        // and '-', while "leftx+-" stays whole and matches no alias.
        if (piece.size() >= 2 && (piece.back() == '+' || piece.back() == '-')) {
            const unsigned char before = static_cast<unsigned char>(piece[piece.size() - 2]);
            if (std::isalnum(before) || before == '_') {
                sign = piece.back();
                piece.pop_back();
            }
        }
        bool done = false;
        // A sign has no effect on these names: "a+" means the same as "a".
        for (const Fixed& f : kFixed) {
            if (piece != f.name) continue;
            out.push_back({f.kind, f.index});
            done = true;
            break;
        }
        if (done) continue;
        // Without a sign the direction is positive, so plain "l2" means axis 4 being pulled.
        const uint32_t dir = sign == '-' ? kSrcAxisNeg : kSrcAxisPos;
        if (piece == "lefttrigger" || piece == "lt" || piece == "l2") out.push_back({dir, 4});
        else if (piece == "righttrigger" || piece == "rt" || piece == "r2") out.push_back({dir, 5});
        else if (piece == "leftx" || piece == "lefty" || piece == "rightx" || piece == "righty") {
            const uint32_t axis = piece == "leftx" ? 0 : piece == "lefty" ? 1 : piece == "rightx" ? 2 : 3;
            // A bare stick axis names no direction and adds nothing.
            if (sign) out.push_back({dir, axis});
        } else if (const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(piece.c_str());
                   b != SDL_GAMEPAD_BUTTON_INVALID) {
            out.push_back({kSrcButton, uint32_t(b)});
        } else if (const SDL_GamepadAxis a = SDL_GetGamepadAxisFromString(piece.c_str()); a != SDL_GAMEPAD_AXIS_INVALID) {
            out.push_back({dir, uint32_t(a)});
        }
        if (comma == text.size()) break;
    }
    return out;
}

// Changes controller_map alone; device maps keep their sources. An unknown or null name does
// nothing, while null text clears the list.
void apply_sources_to_map(const char* name, const char* text) {
    const int i = name ? map_index(name) : -1;
    if (i >= 0) controller_map[size_t(i)].sources = parse_source_list(text ? text : "");
}

void load_input_config(const char* argv0) {
    controller_map = empty_map();
    for (const MapEntry& e : kMapTable) apply_sources_to_map(e.name, e.sources);
    controller_maps_by_guid.clear();
    const std::filesystem::path path = exe_dir_from_argv(argv0) / "input.ini";
    std::string text;
    // A file that exists but cannot be read is neither overwritten nor applied, and the built-in
    // bindings stay in force.
    const auto status = KestrovanV4::host_read_file(path, KestrovanV4::kHostTextFileCap, text);
    if (status == KestrovanV4::HostReadStatus::Missing)
        KestrovanV4::host_write_file_atomic(path, std::string_view(kInputIniDefault, sizeof kInputIniDefault - 1));
    else if (status == KestrovanV4::HostReadStatus::Ok)
        read_input_ini(text);
    psx_keybinds_init(argv0);
}

