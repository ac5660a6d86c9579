/*
 * Keeps up to four key combinations per host action and answers whether a key event or the
 * keyboard state triggers one. host_keymap_load clears the table, fills it from the file and then
 * adds defaults; the match, label and scancode functions read the result. Until the first load the
 * table is empty and nothing matches. A binding holds both a keycode and a scancode because
 * callers differ: events can match on either, host_keymap_match takes a keycode, and polling
 * indexes the keyboard array by scancode.
 */
#include "host_keymap.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host_file.h"
#include "ini_text.h"

namespace {

constexpr int kMaxBindings = 4;
constexpr const char* kKeymapSpace = " \t\r\n";
constexpr int kShift = SDL_KMOD_SHIFT, kCtrl = SDL_KMOD_CTRL, kAlt = SDL_KMOD_ALT;

struct Binding {
    int keycode, scancode, mods;
};
struct Action {
    Binding bindings[kMaxBindings];
    int count;
    int configured;  // named in the file without a usable binding: no default
};
Action s_actions[kHostKeymapActions];

// Indexed by HostKeymapAction, so the order must follow the enum.
constexpr const char* kNames[kHostKeymapActions] = {"Fullscreen",  "Turbo",         "VolumeUp",  "VolumeDown", "DisplayPerf",
                                                    "Rewind",      "SaveStateMenu", "Scanlines", "TurboToggle"};

struct Default {
    int action;
    Binding binding;
};
// Rows for one action add up: Fullscreen gets both Alt+Return and Ctrl+F. Rewind has no row and
// stays unbound until the file names it. host_keymap_load relies on no action having more than
// kMaxBindings rows.
constexpr Default kDefaults[] = {
    {kHotkeyFullscreen, {int(SDLK_RETURN), SDL_SCANCODE_RETURN, kAlt}},
    {kHotkeyFullscreen, {int(SDLK_F), SDL_SCANCODE_F, kCtrl}},
    {kHotkeyTurbo, {int(SDLK_TAB), SDL_SCANCODE_TAB, 0}},
    {kHotkeyVolumeUp, {int(SDLK_KP_PLUS), SDL_SCANCODE_KP_PLUS, 0}},
    {kHotkeyVolumeDown, {int(SDLK_KP_MINUS), SDL_SCANCODE_KP_MINUS, 0}},
    {kHotkeyDisplayPerf, {int(SDLK_F), SDL_SCANCODE_F, 0}},
    {kHotkeySaveStateMenu, {int(SDLK_F7), SDL_SCANCODE_F7, 0}},
    {kHotkeyScanlines, {int(SDLK_F6), SDL_SCANCODE_F6, 0}},
    {kHotkeyTurboToggle, {int(SDLK_F9), SDL_SCANCODE_F9, 0}},
};

bool istarts(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ini_iequal(s.substr(0, prefix.size()), prefix);
}

// Appends the usable pieces of a comma list; the caller has reset the count. Text past 255
// characters and bindings after the fourth are ignored, and an unknown key name is reported
// without spoiling the rest of the list.
void parse_binding_list(Action& a, std::string_view value) {
    value = value.substr(0, 255);
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view piece = ini_trim(value.substr(pos, comma - pos), kKeymapSpace);
        pos = comma + 1;
        if (piece.empty() || piece == "(unbound)" || ini_iequal(piece, "None")) continue;
        int mods = 0;
        // Strips modifiers in any order by going round until a pass finds none. "Alt+Shift+F4"
        // loses "Alt+" in the first pass and "Shift+" in the second, and the third ends the loop
        // with "F4".
        for (bool more = true; more;) {
            more = false;
            static constexpr std::pair<std::string_view, int> kPrefixes[] = {
                {"Shift+", kShift}, {"Ctrl+", kCtrl}, {"Alt+", kAlt}};
            for (const auto& [prefix, mod] : kPrefixes) {
                if (!istarts(piece, prefix)) continue;
                mods |= mod;
                piece.remove_prefix(prefix.size());
                more = true;
            }
        }
        const std::string name(ini_trim(piece, kKeymapSpace));
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        if (key == SDLK_UNKNOWN) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
            continue;
        }
        // The scancode can be 0 when SDL knows the name as a character but not as a physical key;
        // the matching functions guard against that.
        if (a.count < kMaxBindings) a.bindings[a.count++] = {int(key), int(SDL_GetScancodeFromName(name.c_str())), mods};
    }
    // A line that yields no binding counts as unbinding: "Turbo = None" sets this and the Tab
    // default is withheld. A line with nothing but unknown key names has the same effect.
    a.configured = a.count == 0;
}

void read_config(const std::string& text) {
    bool in_section = false;
    ini_for_each_line(text, [&](std::string_view line) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return;
        line.remove_prefix(start);
        // Comment signs count only at the start of a line; later in the line they belong to the
        // value.
        if (line[0] == '#' || line[0] == ';' || line[0] == '\r') return;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without a closing bracket also ends the section.
            in_section = close != std::string_view::npos && ini_iequal(line.substr(1, close - 1), "KeyMap");
            return;
        }
        const size_t eq = line.find('=');
        if (!in_section || eq == std::string_view::npos) return;
        const std::string_view key = ini_trim(line.substr(0, eq), kKeymapSpace);
        if (key.empty()) return;
        for (int i = 0; i < kHostKeymapActions; ++i) {
            if (!ini_iequal(key, kNames[i])) continue;
            // Reset first, so when an action is named twice the last line wins instead of adding
            // to the earlier one.
            s_actions[i].count = 0;
            s_actions[i].configured = 0;
            parse_binding_list(s_actions[i], ini_trim(line.substr(eq + 1), kKeymapSpace));
            break;
        }
    });
}

// Each modifier group must be held or free exactly as the binding says, with left and right keys
// equal. Holding Ctrl with F therefore fails the plain F binding and matches Ctrl+F. Caps Lock,
// Num Lock and the GUI keys are not compared.
bool mods_match(int binding, int held) {
    for (int group : {kShift, kCtrl, kAlt})
        if (((binding & group) != 0) != ((held & group) != 0)) return false;
    return true;
}

// Returns null for an index out of range and for an action without bindings, so callers may read
// bindings[0] once they have a pointer.
const Action* action_at(int action) {
    if (action < 0 || action >= kHostKeymapActions || s_actions[action].count == 0) return nullptr;
    return &s_actions[action];
}

}  // namespace

int host_keymap_load(const char* path) {
    std::memset(s_actions, 0, sizeof s_actions);
    if (path && *path) {
        std::string text;
        const auto status = KestrovanV4::host_read_file(path, KestrovanV4::kHostTextFileCap, text);
        if (status == KestrovanV4::HostReadStatus::Ok) read_config(text);
        else if (status != KestrovanV4::HostReadStatus::Missing)
            std::fprintf(stderr, "host_keymap: ignoring %s: %s\n", path,
                         KestrovanV4::host_read_status_text(status, KestrovanV4::kHostTextFileCap, 0).c_str());
    }
    bool wants_default[kHostKeymapActions];
    // Decided before any default is added. Testing the count in the loop below would refuse
    // Fullscreen's second default once the first had raised the count to 1.
    for (int i = 0; i < kHostKeymapActions; ++i) wants_default[i] = s_actions[i].count == 0 && !s_actions[i].configured;
    for (const Default& d : kDefaults)
        if (wants_default[d.action]) s_actions[d.action].bindings[s_actions[d.action].count++] = d.binding;
    return 0;
}

int host_keymap_match_event(int action, int keycode, int scancode, int mods) {
    const Action* a = action_at(action);
    if (!a) return 0;
    for (int i = 0; i < a->count; ++i) {
        const Binding& b = a->bindings[i];
        // Either code is enough, so a binding works by key label or by physical position. The
        // scancode > 0 test keeps an event with an unknown scancode from matching a binding whose
        // scancode is unknown too.
        if (mods_match(b.mods, mods) && (keycode == b.keycode || (scancode > 0 && scancode == b.scancode))) return 1;
    }
    return 0;
}

int host_keymap_match(int action, int keycode, int mods) {
    const Action* a = action_at(action);
    if (!a) return 0;
    for (int i = 0; i < a->count; ++i)
        if (a->bindings[i].keycode == keycode && mods_match(a->bindings[i].mods, mods)) return 1;
    return 0;
}

int host_keymap_down(int action, const bool* keys, int mods) {
    const Action* a = action_at(action);
    if (!a || !keys) return 0;
    for (int i = 0; i < a->count; ++i) {
        const Binding& b = a->bindings[i];
        // SDL's keyboard array has 512 entries, so 511 is the last index; 0 is the unknown key.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && mods_match(b.mods, mods)) return 1;
    }
    return 0;
}

// Looks at the first binding alone: a plain key listed second still gives 0.
int host_keymap_plain_scancode(int action) {
    const Action* a = action_at(action);
    if (!a || a->bindings[0].mods != 0 || a->bindings[0].scancode < 1) return 0;
    return a->bindings[0].scancode;
}

void host_keymap_label(int action, char* text, size_t size) {
    if (!text || !size) return;
    text[0] = '\0';
    if (action < 0 || action >= kHostKeymapActions) return;
    const Action& a = s_actions[action];
    std::string label;
    if (a.count == 0) {
        // This fallback applies before the first load, since loading gives the action its F7
        // default. If the file unbound the menu, the label stays empty.
        if (action == kHotkeySaveStateMenu && !a.configured) label = "F7";
    } else {
        const Binding& b = a.bindings[0];
        if (b.mods & kCtrl) label += "Ctrl+";
        if (b.mods & kAlt) label += "Alt+";
        if (b.mods & kShift) label += "Shift+";
        const char* name = SDL_GetKeyName(SDL_Keycode(b.keycode));
        std::string key = name && *name ? name : "?";
        // Single punctuation keys become words, so Ctrl with the plus key reads "Ctrl+PLUS". The
        // words begin with letters, which no entry lists, so a replaced key cannot match a later
        // entry.
        if (key.size() == 1 && std::ispunct(static_cast<unsigned char>(key[0]))) {
            static constexpr std::pair<const char*, const char*> kPunct[] = {
                {"'\"", "APOS"}, {"+", "PLUS"},  {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},  {"/?", "SLASH"},
                {":;", "SEMI"},  {"=", "EQUAL"}, {"[{", "LBRK"},  {"\\|", "BSLH"}, {"]}", "RBRK"}, {"`~", "GRAVE"}};
            for (const auto& [chars, word] : kPunct)
                if (std::strchr(chars, key[0])) key = word;
        }
        // Works byte by byte: a to z become capitals, and anything outside the range from space to
        // Z becomes a question mark, so a two-byte UTF-8 letter shows as two of them.
        for (char c : key) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            label += (c >= ' ' && c <= 'Z') ? c : '?';
        }
    }
    std::snprintf(text, size, "%s", label.c_str());
}
