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

uint32_t g_capture_freeze_frame;

namespace {
using ull = unsigned long long;

struct Span {
    uint64_t total;
    uint32_t cap;
    uint64_t oldest() const { return total < cap ? 0 : total - cap; }
    uint64_t newest() const { return total ? total - 1 : 0; }
};

// Both keys required, "missing lo" checked first; false when an error went out.
bool read_lo_hi(int id, const DebugRequest& req, uint32_t* lo, uint32_t* hi) {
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
    return true;
}

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The address window of the dumps: addr_lo (0) and addr_hi (none), masked.
struct AddrWindow {
    uint32_t lo = 0, hi = 0;
    bool has_hi = false;
    explicit AddrWindow(const DebugRequest& req) {
        req.get_hex("addr_lo", &lo);
        lo &= 0x1FFFFFFF;
        has_hi = req.get_hex("addr_hi", &hi);
        hi &= 0x1FFFFFFF;
    }
    bool has(uint32_t a) const { return a >= lo && (!has_hi || a < hi); }
};

struct FrameWindow {
    long lo, hi;
    explicit FrameWindow(const DebugRequest& req) : lo(req.get_int("frame_lo", -1)), hi(req.get_int("frame_hi", -1)) {}
    bool has(uint32_t f) const { return (lo < 0 || long(f) >= lo) && (hi < 0 || long(f) <= hi); }
};

void wtrace_entry(ReplyText& t, const char* sep, const WtraceEntry& e, bool full) {
    t.f("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
        "\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
        sep, ull(e.seq), e.addr, e.old, e.new_, e.ra, e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1);
    if (full)
        t.f(",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,"
            "\"w\":%u,\"dma_ch\":%d}",
            e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, e.w, e.dma_ch);
    else
        t.f(",\"frame\":%u,\"w\":%u}", e.frame, e.w);
}

void mmio_entry(ReplyText& t, const char* sep, const MmioTraceEntry& e) {
    t.f("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
        "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        sep, ull(e.seq), e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask,
        e.frame, e.w);
}

// Walks a headed ring oldest or newest first and emits the entries that pass keep(); stops after
// count entries or once the text reaches limit characters.
template <typename Ring, typename Keep, typename Emit>
uint32_t walk(const Ring& ring, bool newest, long count, size_t limit, ReplyText& t, Keep keep, Emit emit) {
    const uint64_t avail = ring.available();
    uint32_t emitted = 0;
    for (uint64_t i = 0; i < avail && emitted < uint64_t(count); ++i) {
        const auto& e = ring.oldest(newest ? avail - 1 - i : i);
        if (!keep(e)) continue;
        if (t.size() >= limit) break;
        emit(e, emitted ? "," : "");
        ++emitted;
    }
    return emitted;
}

void send_stats(int id, uint64_t total, uint32_t cap, int ranges) {
    const Span s{total, cap};
    if (ranges >= 0)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}",
                              id, ull(total), int(cap), ull(s.oldest()), ull(s.newest()), ranges);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
                              ull(total), int(cap), ull(s.oldest()), ull(s.newest()));
}

void add_range(int id, const DebugRequest& req, WtraceRange* table, int* count, int max, const char* full_error) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, req, &lo, &hi)) return;
    if (*count >= max) return debug_server_send_error(id, full_error);
    table[*count] = {lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, *count, lo, hi);
    ++*count;
}
}  // namespace

DBG_CMD(wtrace_add) { add_range(id, req, g_dbg.wranges, &g_dbg.wrange_count, kWtraceRangeMax, "max ranges reached"); }

DBG_CMD(rtrace_arm) { add_range(id, req, g_dbg.rranges, &g_dbg.rrange_count, kRtraceRangeMax, "max ranges reached"); }

DBG_CMD(wtrace_range) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, req, &lo, &hi)) return;
    g_dbg.wranges[0] = {lo, hi};
    g_dbg.wrange_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

DBG_CMD(wtrace_del) {
    const long slot = req.get_int("slot", -1);
    if (slot < 0 || slot >= g_dbg.wrange_count) return debug_server_send_error(id, "invalid slot");
    std::memmove(&g_dbg.wranges[slot], &g_dbg.wranges[slot + 1], sizeof(WtraceRange) * size_t(g_dbg.wrange_count - slot - 1));
    --g_dbg.wrange_count;
    debug_server_send_ok(id);
}

DBG_CMD(wtrace_disarm_all) {
    g_dbg.wrange_count = 0;
    debug_server_send_ok(id);
}

DBG_CMD(wtrace_ranges) {
    // Sized for all 64 ranges (each entry is at most 50 characters).
    ReplyText t(4096);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_dbg.wrange_count);
    for (int i = 0; i < g_dbg.wrange_count; ++i)
        t.f("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, g_dbg.wranges[i].lo, g_dbg.wranges[i].hi);
    t.f("]}");
    t.send();
}

DBG_CMD(rtrace_ranges) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_dbg.rrange_count);
    for (int i = 0; i < g_dbg.rrange_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, g_dbg.rranges[i].lo, g_dbg.rranges[i].hi);
    }
    debug_server_send_line("]}");
}

// --- Clears ---------------------------------------------------------------------------------------
DBG_CMD(wtrace_clear) {
    g_dbg.wtrace.clear();
    debug_server_send_ok(id);
}
DBG_CMD(wtrace_boot_clear) {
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
    send_stats(id, g_dbg.all.seq, g_dbg.all.kCap, -1);
}
DBG_CMD(call_focus_stats) {
    send_stats(id, g_dbg.focus.seq, g_dbg.focus.kCap, -1);
}
DBG_CMD(wtrace_boot_stats) {
    const uint64_t t = g_dbg.boot_total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%d,\"full\":%s}",
                          id, ull(t), g_dbg.boot_count, 262144, ull(t ? t - 1 : 0), g_dbg.boot_range_count,
                          g_dbg.boot_count == 262144 ? "true" : "false");
}
DBG_CMD(sreg_trace_stats) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, ull(g_dbg.sreg.seq),
                          ull(g_dbg.sreg.available()), g_dbg.sreg.kCap);
}

// --- Dumps ----------------------------------------------------------------------------------------
DBG_CMD(wtrace_dump) {
    if (!g_dbg.wtrace.slots) return debug_server_send_error(id, "trace not initialized");
    const AddrWindow aw(req);
    const FrameWindow fw(req);
    const long count = clamp(req.get_int("count", 256), 1, 2048);
    const bool newest = req.get_int("newest", 0) != 0;
    ReplyText t(size_t(count) * 512 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(g_dbg.wtrace.seq), uint32_t(g_dbg.wtrace.available()));
    const uint32_t n = walk(
        g_dbg.wtrace, newest, count, size_t(count) * 512, t, [&](const WtraceEntry& e) { return aw.has(e.addr) && fw.has(e.frame); },
        [&](const WtraceEntry& e, const char* sep) { wtrace_entry(t, sep, e, true); });
    t.f("],\"emitted\":%u}", n);
    t.send();
}

DBG_CMD(wtrace_boot_dump) {
    if (!g_dbg.boot) return debug_server_send_error(id, "boot trace not initialized");
    const AddrWindow aw(req);
    const long count = clamp(req.get_int("count", 256), 1, 1024);
    const bool newest = req.get_int("newest", 0) != 0;
    ReplyText t(size_t(count) * 512 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id, ull(g_dbg.boot_total), g_dbg.boot_count);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < g_dbg.boot_count && emitted < uint32_t(count); ++i) {
        const WtraceEntry& e = g_dbg.boot[newest ? g_dbg.boot_count - 1 - i : i];
        if (!aw.has(e.addr)) continue;
        if (t.size() >= size_t(count) * 512) break;
        wtrace_entry(t, emitted ? "," : "", e, false);
        ++emitted;
    }
    t.f("],\"emitted\":%u}", emitted);
    t.send();
}

DBG_CMD(wtrace_all_dump) {
    if (!g_dbg.all.slots) return debug_server_send_error(id, "wtrace_all not initialized");
    const AddrWindow aw(req);
    const long count = clamp(req.get_int("count", 256), 1, 2048);
    const bool newest = req.get_int("newest", 0) != 0;
    ReplyText t(size_t(count) * 200 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(g_dbg.all.seq), uint32_t(g_dbg.all.available()));
    const uint32_t n = walk(
        g_dbg.all, newest, count, size_t(count) * 200, t, [&](const WtraceAllEntry& e) { return aw.has(e.addr); },
        [&](const WtraceAllEntry& e, const char* sep) {
            t.f("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}", sep,
                ull(e.seq), e.addr, e.new_, e.pc, e.ra, e.frame, e.w);
        });
    t.f("],\"emitted\":%u}", n);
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
    if (req.get_num("seq_lo", &seq_lo)) start = seq_lo < total - avail ? total - avail : seq_lo > total ? total : seq_lo;
    ReplyText t(size_t(count) * 448 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(avail));
    int emitted = 0;
    const size_t limit = size_t(count) * 448 - 192;
    for (uint64_t k = 0; emitted < count; ++k) {
        uint64_t s;
        if (newest) {
            if (k >= avail) break;
            s = total - 1 - k;
        } else {
            s = start + k;
            if (s >= total) break;
        }
        const WtraceTransEntry& e = ring.slots[s % ring.kCap];
        if (!aw.has(e.addr)) continue;
        if (t.size() >= limit) break;
        t.f("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
            "\"frame\":%u,\"w\":%u}",
            emitted ? "," : "", ull(e.seq), e.addr, e.old, e.new_, e.pc, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.stk20, e.stk40,
            e.frame, e.w);
        ++emitted;
    }
    t.f("],\"emitted\":%d}", emitted);
    t.send();
}

namespace {
void mmio_dump(int id, const DebugRequest& req, const HeapRing<MmioTraceEntry, 262144>& ring, const char* absent) {
    if (!ring.slots) return debug_server_send_error(id, absent);
    uint32_t addr = 0;
    const bool has_addr = req.get_hex("addr", &addr);
    const FrameWindow fw(req);
    const long count = clamp(req.get_int("count", 65536), 1, 262144);
    const bool newest = req.get_int("newest", 0) != 0;
    size_t cap = size_t(count) * 512 + 256;
    if (cap > 0x8000000) cap = 0x8000000;
    ReplyText t(cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(ring.seq), uint32_t(ring.available()));
    const uint32_t n = walk(
        ring, newest, count, cap - 256, t, [&](const MmioTraceEntry& e) { return (!has_addr || e.addr == addr) && fw.has(e.frame); },
        [&](const MmioTraceEntry& e, const char* sep) { mmio_entry(t, sep, e); });
    t.f("],\"emitted\":%u}", n);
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
    uint32_t v = def;
    req.get_hex(key, &v);
    return v;
}
uint32_t num32_or(const DebugRequest& req, const char* key, uint32_t def) {
    uint64_t v = def;
    req.get_num(key, &v);
    return uint32_t(v);
}

// Walks sequence numbers [lo, hi) up, or down with newest, over a ring whose slot n mod capacity
// holds entry n while its seq says so; emits what keep() passes until count entries, or until the
// text reaches limit.
template <typename Ring, typename Keep, typename Emit>
int walk_seq(const Ring& ring, uint64_t lo, uint64_t hi, bool newest, long count, size_t limit, const ReplyText& t, Keep keep,
             Emit emit) {
    int emitted = 0;
    for (uint64_t k = 0; lo + k < hi && emitted < count; ++k) {
        const uint64_t n = newest ? hi - 1 - k : lo + k;
        const auto& e = ring.slots[n % ring.kCap];
        if (e.seq != n || !keep(e)) continue;
        if (t.size() >= limit) break;
        emit(e, emitted ? "," : "");
        ++emitted;
    }
    return emitted;
}
}  // namespace

DBG_CMD(call_focus_dump) {
    const auto& ring = g_dbg.focus;
    if (!ring.slots) return debug_server_send_error(id, "call_focus not initialized");
    const uint64_t total = ring.seq, avail = ring.available(), oldest = total - avail;
    const uint64_t seq_lo = num_in(req, "seq_lo", oldest, oldest, total), seq_hi = num_in(req, "seq_hi", total, oldest, total);
    uint32_t func = 0;
    const bool one_func = req.get_hex("func", &func);
    const uint32_t func_lo = hex_or(req, "func_lo", 0), func_hi = hex_or(req, "func_hi", 0xFFFFFFFF);
    const uint32_t frame_lo = num32_or(req, "frame_lo", 0), frame_hi = num32_or(req, "frame_hi", 0xFFFFFFFF);
    const long count = clamp(req.get_int("count", 128), 1, 512);
    const bool newest = req.get_int("newest", 0) != 0;
    ReplyText t(size_t(count) * 1280 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
        ull(total), ull(avail), ull(oldest), ull(seq_lo), ull(seq_hi));
    auto keep = [&](const CallFocusEntry& e) {
        return (one_func ? e.func == func : (e.func >= func_lo && e.func < func_hi)) && e.frame >= frame_lo && e.frame < frame_hi;
    };
    const size_t limit = size_t(count) * 1280 - 1024;
    const int emitted = walk_seq(ring, seq_lo, seq_hi, newest, count, limit, t, keep, [&](const CallFocusEntry& e, const char* sep) {
        t.f("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
            "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
            "\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\","
            "\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\",\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,"
            "\"obj38\":%u,\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,"
            "\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,\"objea\":%u}",
            sep, ull(e.seq), e.func, e.ra, e.pc, e.frame, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0,
            e.s1, e.s2, e.s3, e.stk10, e.stk14, e.stk18, e.stk20, e.stk40, e.obj, e.obj10, e.obj14, e.obj18, e.obj30, e.obj30_0,
            e.obj30_1, e.obj34, e.obj35, e.obj36, e.obj37, e.obj38, e.obj3c, e.obj40, e.obj44, e.obj45, e.obj46, e.obj49, e.obj4a,
            e.obj50, e.obje0, e.obje3, e.obje4, e.obje5, e.obje6, e.obje8, e.obje9, e.objea);
    });
    t.f("],\"emitted\":%d}", emitted);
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
    const bool filter = by_tcb || func_lo || frame_lo || func_hi != 0xFFFFFFFF || frame_hi != 0xFFFFFFFF;
    uint64_t start = filter ? oldest : (total - oldest > uint64_t(count) ? total - uint64_t(count) : oldest);
    uint64_t seq_lo;
    if (req.get_num("seq_lo", &seq_lo)) start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    ReplyText t(size_t(count) * 1024 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id, ull(total), ull(avail),
        ull(oldest));
    auto keep = [&](const SregTraceEntry& e) {
        return !filter || ((!by_tcb || e.tcb == tcb) && e.func >= func_lo && e.func < func_hi && e.frame >= frame_lo && e.frame <= frame_hi);
    };
    const size_t limit = size_t(count) * 1024 - 768;
    const int emitted = walk_seq(ring, start, total, newest, count, limit, t, keep, [&](const SregTraceEntry& e, const char* sep) {
        t.f("%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
            "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
            "\"prev_s1\":\"0x%08X\",\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
            "\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\","
            "\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
            "\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
            sep, ull(e.seq), e.tcb, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.s6, e.s7, e.prev_s0,
            e.prev_s1, e.prev_s2, e.prev_s3, e.a0, e.a1, e.a2, e.a3, e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk28, e.stk40,
            e.task_ptr, e.task_state, e.task_mode, e.task_submode, e.frame, unsigned(e.reason));
    });
    t.f("],\"emitted\":%d}", emitted);
    t.send();
}

DBG_CMD(sreg_trace_find) {
    const auto& ring = g_dbg.sreg;
    const uint64_t total = ring.seq, avail = ring.available(), oldest = total - avail;
    if (!total) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
    uint32_t tcb = 0;
    const bool by_tcb = req.get_hex("tcb", &tcb);
    const uint32_t frame_lo = num32_or(req, "frame_lo", 0), frame_hi = num32_or(req, "frame_hi", 0xFFFFFFFF);
    const bool zero = req.get_int("zero", 1) != 0, yield_only = req.get_int("yield_only", 1) != 0;
    const bool newest = req.get_int("newest", 0) != 0;
    const long window = clamp(req.get_int("window", 24), 0, 80);
    auto valid = [&](uint64_t n) -> const SregTraceEntry* {
        const SregTraceEntry& e = ring.slots[n % ring.kCap];
        return e.seq == n ? &e : nullptr;
    };
    auto matches = [&](const SregTraceEntry& e) {
        if ((by_tcb && e.tcb != tcb) || e.frame < frame_lo || e.frame > frame_hi) return false;
        if (yield_only && e.func != 0x800223E0 && e.func != 0x800171D4 && e.func != 0x8005B40C) return false;
        return !zero || (e.s0 == 0 && e.s1 == 0);
    };
    const SregTraceEntry* m = nullptr;
    for (uint64_t k = 0; k < avail && !m; ++k) {
        const SregTraceEntry* e = valid(newest ? total - 1 - k : oldest + k);
        if (e && matches(*e)) m = e;
    }
    const size_t span = size_t(2 * window + 1) * 640;
    ReplyText t(span + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id, ull(total), ull(avail), ull(oldest),
        m ? "true" : "false");
    if (!m) {
        t.f(",\"entries\":[]}");
        return t.send();
    }
    t.f(",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", ull(m->seq), m->frame);
    const uint64_t from = uint64_t(window) >= m->seq ? oldest : std::max(m->seq - uint64_t(window), oldest);
    const uint64_t to = std::min(total, m->seq + uint64_t(window) + 1);
    bool first = true;
    for (uint64_t n = from; n < to; ++n) {
        const SregTraceEntry* e = valid(n);
        if (!e || (by_tcb && e->tcb != tcb)) continue;
        if (t.size() >= span - 128) break;
        t.f("%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\","
            "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\","
            "\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\","
            "\"task_mode\":\"0x%08X\",\"reason\":%u}",
            first ? "" : ",", ull(e->seq), e->frame, e->tcb, e->func, e->ra, e->sp, e->s0, e->s1, e->s2, e->s3, e->prev_s0, e->prev_s1,
            e->stk10, e->stk14, e->stk18, e->stk1c, e->stk20, e->stk40, e->task_state, e->task_mode, unsigned(e->reason));
        first = false;
    }
    t.f("]}");
    t.send();
}

DBG_CMD(wtrace_boot_summary) {
    if (!g_dbg.boot) return debug_server_send_error(id, "boot trace not initialized");
    const AddrWindow aw(req);
    const long max_addrs = clamp(req.get_int("max_addrs", 256), 1, 1024);
    struct Summary {
        uint32_t addr;
        uint64_t writes, first_seq, last_seq, first_nz_seq;
        uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
        uint32_t first_w, last_w, nonzero, min_new, max_new, or_new, first_nz_new, first_nz_pc, first_nz_frame;
        bool has_ff, has_ffff;
        uint32_t trans[8], trans_count;
    };
    Summary* table = static_cast<Summary*>(std::calloc(size_t(max_addrs), sizeof(Summary)));
    if (!table) return debug_server_send_error(id, "oom");
    int distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < g_dbg.boot_count; ++i) {
        const WtraceEntry& e = g_dbg.boot[i];
        if (!aw.has(e.addr)) continue;
        Summary* s = nullptr;
        for (int k = 0; k < distinct && !s; ++k)
            if (table[k].addr == e.addr) s = &table[k];
        if (!s) {
            if (distinct >= max_addrs) {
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
            s->min_new = s->max_new = s->or_new = e.new_;
            s->trans[0] = e.new_;
            s->trans_count = 1;
        } else if (s->last_new != e.new_) {
            if (s->trans_count < 8) s->trans[s->trans_count] = e.new_;
            ++s->trans_count;
        }
        ++s->writes;
        s->last_seq = e.seq;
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
            if (!s->nonzero) {
                s->first_nz_seq = e.seq;
                s->first_nz_new = e.new_;
                s->first_nz_pc = e.pc;
                s->first_nz_frame = e.frame;
            }
            ++s->nonzero;
        }
    }
    const size_t budget = size_t(distinct) * 768;
    ReplyText t(budget + 512);
    if (!t.ok()) {
        std::free(table);
        return debug_server_send_error(id, "oom");
    }
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id, ull(g_dbg.boot_total),
        g_dbg.boot_count, distinct, overflow ? "true" : "false");
    for (int k = 0; k < distinct && t.size() < budget; ++k) {
        const Summary& s = table[k];
        t.f("%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\",\"last_new\":\"0x%08X\","
            "\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\",\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\","
            "\"last_func\":\"0x%08X\",\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,"
            "\"min_new\":\"0x%08X\",\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
            k ? "," : "", s.addr, ull(s.writes), ull(s.first_seq), ull(s.last_seq), s.first_new, s.last_new, s.first_pc, s.last_pc,
            s.first_ra, s.last_ra, s.first_func, s.last_func, s.first_frame, s.last_frame, s.first_w, s.last_w, s.nonzero, s.min_new,
            s.max_new, s.or_new, s.has_ff ? "true" : "false", s.has_ffff ? "true" : "false");
        if (s.nonzero)
            t.f(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\",\"first_nonzero_frame\":%u",
                ull(s.first_nz_seq), s.first_nz_new, s.first_nz_pc, s.first_nz_frame);
        t.f(",\"transitions\":[");
        const uint32_t shown = s.trans_count < 8 ? s.trans_count : 8;
        for (uint32_t v = 0; v < shown && t.size() < budget + 448; ++v) t.f("%s\"0x%08X\"", v ? "," : "", s.trans[v]);
        t.f("],\"transition_count\":%u}", s.trans_count);
    }
    t.f("]}");
    std::free(table);
    t.send();
}

DBG_CMD(capture_freeze) {
    const long f = req.get_int("frame", -1);
    if (f >= 0) g_capture_freeze_frame = uint32_t(f);
    const uint32_t cur = uint32_t(s_frame_count);
    const int frozen = g_capture_freeze_frame >= 1 && g_capture_freeze_frame <= cur;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, g_capture_freeze_frame, cur,
                          frozen);
}

namespace {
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
