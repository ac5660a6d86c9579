#include "core/trace_hooks.h"

#include <cstdio>
#include <cstdlib>

CoreTraceHooks g_core_trace;
int g_ram_read_watch_active;
int g_card_data_watch_armed;
uint8_t g_card_data_watch_value;
int g_transfer_watch_armed;
CPUState* debug_cpu_ptr = nullptr;

void psx_fatal(const char* reason) {
    if (g_core_trace.fatal) g_core_trace.fatal(reason);
    std::fflush(stdout);
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
