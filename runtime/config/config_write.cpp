#include "config/config_loader.h"
#include "disc/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace KestrovanV4 {
namespace {

size_t first_non_blank(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

bool blank_line(const std::string& line) { return first_non_blank(line) == line.size(); }

bool is_header(const std::string& line) {
    const size_t i = first_non_blank(line);
    return i < line.size() && line[i] == '[';
}

std::string trim_blanks(std::string s) {
    const size_t b = first_non_blank(s);
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::string unquote(const std::string& s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// Name of a single-bracket table header; blanks and quotes around the name do not matter.
std::optional<std::string> table_header_name(const std::string& line) {
    if (!is_header(line)) return std::nullopt;
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (close == std::string::npos || close <= open + 1) return std::nullopt;
    const std::string raw = line.substr(open + 1, close - open - 1);
    if (!raw.empty() && raw[0] == '[') return std::nullopt;  // array of tables
    return unquote(trim_blanks(raw));
}

bool is_array_header_named(const std::string& line, const std::string& name) {
    const size_t i = first_non_blank(line);
    if (line.compare(i, 2, "[[") != 0) return false;
    const size_t close = line.find("]]", i + 2);
    return close != std::string::npos && unquote(trim_blanks(line.substr(i + 2, close - i - 2))) == name;
}

// What follows `key` at the start of a line (bare or quoted, blanks before '=' allowed):
// '=' for an assignment, '.' for a dotted key, 0 for anything else.
char key_follower(const std::string& line, const std::string& key) {
    size_t i = first_non_blank(line);
    for (const char* quote : {"", "\"", "'"}) {
        const std::string form = quote + key + quote;
        if (line.compare(i, form.size(), form) != 0) continue;
        size_t j = i + form.size();
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
        if (j < line.size() && (line[j] == '=' || line[j] == '.')) return line[j];
    }
    return 0;
}

}  // namespace

bool write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
    return host_write_file_atomic(path, bytes);
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value) {
    if (key == nullptr || *key == '\0') return false;
    const std::string k = key;

    // A file that exists but cannot be read is left alone: rewriting it would lose every table.
    std::string text;
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (st.type() != std::filesystem::file_type::not_found) {
        if (ec || std::filesystem::is_directory(st)) return false;
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
    }

    const std::string new_line = k + " = " + (value ? "true" : "false");
    const bool ends_with_newline = !text.empty() && text.back() == '\n';
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = nl + 1;
    }

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (table_header_name(lines[i]) == "controller") {
            header = i;
            break;
        }
    }

    if (header == lines.size()) {
        // Appending [controller] must not redefine a table the file already builds another way.
        bool in_root = true;
        for (const auto& line : lines) {
            if (is_array_header_named(line, "controller")) return false;
            if (is_header(line)) in_root = false;
            if (in_root && key_follower(line, "controller") != 0) return false;
        }
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += "\n[controller]\n" + new_line + "\n";
        return write_file_replacing(path, text);
    }

    size_t end = header + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    size_t insert_at = header + 1;
    bool replaced = false;
    for (size_t i = header + 1; i < end; ++i) {
        const std::string& line = lines[i];
        if (blank_line(line)) continue;
        insert_at = i + 1;
        if (line[first_non_blank(line)] == '#') continue;
        const char follower = key_follower(line, k);
        if (follower == '.') return false;  // the key is a table here; a boolean would clash
        if (follower == '=') {
            lines[i] = new_line;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.insert(lines.begin() + std::ptrdiff_t(insert_at), new_line);

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    if (ends_with_newline) out += '\n';
    return write_file_replacing(path, out);
}

}  // namespace KestrovanV4
