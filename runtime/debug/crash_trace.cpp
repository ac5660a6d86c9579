/*
 * Holds the state that decides how the process ends, and a log of dispatches to unknown targets. A
 * fatal halt records its reason once, then either exits with 1 or, if the debug server is
 * listening, stays in a loop that serves it. A requested exit goes through an atomic claim, so the
 * run and the watcher thread cannot both enter exit. Unknown dispatches go into a ring and are
 * also counted per offset in a hash table that can be rebuilt from the ring.
 */
#include "debug/crash_trace.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "debug/debug_server.h"

const char* volatile g_psx_fatal_reason;
volatile int g_psx_exit_requested;

// The report and the fatal freeze dump (crash_report.cpp), linked in with the crash handlers and
// the machine; a program without them (a unit test of one module) halts without files.
void crash_report_write_fatal(const char* reason) __attribute__((weak));

namespace {
const char* s_exit_origin = "unknown";
int s_halted;
std::atomic<int> s_exit_taken{0};

UnknownDispatchRecord s_unknown_ring[kUnknownDispatchRingSize];
uint64_t s_unknown_seq;
struct UniqueSlot {
    uint32_t phys;
    uint64_t count;
};
UniqueSlot s_unknown_unique[kUnknownDispatchUniqueSize];
int s_unknown_unique_count;
}  // namespace

// Only the first call counts. The flag is set before the report is written, so a halt raised
// during that work returns 0 instead of recursing. The pointer is kept, not the text, so reason
// must stay valid.
int psx_fatal_halt_record(const char* reason) {
    if (s_halted) return 0;
    s_halted = 1;
    if (!reason) reason = "(fatal)";
    g_psx_fatal_reason = reason;
    if (crash_report_write_fatal) crash_report_write_fatal(reason);
    return 1;
}

[[noreturn]] void psx_fatal_halt(const char* reason) {
    psx_fatal_halt_record(reason);
    const char* why = g_psx_fatal_reason ? g_psx_fatal_reason : "(fatal)";
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    std::fflush(stdout);
    if (!listening) {
        std::fprintf(stderr, "FATAL: %s\n", why);
        std::fflush(stderr);
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 why, port);
    std::fflush(stderr);
    for (;;) {
        debug_server_poll();
        const timespec ms{0, 1000 * 1000};
        ::nanosleep(&ms, nullptr);
    }
}

// Keeps the pointer, which is read when a report is built, possibly as late as exit; a string
// literal fits. Null leaves the earlier origin.
void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_exit_origin = origin;
}
const char* psx_crash_trace_exit_origin() { return s_exit_origin; }

// exchange returns the old value, so the first caller gets 1 and later ones 0.
int psx_crash_trace_claim_exit() { return s_exit_taken.exchange(1) == 0; }
int psx_crash_trace_exit_claimed() { return s_exit_taken.load(); }

void psx_crash_trace_exit_poll() {
    if (!g_psx_exit_requested) return;
    // Another thread already ends the process: stay out of its exit handlers' way.
    if (!psx_crash_trace_claim_exit()) {
        for (;;) ::pause();
    }
    std::exit(0);
}

namespace {
void count_unique(uint32_t offset) {
    // Linear probing from the word index: offset 0x40 starts at 16 modulo the table size. A phys
    // of 0 marks a free slot. When the table is full, a new offset is not counted.
    for (uint32_t k = 0; k < kUnknownDispatchUniqueSize; ++k) {
        UniqueSlot& slot = s_unknown_unique[((offset >> 2) + k) % kUnknownDispatchUniqueSize];
        if (slot.phys == offset) {
            ++slot.count;
            return;
        }
        if (slot.phys == 0) {
            slot = {offset, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}
}  // namespace

void psx_unknown_dispatch_record(uint32_t target, uint32_t offset, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint64_t n = s_unknown_seq++;
    s_unknown_ring[n % kUnknownDispatchRingSize] = {n, target, offset, ra, a0, a1, static_cast<uint32_t>(s_frame_count)};
    count_unique(offset);
}

void crash_trace_unknown_unique_table(UnknownDispatchUnique out[kUnknownDispatchUniqueSize]) {
    for (uint32_t i = 0; i < kUnknownDispatchUniqueSize; ++i) out[i] = {s_unknown_unique[i].phys, s_unknown_unique[i].count};
}

// Counts only what the ring still holds, so hits from overwritten records drop out.
void crash_trace_unknown_rebuild_unique() {
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    const uint64_t held = s_unknown_seq < kUnknownDispatchRingSize ? s_unknown_seq : kUnknownDispatchRingSize;
    for (uint64_t k = s_unknown_seq - held; k < s_unknown_seq; ++k) count_unique(s_unknown_ring[k % kUnknownDispatchRingSize].phys);
}

uint64_t crash_trace_unknown_seq_get() { return s_unknown_seq; }
void crash_trace_unknown_get(UnknownDispatchRecord* out, uint64_t index) {
    if (out) *out = s_unknown_ring[index % kUnknownDispatchRingSize];
}
int crash_trace_unknown_unique_count() { return s_unknown_unique_count; }
// Since 0 marks a free slot, asking for it gives 0.
uint64_t crash_trace_unknown_unique_hits(uint32_t phys) {
    for (const UniqueSlot& slot : s_unknown_unique)
        if (slot.phys == phys && phys) return slot.count;
    return 0;
}
void crash_trace_unknown_reset_for_tests() {
    s_unknown_seq = 0;
    s_unknown_unique_count = 0;
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
}
