#pragma once
// Text helpers shared by the host's line-oriented settings readers (input.ini, keybinds.ini,
// config.ini [KeyMap]).
#include <cctype>
#include <string>
#include <string_view>

inline constexpr const char* kIniSpace = " \t\n\v\f\r";

// Without leading and trailing characters of `ws`.
inline std::string_view ini_trim(std::string_view s, const char* ws = kIniSpace) {
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

inline std::string ini_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline bool ini_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Calls fn(line) for each line of `text` (split at '\n', the '\n' not included).
template <typename F>
void ini_for_each_line(std::string_view text, F&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        fn(text.substr(pos, end - pos));
        pos = end + 1;
    }
}
