/*
 * Keeps the gamepad mappings in static tables and mirrors them to an ini file. Each public call
 * goes through ensure_init first, which loads the file when the path differs from the one already
 * held, so callers need no separate setup call. Calls that change something edit one profile in
 * s_maps and then have write_ini rebuild the file from the tables. write_ini reads the disk again
 * at that moment, so foreign sections are carried over as they stand then, not as they were at
 * load. The tables are shared and have no lock, so calls must not overlap between threads.
 */
#include "launcher/psx_pad_binds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/launcher_binds_file.h"

namespace {

constexpr int kInputs = 24;
constexpr size_t kSourceSize = 48;

// A slot of s_maps. All bytes zero means free, which is why deleting is a memset and allocating
// starts with one. An empty entry in sources means the input is disabled and is written to the
// file as "none".
struct PadProfile {
    char guid[40];
    char name[64];
    int32_t name_custom;
    int32_t deadzone;
    char sources[kInputs][kSourceSize];
    int32_t in_use;
};

// The position in this table is the input number of the public calls, and it also indexes
// kPsxPadDefaults and each sources array, so the orders must stay equal. The four directions must
// stay first, because heal_dpad_cardinal_collisions works on indexes 0 to 3.
constexpr const char* kPsxPadKeyName[kInputs] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};
constexpr const char* kPsxPadDefaults[kInputs] = {
    "dpup",     "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",      "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",   "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

// Used only when the file has no foreign line to keep, for example when it is new. Otherwise
// write_ini starts with the kept lines.
constexpr const char* kDefaultHead =
    "; Kestrovan input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

constexpr const char* kWhite = " \t\n\v\f\r";

char s_path[1024];
int32_t s_init;
char s_global[kInputs][kSourceSize];
PadProfile s_maps[kPsxPadMaxProfiles];

std::string_view trim_left(std::string_view s, const char* ws = kWhite) {
    const size_t b = s.find_first_not_of(ws);
    return b == std::string_view::npos ? std::string_view() : s.substr(b);
}
std::string_view trim_right(std::string_view s, const char* ws = kWhite) {
    const size_t e = s.find_last_not_of(ws);
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool usable_guid(const char* guid) { return guid && *guid; }

PadProfile* find_map(std::string_view guid) {
    if (guid.empty()) return nullptr;
    for (PadProfile& m : s_maps)
        if (m.in_use && guid == m.guid) return &m;
    return nullptr;
}

// Takes the first free slot, so a deleted pad's place is used again. A new profile begins as a
// copy of the global mapping, with the built-in default wherever the global source is empty; later
// changes to one do not reach the other.
PadProfile* alloc_map(std::string_view guid) {
    for (PadProfile& m : s_maps) {
        if (m.in_use) continue;
        std::memset(&m, 0, sizeof m);
        m.in_use = 1;
        m.deadzone = 10;
        binds_copy_text(m.guid, sizeof m.guid, guid);
        for (int i = 0; i < kInputs; ++i)
            binds_copy_text(m.sources[i], kSourceSize, s_global[i][0] ? s_global[i] : kPsxPadDefaults[i]);
        return &m;
    }
    return nullptr;  // sixteen pads remembered: no room, and none is dropped
}

// The GUID is cut to the 39 characters a profile can hold before the search. Without that, an
// overlong GUID would never match its stored, shortened form and each call would take another
// slot.
PadProfile* find_or_alloc(std::string_view guid) {
    guid = guid.substr(0, sizeof PadProfile::guid - 1);
    if (guid.empty()) return nullptr;
    PadProfile* m = find_map(guid);
    return m ? m : alloc_map(guid);
}

// Stores one "input = source" line and ignores keys that are not in kPsxPadKeyName. Only the text
// before the first comma is kept, so "A, start" becomes "a".
void parse_mapping_line(char (*sources)[kSourceSize], std::string_view key, std::string_view value) {
    const std::string k = lower(key.substr(0, 31));
    for (int i = 0; i < kInputs; ++i) {
        if (k != kPsxPadKeyName[i]) continue;
        value = value.substr(0, kSourceSize - 1);
        value = value.substr(0, value.find(','));
        std::string v = lower(trim_right(trim_left(value)));
        // Both words become the empty string, the tables' one form for a disabled input.
        // append_sources turns it back into "none", so the state survives a save and a load.
        if (v == "none" || v == "disabled") v.clear();
        binds_copy_text(sources[i], kSourceSize, v);
        return;
    }
}

int read_int(std::string_view value) {
    const std::string v(value);
    return int(std::strtol(v.c_str(), nullptr, 10));
}

// Repairs a direction that took another direction's default source while that other one still uses
// it, since one d-pad button would then drive both. With up = dpdown and down = dpdown, up returns
// to dpup. A deliberate swap (up = dpdown, down = dpup) stays, because neither direction still
// holds its own default. Returns whether anything changed, so that the caller can save it.
bool heal_dpad_cardinal_collisions(char (*sources)[kSourceSize]) {
    bool healed = false;
    for (int i = 0; i < 4; ++i) {
        const char* own = kPsxPadDefaults[i];
        if (!sources[i][0] || std::strcmp(sources[i], own) == 0) continue;
        for (int k = 0; k < 4; ++k) {
            if (k == i || std::strcmp(sources[i], kPsxPadDefaults[k]) != 0) continue;
            if (std::strcmp(sources[k], kPsxPadDefaults[k]) != 0) continue;
            binds_copy_text(sources[i], kSourceSize, own);
            healed = true;
            break;
        }
    }
    return healed;
}

// Rebuilds the tables from the text alone: the global mapping starts at the defaults and all
// profiles are cleared, so a missing key keeps its default and nothing from an earlier file
// remains.
void load_ini(std::string_view text) {
    for (int i = 0; i < kInputs; ++i) binds_copy_text(s_global[i], kSourceSize, kPsxPadDefaults[i]);
    std::memset(s_maps, 0, sizeof s_maps);
    std::string section;
    binds_for_each_piece(text, 255, [&](std::string_view piece) {
        const std::string_view line = trim_left(trim_right(piece));
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            std::string_view head = line.substr(1);
            head = head.substr(0, head.find(']')).substr(0, 95);
            section = lower(head);
            // The header alone creates the profile, so a section without keys still counts as a
            // known pad. Section names are in lower case by now, and so are the GUIDs taken from
            // them.
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) find_or_alloc(std::string_view(section).substr(8));
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        const std::string_view key = trim_right(line.substr(0, eq));
        const std::string_view value = trim_left(line.substr(eq + 1));
        if (section == "mapping") {
            parse_mapping_line(s_global, key, value);
        } else if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
            PadProfile* m = find_map(std::string_view(section).substr(8, sizeof PadProfile::guid - 1));
            // No profile exists when all slots were taken at the header; the section's lines are
            // then skipped.
            if (!m) return;
            const std::string k = lower(key.substr(0, 31));
            if (k == "deadzone") {
                const int d = read_int(value);
                m->deadzone = d < 0 ? 0 : d > 100 ? 100 : d;
            } else if (k == "name_custom") {
                m->name_custom = read_int(value) != 0;
            } else if (k == "name") {
                // A name inside the profile's section only fills a gap, whereas a [gamepads] line
                // below replaces whatever is there.
                if (!m->name[0]) binds_copy_text(m->name, sizeof m->name, value);
            } else {
                parse_mapping_line(m->sources, key, value);
            }
        } else if (section == "gamepads") {
            PadProfile* m = find_or_alloc(lower(key.substr(0, 39)));
            if (m) binds_copy_text(m->name, sizeof m->name, value);
        }
    });
}

// The lines of the file that belong to no section of ours, in order, without empty lines.
std::string kept_lines(std::string_view text) {
    std::string kept;
    bool owned = false;
    binds_for_each_line(text, false, [&](std::string_view line) {
        const std::string_view lead = trim_left(line, " \t");
        if (!lead.empty() && lead[0] == '[') {
            std::string_view head = lead.substr(1);
            const std::string name = lower(head.substr(0, head.find(']')).substr(0, 95));
            // Ownership lasts from one header to the next, so comments inside an owned section are
            // dropped with it, while lines before the first header are kept.
            owned = name == "mapping" || name.compare(0, 8, "mapping.") == 0 || name == "gamepads";
        }
        // A lone "\r" is an empty line of a file with CRLF line ends. Dropping empty lines keeps
        // them from piling up over repeated saves, as write_ini adds its own between sections.
        if (owned || line.empty() || line == "\r") return;
        kept.append(line);
        kept += '\n';
    });
    return kept;
}

void append_sources(std::string& out, const char (*sources)[kSourceSize]) {
    char line[128];
    for (int i = 0; i < kInputs; ++i) {
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxPadKeyName[i], sources[i][0] ? sources[i] : "none");
        out += line;
    }
}

// Order of the output: kept lines, [gamepads], the global mapping, then one section per profile.
// Foreign sections that stood between or after the owned ones therefore move to the front.
void write_ini() {
    std::string disk, why;
    // A file that exists but can't be read must not be replaced, since its foreign sections would
    // be lost. The change then lives only in memory.
    if (binds_file_read(s_path, disk, &why) == BindsRead::Unreadable) {
        binds_file_refuse(s_path, why);
        return;
    }
    std::string out = kept_lines(disk);
    if (out.empty()) out = kDefaultHead;
    bool any_name = false;
    for (const PadProfile& m : s_maps) any_name = any_name || (m.in_use && m.name[0]);
    if (any_name) {
        out += "[gamepads]\n";
        for (const PadProfile& m : s_maps)
            if (m.in_use && m.name[0]) out += std::string(m.guid) + " = " + m.name + "\n";
        out += '\n';
    }
    out += "[mapping]\n";
    append_sources(out, s_global);
    out += '\n';
    char line[128];
    for (const PadProfile& m : s_maps) {
        if (!m.in_use) continue;
        out += std::string("[mapping.") + m.guid + "]\n";
        std::snprintf(line, sizeof line, "%-9s = %d\n", "deadzone", m.deadzone < 0 ? 0 : m.deadzone > 100 ? 100 : m.deadzone);
        out += line;
        std::snprintf(line, sizeof line, "%-9s = %d\n", "name_custom", m.name_custom ? 1 : 0);
        out += line;
        append_sources(out, m.sources);
        out += '\n';
    }
    binds_file_write(s_path, out);
}

// Tells whether some line begins with a stick key. A file without one is written again by
// ensure_init, which adds the stick inputs with their loaded values.
bool names_stick_inputs(std::string_view text) {
    bool found = false;
    binds_for_each_line(text, false, [&](std::string_view line) {
        line = trim_left(line);
        found = found || line.substr(0, 3) == "ls_" || line.substr(0, 3) == "rs_";
    });
    return found;
}

void ensure_init(const char* path) {
    // A null path fails this test, so such a call loads "input.ini" again each time.
    if (s_init && path && s_path[0] && std::strcmp(s_path, path) == 0) return;
    binds_copy_text(s_path, sizeof s_path, path ? path : "input.ini");
    std::string text, why;
    const BindsRead status = binds_file_read(s_path, text, &why);
    load_ini(text);
    bool healed = heal_dpad_cardinal_collisions(s_global);
    // The heal call stands left of the || so that it runs for each profile even after an earlier
    // one was healed.
    for (PadProfile& m : s_maps)
        if (m.in_use) healed = heal_dpad_cardinal_collisions(m.sources) || healed;
    // An unreadable file is reported and left alone. A missing, healed or stick-less one is
    // written at once, so that disk and tables agree.
    if (status == BindsRead::Unreadable) binds_file_refuse(s_path, why);
    else if (status == BindsRead::Missing || healed || !names_stick_inputs(text)) write_ini();
    s_init = 1;
}

void copy_out(char* buffer, int size, std::string_view text) {
    if (buffer && size > 0) binds_copy_text(buffer, size_t(size), text);
}

// Uses the last eight characters of the GUID to tell unnamed pads apart; shorter GUIDs get the
// bare word.
std::string fallback_name(const char* guid) {
    const size_t n = std::strlen(guid);
    if (n < 8) return "Controller";
    return std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
}

}  // namespace

void tui_psx_pad_binds_init(const char* path) {
    s_init = 0;
    ensure_init(path);
}

void tui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
    ensure_init(path);
    if (!usable_guid(guid)) return;
    PadProfile* m = find_or_alloc(guid);
    if (!m) return;
    // The generic name "Gamepad" tells pads apart no better than none, so it is not stored. A name
    // the user chose stays, unless it is empty.
    if (name && *name && std::strcmp(name, "Gamepad") != 0 && (!m->name_custom || !m->name[0]))
        binds_copy_text(m->name, sizeof m->name, name);
    if (deadzone >= 0) m->deadzone = deadzone > 100 ? 100 : deadzone;
    write_ini();
}

void tui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
    ensure_init(path);
    if (!usable_guid(guid)) return;
    PadProfile* m = find_or_alloc(guid);
    if (!m) return;
    if (name && *name) binds_copy_text(m->name, sizeof m->name, name);
    m->name_custom = custom ? 1 : 0;
    // A negative deadzone means the default of 10 here, whereas tui_psx_pad_binds_remember leaves
    // the stored value alone.
    m->deadzone = deadzone < 0 ? 10 : deadzone > 100 ? 100 : deadzone;
    write_ini();
}

void tui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
    ensure_init(path);
    if (!usable_guid(guid) || !name || !*name) return;
    PadProfile* m = find_or_alloc(guid);
    if (!m) return;
    binds_copy_text(m->name, sizeof m->name, name);
    m->name_custom = 1;
    write_ini();
}

// Uses find_map rather than find_or_alloc, so deleting an unknown pad neither creates a profile
// nor writes the file.
void tui_psx_pad_binds_delete(const char* path, const char* guid) {
    ensure_init(path);
    PadProfile* m = usable_guid(guid) ? find_map(guid) : nullptr;
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    write_ini();
}

void tui_psx_pad_binds_set(const char* path, const char* guid, uint32_t input, int kind, int code, int direction) {
    ensure_init(path);
    if (input >= uint32_t(kInputs) || !usable_guid(guid)) return;
    PadProfile* m = find_or_alloc(guid);
    if (!m) return;
    std::string source;
    if (kind == 1) {
        const char* name = SDL_GetGamepadStringForButton(SDL_GamepadButton(code));
        source = name ? name : "";
    } else if (kind == 2) {
        const char* name = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code));
        source = name && *name ? name : "axis";
        // The sign is part of the source name, as in "lefty-" for up on the left stick. A
        // direction of 0 counts as positive.
        source = source.substr(0, 30) + (direction < 0 ? '-' : '+');
    }
    binds_copy_text(m->sources[input], kSourceSize, source);
    write_ini();
}

void tui_psx_pad_binds_reset(const char* path, const char* guid) {
    ensure_init(path);
    if (!usable_guid(guid)) return;
    PadProfile* m = find_or_alloc(guid);
    if (!m) return;
    for (int i = 0; i < kInputs; ++i) binds_copy_text(m->sources[i], kSourceSize, kPsxPadDefaults[i]);
    write_ini();
}

// For a pad without a profile the label comes from the global mapping, and from the built-in
// default if that entry is empty.
void tui_psx_pad_binds_label(const char* path, const char* guid, uint32_t input, char* buffer, int size) {
    ensure_init(path);
    if (!buffer || size <= 0) return;
    if (input >= uint32_t(kInputs)) {
        copy_out(buffer, size, "(unbound)");
        return;
    }
    const PadProfile* m = usable_guid(guid) ? find_map(guid) : nullptr;
    if (m && m->sources[input][0]) copy_out(buffer, size, m->sources[input]);
    else if (s_global[input][0]) copy_out(buffer, size, s_global[input]);
    else copy_out(buffer, size, kPsxPadDefaults[input]);
}

int tui_psx_pad_binds_known_count(const char* path) {
    ensure_init(path);
    int n = 0;
    for (const PadProfile& m : s_maps) n += m.in_use != 0;
    return n;
}

int tui_psx_pad_binds_known_at(const char* path, int i, char* guid, int guid_size, char* name, int name_size) {
    ensure_init(path);
    if (i < 0) return 0;
    for (const PadProfile& m : s_maps) {
        // Here i counts down over used slots only, because a free slot skips the decrement. With
        // slots 0, 3 and 5 in use, i = 2 gives slot 5. It is a position in the list, not a slot
        // number, and shifts when an earlier pad is deleted.
        if (!m.in_use || i-- > 0) continue;
        copy_out(guid, guid_size, m.guid);
        if (m.name[0] && std::strcmp(m.name, "Gamepad") != 0) copy_out(name, name_size, m.name);
        else copy_out(name, name_size, fallback_name(m.guid));
        return 1;
    }
    return 0;
}

void tui_psx_pad_binds_name(const char* path, const char* guid, char* buffer, int size) {
    ensure_init(path);
    const PadProfile* m = usable_guid(guid) ? find_map(guid) : nullptr;
    copy_out(buffer, size, m ? m->name : "");
}

int tui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
    ensure_init(path);
    const PadProfile* m = usable_guid(guid) ? find_map(guid) : nullptr;
    return m && m->name_custom ? 1 : 0;
}

// An unknown pad reports 10, the value alloc_map would give it.
int tui_psx_pad_binds_deadzone(const char* path, const char* guid) {
    ensure_init(path);
    const PadProfile* m = usable_guid(guid) ? find_map(guid) : nullptr;
    if (!m) return 10;
    return m->deadzone < 0 ? 0 : m->deadzone > 100 ? 100 : m->deadzone;
}
