// The game.toml controller edit and the whole-file writer of the configuration files.
#include "config/config_toml.h"
#include "host_file.h"

#include <optional>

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

// The document without [controller] `key` (and without the table when nothing else is in it),
// for comparing a file before and after the edit.
toml::value without_controller_key(toml::value doc, const std::string& key) {
    if (doc.is_table() && doc.contains("controller") && doc.at("controller").is_table()) {
        auto& controller = doc.at("controller").as_table();
        controller.erase(key);
        if (controller.empty()) doc.as_table().erase("controller");
    }
    return doc;
}

// The edit is written only when the new text parses, holds `key` = `value` in [controller], and
// (when the old text parsed) differs from it in nothing else.
bool edit_is_sound(const std::string& before, const std::string& after, const std::string& key, bool value,
                   const std::string& name) {
    try {
        const toml::value doc = cfg::parse_text(after, name);
        const toml::value& controller = toml::find(doc, "controller");
        if (!controller.is_table() || !controller.contains(key)) return false;
        const toml::value& v = controller.at(key);
        if (!v.is_boolean() || v.as_boolean() != value) return false;
        std::optional<toml::value> old;
        try {
            old = cfg::parse_text(before, name);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
        }
        return !old || without_controller_key(*old, key) == without_controller_key(doc, key);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
    return host_write_file_atomic(path, bytes);
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value) {
    if (key == nullptr || *key == '\0') return false;
    const std::string k = key;

    // A missing file is created; one that exists but cannot be read (a folder, a fifo, a device,
    // a file above the text cap) is left alone: rewriting it would lose every table.
    std::string text;
    const HostReadStatus status = host_read_file(path, kHostTextFileCap, text);
    if (status != HostReadStatus::Ok && status != HostReadStatus::Missing) return false;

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
    // Lines that begin inside a multi-line string are text: never a header, a key or a comment.
    std::vector<bool> code_newline(text.size(), false);
    cfg::toml_for_each_code_byte(text, [&](size_t i) {
        if (text[i] == '\n') code_newline[i] = true;
    });
    std::vector<bool> code(lines.size(), true);
    for (size_t i = 0, line = 0; i < text.size() && line + 1 < lines.size(); ++i)
        if (text[i] == '\n') code[++line] = code_newline[i];
    auto is_code_header = [&](size_t i) { return code[i] && is_header(lines[i]); };

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (code[i] && table_header_name(lines[i]) == "controller") {
            header = i;
            break;
        }
    }

    std::string out;
    if (header == lines.size()) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t end = header + 1;
        while (end < lines.size() && !is_code_header(end)) ++end;
        size_t insert_at = header + 1;
        bool replaced = false;
        for (size_t i = header + 1; i < end; ++i) {
            const std::string& line = lines[i];
            if (blank_line(line)) continue;
            insert_at = i + 1;
            if (!code[i] || line[first_non_blank(line)] == '#') continue;
            if (key_follower(line, k) == '=') {
                lines[i] = new_line;
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.insert(lines.begin() + std::ptrdiff_t(insert_at), new_line);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ends_with_newline) out += '\n';
    }
    if (!edit_is_sound(text, out, k, value, path.string())) return false;
    return write_file_replacing(path, out);
}

}  // namespace KestrovanV4
