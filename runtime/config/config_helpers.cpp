/*
 * Converts single pieces of config text into checked values and finds the directory that relative
 * paths hang from. Bad input is reported in different ways: parse_hex throws, parse_aspect_ratio
 * returns false, and the pad mode readers use the caller's fallback for unknown words. The
 * functions keep no state between calls.
 */
#include "config/config_loader.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace KestrovanV4 {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Base-10 conversion of a whole text: leading blanks and a sign allowed, nothing may follow.
bool parse_whole_int32(const std::string& text, int32_t& out) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so a stale ERANGE would
    // refuse good text.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || end != begin + text.size()) return false;
    // Needed where long has 64 bits: 2147483648 gets through strtol there and is stopped here.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

}  // namespace

uint64_t parse_hex(const std::string& text, const std::string& field_name) {
    auto fail = [&]() -> uint64_t {
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field_name, text, "stoul"));
    };
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix is skipped just when a hex digit follows. For a bare "0x" the 0 is read as a
    // digit and the x then fails as trailing text.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && hex_digit(text[i]) >= 0; ++i, ++digits) {
        // A non-zero top nibble would be shifted out by the next digit. Leading zeros don't count
        // towards the limit.
        if (value >> 60) return fail();
        value = (value << 4) | uint64_t(hex_digit(text[i]));
    }
    if (digits == 0) return fail();
    // Trailing junk ("0x8001_0000") would otherwise silently read as a different address.
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i != text.size()) return fail();
    // Negation wraps as in strtoul, so "-1" gives 0xFFFFFFFFFFFFFFFF.
    return negative ? uint64_t(0) - value : value;
}

bool parse_aspect_ratio(const std::string& text, int32_t& width_out, int32_t& height_out) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int32_t w = 0, h = 0;
    if (!parse_whole_int32(text.substr(0, colon), w) || !parse_whole_int32(text.substr(colon + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to stay in integers: 4:3 gives 12 < 12 and passes, 5:4 gives 15 < 16 and is
    // refused, 32:9 gives 288 > 288 and passes.
    if (3 * w < 4 * h || 9 * w > 32 * h) return false;
    width_out = w;
    height_out = h;
    return true;
}

int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
    const std::string t = lower_ascii(text);
    if (t == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    if (t == "analog") return 1;
    if (t == "digital") return 2;
    return fallback;
}

// Accepts "hybrid" as 1, where pad_mode_from_string throws.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
    const std::string t = lower_ascii(text);
    if (t == "hybrid" || t == "analog") return 1;
    if (t == "digital") return 2;
    return fallback;
}

const char* pad_mode_to_string(int32_t mode) { return mode == 2 ? "digital" : "analog"; }

std::string derive_out_stem(const std::string& name) {
    if (name.size() >= 4) {
        const std::string tail = lower_ascii(name.substr(name.size() - 4));
        // Compared in lower case but cut from the original, so "GAME.BIN" gives "GAME".
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

std::filesystem::path find_project_root(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(file, ec);
    if (ec) abs = file;
    const std::filesystem::path start = abs.parent_path();
    std::filesystem::path dir = start;
    // Looks in at most eight directories, the file's own included, and falls back to that one.
    for (int level = 0; level < 8; ++level) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (std::filesystem::exists(dir / marker, ec)) return dir;
        const std::filesystem::path parent = dir.parent_path();
        // A filesystem root is its own parent.
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}

}  // namespace KestrovanV4
