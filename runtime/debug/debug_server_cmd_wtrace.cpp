// Write, MMIO and register trace commands: the range tables, the clears, stats and dumps of the
// write, boot, all-writes, transition, call-focus, MMIO and saved-register rings.
#include <iterator>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "core/psx_cycles.h"

// Arms address ranges and clears, measures and dumps the trace buffers kept in g_dbg. The range
// commands edit packed tables whose count marks the live slots; the other commands work on the
// recorded entries. A dump reads its filters, sizes the reply buffer from the clamped count, walks
// the entries in the asked direction and closes with the number emitted. Rings are walked by
// position or by sequence number, while the boot trace is a plain array with counters of its own.
// The variable below is set by capture_freeze, and 0 means no freeze.
uint32_t g_capture_freeze_frame;

namespace {
using ull = unsigned long long;

// Turns a running total and a capacity into the sequence numbers still held, counting from 0. A
// total of 10 with a capacity of 4 gives oldest 6 and newest 9.
struct Span {
    uint64_t total;
    uint32_t cap;
    uint64_t oldest() const { return total < cap ? 0 : total - cap; }
    // An empty trace answers 0, as does one holding just entry 0; the total in the reply tells
    // them apart.
    uint64_t newest() const { return total ? total - 1 : 0; }
};

// Both keys required, "missing lo" checked first; false when an error went out.
bool read_lo_hi(int id, const DebugRequest& req, uint32_t* lo, uint32_t* hi) {
    // The error reply is sent from here, so a caller that gets false must return without sending
    // another.
    if (!req.get_hex("lo", lo)) {
        debug_server_send_error(id, "missing lo");
        return false;
    }
    if (!req.get_hex("hi", hi)) {
        debug_server_send_error(id, "missing hi");
        return false;
    }
    *lo &= 0x1FFFFFFF;
    *hi &= 0x1FFFFFFF;
    // Both bounds are physical by now: 0x80010000 and 0xA0010000 have become 0x00010000.
    return true;
}

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The address window of the dumps: addr_lo (0) and addr_hi (none), masked.
struct AddrWindow {
    // hi stays 0 when no upper bound is sent, so has_hi is needed to tell "no bound" from a bound
    // of 0.
    uint32_t lo = 0, hi = 0;
    bool has_hi = false;
    explicit AddrWindow(const DebugRequest& req) {
        req.get_hex("addr_lo", &lo);
        lo &= 0x1FFFFFFF;
        has_hi = req.get_hex("addr_hi", &hi);
        hi &= 0x1FFFFFFF;
    }
    // The lower bound is included and the upper one is not: 0x1000 to 0x1004 passes 0x1000 through
    // 0x1003. An explicit upper bound of 0 passes nothing.
    bool has(uint32_t a) const { return a >= lo && (!has_hi || a < hi); }
};

// Unlike AddrWindow, both ends are included: 10 to 12 passes frames 10, 11 and 12. A negative
// bound, which is also the default, leaves that side open.
struct FrameWindow {
    long lo, hi;
    explicit FrameWindow(const DebugRequest& req) : lo(req.get_int("frame_lo", -1)), hi(req.get_int("frame_hi", -1)) {}
    bool has(uint32_t f) const { return (lo < 0 || long(f) >= lo) && (hi < 0 || long(f) <= hi); }
};

void wtrace_entry(JsonReply& t, const WtraceEntry& e, bool full) {
    t.obj().num("seq", ull(e.seq)).hex("addr", e.addr).hex("old", e.old).hex("new", e.new_).hex("ra", e.ra).hex("func", e.func)
        .hex("pc", e.pc).hex("cpu_pc", e.cpu_pc).hex("sp", e.sp).hex("v0", e.v0).hex("v1", e.v1).hex("a0", e.a0).hex("a1", e.a1)
        .hex("a2", e.a2).hex("a3", e.a3).hex("t0", e.t0).hex("t1", e.t1);
    // The write dump asks for the full form with s0 to s5 and the DMA channel; the boot dump takes
    // the short one. Both branches close the object, so the caller must not.
    if (full)
        t.hex("s0", e.s0).hex("s1", e.s1).hex("s2", e.s2).hex("s3", e.s3).hex("s4", e.s4).hex("s5", e.s5).num("frame", e.frame)
            .num("w", e.w).num("dma_ch", e.dma_ch).end();
    else
        t.num("frame", e.frame).num("w", e.w).end();
}

// Shared by the MMIO and the rtrace dumps, whose rings hold the same entry type. The object is
// opened and closed here.
void mmio_entry(JsonReply& t, const MmioTraceEntry& e) {
    t.obj().num("seq", ull(e.seq)).hex("addr", e.addr).hex("val", e.val).hex("func", e.func).hex("pc", e.pc)
        .hex("cpu_pc", e.cpu_pc).hex("ra", e.ra).hex("sp", e.sp).hex("a0", e.a0).hex("a1", e.a1).hex("a2", e.a2).hex("a3", e.a3)
        .hex("sr", e.sr).hex("epc", e.epc).hex("i_stat", e.i_stat).hex("i_mask", e.i_mask).num("frame", e.frame).num("w", e.w)
        .end();
}

// Walks a headed ring oldest or newest first and emits the entries that pass keep(); stops after
// count entries or once the text reaches limit characters.
template <typename Ring, typename Keep, typename Emit>
uint32_t walk(const Ring& ring, bool newest, long count, size_t limit, JsonReply& t, Keep keep, Emit emit) {
    // The number of entries is read once and bounds the whole walk. count must not be negative,
    // because the cast below would turn it into a huge limit; the callers clamp it to at least 1.
    const uint64_t avail = ring.available();
    uint32_t emitted = 0;
    for (uint64_t i = 0; i < avail && emitted < uint64_t(count); ++i) {
        // Position 0 is the oldest entry. With 5 available, a newest-first walk asks for 4, 3, 2,
        // 1, 0.
        const auto& e = ring.oldest(newest ? avail - 1 - i : i);
        if (!keep(e)) continue;
        // Tested after the filter and before the emit, so the last entry may run past the limit.
        // The caller has to keep room beyond the limit for that entry and the closing text.
        if (t.size() >= limit) break;
        emit(e);
        ++emitted;
    }
    return emitted;
}

void send_stats(int id, uint64_t total, uint32_t cap, int ranges) {
    const Span s{total, cap};
    // A negative count marks a trace without a range table, and the "ranges" member is then left
    // out.
    if (ranges >= 0)
        JsonReply(id).num("total", ull(total)).num("capacity", int(cap)).num("oldest_seq", ull(s.oldest()))
            .num("newest_seq", ull(s.newest())).num("ranges", ranges).send();
    else
        JsonReply(id).num("total", ull(total)).num("capacity", int(cap)).num("oldest_seq", ull(s.oldest()))
            .num("newest_seq", ull(s.newest())).send();
}

void add_range(int id, const DebugRequest& req, WtraceRange* table, int* count, int max, const char* full_error) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, req, &lo, &hi)) return;
    // The keys are checked first, so a request with a missing bound gets that error even when the
    // table is full.
    if (*count >= max) return debug_server_send_error(id, full_error);
    table[*count] = {lo, hi};
    // Sent before the increment, while the count still equals the index of the slot just filled:
    // the first range added answers slot 0.
    JsonReply(id).num("slot", *count).hex("lo", lo).hex("hi", hi).send();
    ++*count;
}
}  // namespace

DBG_CMD(wtrace_add) { add_range(id, req, g_dbg.wranges, &g_dbg.wrange_count, kWtraceRangeMax, "max ranges reached"); }

// Same steps as wtrace_add, but on a table with its own count and maximum, so the two sets of
// ranges do not use up each other's slots.
DBG_CMD(rtrace_arm) { add_range(id, req, g_dbg.rranges, &g_dbg.rrange_count, kRtraceRangeMax, "max ranges reached"); }

DBG_CMD(wtrace_range) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, req, &lo, &hi)) return;
    g_dbg.wranges[0] = {lo, hi};
    // Replaces the whole table: with a count of 1 just slot 0 is live, and equal bounds leave no
    // range armed. The comparison sees masked addresses, so 0x80001000 and 0x00001000 count as
    // equal.
    g_dbg.wrange_count = lo == hi ? 0 : 1;
    JsonReply(id).hex("lo", lo).hex("hi", hi).send();
}

DBG_CMD(wtrace_del) {
    const long slot = req.get_int("slot", -1);
    if (slot < 0 || slot >= g_dbg.wrange_count) return debug_server_send_error(id, "invalid slot");
    // Closes the gap so the live slots stay packed. With 4 ranges, deleting slot 1 moves two of
    // them, from slots 2 and 3 to 1 and 2, so slot numbers a client noted earlier may have
    // shifted. Deleting the last slot moves nothing. Source and target overlap, hence memmove.
    std::memmove(&g_dbg.wranges[slot], &g_dbg.wranges[slot + 1], sizeof(WtraceRange) * size_t(g_dbg.wrange_count - slot - 1));
    --g_dbg.wrange_count;
    debug_server_send_ok(id);
}

DBG_CMD(wtrace_disarm_all) {
    // Dropping the count is enough: the old bounds stay in the array, but the loops and checks
    // here stop at the count.
    g_dbg.wrange_count = 0;
    debug_server_send_ok(id);
}

DBG_CMD(wtrace_ranges) {
    // Sized for all 64 ranges (each entry is at most 50 characters).
    JsonReply t(JsonReply::Cap{4096});
    // The buffer may have failed to allocate, so this is asked before the first write to it.
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("count", g_dbg.wrange_count).arr("ranges");
    for (int i = 0; i < g_dbg.wrange_count; ++i)
        t.obj().num("slot", i).hex("lo", g_dbg.wranges[i].lo).hex("hi", g_dbg.wranges[i].hi).end();
    t.end().end();
    t.send();
}

DBG_CMD(rtrace_ranges) {
    JsonReply r(id);
    r.num("count", g_dbg.rrange_count).arr("ranges").line();
    for (int i = 0; i < g_dbg.rrange_count; ++i) {
        // The separator precedes every range but the first, which leaves none dangling after the
        // last.
        if (i) r.comma_line();
        r.obj().num("slot", i).hex("lo", g_dbg.rranges[i].lo).hex("hi", g_dbg.rranges[i].hi).end().line();
    }
    r.end().end().line();
}

// --- Clears ---------------------------------------------------------------------------------------
DBG_CMD(wtrace_clear) {
    g_dbg.wtrace.clear();
    debug_server_send_ok(id);
}
DBG_CMD(wtrace_boot_clear) {
    // The boot trace is an array filled from index 0, not a ring, and may not be allocated. The
    // counters are reset either way, and the dumps read no further than boot_count.
    if (g_dbg.boot) std::memset(static_cast<void*>(g_dbg.boot), 0, sizeof(WtraceEntry) * 262144);
    g_dbg.boot_count = 0;
    g_dbg.boot_total = 0;
    debug_server_send_ok(id);
}
DBG_CMD(wtrace_all_reset) {
    g_dbg.all.clear();
    debug_server_send_ok(id);
}
DBG_CMD(wtrace_trans_reset) {
    g_dbg.trans.clear();
    debug_server_send_ok(id);
}
DBG_CMD(call_focus_reset) {
    g_dbg.focus.clear();
    debug_server_send_ok(id);
}
DBG_CMD(mmio_clear) {
    g_dbg.mmio.clear();
    debug_server_send_ok(id);
}
DBG_CMD(rtrace_clear) {
    // mmior is the ring behind the rtrace commands; the one mmio_clear empties is separate and
    // keeps its entries.
    g_dbg.mmior.clear();
    debug_server_send_ok(id);
}
DBG_CMD(sreg_trace_clear) {
    debug_server_sreg_clear();
    debug_server_send_ok(id);
}

// --- Stats ----------------------------------------------------------------------------------------
DBG_CMD(wtrace_stats) {
    send_stats(id, g_dbg.wtrace.seq, g_dbg.wtrace.kCap, g_dbg.wrange_count);
}
DBG_CMD(wtrace_trans_stats) {
    send_stats(id, g_dbg.trans.seq, g_dbg.trans.kCap, g_dbg.trans_range_count);
}
DBG_CMD(rtrace_stats) {
    send_stats(id, g_dbg.mmior.seq, g_dbg.mmior.kCap, g_dbg.rrange_count);
}
DBG_CMD(wtrace_all_stats) {
    // -1 leaves "ranges" out of the reply, as for the call-focus trace below.
    send_stats(id, g_dbg.all.seq, g_dbg.all.kCap, -1);
}
DBG_CMD(call_focus_stats) {
    send_stats(id, g_dbg.focus.seq, g_dbg.focus.kCap, -1);
}
DBG_CMD(wtrace_boot_stats) {
    // Stored and total are kept apart: stored is what the array holds, up to 262144, and "full" is
    // reported once it gets there. The newest sequence number comes from the total.
    const uint64_t t = g_dbg.boot_total;
    JsonReply(id).num("total", ull(t)).num("stored", g_dbg.boot_count).num("capacity", 262144)
        .num("newest_seq", ull(t ? t - 1 : 0)).num("ranges", g_dbg.boot_range_count).flag("full", g_dbg.boot_count == 262144)
        .send();
}
DBG_CMD(sreg_trace_stats) {
    JsonReply(id).num("total", ull(g_dbg.sreg.seq)).num("available", ull(g_dbg.sreg.available())).num("capacity", g_dbg.sreg.kCap)
        .send();
}

// --- Dumps ----------------------------------------------------------------------------------------
DBG_CMD(wtrace_dump) {
    // Without its slots the ring cannot be read, so this check comes before anything that touches
    // entries.
    if (!g_dbg.wtrace.slots) return debug_server_send_error(id, "trace not initialized");
    const AddrWindow aw(req);
    const FrameWindow fw(req);
    // Out-of-range counts are pulled in, not refused: 0 or a negative number becomes 1, and 5000
    // becomes 2048.
    const long count = clamp(req.get_int("count", 256), 1, 2048);
    const bool newest = req.get_int("newest", 0) != 0;
    // Allows 512 characters an entry plus 256 for the head and tail. The default of 256 entries
    // gives 131328, and the walk below stops admitting entries at 131072.
    JsonReply t(JsonReply::Cap{size_t(count) * 512 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(g_dbg.wtrace.seq)).num("available", uint32_t(g_dbg.wtrace.available())).arr("entries");
    const uint32_t n = walk(
        g_dbg.wtrace, newest, count, size_t(count) * 512, t, [&](const WtraceEntry& e) { return aw.has(e.addr) && fw.has(e.frame); },
        [&](const WtraceEntry& e) { wtrace_entry(t, e, true); });
    // The number emitted is known only after the walk, so it follows the list. A value below count
    // means the matches ran out or the text limit was reached.
    t.end().num("emitted", n).end();
    t.send();
}

DBG_CMD(wtrace_boot_dump) {
    if (!g_dbg.boot) return debug_server_send_error(id, "boot trace not initialized");
    const AddrWindow aw(req);
    const long count = clamp(req.get_int("count", 256), 1, 1024);
    const bool newest = req.get_int("newest", 0) != 0;
    JsonReply t(JsonReply::Cap{size_t(count) * 512 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(g_dbg.boot_total)).num("stored", g_dbg.boot_count).arr("entries");
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < g_dbg.boot_count && emitted < uint32_t(count); ++i) {
        // Indexes the array directly: with 100 stored, newest-first starts at 99 and runs down to
        // 0. walk() does not fit because it expects a ring.
        const WtraceEntry& e = g_dbg.boot[newest ? g_dbg.boot_count - 1 - i : i];
        if (!aw.has(e.addr)) continue;
        // Same order as in walk(): filtered entries cost nothing, and the size is checked just
        // before an entry is written.
        if (t.size() >= size_t(count) * 512) break;
        wtrace_entry(t, e, false);
        ++emitted;
    }
    t.end().num("emitted", emitted).end();
    t.send();
}

DBG_CMD(wtrace_all_dump) {
    if (!g_dbg.all.slots) return debug_server_send_error(id, "wtrace_all not initialized");
    const AddrWindow aw(req);
    const long count = clamp(req.get_int("count", 256), 1, 2048);
    const bool newest = req.get_int("newest", 0) != 0;
    // These entries carry seven short members, so 200 characters apiece are allowed instead of
    // 512.
    JsonReply t(JsonReply::Cap{size_t(count) * 200 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(g_dbg.all.seq)).num("available", uint32_t(g_dbg.all.available())).arr("entries");
    const uint32_t n = walk(
        g_dbg.all, newest, count, size_t(count) * 200, t, [&](const WtraceAllEntry& e) { return aw.has(e.addr); },
        [&](const WtraceAllEntry& e) {
            t.obj().num("seq", ull(e.seq)).hex("addr", e.addr).hex("new", e.new_).hex("pc", e.pc).hex("ra", e.ra)
                .num("frame", e.frame).num("w", e.w).end();
        });
    t.end().num("emitted", n).end();
    t.send();
}

DBG_CMD(wtrace_trans_dump) {
    auto& ring = g_dbg.trans;
    if (!ring.slots) return debug_server_send_error(id, "wtrace_trans not initialized");
    const AddrWindow aw(req);
    const long count = clamp(req.get_int("count", 256), 1, 2048);
    const bool newest = req.get_int("newest", 0) != 0;
    const uint64_t total = ring.seq, avail = ring.available();
    uint64_t start = total - avail, seq_lo;
    // A requested start is pulled into what the ring still holds. With a total of 1000 and 400
    // available, 100 becomes 600, and 5000 becomes 1000, which yields an empty list. Only the
    // oldest-first walk uses it.
    if (req.get_num("seq_lo", &seq_lo)) start = seq_lo < total - avail ? total - avail : seq_lo > total ? total : seq_lo;
    JsonReply t(JsonReply::Cap{size_t(count) * 448 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("available", ull(avail)).arr("entries");
    int emitted = 0;
    // The buffer is 448 characters longer than this limit, which is the room for the last entry
    // and the closing text.
    const size_t limit = size_t(count) * 448 - 192;
    for (uint64_t k = 0; emitted < count; ++k) {
        uint64_t s;
        // Newest-first counts down from the last entry through all that is available; oldest-first
        // counts up from start. The count applies to emitted entries, so filtered ones do not use
        // it up.
        if (newest) {
            if (k >= avail) break;
            s = total - 1 - k;
        } else {
            s = start + k;
            if (s >= total) break;
        }
        // An entry sits at its sequence number modulo the capacity, and s stays within the numbers
        // still held.
        const WtraceTransEntry& e = ring.slots[s % ring.kCap];
        if (!aw.has(e.addr)) continue;
        if (t.size() >= limit) break;
        t.obj().num("seq", ull(e.seq)).hex("addr", e.addr).hex("old", e.old).hex("new", e.new_).hex("pc", e.pc)
            .hex("func", e.func).hex("ra", e.ra).hex("sp", e.sp).hex("s0", e.s0).hex("s1", e.s1).hex("s2", e.s2).hex("s3", e.s3)
            .hex("stk20", e.stk20).hex("stk40", e.stk40).num("frame", e.frame).num("w", e.w).end();
        ++emitted;
    }
    t.end().num("emitted", emitted).end();
    t.send();
}

namespace {
void mmio_dump(int id, const DebugRequest& req, const HeapRing<MmioTraceEntry, 262144>& ring, const char* absent) {
    if (!ring.slots) return debug_server_send_error(id, absent);
    uint32_t addr = 0;
    // One exact address, compared as sent: no segment bits are masked off here, unlike in the
    // address windows of the write dumps.
    const bool has_addr = req.get_hex("addr", &addr);
    const FrameWindow fw(req);
    // The maximum equals the ring's capacity, so a single request can ask for the whole ring.
    const long count = clamp(req.get_int("count", 65536), 1, 262144);
    const bool newest = req.get_int("newest", 0) != 0;
    size_t cap = size_t(count) * 512 + 256;
    // Holds the buffer to 128 MiB. Only the largest count gets here: 262144 × 512 is already
    // 0x8000000 before the extra 256 is added. The default of 65536 needs about 32 MiB.
    if (cap > 0x8000000) cap = 0x8000000;
    JsonReply t(JsonReply::Cap{cap});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(ring.seq)).num("available", uint32_t(ring.available())).arr("entries");
    // The limit is taken from cap and not from count, so it still fits after the buffer size was
    // cut.
    const uint32_t n = walk(
        ring, newest, count, cap - 256, t, [&](const MmioTraceEntry& e) { return (!has_addr || e.addr == addr) && fw.has(e.frame); },
        [&](const MmioTraceEntry& e) { mmio_entry(t, e); });
    t.end().num("emitted", n).end();
    t.send();
}
}  // namespace

DBG_CMD(mmio_dump) { mmio_dump(id, req, g_dbg.mmio, "mmio trace not initialized"); }
DBG_CMD(rtrace_dump) { mmio_dump(id, req, g_dbg.mmior, "rtrace not initialized"); }

namespace {
// A number-text key clamped into [lo, hi]; def when absent.
uint64_t num_in(const DebugRequest& req, const char* key, uint64_t def, uint64_t lo, uint64_t hi) {
    uint64_t v = def;
    req.get_num(key, &v);
    return v < lo ? lo : v > hi ? hi : v;
}
uint32_t hex_or(const DebugRequest& req, const char* key, uint32_t def) {
    // The default survives only if get_hex leaves v alone for an absent key; num_in and num32_or
    // lean on get_num in the same way.
    uint32_t v = def;
    req.get_hex(key, &v);
    return v;
}
uint32_t num32_or(const DebugRequest& req, const char* key, uint32_t def) {
    uint64_t v = def;
    req.get_num(key, &v);
    // The number is read in 64 bits and cut to the low 32, so 4294967296 arrives as 0.
    return uint32_t(v);
}

// Walks sequence numbers [lo, hi) up, or down with newest, over a ring whose slot n mod capacity
// holds entry n while its seq says so; emits what keep() passes until count entries, or until the
// text reaches limit.
template <typename Ring, typename Keep, typename Emit>
int walk_seq(const Ring& ring, uint64_t lo, uint64_t hi, bool newest, long count, size_t limit, const JsonReply& t, Keep keep,
             Emit emit) {
    int emitted = 0;
    // k counts steps in either direction, so one bound serves both: 10 to 13 visits 10, 11, 12, or
    // 12, 11, 10 with newest. An empty or reversed span visits nothing.
    for (uint64_t k = 0; lo + k < hi && emitted < count; ++k) {
        const uint64_t n = newest ? hi - 1 - k : lo + k;
        const auto& e = ring.slots[n % ring.kCap];
        // A slot whose stored number differs holds another entry or none, and is skipped without
        // counting as emitted.
        if (e.seq != n || !keep(e)) continue;
        if (t.size() >= limit) break;
        emit(e);
        ++emitted;
    }
    return emitted;
}
}  // namespace

DBG_CMD(call_focus_dump) {
    const auto& ring = g_dbg.focus;
    if (!ring.slots) return debug_server_send_error(id, "call_focus not initialized");
    const uint64_t total = ring.seq, avail = ring.available(), oldest = total - avail;
    // Both bounds default to everything held and are clamped to it. seq_hi is excluded, so its
    // default of total still covers the newest entry.
    const uint64_t seq_lo = num_in(req, "seq_lo", oldest, oldest, total), seq_hi = num_in(req, "seq_hi", total, oldest, total);
    uint32_t func = 0;
    // An exact func takes precedence: when it is sent, func_lo and func_hi are ignored.
    const bool one_func = req.get_hex("func", &func);
    const uint32_t func_lo = hex_or(req, "func_lo", 0), func_hi = hex_or(req, "func_hi", 0xFFFFFFFF);
    const uint32_t frame_lo = num32_or(req, "frame_lo", 0), frame_hi = num32_or(req, "frame_hi", 0xFFFFFFFF);
    const long count = clamp(req.get_int("count", 128), 1, 512);
    const bool newest = req.get_int("newest", 0) != 0;
    JsonReply t(JsonReply::Cap{size_t(count) * 1280 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("available", ull(avail)).num("oldest", ull(oldest)).num("seq_lo", ull(seq_lo))
        .num("seq_hi", ull(seq_hi)).arr("entries");
    auto keep = [&](const CallFocusEntry& e) {
        // The upper bounds for function and frame are both excluded here, whereas FrameWindow and
        // the saved-register dump include their last frame.
        return (one_func ? e.func == func : (e.func >= func_lo && e.func < func_hi)) && e.frame >= frame_lo && e.frame < frame_hi;
    };
    // Leaves 1280 characters of the buffer for the last entry and the tail. Even a count of 1
    // gives a limit of 256, enough for the head to pass and the entry to be admitted.
    const size_t limit = size_t(count) * 1280 - 1024;
    const int emitted = walk_seq(ring, seq_lo, seq_hi, newest, count, limit, t, keep, [&](const CallFocusEntry& e) {
        t.obj().num("seq", ull(e.seq)).hex("func", e.func).hex("ra", e.ra).hex("pc", e.pc).num("frame", e.frame).hex("sp", e.sp)
            .hex("v0", e.v0).hex("v1", e.v1).hex("a0", e.a0).hex("a1", e.a1).hex("a2", e.a2).hex("a3", e.a3).hex("t0", e.t0)
            .hex("t1", e.t1).hex("s0", e.s0).hex("s1", e.s1).hex("s2", e.s2).hex("s3", e.s3).hex("stk10", e.stk10)
            .hex("stk14", e.stk14).hex("stk18", e.stk18).hex("stk20", e.stk20).hex("stk40", e.stk40).hex("obj", e.obj)
            .hex("obj10", e.obj10).hex("obj14", e.obj14).hex("obj18", e.obj18).hex("obj30", e.obj30).num("obj30_0", e.obj30_0)
            .num("obj30_1", e.obj30_1).num("obj34", e.obj34).num("obj35", e.obj35).num("obj36", e.obj36).num("obj37", e.obj37)
            .num("obj38", e.obj38).hex("obj3c", e.obj3c).hex("obj40", e.obj40).num("obj44", e.obj44).num("obj45", e.obj45)
            .num("obj46", e.obj46).num("obj49", e.obj49).num("obj4a", e.obj4a).num("obj50", e.obj50).num("obje0", e.obje0)
            .num("obje3", e.obje3).num("obje4", e.obje4).num("obje5", e.obje5).num("obje6", e.obje6).num("obje8", e.obje8)
            .num("obje9", e.obje9).num("objea", e.objea).end();
    });
    t.end().num("emitted", emitted).end();
    t.send();
}

// The saved-register trace exists before the server starts (empty until then).
DBG_CMD(sreg_trace_dump) {
    const auto& ring = g_dbg.sreg;
    const uint64_t total = ring.seq, avail = ring.available(), oldest = total - avail;
    const long count = clamp(req.get_int("count", 256), 1, 4096);
    const bool newest = req.get_int("newest", 0) != 0;
    uint32_t tcb = 0;
    const bool by_tcb = req.get_hex("tcb", &tcb);
    const uint32_t func_lo = hex_or(req, "func_lo", 0), func_hi = hex_or(req, "func_hi", 0xFFFFFFFF);
    const uint32_t frame_lo = num32_or(req, "frame_lo", 0), frame_hi = num32_or(req, "frame_hi", 0xFFFFFFFF);
    // True as soon as one filter differs from its default. It decides where the walk starts as
    // well as whether entries are tested at all.
    const bool filter = by_tcb || func_lo || frame_lo || func_hi != 0xFFFFFFFF || frame_hi != 0xFFFFFFFF;
    // Unfiltered, the walk starts count entries before the end: a total of 1000 and a count of 256
    // start at 744, so the latest entries come out in ascending order. With a filter it starts at
    // the oldest, since matches may lie anywhere.
    uint64_t start = filter ? oldest : (total - oldest > uint64_t(count) ? total - uint64_t(count) : oldest);
    uint64_t seq_lo;
    // An explicit seq_lo overrides either start and is clamped to the entries held. With newest it
    // becomes the lower end at which the downward walk stops.
    if (req.get_num("seq_lo", &seq_lo)) start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    JsonReply t(JsonReply::Cap{size_t(count) * 1024 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("available", ull(avail)).num("oldest_seq", ull(oldest)).arr("entries");
    auto keep = [&](const SregTraceEntry& e) {
        // func_hi is excluded but frame_hi is included, so frame_lo and frame_hi both set to 50
        // select just frame 50.
        return !filter || ((!by_tcb || e.tcb == tcb) && e.func >= func_lo && e.func < func_hi && e.frame >= frame_lo && e.frame <= frame_hi);
    };
    const size_t limit = size_t(count) * 1024 - 768;
    const int emitted = walk_seq(ring, start, total, newest, count, limit, t, keep, [&](const SregTraceEntry& e) {
        t.obj().num("seq", ull(e.seq)).hex("tcb", e.tcb).hex("func", e.func).hex("ra", e.ra).hex("sp", e.sp).hex("s0", e.s0)
            .hex("s1", e.s1).hex("s2", e.s2).hex("s3", e.s3).hex("s4", e.s4).hex("s5", e.s5).hex("s6", e.s6).hex("s7", e.s7)
            .hex("prev_s0", e.prev_s0).hex("prev_s1", e.prev_s1).hex("prev_s2", e.prev_s2).hex("prev_s3", e.prev_s3)
            .hex("a0", e.a0).hex("a1", e.a1).hex("a2", e.a2).hex("a3", e.a3).hex("stk10", e.stk10).hex("stk14", e.stk14)
            .hex("stk18", e.stk18).hex("stk1c", e.stk1c).hex("stk20", e.stk20).hex("stk28", e.stk28).hex("stk40", e.stk40)
            .hex("task_ptr", e.task_ptr).hex("task_state", e.task_state).hex("task_mode", e.task_mode)
            .hex("task_submode", e.task_submode).num("frame", e.frame).num("reason", unsigned(e.reason)).end();
    });
    t.end().num("emitted", emitted).end();
    t.send();
}

DBG_CMD(sreg_trace_find) {
    const auto& ring = g_dbg.sreg;
    const uint64_t total = ring.seq, avail = ring.available(), oldest = total - avail;
    // Nothing recorded yet is a normal answer with found false, not an error.
    if (!total) return (void)JsonReply(id).flag("found", false).num("total", 0).arr("entries").end().send();
    uint32_t tcb = 0;
    const bool by_tcb = req.get_hex("tcb", &tcb);
    const uint32_t frame_lo = num32_or(req, "frame_lo", 0), frame_hi = num32_or(req, "frame_hi", 0xFFFFFFFF);
    // Both tests are on unless switched off with 0, so a bare request looks for a yield entry with
    // zeroed registers, not for just any entry.
    const bool zero = req.get_int("zero", 1) != 0, yield_only = req.get_int("yield_only", 1) != 0;
    const bool newest = req.get_int("newest", 0) != 0;
    const long window = clamp(req.get_int("window", 24), 0, 80);
    // Gives null when the slot no longer holds entry n, so both the search and the window below
    // must test the result.
    auto valid = [&](uint64_t n) -> const SregTraceEntry* {
        const SregTraceEntry& e = ring.slots[n % ring.kCap];
        return e.seq == n ? &e : nullptr;
    };
    auto matches = [&](const SregTraceEntry& e) {
        if ((by_tcb && e.tcb != tcb) || e.frame < frame_lo || e.frame > frame_hi) return false;
        // With yield_only, entries pass only for these three fixed function addresses; send
        // yield_only 0 to search other functions.
        if (yield_only && e.func != 0x800223E0 && e.func != 0x800171D4 && e.func != 0x8005B40C) return false;
        // With zero set, s0 and s1 must both be 0; one of them alone is not a match.
        return !zero || (e.s0 == 0 && e.s1 == 0);
    };
    const SregTraceEntry* m = nullptr;
    // Stops at the first match in the chosen direction: the earliest one by default, the latest
    // with newest.
    for (uint64_t k = 0; k < avail && !m; ++k) {
        const SregTraceEntry* e = valid(newest ? total - 1 - k : oldest + k);
        if (e && matches(*e)) m = e;
    }
    // Counts the match plus window entries on either side: a window of 24 makes 49 entries at 640
    // characters, or 31360.
    const size_t span = size_t(2 * window + 1) * 640;
    JsonReply t(JsonReply::Cap{span + 512});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("available", ull(avail)).num("oldest_seq", ull(oldest)).flag("found", m);
    if (!m) {
        t.arr("entries").end().end();
        return (void)t.send();
    }
    t.num("match_seq", ull(m->seq)).num("match_frame", m->frame).arr("entries");
    // Sequence numbers are unsigned, so 10 - 24 would wrap to a huge value; a window that reaches
    // past 0 starts at the oldest entry instead. Otherwise the start is raised to the oldest held:
    // match 1000, window 24 and oldest 990 start at 990.
    const uint64_t from = uint64_t(window) >= m->seq ? oldest : std::max(m->seq - uint64_t(window), oldest);
    // The extra 1 is there because the end is excluded: match 1000 with window 24 runs through
    // 1024, or to the newest entry if that comes first.
    const uint64_t to = std::min(total, m->seq + uint64_t(window) + 1);
    for (uint64_t n = from; n < to; ++n) {
        const SregTraceEntry* e = valid(n);
        // Neighbours are held to the tcb filter but not to the frame, zero or yield tests, so they
        // show what happened around the match. The window counts sequence numbers, so entries of
        // other tcbs shrink the list.
        if (!e || (by_tcb && e->tcb != tcb)) continue;
        if (t.size() >= span - 128) break;
        t.obj().num("seq", ull(e->seq)).num("frame", e->frame).hex("tcb", e->tcb).hex("func", e->func).hex("ra", e->ra)
            .hex("sp", e->sp).hex("s0", e->s0).hex("s1", e->s1).hex("s2", e->s2).hex("s3", e->s3).hex("prev_s0", e->prev_s0)
            .hex("prev_s1", e->prev_s1).hex("stk10", e->stk10).hex("stk14", e->stk14).hex("stk18", e->stk18)
            .hex("stk1c", e->stk1c).hex("stk20", e->stk20).hex("stk40", e->stk40).hex("task_state", e->task_state)
            .hex("task_mode", e->task_mode).num("reason", unsigned(e->reason)).end();
    }
    t.end().end();
    t.send();
}

DBG_CMD(wtrace_boot_summary) {
    if (!g_dbg.boot) return debug_server_send_error(id, "boot trace not initialized");
    const AddrWindow aw(req);
    const long max_addrs = clamp(req.get_int("max_addrs", 256), 1, 1024);
    // Folds all boot writes to one address into a record: its first and last write, value
    // extremes, first nonzero write and the first eight values in a row that differ.
    struct Summary {
        uint32_t addr;
        uint64_t writes, first_seq, last_seq, first_nz_seq;
        uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
        uint32_t first_w, last_w, nonzero, min_new, max_new, or_new, first_nz_new, first_nz_pc, first_nz_frame;
        bool has_ff, has_ffff;
        uint32_t trans[8], trans_count;
    };
    // Allocated by hand, so the exits further down must free it.
    Summary* table = static_cast<Summary*>(std::calloc(size_t(max_addrs), sizeof(Summary)));
    if (!table) return debug_server_send_error(id, "oom");
    int distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < g_dbg.boot_count; ++i) {
        const WtraceEntry& e = g_dbg.boot[i];
        if (!aw.has(e.addr)) continue;
        Summary* s = nullptr;
        // A linear search for every write: a full boot trace against 1024 addresses can take about
        // 268 million comparisons, so a narrow address window or a small max_addrs speeds up the
        // request.
        for (int k = 0; k < distinct && !s; ++k)
            if (table[k].addr == e.addr) s = &table[k];
        if (!s) {
            if (distinct >= max_addrs) {
                // Once the table is full, new addresses are dropped and flagged, while those
                // already in it keep collecting writes. The entries in the reply are therefore
                // complete even when overflow is set.
                overflow = true;
                continue;
            }
            s = &table[distinct++];
            *s = {};
            s->addr = e.addr;
            s->first_seq = e.seq;
            s->first_new = e.new_;
            s->first_pc = e.pc;
            s->first_ra = e.ra;
            s->first_func = e.func;
            s->first_frame = e.frame;
            s->first_w = e.w;
            // Minimum, maximum and OR start from the first value; starting from the zeroed record
            // would pin the minimum at 0.
            s->min_new = s->max_new = s->or_new = e.new_;
            s->trans[0] = e.new_;
            s->trans_count = 1;
        } else if (s->last_new != e.new_) {
            // Only a change from the previous write counts, and the count goes on after the eight
            // stored values. Writes of 0, 5, 5, 0 store 0, 5, 0 and count 3, the first value
            // included.
            if (s->trans_count < 8) s->trans[s->trans_count] = e.new_;
            ++s->trans_count;
        }
        ++s->writes;
        s->last_seq = e.seq;
        // Must come after the change test above, which needs the previous write's value in
        // last_new.
        s->last_new = e.new_;
        s->last_pc = e.pc;
        s->last_ra = e.ra;
        s->last_func = e.func;
        s->last_frame = e.frame;
        s->last_w = e.w;
        if (e.new_ < s->min_new) s->min_new = e.new_;
        if (e.new_ > s->max_new) s->max_new = e.new_;
        s->or_new |= e.new_;
        s->has_ff |= e.new_ == 0xFF;
        s->has_ffff |= e.new_ == 0xFFFF;
        if (e.new_) {
            // nonzero is still 0 at the first nonzero write, so this has to run before the
            // increment below.
            if (!s->nonzero) {
                s->first_nz_seq = e.seq;
                s->first_nz_new = e.new_;
                s->first_nz_pc = e.pc;
                s->first_nz_frame = e.frame;
            }
            ++s->nonzero;
        }
    }
    // Allows 768 characters an address, with 512 more for the head and tail. With no address found
    // the budget is 0 and the list stays empty.
    const size_t budget = size_t(distinct) * 768;
    JsonReply t(JsonReply::Cap{budget + 512});
    if (!t.ok()) {
        std::free(table);
        return debug_server_send_error(id, "oom");
    }
    t.head(id).num("total", ull(g_dbg.boot_total)).num("stored", g_dbg.boot_count).num("distinct", distinct)
        .flag("overflow", overflow).arr("entries");
    for (int k = 0; k < distinct && t.size() < budget; ++k) {
        const Summary& s = table[k];
        t.obj().hex("addr", s.addr).num("writes", ull(s.writes)).num("first_seq", ull(s.first_seq))
            .num("last_seq", ull(s.last_seq)).hex("first_new", s.first_new).hex("last_new", s.last_new)
            .hex("first_pc", s.first_pc).hex("last_pc", s.last_pc).hex("first_ra", s.first_ra).hex("last_ra", s.last_ra)
            .hex("first_func", s.first_func).hex("last_func", s.last_func).num("first_frame", s.first_frame)
            .num("last_frame", s.last_frame).num("first_w", s.first_w).num("last_w", s.last_w).num("nonzero_writes", s.nonzero)
            .hex("min_new", s.min_new).hex("max_new", s.max_new).hex("or_new", s.or_new).flag("has_ff", s.has_ff)
            .flag("has_ffff", s.has_ffff);
        // An address that was only ever written with 0 has no first nonzero write, so these
        // members are left out.
        if (s.nonzero)
            t.num("first_nonzero_seq", ull(s.first_nz_seq)).hex("first_nonzero_new", s.first_nz_new)
                .hex("first_nonzero_pc", s.first_nz_pc).num("first_nonzero_frame", s.first_nz_frame);
        t.arr("transitions");
        // trans_count can exceed the eight stored values, so the loop is capped while the reply
        // still gives the full count.
        const uint32_t shown = s.trans_count < 8 ? s.trans_count : 8;
        for (uint32_t v = 0; v < shown && t.size() < budget + 448; ++v) t.hex(s.trans[v]);
        t.end().num("transition_count", s.trans_count).end();
    }
    t.end().end();
    // The reply's text is finished by now and no longer needs the table.
    std::free(table);
    t.send();
}

DBG_CMD(capture_freeze) {
    const long f = req.get_int("frame", -1);
    // A missing or negative frame changes nothing and just reports the state; 0 is stored and
    // lifts the freeze.
    if (f >= 0) g_capture_freeze_frame = uint32_t(f);
    const uint32_t cur = uint32_t(s_frame_count);
    // A frame still to come is accepted and takes hold later: with 500 set, frozen is 0 at frame
    // 499 and 1 from frame 500 on.
    const int frozen = g_capture_freeze_frame >= 1 && g_capture_freeze_frame <= cur;
    JsonReply(id).num("freeze_frame", g_capture_freeze_frame).num("cur_frame", cur).num("frozen", frozen).send();
}

namespace {
// Some handlers answer to two names: wtrace_arm and wtrace_add, wtrace_disarm and wtrace_del,
// wtrace_reset and wtrace_clear. A change to one of those handlers shows under both names.
const DebugCommand kCommands[] = {
    {"sreg_trace_dump", handle_sreg_trace_dump},
    {"sreg_trace_find", handle_sreg_trace_find},
    {"sreg_trace_stats", handle_sreg_trace_stats},
    {"sreg_trace_clear", handle_sreg_trace_clear},
    {"wtrace_arm", handle_wtrace_add},
    {"wtrace_disarm", handle_wtrace_del},
    {"wtrace_disarm_all", handle_wtrace_disarm_all},
    {"wtrace_reset", handle_wtrace_clear},
    {"wtrace_ranges", handle_wtrace_ranges},
    {"wtrace_dump", handle_wtrace_dump},
    {"wtrace_stats", handle_wtrace_stats},
    {"wtrace_boot_dump", handle_wtrace_boot_dump},
    {"wtrace_boot_summary", handle_wtrace_boot_summary},
    {"wtrace_boot_stats", handle_wtrace_boot_stats},
    {"wtrace_boot_reset", handle_wtrace_boot_clear},
    {"wtrace_all_dump", handle_wtrace_all_dump},
    {"wtrace_all_stats", handle_wtrace_all_stats},
    {"wtrace_all_reset", handle_wtrace_all_reset},
    {"wtrace_trans_dump", handle_wtrace_trans_dump},
    {"wtrace_trans_stats", handle_wtrace_trans_stats},
    {"wtrace_trans_reset", handle_wtrace_trans_reset},
    {"call_focus_dump", handle_call_focus_dump},
    {"call_focus_stats", handle_call_focus_stats},
    {"call_focus_reset", handle_call_focus_reset},
    {"wtrace_range", handle_wtrace_range},
    {"wtrace_add", handle_wtrace_add},
    {"wtrace_del", handle_wtrace_del},
    {"wtrace_clear", handle_wtrace_clear},
    {"mmio_dump", handle_mmio_dump},
    {"mmio_clear", handle_mmio_clear},
    {"capture_freeze", handle_capture_freeze},
    {"rtrace_dump", handle_rtrace_dump},
    {"rtrace_clear", handle_rtrace_clear},
    {"rtrace_arm", handle_rtrace_arm},
    {"rtrace_ranges", handle_rtrace_ranges},
    {"rtrace_stats", handle_rtrace_stats},
};
}  // namespace

DBG_FAMILY(wtrace, kCommands);
