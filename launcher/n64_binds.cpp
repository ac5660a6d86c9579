/*
 * Keeps the N64 bindings in one static table and mirrors it to a text file. A load fills the table
 * with defaults and then lets the file's lines override them; the getter, setter and device reset
 * load on first use. The setter and the reset change the table and then rewrite the file from it,
 * unless the file was found unreadable. The label function stands apart: it turns a kind and code
 * into display text without touching the table.
 */
#include "launcher/n64_binds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/launcher_binds_file.h"

namespace {

// The index here is the input number used by callers, by s_binds and by both default tables, so
// the four must keep one order. The names are also the file's keys and are matched with case.
constexpr const char* kN64InputKey[kN64Inputs] = {"A",       "B",         "Z",         "START",      "DPAD_UP", "DPAD_DOWN",
                                                  "DPAD_LEFT", "DPAD_RIGHT", "L",        "R",          "C_UP",    "C_DOWN",
                                                  "C_LEFT",  "C_RIGHT",   "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
constexpr N64Binding kNone = {0, -1};
// Each pair is {kind, code}, first and second binding. The first entry, {1, 27} for A, is written
// to the file as kb.A.0=key:27.
constexpr N64Binding kN64DefaultsKb[kN64Inputs][2] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone},
};
// Stick directions come from the sign of an axis: STICK_UP is {4, 1}, the negative half of axis 1,
// and STICK_DOWN is {3, 1}, its positive half. Z alone has two bindings, one for each trigger
// axis.
constexpr N64Binding kN64DefaultsPad[kN64Inputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone},
};
constexpr const char* kDeviceName[kN64Devices] = {"kb", "pad"};
// Indexed by N64Binding::kind. Entry 0 is not matched as a field: the reader handles "none" before
// its search, which starts at 1.
constexpr const char* kFieldName[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr const char* kHeader =
    "# TarnwellRecomp input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// Indexed by device, input, then slot (0 first binding, 1 second).
N64Binding s_binds[kN64Devices][kN64Inputs][2];
// Set once a load has run, whatever its outcome. The table is not tied to a path: later calls with
// another path use what is already loaded, and tui_n64_binds_init is the way to read again.
int32_t s_init;
// Blocks write_file after a failed read; otherwise the next change would replace the user's file
// with defaults.
bool s_unreadable;

const char* path_or_default(const char* path) { return path && *path ? path : "input.cfg"; }

void set_device_defaults(uint32_t device) {
    std::memcpy(s_binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_binds[device]);
}

// Accepts a whole decimal number and nothing else. The first-character test rejects the leading
// blanks strtol would skip, and the *end test rejects trailing text such as "12x". The copy gives
// strtol the terminator a string_view lacks.
bool parse_int(std::string_view text, int32_t* out) {
    const std::string t(text);
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-' || t[0] == '+')) return false;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end) return false;
    *out = int32_t(v);
    return true;
}

// Parses one line, for example pad.Z.1=axis+:5 into device 1, input 2, slot 1, kind 3, code 5. A
// malformed line is dropped before anything is stored, so the binding keeps its earlier value.
// Blanks are not trimmed: "kb.A.0 = key:27" is ignored.
void read_line(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = line.substr(0, eq), value = line.substr(eq + 1);
    // The first and last dot delimit the input name; if they are the same dot, the slot part is
    // absent.
    const size_t dot1 = name.find('.'), dot2 = name.rfind('.');
    if (dot1 == std::string_view::npos || dot1 == dot2) return;
    const std::string_view dev = name.substr(0, dot1), input = name.substr(dot1 + 1, dot2 - dot1 - 1);
    int32_t slot = -1;
    if (!parse_int(name.substr(dot2 + 1), &slot) || slot < 0 || slot > 1) return;
    int device = -1, index = -1;
    for (int d = 0; d < int(kN64Devices); ++d)
        if (dev == kDeviceName[d]) device = d;
    for (int i = 0; i < int(kN64Inputs); ++i)
        if (input == kN64InputKey[i]) index = i;
    if (device < 0 || index < 0) return;
    N64Binding b = kNone;
    if (value != "none") {
        const size_t colon = value.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view field = value.substr(0, colon);
        int kind = 0;
        for (int k = 1; k < 8; ++k)
            if (field == kFieldName[k]) kind = k;
        if (!kind || !parse_int(value.substr(colon + 1), &b.code)) return;
        b.kind = uint32_t(kind);
    }
    // A slot 0 line also empties slot 1, so a slot 1 line counts only when it comes after it.
    // write_file emits them in that order. With kb.Z.0=key:5 alone, the default second binding {1,
    // 44} of Z is gone.
    s_binds[device][index][slot] = b;
    // A file that lists only the first binding has no second ones.
    if (slot == 0) s_binds[device][index][1] = kNone;
}

void load(const char* path) {
    // Defaults go in first so that inputs the file does not mention still have bindings.
    set_device_defaults(0);
    set_device_defaults(1);
    s_unreadable = false;
    s_init = 1;
    std::string text, why;
    const BindsRead status = binds_file_read(path, text, &why);
    if (status == BindsRead::Unreadable) {
        binds_file_refuse(path, why);
        s_unreadable = true;
    }
    // A missing file leaves the defaults in memory and is not created here; the first change
    // writes it.
    if (status != BindsRead::Ok) return;
    binds_for_each_piece(text, 255, [](std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') return;
        read_line(line);
    });
}

void ensure_loaded(const char* path) {
    if (!s_init) load(path);
}

// Writes the fixed header and then the table, so comments or unknown lines a user added to the
// file do not survive a change.
void write_file(const char* path) {
    if (s_unreadable || !binds_file_may_replace(path)) return;
    std::string out = kHeader;
    char line[128];
    for (uint32_t d = 0; d < kN64Devices; ++d)
        for (uint32_t i = 0; i < kN64Inputs; ++i)
            for (uint32_t s = 0; s < 2; ++s) {
                const N64Binding& b = s_binds[d][i][s];
                if (b.kind == 0) continue;
                // A kind above 7 has no entry in kFieldName; this test keeps the index below in
                // range.
                if (b.kind > 7) std::snprintf(line, sizeof line, "%s.%s.%u=none\n", kDeviceName[d], kN64InputKey[i], s);
                else
                    std::snprintf(line, sizeof line, "%s.%s.%u=%s:%d\n", kDeviceName[d], kN64InputKey[i], s,
                                  kFieldName[b.kind], int(b.code));
                out += line;
            }
    binds_file_write(path, out);
}

}  // namespace

void tui_n64_binds_init(const char* path) { load(path_or_default(path)); }

// The outputs are preset to unbound (0, -1), so an index out of range reports that instead of
// leaving them untouched. Either output may be null.
void tui_n64_binds_get(const char* path, uint32_t device, uint32_t input, uint32_t slot, uint32_t* kind, int32_t* code) {
    if (kind) *kind = 0;
    if (code) *code = -1;
    if (device >= kN64Devices || input >= kN64Inputs || slot > 1) return;
    ensure_loaded(path_or_default(path));
    if (kind) *kind = s_binds[device][input][slot].kind;
    if (code) *code = s_binds[device][input][slot].code;
}

void tui_n64_binds_set(const char* path, uint32_t device, uint32_t input, uint32_t slot, uint32_t kind, int32_t code) {
    if (device >= kN64Devices || input >= kN64Inputs || slot > 1) return;
    path = path_or_default(path);
    // Loading must come before the store: a first load afterwards would overwrite the new binding,
    // and the full rewrite needs the other bindings in memory.
    ensure_loaded(path);
    s_binds[device][input][slot] = {kind, code};
    write_file(path);
}

void tui_n64_binds_reset_device(const char* path, uint32_t device) {
    if (device >= kN64Devices) return;
    path = path_or_default(path);
    // Loaded first so that the other device's bindings from the file are kept in the rewrite.
    ensure_loaded(path);
    set_device_defaults(device);
    write_file(path);
}

void tui_n64_binds_label(uint32_t kind, int32_t code, char* buffer, size_t size) {
    if (!buffer || !size) return;
    static constexpr const char* kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",      "Start", "L3",
                                                 "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static constexpr const char* kAxisPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    // Triggers have no negative direction, so entries 4 and 5 read the same as in kAxisPos. Kind 4
    // with code 3 gives "R-Stick Up".
    static constexpr const char* kAxisNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    switch (kind) {
    case 1: {
        const char* name = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
        if (name && *name) std::snprintf(buffer, size, "%s", name);
        else std::snprintf(buffer, size, "Key %d", int(code));
        break;
    }
    case 2: std::snprintf(buffer, size, "%s", code >= 0 && code < 15 ? kButtons[code] : "Button"); break;
    case 3: std::snprintf(buffer, size, "%s", code >= 0 && code < 6 ? kAxisPos[code] : "Axis+"); break;
    case 4: std::snprintf(buffer, size, "%s", code >= 0 && code < 6 ? kAxisNeg[code] : "Axis-"); break;
    case 5: std::snprintf(buffer, size, "Btn %d", int(code)); break;
    case 6: std::snprintf(buffer, size, "Axis %d+", int(code)); break;
    case 7: std::snprintf(buffer, size, "Axis %d-", int(code)); break;
    default: std::snprintf(buffer, size, "\xE2\x80\x94"); break;
    }
}
