/*
 * Keeps chosen RAM variables across runs through a text file of name=value lines.
 * game_options_configure fills parallel tables indexed by option number and reads the file at
 * once; psx_game_option_store then gives the file's value in place of the game's own when an
 * option's address is stored to. game_options_save_now takes the variables from emulated RAM and
 * rewrites the file. All these calls share the file-scope tables, and the option count is 0 until
 * they are filled, so a store or a save before that changes nothing.
 */
#include "game_options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/memory.h"
#include "host_file.h"
#include "ini_text.h"

namespace {

constexpr int kFormatVersion = 1;
// Longer names are cut to 31 characters, so a file line matches only if it carries the cut name.
constexpr size_t kNameMax = 31;
constexpr const char* kComment = "# Persistent game options (issue #5). Written by the runtime on exit.";

int g_count;
uint32_t g_addr[kGameOptionsMax];
int g_size[kGameOptionsMax];
char g_name[kGameOptionsMax][kNameMax + 1];
int32_t g_vmin[kGameOptionsMax], g_vmax[kGameOptionsMax];
// Meaningful only where g_loaded_valid is true; otherwise it may hold a value from an earlier
// configuration.
uint32_t g_loaded[kGameOptionsMax];
bool g_loaded_valid[kGameOptionsMax];
std::string g_path;
// True when the last read accepted at least one value. It gates the replacing of stores and lets
// an all-zero state be saved.
bool g_have_file;
int g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad;

// Reads the low byte first: bytes 0x34 and 0x12 give 0x1234.
uint32_t current_value(int i) {
    uint32_t v = psx_read_byte(g_addr[i]);
    if (g_size[i] == 2) v |= uint32_t(psx_read_byte(g_addr[i] + 1)) << 8;
    return v;
}

// A name given twice keeps its last accepted value, and both lines count as matches.
void read_values(const std::string& text) {
    int matches = 0;
    bool newer = false;  // a newer format: the whole file is ignored
    ini_for_each_line(text, [&](std::string_view raw) {
        const std::string line(raw);
        if (newer) return;
        if (line.empty() || line[0] == '\r' || line[0] == '#') return;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return;
        const std::string_view name = std::string_view(line).substr(0, eq);
        // Base 0 takes decimal, hexadecimal and octal, so 0x10 is 16 and 010 is 8. Text that is no
        // number gives 0.
        const long long value = std::strtoll(line.c_str() + eq + 1, nullptr, 0);
        if (name == "format_version") {
            // Values accepted from earlier lines stay in g_loaded, but g_have_file stays false, so
            // none of them reaches the game.
            if (value > kFormatVersion) g_dbg_ver_bad = 1, newer = true;
            return;
        }
        for (int i = 0; i < g_count; ++i) {
            if (name != g_name[i]) continue;
            // The range is tested in 64 bits before narrowing, so a huge value is rejected instead
            // of wrapping into range.
            if (value >= g_vmin[i] && value <= g_vmax[i]) {
                g_loaded[i] = uint32_t(value);
                g_loaded_valid[i] = true;
                ++matches;
            } else {
                ++g_dbg_rejected;
            }
            break;
        }
    });
    if (newer) return;
    g_dbg_matched = matches;
    g_have_file = matches > 0;
}

}  // namespace

void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* mins, const int32_t* maxs, int count) {
    // Cleared first, so an early return leaves no options configured.
    g_count = 0;
    if (!path || count <= 0) return;
    if (count > kGameOptionsMax) count = kGameOptionsMax;
    g_path = std::string(path).substr(0, 1023);
    for (int i = 0; i < count; ++i) {
        g_addr[i] = addrs[i];
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        std::snprintf(g_name[i], sizeof g_name[i], "%s", names[i] ? names[i] : "");
        g_vmin[i] = mins ? mins[i] : INT32_MIN;
        g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
        g_loaded_valid[i] = false;
    }
    g_have_file = false;
    g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    // Set after the entries are complete and before the read, since read_values searches only the
    // first g_count names.
    g_count = count;
    std::string text;
    if (KestrovanV4::host_read_file(g_path, KestrovanV4::kHostTextFileCap, text) != KestrovanV4::HostReadStatus::Ok)
        return;
    g_dbg_fopen = 1;
    read_values(text);
}

uint32_t psx_game_option_store(uint32_t address, uint32_t value) {
    if (!g_have_file) return value;
    // The mask ignores the top three address bits, so 0x80012344 and 0x00012344 name the same
    // variable.
    for (int i = 0; i < g_count; ++i)
        if (((g_addr[i] ^ address) & 0x1FFFFFFFu) == 0) return g_loaded_valid[i] ? g_loaded[i] : value;
    return value;
}

void game_options_save_now() {
    if (g_count == 0) return;
    uint32_t values[kGameOptionsMax];
    bool all_zero = true;
    for (int i = 0; i < g_count; ++i) {
        values[i] = current_value(i);
        all_zero = all_zero && values[i] == 0;
    }
    // When nothing was loaded and every variable is zero, no file is created or replaced.
    if (all_zero && !g_have_file) return;
    std::string out = std::string(kComment) + "\n";
    out += "format_version=" + std::to_string(kFormatVersion) + "\n";
    for (int i = 0; i < g_count; ++i) out += std::string(g_name[i]) + "=" + std::to_string(values[i]) + "\n";
    // A crash or a full disk during the write keeps the previous file whole.
    KestrovanV4::host_write_file_atomic(g_path, out);
}

int game_options_debug_json(char* buf, size_t size) {
    std::string path = g_path;
    // A backslash would begin an escape inside the JSON string.
    for (char& c : path)
        if (c == '\\') c = '/';
    char head[1200];
    std::snprintf(head, sizeof head,
                  "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
                  "\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
                  g_count, int(g_have_file), g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, kFormatVersion,
                  path.c_str());
    std::string out = head;
    for (int i = 0; i < g_count; ++i) {
        char field[256];
        std::snprintf(field, sizeof field,
                      "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,"
                      "\"cur\":%u}",
                      i ? "," : "", g_name[i], g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i],
                      int(g_loaded_valid[i]), current_value(i));
        // An entry that would not fit together with the closing brackets and the terminator is
        // left out whole, along with those after it.
        if (buf && out.size() + std::strlen(field) + 2 >= size) break;
        out += field;
    }
    const int len = int(out.size());
    out += "]}";
    if (buf && size) std::snprintf(buf, size, "%s", out.c_str());
    return len + 2;
}
