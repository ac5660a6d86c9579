#pragma once
// TOML access of the mod package manager (manifest.toml, state.toml). Private to runtime/mods:
// the TOML library is heavy to compile, so only the manager's own sources include it.
//
// Key kinds: required (missing or of another type is the library's error), optional (absent
// gives the default, another type is the library's error) and lenient (absent or another type
// gives the default).
#include <toml.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_scan.h"
#include "host_file.h"

namespace KestrovanV4::modtoml {

using Value = toml::value;

// A rule of the manager's own, raised inside a reader and turned into its message at the boundary.
struct RuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] inline void raise(const std::string& message) { throw RuleError(message); }

// A user TOML file like every other: a regular file of at most kHostTextFileCap bytes, valid
// UTF-8 and within the shape limits the TOML library handles safely, then parsed. Defined in one
// source (mod_packages_manifest.cpp): the library's parser is the costliest code to compile.
Value parse_file(const std::filesystem::path& path);

// The message of an exception from a reader on one line: a rule's own text as it is; a TOML
// library message (several lines: what, where, the line's text) as its first line and the line
// number with the remark under the place, e.g. "missing key-value separator `=` (line 3: expected `=`)".
std::string error_text(const std::exception& e);

inline bool has(const Value& t, const char* key) { return t.is_table() && t.contains(key); }

inline std::string req_string(const Value& t, const char* key) { return toml::find<std::string>(t, key); }
inline int64_t req_int(const Value& t, const char* key) { return toml::find<toml::integer>(t, key); }
inline bool req_bool(const Value& t, const char* key) { return toml::find<toml::boolean>(t, key); }

inline std::string opt_string(const Value& t, const char* key, std::string fallback = {}) {
    return has(t, key) ? req_string(t, key) : fallback;
}

inline std::string lenient_string(const Value& t, const char* key, std::string fallback = {}) {
    if (!has(t, key)) return fallback;
    const Value& v = toml::find(t, key);
    return v.is_string() ? std::string(v.as_string().str) : fallback;
}
inline int64_t lenient_int(const Value& t, const char* key, int64_t fallback) {
    if (!has(t, key)) return fallback;
    const Value& v = toml::find(t, key);
    return v.is_integer() ? v.as_integer() : fallback;
}
inline bool lenient_bool(const Value& t, const char* key, bool fallback) {
    if (!has(t, key)) return fallback;
    const Value& v = toml::find(t, key);
    return v.is_boolean() ? v.as_boolean() : fallback;
}

// The array of tables under `key`, or nullptr when absent; every element must be a table.
inline const toml::array* opt_table_array(const Value& t, const char* key) {
    if (!has(t, key)) return nullptr;
    const toml::array& arr = toml::find<toml::array>(t, key);
    for (const auto& e : arr) (void)e.as_table();
    return &arr;
}

// The table under `key`, or nullptr when absent.
inline const Value* opt_table(const Value& t, const char* key) {
    if (!has(t, key)) return nullptr;
    const Value& v = toml::find(t, key);
    (void)v.as_table();
    return &v;
}

// The keys of a table in byte order.
inline std::vector<std::string> sorted_keys(const Value& table) {
    std::vector<std::string> keys;
    for (const auto& kv : table.as_table()) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The first key (in byte order) not among `allowed`, or empty.
inline std::string unknown_key(const Value& table, std::initializer_list<std::string_view> allowed) {
    for (const auto& k : sorted_keys(table))
        if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) return k;
    return {};
}

}  // namespace KestrovanV4::modtoml
