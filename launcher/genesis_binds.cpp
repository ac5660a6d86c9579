/*
 * Holds both players' key and pad tables in memory and merges one player's table at a time into
 * the ini text. Public calls turn a null or empty path into the default name, then load on first
 * use: defaults, then whatever the file overrides. Setters and reset change the tables and at once
 * call gen_write_player, which reads the file again so that edits made to other lines since the
 * load survive. The load flag is shared by both players, and only the init call forces a new read.
 */
#include "launcher/genesis_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_binds_file.h"

namespace {

constexpr const char* kGenKeyName[kGenesisButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                                     "C",  "Start", "X",   "Y",     "Z", "Mode"};
constexpr int32_t kGenDefaultKey[kGenesisPlayers][kGenesisButtons] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                                                      {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
constexpr GenesisPadBinding kGenDefaultPad[kGenesisButtons] = {{1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0},
                                                               {1, 1, 0},  {1, 0, 0},  {1, 2, 0},  {1, 6, 0},
                                                               {1, 3, 0},  {1, 9, 0},  {1, 10, 0}, {1, 4, 0}};

int32_t s_key[kGenesisPlayers][kGenesisButtons];
GenesisPadBinding s_pad[kGenesisPlayers][kGenesisButtons];
int32_t s_init;

const char* path_or_default(const char* path) { return path && *path ? path : "settings.ini"; }

std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    s = s.substr(b);
    // The first search skips only blanks and tabs, so the rest may be just a line ending; then
    // npos + 1 wraps to 0 and the result is empty.
    return s.substr(0, s.find_last_not_of(" \t\n\r") + 1);
}

std::string_view skip_blanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

// The copy gives strtol the terminating NUL a view lacks. Parsing stops at the first non-digit,
// which the axis form relies on, and text without a number gives 0.
int32_t decimal(std::string_view v) { return int32_t(std::strtol(std::string(v).c_str(), nullptr, 10)); }

// Keys differ per player, but both players start from the same pad table.
void set_player_defaults(uint32_t p) {
    std::memcpy(s_key[p], kGenDefaultKey[p], sizeof s_key[p]);
    std::memcpy(s_pad[p], kGenDefaultPad, sizeof s_pad[p]);
}

void gen_load_ini(std::string_view text) {
    // The current section, carried from piece to piece; -1 means outside both player sections,
    // where assignments are ignored.
    int player = -1;
    binds_for_each_piece(text, 511, [&](std::string_view piece) {
        const std::string_view line = trim(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) return;
            const std::string_view name = line.substr(1, close - 1);
            player = name == "input.p1" ? 0 : name == "input.p2" ? 1 : -1;
            return;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string_view::npos) return;
        const std::string_view key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // Both prefixes are four characters long. Shorter keys must leave here, because substr(4)
        // throws when the view has fewer than four characters.
        if (key.size() <= 4) return;
        for (uint32_t b = 0; b < kGenesisButtons; ++b) {
            if (key.substr(4) != kGenKeyName[b]) continue;
            if (key.substr(0, 4) == "key.") {
                s_key[player][b] = decimal(value);
            } else if (key.substr(0, 4) == "pad.") {
                GenesisPadBinding& pb = s_pad[player][b];
                // Cleared before parsing, so "none" or an unknown form unbinds the button instead
                // of keeping its default.
                pb = {0, 0, 0};
                if (value.substr(0, 7) == "button:") {
                    pb = {1, decimal(value.substr(7)), 0};
                } else if (value.substr(0, 5) == "axis:") {
                    // For "axis:2:-" the last colon is followed by '-', giving sign -1, while
                    // decimal reads "2:-" as 2. For "axis:2" the last colon is the one in the
                    // prefix, the next character is '2', and the sign falls to +1.
                    const size_t colon = value.rfind(':');
                    const bool neg = colon + 1 < value.size() && value[colon + 1] == '-';
                    pb = {2, decimal(value.substr(5)), neg ? -1 : 1};
                }
            }
            break;
        }
    });
}

void load(const char* path) {
    for (uint32_t p = 0; p < kGenesisPlayers; ++p) set_player_defaults(p);
    std::string text, why;
    const BindsRead status = binds_file_read(path, text, &why);
    if (status == BindsRead::Ok) gen_load_ini(text);
    else if (status == BindsRead::Unreadable) binds_file_refuse(path, why);
    // Set even when the file is missing or refused, so the defaults stay in use and later calls do
    // not try the read again.
    s_init = 1;
}

void ensure_loaded(const char* path) {
    if (!s_init) load(path);
}

// "key" followed by optional blanks or tabs and '=' at the start of the line (after blanks).
bool names_key(std::string_view line, std::string_view key) {
    line = skip_blanks(line);
    if (line.substr(0, key.size()) != key) return false;
    line = skip_blanks(line.substr(key.size()));
    return !line.empty() && line[0] == '=';
}

bool is_blank(std::string_view line) { return skip_blanks(line).empty(); }

// Writes all 24 entries of one player, not just the changed one, so the tables must be loaded
// before this runs. An unreadable file is left untouched; a missing one goes on to the write.
void gen_write_player(const char* path, uint32_t player) {
    std::string disk, why;
    if (binds_file_read(path, disk, &why) == BindsRead::Unreadable) {
        binds_file_refuse(path, why);
        return;
    }
    std::vector<std::string> lines;
    binds_for_each_line(disk, true, [&](std::string_view line) { lines.emplace_back(line); });

    std::vector<std::pair<std::string, std::string>> entries;  // key, whole line
    char text[96];
    for (uint32_t b = 0; b < kGenesisButtons; ++b) {
        std::snprintf(text, sizeof text, "key.%s = %d", kGenKeyName[b], int(s_key[player][b]));
        entries.emplace_back(std::string("key.") + kGenKeyName[b], text);
    }
    for (uint32_t b = 0; b < kGenesisButtons; ++b) {
        const GenesisPadBinding& pb = s_pad[player][b];
        char value[32];
        if (pb.kind == 1) std::snprintf(value, sizeof value, "button:%d", int(pb.index));
        else if (pb.kind == 2) std::snprintf(value, sizeof value, "axis:%d:%c", int(pb.index), pb.sign < 0 ? '-' : '+');
        else std::snprintf(value, sizeof value, "none");
        std::snprintf(text, sizeof text, "pad.%s = %s", kGenKeyName[b], value);
        entries.emplace_back(std::string("pad.") + kGenKeyName[b], text);
    }

    char header[32];
    std::snprintf(header, sizeof header, "[input.p%u]", player + 1);
    // lines.size() stands for "not found". The first matching header wins, and since the closing
    // bracket is part of the comparison, "[input.p10]" does not match player 1.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); ++i)
        if (skip_blanks(lines[i]).substr(0, std::strlen(header)) == header) head = i;
    if (head == lines.size()) {
        // Puts an empty line between the existing text and the new section, unless the text
        // already ends with one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        for (const auto& e : entries) lines.push_back(e.second);
    } else {
        for (const auto& [key, line] : entries) {
            // The section end is searched again for each entry, because an insertion in an earlier
            // round moves it down.
            size_t end = head + 1;
            while (end < lines.size() && skip_blanks(lines[end]).substr(0, 1) != "[") ++end;
            bool replaced = false;
            for (size_t i = head + 1; i < end && !replaced; ++i)
                if (names_key(lines[i], key)) {
                    lines[i] = line;
                    replaced = true;
                }
            if (replaced) continue;
            // Finds the place after the last non-blank line of the section, so blank lines before
            // the next header stay below the new entry. With the header at 4, entries at 5 and 6,
            // a blank at 7 and the next header at 8, the insertion goes to 7. An empty section
            // gives the line right after its header.
            size_t at = head + 1;
            for (size_t i = head + 1; i < end; ++i)
                if (!is_blank(lines[i])) at = i + 1;
            lines.insert(lines.begin() + std::ptrdiff_t(at), line);
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + '\n';
    binds_file_write(path, out);
}

}  // namespace

void tui_genesis_binds_init(const char* path) { load(path_or_default(path)); }

int32_t tui_genesis_binds_get_key(const char* path, uint32_t player, uint32_t button) {
    ensure_loaded(path_or_default(path));
    // 0 is returned both for an unbound button and for a player or button out of range.
    return player < kGenesisPlayers && button < kGenesisButtons ? s_key[player][button] : 0;
}

void tui_genesis_binds_get_pad(const char* path, uint32_t player, uint32_t button, int32_t* kind, int32_t* index,
                               int32_t* sign) {
    ensure_loaded(path_or_default(path));
    GenesisPadBinding pb = {0, 0, 0};
    if (player < kGenesisPlayers && button < kGenesisButtons) pb = s_pad[player][button];
    // Each output pointer may be null; out-of-range arguments give three zeros.
    if (kind) *kind = pb.kind;
    if (index) *index = pb.index;
    if (sign) *sign = pb.sign;
}

void tui_genesis_binds_set_key(const char* path, uint32_t player, uint32_t button, int32_t code) {
    path = path_or_default(path);
    ensure_loaded(path);
    if (player >= kGenesisPlayers || button >= kGenesisButtons) return;
    s_key[player][button] = code;
    gen_write_player(path, player);
}

void tui_genesis_binds_set_pad(const char* path, uint32_t player, uint32_t button, int32_t kind, int32_t index,
                               int32_t value) {
    path = path_or_default(path);
    ensure_loaded(path);
    if (player >= kGenesisPlayers || button >= kGenesisButtons) return;
    // Normalises the sign to the form the file can hold: for an axis, -5 becomes -1 and 0 becomes
    // +1; for other kinds it is 0.
    s_pad[player][button] = {kind, index, kind == 2 ? (value < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void tui_genesis_binds_reset(const char* path, uint32_t player) {
    path = path_or_default(path);
    ensure_loaded(path);
    if (player >= kGenesisPlayers) return;
    set_player_defaults(player);
    gen_write_player(path, player);
}
