#pragma once
#include <cstdint>

// Stops the run as a fatal fault; never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Crash-trace report written before a fatal unknown dispatch; the dispatch-target ring.
void psx_crash_trace_dump(const char* reason);
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint64_t seq);
// Recorder of dispatch targets nobody implements.
void psx_unknown_dispatch_record(uint32_t target, uint32_t offset, uint32_t ra, uint32_t a0, uint32_t a1);

// Crash, soft-exit and exit handlers; why the run is ending (a static text, not copied).
void psx_crash_trace_install_handlers();
void psx_crash_trace_set_exit_origin(const char* origin);
