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

void debug_register_hooks() {
    psx_register_maintenance_poll(kPollSlotDebugServer, [](CPUState*, uint32_t) { debug_server_poll(); },
                                  kPollPeriodic | kPollFullPeriodic);
    psx_register_maintenance_poll(kPollSlotCrashExit, [](CPUState*, uint32_t) { psx_crash_trace_exit_poll_inline(); },
                                  kPollPeriodic);
    g_device_trace = {.audio_pcm = audio_trace_pcm,
                      .card_read = card_read_summary_record,
                      .card_data_arm = card_data_writes_arm};
    // The server's store, MMIO, read-watch, dispatch, thread, restore, transfer and call-entry traces
    // and the dispatcher steps are filled when it starts (debug_server_hooks_attach) or a recorder
    // is armed; until then the bus and the dispatcher skip them.
    g_core_trace = {.event = event_ring_record_aux,
                    .audio_event = audio_trace_event,
                    .starvation_check = starvation_watchdog_check,
                    .starvation_pc_sample = starvation_ring_pc_sample,
                    .server_poll = debug_server_poll,
                    .server_wait_if_paused = debug_server_wait_if_paused,
                    .exit_poll = [] { psx_crash_trace_exit_poll_inline(); },
                    .dispatch_seq = crash_trace_dispatch_seq_get,
                    .dispatch_ring = crash_trace_dispatch_ring_get,
                    .unknown_dispatch = psx_unknown_dispatch_record,
                    .crash_dump = [](const char* reason) { psx_crash_trace_dump(reason, 0); },
                    .card_write_caught = card_data_writes_catch,
                    .fatal = psx_fatal_halt};
}
