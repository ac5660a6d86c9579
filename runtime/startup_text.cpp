/*
 * Stateless string helpers: trimming and upper-casing return new strings, comparison folds case
 * without the locale, and notices go to stderr.
 */
#include "startup_text.h"

#include <cctype>
#include <cstdio>

std::string trim_copy(const std::string& text) {
    static const char kSpace[] = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(kSpace);
    // For "  ab " first is 2 and last is 3, giving length 2.
    return text.substr(first, last - first + 1);
}

std::string uppercase_ascii(std::string text) {
    // toupper takes only unsigned char values or EOF, so a negative char must be converted first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool lps_streq_ci(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

void print_titled_notice(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}
