/*
 * Holds the diagnostics hook table and watch flags, and ends the run on a fatal guest fault.
 */
#include "core/trace_hooks.h"

#include "core/machine_exit.h"

CoreTraceHooks g_core_trace;
int g_ram_read_watch_active;
int g_card_data_watch_armed;
uint8_t g_card_data_watch_value;
int g_transfer_watch_armed;
CPUState* debug_cpu_ptr = nullptr;

void psx_fatal(const char* reason) {
    if (g_core_trace.fatal) g_core_trace.fatal(reason);
    psx_exit_failuref("FATAL: %s", reason ? reason : "(fatal)");
}
