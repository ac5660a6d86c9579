#pragma once
// TOML access shared by the configuration readers. Private to runtime/config: the TOML library
// is heavy to compile, so nothing outside these sources includes it.
#include <toml.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_loader.h"

namespace KestrovanV4 {

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

namespace cfg {

using Value = toml::value;

// The whole file, or nothing when it cannot be opened or read.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Deepest nesting of arrays and inline tables, strings and comments skipped. The TOML library
// parses them recursively, and a few thousand levels exhaust the stack.
inline size_t max_nesting(const std::string& text) {
    size_t depth = 0, deepest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool multi = text.compare(i, 3, std::string(3, c)) == 0;
            i += multi ? 3 : 1;
            for (; i < text.size(); ++i) {
                if (c == '"' && text[i] == '\\') {
                    ++i;
                } else if (text[i] == c && (!multi || text.compare(i, 3, std::string(3, c)) == 0)) {
                    if (multi) i += 2;
                    break;
                } else if (!multi && text[i] == '\n') {
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

constexpr size_t kMaxNesting = 64;

inline Value parse_text(const std::string& bytes, const std::string& name) {
    if (max_nesting(bytes) > kMaxNesting)
        throw toml::syntax_error("[error] toml::parse: arrays or inline tables nested more than 64 levels deep\n --> " + name,
                                 toml::source_location());
    std::istringstream in(bytes);
    return toml::parse(in, name);
}

inline bool has(const Value& table, const std::string& key) { return table.contains(key); }

// The sub-table `key`, or nullptr when absent; a value that is not a table is the library's type error.
inline const Value* opt_table(const Value& parent, const std::string& key) {
    if (!parent.contains(key)) return nullptr;
    const Value& v = toml::find(parent, key);
    (void)v.as_table();
    return &v;
}

inline std::string get_string(const Value& t, const std::string& key) { return toml::find<std::string>(t, key); }
inline int64_t get_int(const Value& t, const std::string& key) { return toml::find<toml::integer>(t, key); }
inline bool get_bool(const Value& t, const std::string& key) { return toml::find<toml::boolean>(t, key); }
inline double get_float(const Value& t, const std::string& key) { return toml::find<toml::floating>(t, key); }

inline uint32_t get_hex(const Value& t, const std::string& key, const std::string& context) {
    return uint32_t(parse_hex(get_string(t, key), context));
}

inline void append_hex_list(const Value& t, const std::string& key, const std::string& context,
                            std::vector<uint32_t>& out) {
    for (const auto& text : toml::find<std::vector<std::string>>(t, key))
        out.push_back(uint32_t(parse_hex(text, context)));
}

inline std::vector<uint32_t> get_hex_list(const Value& t, const std::string& key, const std::string& context) {
    std::vector<uint32_t> out;
    append_hex_list(t, key, context, out);
    return out;
}

inline std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Project root joined with a configured path; an absolute value replaces the root.
inline std::filesystem::path resolve(const std::filesystem::path& root, const std::string& value) {
    std::error_code ec;
    auto joined = root / std::filesystem::path(value);
    auto abs = std::filesystem::absolute(joined, ec);
    return ec ? joined : abs;
}

}  // namespace cfg
}  // namespace KestrovanV4
