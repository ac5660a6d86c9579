#include "debug/debug_core_hooks.h"

#include "core/exceptions.h"
#include "core/trace_hooks.h"
#include "debug/audio_trace.h"
#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/starvation_ring.h"
#include "devices/device_trace_hooks.h"

void debug_register_core_hooks() {
    psx_register_maintenance_poll(kPollSlotDebugServer, [](CPUState*, uint32_t) { debug_server_poll(); },
                                  kPollPeriodic | kPollFullPeriodic);
    psx_register_maintenance_poll(kPollSlotCrashExit, [](CPUState*, uint32_t) { psx_crash_trace_exit_poll_inline(); },
                                  kPollPeriodic);
    g_device_trace = {audio_trace_pcm, card_read_summary_record, card_data_writes_arm};
    g_core_trace = {event_ring_record_aux,
                    audio_trace_event,
                    starvation_watchdog_check,
                    starvation_ring_pc_sample,
                    // The debug server's store, MMIO and read-watch traces and the dispatch ring: filled
                    // when the server starts (debug_server_hooks_attach); until then the bus and the
                    // dispatcher skip them.
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    debug_server_poll,
                    debug_server_wait_if_paused,
                    [] { psx_crash_trace_exit_poll_inline(); },
                    crash_trace_dispatch_seq_get,
                    crash_trace_dispatch_ring_get,
                    psx_unknown_dispatch_record,
                    [](const char* reason) { psx_crash_trace_dump(reason, 0); },
                    card_data_writes_catch,
                    psx_fatal_halt,
                    // Thread, restore, transfer and call-entry traces and the dispatcher steps: filled
                    // when the server starts or a recorder is armed.
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr};
}
