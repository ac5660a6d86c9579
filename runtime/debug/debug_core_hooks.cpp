#include "debug/debug_core_hooks.h"

#include "core/exceptions.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"

void debug_register_core_hooks() {
    psx_register_maintenance_poll(kPollSlotDebugServer, [](CPUState*, uint32_t) { debug_server_poll(); },
                                  kPollPeriodic | kPollFullPeriodic);
    psx_register_maintenance_poll(kPollSlotCrashExit, [](CPUState*, uint32_t) { psx_crash_trace_exit_poll_inline(); },
                                  kPollPeriodic);
}
