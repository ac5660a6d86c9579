/*
 * Formats a note and appends it to the shared log while logging is on, cutting it at 127
 * characters.
 */
#include "core_fake_log.h"

#include <cstdarg>
#include <cstdio>

std::vector<std::string> g_core_fake_log;
bool g_core_fake_log_on;

void core_fake_note(const char* fmt, ...) {
    if (!g_core_fake_log_on) return;
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_core_fake_log.emplace_back(buf);
}
