/*
 * Sets one key in one section of an INI file and keeps the other lines. The file is read into a
 * list of lines, the section is looked up, the entry is replaced or inserted, and the whole list
 * is written back. Section and key names match in any case.
 */
#include "launcher/launcher_ini.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_binds_file.h"

namespace {

std::string_view skip_blanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool is_header(std::string_view line) {
    line = skip_blanks(line);
    return !line.empty() && line[0] == '[';
}

bool is_section(std::string_view line, std::string_view section) {
    line = skip_blanks(line);
    if (line.empty() || line[0] != '[') return false;
    std::string_view name = line.substr(1);
    return iequal(name.substr(0, name.find(']')), section);
}

// "key =" or "# key =" (blanks allowed around the '#', the key and before the '=').
bool names_key(std::string_view line, std::string_view key) {
    line = skip_blanks(line);
    if (!line.empty() && line[0] == '#') line = skip_blanks(line.substr(1));
    if (line.size() < key.size() || !iequal(line.substr(0, key.size()), key)) return false;
    // What follows the key must be '=', so looking for "vol" does not match "volume = 1".
    line = skip_blanks(line.substr(key.size()));
    return !line.empty() && line[0] == '=';
}

bool is_blank(std::string_view line) { return skip_blanks(line).empty(); }

}  // namespace

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !*path || !section || !key) return;
    std::string disk, why;
    // A file that cannot be read is left alone, since writing now would replace its contents with
    // a single entry.
    if (binds_file_read(path, disk, &why) == BindsRead::Unreadable) {
        binds_file_refuse(path, why);
        return;
    }
    std::vector<std::string> lines;
    binds_for_each_line(disk, true, [&](std::string_view line) { lines.emplace_back(line); });

    char entry[768], header[96];
    std::snprintf(entry, sizeof entry, "%s = %s", key, value ? value : "");
    std::snprintf(header, sizeof header, "[%s]", section);

    // lines.size() stands for "not found" and also ends the loop, so the first of several sections
    // with the same name is used.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); ++i)
        if (is_section(lines[i], section)) head = i;
    if (lines.empty()) {
        lines = {header, entry};
    } else if (head == lines.size()) {
        if (!lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        lines.emplace_back(entry);
    } else {
        size_t end = head + 1;
        while (end < lines.size() && !is_header(lines[end])) ++end;
        bool replaced = false;
        // Only the first match is replaced, and a commented-out "# key =" line counts, so the
        // entry takes its place.
        for (size_t i = head + 1; i < end && !replaced; ++i)
            if (names_key(lines[i], key)) {
                lines[i] = entry;
                replaced = true;
            }
        if (!replaced) {
            // For "[a]", "x = 1", "", "[b]" the entry goes in at index 2, before the blank line
            // that separates the sections.
            size_t at = head + 1;  // after the last line of the section that is not blank
            for (size_t i = head + 1; i < end; ++i)
                if (!is_blank(lines[i])) at = i + 1;
            lines.insert(lines.begin() + std::ptrdiff_t(at), entry);
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + '\n';
    binds_file_write(path, out);
}
