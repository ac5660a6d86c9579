/*
 * Ends the process with status 1 after flushing stdout and writing one formatted line to stderr;
 * the plain-string form delegates here.
 */
#include "core/machine_exit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The text goes through "%s", so a percent sign in it prints as it stands; null becomes an empty
// line.
void psx_exit_failure(const char* line) { psx_exit_failuref("%s", line ? line : ""); }

void psx_exit_failuref(const char* fmt, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(1);
}
