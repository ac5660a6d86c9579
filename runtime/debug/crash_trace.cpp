#include "debug/crash_trace.h"

#include <cstdio>
#include <cstdlib>

// Placeholder until the diagnostics subsystem lands: no run report or freeze dump yet.
void psx_fatal_halt(const char* reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(no reason)");
    std::fflush(stderr);
    std::exit(1);
}
