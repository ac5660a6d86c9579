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

// The crash trace keeps no rings yet.
void psx_crash_trace_dump(const char*) {}
uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// Placeholder: no handlers are installed and the exit origin is not reported.
void psx_crash_trace_install_handlers() {}
void psx_crash_trace_set_exit_origin(const char*) {}
