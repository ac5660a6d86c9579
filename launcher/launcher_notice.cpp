/*
 * Holds one notice in a fixed buffer: each set overwrites it, and the returned pointer sees later
 * changes, so a caller wanting to keep the text must copy it.
 */
#include "launcher/launcher_notice.h"

#include <cstdio>
#include <cstring>

namespace {

char s_notice[320];

}  // namespace

void launcher_notice_set(const char* text) { std::snprintf(s_notice, sizeof s_notice, "%s", text ? text : ""); }

void launcher_notice_write_failure(const char* path, int err) {
    std::snprintf(s_notice, sizeof s_notice, "Could not save %s: %s", path ? path : "",
                  err ? std::strerror(err) : "write error");
}

const char* launcher_notice_text(void) { return s_notice; }

void launcher_notice_clear(void) { s_notice[0] = '\0'; }
