/*
 * Keeps one array of key codes in memory and mirrors it as text lines on disk. The first get, set
 * or reset fills the array from the defaults and then the file; after that only the init call
 * reads bindings again, even if another path is passed. A change goes into the array first, then
 * all eight lines are merged into the file as it stands on disk at that moment.
 */
#include "launcher/gb_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_binds_file.h"

namespace {

constexpr const char* kGbActionName[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int32_t kGbDefaults[kGbActions] = {82, 81, 80, 79, 29, 27, 40, 42};

int32_t s_gb_binds[kGbActions];
int32_t s_gb_binds_init;

std::string key_of(uint32_t action) { return std::string("keyboard.") + kGbActionName[action] + ".0"; }

std::string_view skip_blanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

void read_file(const char* path) {
    std::string text, why;
    const BindsRead status = binds_file_read(path, text, &why);
    if (status == BindsRead::Unreadable) binds_file_refuse(path, why);
    if (status != BindsRead::Ok) return;
    binds_for_each_line(text, false, [](std::string_view line) {
        line = skip_blanks(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = line.substr(0, eq);
        // For a key of nothing but whitespace the search gives npos, and npos + 1 wraps to 0, so
        // the key becomes empty and matches no action.
        key = key.substr(0, key.find_last_not_of(" \t\n\v\f\r") + 1);
        std::string_view value = skip_blanks(line.substr(eq + 1));
        const size_t last = value.find_last_not_of(" \t\n\v\f\r");
        value = last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1);
        for (uint32_t a = 0; a < kGbActions; ++a) {
            if (key != key_of(a)) continue;
            // "key:44" stores 44. Text that is not a number gives 0, the same as "none"; a value
            // in neither form leaves the earlier binding alone.
            if (value.substr(0, 4) == "key:") s_gb_binds[a] = int32_t(std::strtol(std::string(value.substr(4)).c_str(), nullptr, 10));
            else if (value == "none") s_gb_binds[a] = 0;
            break;
        }
    });
}

void load(const char* path) {
    // Defaults go in first so that actions the file does not name, or a file that can't be read,
    // still leave usable keys.
    std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    if (path) read_file(path);
    s_gb_binds_init = 1;
}

void ensure_loaded(const char* path) {
    if (!s_gb_binds_init) load(path);
}

// Replaces (or appends) the eight keyboard lines; every other line stays.
void update_file(const char* path) {
    std::string disk, why;
    if (binds_file_read(path, disk, &why) == BindsRead::Unreadable) {
        binds_file_refuse(path, why);
        return;
    }
    std::vector<std::string> lines;
    binds_for_each_line(disk, true, [&](std::string_view line) { lines.emplace_back(line); });
    for (uint32_t a = 0; a < kGbActions; ++a) {
        const std::string key = key_of(a);
        char line[96];
        if (s_gb_binds[a]) std::snprintf(line, sizeof line, "%s=key:%d", key.c_str(), int(s_gb_binds[a]));
        else std::snprintf(line, sizeof line, "%s=none", key.c_str());
        bool replaced = false;
        for (std::string& l : lines) {
            std::string_view rest = skip_blanks(l);
            if (rest.substr(0, key.size()) != key) continue;
            rest = skip_blanks(rest.substr(key.size()));
            // Requiring '=' after the name keeps a longer key with the same beginning from being
            // overwritten.
            if (rest.empty() || rest[0] != '=') continue;
            l = line;
            replaced = true;
            break;
        }
        if (!replaced) lines.emplace_back(line);
    }
    std::string out;
    for (const std::string& l : lines) out += l + '\n';
    binds_file_write(path, out);
}

}  // namespace

void tui_gb_binds_init(const char* path) { load(path); }

int32_t tui_gb_binds_get(const char* path, uint32_t index) {
    ensure_loaded(path);
    return index < kGbActions ? s_gb_binds[index] : 0;
}

void tui_gb_binds_set(const char* path, uint32_t index, int32_t code) {
    if (index >= kGbActions) return;
    // Must come before the store: update_file writes all eight entries, so an unloaded array would
    // put "none" over the other seven.
    ensure_loaded(path);
    s_gb_binds[index] = code;
    if (path) update_file(path);
}

void tui_gb_binds_reset(const char* path) {
    // Sets the loaded flag; otherwise, after a reset with a null path, the next get would load the
    // file over these defaults.
    ensure_loaded(path);
    std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    if (path) update_file(path);
}
