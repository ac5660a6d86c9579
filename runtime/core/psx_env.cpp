/*
 * Looks the variable up on every call, keeping no state; switches are judged by their leading
 * characters alone.
 */
#include "core/psx_env.h"

#include <cstdlib>

int psx_env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

int psx_env_default_on(const char* name) {
    const char* v = std::getenv(name);
    return !(v && v[0] == '0');
}

int psx_env_on_if_1(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

// The second character is tested too, so "00" stays on here but is off in psx_env_default_on.
int psx_env_off_if_exact_0(const char* name) {
    const char* v = std::getenv(name);
    return !(v && v[0] == '0' && v[1] == '\0');
}

// Parsing stops at the first non-digit: "12ab" gives 12.
long psx_env_int(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !v[0]) return fallback;
    return std::strtol(v, nullptr, 10);
}
