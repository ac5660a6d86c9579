/*
 * Snapshots the running guest thread and a few watched RAM words into two rings, one fed by
 * execution events and one by reads of those words. Stores make no record of their own: they
 * update a last-writer table, which later records copy out. Configuration, arming, freezing and
 * reset all recompute the bit that routes stores here, so a new change to that state must do the
 * same.
 */
#include "core/parity_trace.h"

#include <algorithm>
#include <cstring>

#include "core/fntrace.h"
#include "core/memory.h"
#include "core/trace_ring.h"

int g_parity_armed;

namespace {
int s_frozen;
uint32_t s_watched_tcb, s_trigger;
int s_epc_off = 136, s_state_off = 0;
int s_watch_count;
uint32_t s_watch[6];
uint32_t s_wpc[6];
uint64_t s_wcycle[6];
uint32_t s_wframe[6];
uint32_t s_wtcb[6];
// The thread seen by the latest event. Stores are credited to it, since the store path does not
// look up the current thread itself.
uint32_t s_last_current_tcb;
TraceRing<ParityTraceRecord, kParityRingSize> s_ring;
TraceRing<ParityTraceRecord, kParityRingSize> s_rring;  // reads of the watched words

constexpr uint32_t kKindTrigger = 6;

void clear_writers() {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

// Stores only reach the recorder while it can use them.
void update_store_hook() {
    if (g_parity_armed && !s_frozen && s_watch_count)
        g_psx_ram_store_hooks |= kRamStoreHookParity;
    else
        g_psx_ram_store_hooks &= ~kRamStoreHookParity;
}

}  // namespace

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int epc_off, int state_off, const uint32_t* watch,
                         int count) {
    s_watched_tcb = watched_tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = count < 0 ? 0 : count > 6 ? 6 : count;
    // Address zero marks an unused slot, so a null list watches nothing even with a positive
    // count.
    for (int i = 0; i < 6; ++i) s_watch[i] = watch && i < count ? watch[i] : 0;
    s_rring.clear();  // the reads of other words
    clear_writers();
    update_store_hook();
}

void parity_trace_arm(int on) {
    g_parity_armed = on != 0;
    update_store_hook();
}

// Configuration and the armed flag survive, so an armed trace that had frozen starts recording
// again at once.
void parity_trace_reset() {
    s_ring.clear();
    s_rring.clear();
    s_frozen = 0;
    clear_writers();
    s_last_current_tcb = 0;
    update_store_hook();
}

int parity_trace_is_armed() { return g_parity_armed; }
int parity_trace_is_frozen() { return s_frozen; }
uint64_t parity_trace_total() { return s_ring.seq; }
uint64_t parity_trace_reads_total() { return s_rring.seq; }

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t arg, ParityReadFn read_fn,
                         void* ctx) {
    if (!g_parity_armed || s_frozen || !read_fn) return;
    uint32_t tcb = 0;
    // Two steps lead to the thread: the word at 0x108 points to a word that holds the control
    // block's address.
    const uint32_t p = read_fn(ctx, 0x108);
    if (p) {
        tcb = read_fn(ctx, p);
        // Stored before the filter below, so that writes by unwatched threads are still credited
        // to the right one.
        s_last_current_tcb = tcb;
        if (s_watched_tcb && tcb != s_watched_tcb) return;
    } else {
        s_last_current_tcb = 0;
        if (s_watched_tcb) return;
    }
    const uint64_t seq = s_ring.seq;
    ParityTraceRecord& r = s_ring.next();
    r.seq = seq;
    r.frame = parity_host_frame();
    r.kind = kind;
    r.cycle = parity_host_cycle();
    r.tcb = tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.arg = arg;
    r.watched_epc = s_watched_tcb ? read_fn(ctx, s_watched_tcb + static_cast<uint32_t>(s_epc_off)) : 0;
    r.watched_state = s_watched_tcb ? read_fn(ctx, s_watched_tcb + static_cast<uint32_t>(s_state_off)) : 0;
    // All six entries are written, with zero for unused ones, because the ring slot may still hold
    // an older record.
    for (int i = 0; i < 6; ++i) {
        r.watch_value[i] = i < s_watch_count && s_watch[i] ? read_fn(ctx, s_watch[i]) : 0;
        r.writer_pc[i] = s_wpc[i];
        r.writer_cycle[i] = s_wcycle[i];
        r.writer_frame[i] = s_wframe[i];
        r.writer_tcb[i] = s_wtcb[i];
    }
    // Tested once the record is filled, so the triggering event is the last one kept. A trigger of
    // zero never freezes, and events dropped by the thread filter cannot fire it.
    if (s_trigger && arg == s_trigger) {
        s_frozen = 1;
        r.kind = kKindTrigger;
        update_store_hook();
    }
}

void parity_trace_note_write_slow(uint32_t addr, uint32_t width, uint32_t pc) {
    if (!g_parity_armed || s_frozen || !s_watch_count) return;
    // Dropping the top three bits lets 0x80001000 match a watch on 0x1000.
    const uint32_t a = addr & 0x1FFFFFFF;
    const uint32_t end = a + (width ? width : 1);
    for (int i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i]) continue;
        const uint32_t w = s_watch[i] & 0x1FFFFFFF;
        // Overlap test: a 2-byte store at 0x1002 ends at 0x1004 and so hits the word at 0x1000.
        // The loop goes on after a hit, as one store may touch several watched words.
        if (a < w + 4 && w < end) {
            s_wpc[i] = pc;
            s_wcycle[i] = parity_host_cycle();
            s_wframe[i] = parity_host_frame();
            s_wtcb[i] = s_last_current_tcb;
        }
    }
}

void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc) {
    if (!g_parity_armed || s_frozen || !s_watch_count) return;
    const uint32_t a = addr & 0x1FFFFFFF;
    int e = -1;
    // Reads count as four bytes wide, and only the first overlapping watch is recorded.
    for (int i = 0; i < s_watch_count && e < 0; ++i) {
        const uint32_t w = s_watch[i] & 0x1FFFFFFF;
        if (s_watch[i] && a < w + 4 && w < a + 4) e = i;
    }
    if (e < 0) return;
    const uint64_t seq = s_rring.seq;
    ParityTraceRecord& r = s_rring.next();
    // Cleared because only entry e is filled below; the others would keep data from an older read.
    r = {};
    r.seq = seq;
    r.frame = parity_host_frame();
    r.cycle = parity_host_cycle();
    r.kind = 0;
    r.pc = pc;
    // Read records reuse two fields: this one holds the unmasked address read, and arg holds the
    // value.
    r.watched_epc = addr;
    r.arg = value;
    r.watch_value[e] = value;
    r.writer_pc[e] = s_wpc[e];
    r.writer_cycle[e] = s_wcycle[e];
    r.writer_frame[e] = s_wframe[e];
    r.writer_tcb[e] = s_wtcb[e];
}

uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t count) { return s_ring.copy_newest(out, count); }
uint32_t parity_trace_reads_get(ParityTraceRecord* out, uint32_t count) { return s_rring.copy_newest(out, count); }

const char* parity_kind_str(uint32_t kind) {
    // Indexed by kind, so the order is fixed: entry 6 must stay the name for kKindTrigger.
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < 7 ? kNames[kind] : "?";
}
