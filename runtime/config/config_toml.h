#pragma once
// TOML access shared by the configuration readers. Private to runtime/config: the TOML library
// is heavy to compile, so nothing outside these sources includes it.
#include <toml.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/toml_scan.h"
#include "host_file.h"

namespace KestrovanV4 {

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

namespace cfg {

using Value = toml::value;

// The whole file, at most kHostTextFileCap bytes of a regular file. On failure the reason
// ("not a regular file", "larger than 1048576 bytes", ...) goes to `why`.
inline std::optional<std::string> read_file(const std::filesystem::path& path, std::string* why = nullptr) {
    std::string bytes;
    int err = 0;
    const HostReadStatus status = host_read_file(path, kHostTextFileCap, bytes, &err);
    if (status == HostReadStatus::Ok) return bytes;
    if (why) *why = host_read_status_text(status, kHostTextFileCap, err);
    return std::nullopt;
}

// The TOML library reads past the end of its buffer on malformed UTF-8, recurses once per
// nesting level and slows down sharply with size: texts it would mishandle are refused first,
// as syntax errors. Defined in one source (config_loader.cpp): the library's parser is the
// costliest code to compile.
Value parse_text(const std::string& bytes, const std::string& name);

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
