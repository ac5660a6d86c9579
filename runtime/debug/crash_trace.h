#pragma once
#include <cstdint>

// How a run ends: the fatal halt, the crash and exit handlers and the report they leave in the
// current folder, "psx_last_run_report.json".

// Stops the run as a fatal fault; never returns. The first call writes the report and the fatal
// freeze dump; then the process exits with status 1 (or serves a listening debug server for ever).
[[noreturn]] void psx_fatal_halt(const char* reason);

// The first step of a fatal halt: the first call stores the reason and writes the report and the
// fatal freeze dump (returns 1); later calls write nothing (return 0).
int psx_fatal_halt_record(const char* reason);

// Builds and writes the report (the second argument is unused; callers pass 0).
void psx_crash_trace_dump(const char* reason, int unused = 0);

// Installs the handlers: fatal signals (SEGV, BUS, ILL, FPE, ABRT) write the report and a freeze
// dump and end by the signal; INT, TERM, USR1 and HUP ask for an ordinary exit (status 0) that the
// run takes at its next psx_crash_trace_exit_poll(); at exit a report "atexit" is written unless
// the run ended fatally. A HUP ignored when the program started (nohup) stays ignored. Returns
// what atexit returns.
int psx_crash_trace_install_handlers();
// Called right before this process execs another program (the relaunch into the product): hands
// on the hang-up disposition found at start, so a run under nohup stays under it.
void psx_crash_trace_before_exec();
// The report's build identifier: the source revision's short hash and, in parentheses, the date
// and time its one file was compiled.
const char* crash_report_build_id();
// Who asked the process to end (a static text, stored as given; null is ignored).
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin();
// The one thread that ends the process for a soft-exit signal claims it first (1 when it won).
int psx_crash_trace_claim_exit();
int psx_crash_trace_exit_claimed();
// Called by the main loop's maintenance polls and at every vblank: ends the process through
// exit(0) when a soft-exit signal has arrived. Cheap when none has.
void psx_crash_trace_exit_poll();
extern volatile int g_psx_exit_requested;  // the signal number of a pending soft exit, 0 when none
inline void psx_crash_trace_exit_poll_inline() {
    if (__builtin_expect(g_psx_exit_requested != 0, 0)) psx_crash_trace_exit_poll();
}

// The reason of the first fatal halt or fatal signal; null while the run has not failed.
extern const char* volatile g_psx_fatal_reason;

// Dispatch-target ring: every dispatch target once the debug server has started, else empty.
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint64_t seq);

// Dispatch targets nobody implements: a ring of the last 65,536 and a table of 1,024 distinct ones.
struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
};
constexpr uint32_t kUnknownDispatchRingSize = 65536;
constexpr uint32_t kUnknownDispatchUniqueSize = 1024;
void psx_unknown_dispatch_record(uint32_t target, uint32_t offset, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get();
void crash_trace_unknown_get(UnknownDispatchRecord* out, uint64_t index);  // slot index mod 65,536
int crash_trace_unknown_unique_count();
uint64_t crash_trace_unknown_unique_hits(uint32_t phys);  // 0 when not in the table
struct UnknownDispatchUnique {
    uint32_t phys;
    uint64_t count;
};
void crash_trace_unknown_unique_table(UnknownDispatchUnique out[kUnknownDispatchUniqueSize]);
// Empties the distinct table and refills it from the records the ring still holds.
void crash_trace_unknown_rebuild_unique();
void crash_trace_unknown_reset_for_tests();

// The reports' RAM peeks: {"addr":"0x%08X","len":N,"hex":"..."} of up to `want` bytes at addr
// (scratchpad, else RAM in any segment, else nothing), and of 64 bytes at the J/JAL target found
// at ra - 8 (the empty object at address 0 when there is none).
class DiagText;
void diag_ram_peek(DiagText& t, uint32_t addr, uint32_t want);
void diag_ram_peek_jal_target(DiagText& t, uint32_t ra);
