// Thread, restore and interrupt-context trace commands, and the freeze check.
#include <iterator>
#include <algorithm>
#include <cstring>

#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory_debug.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_trace_recorders.h"
#include "devices/sio.h"

namespace {
using ull = unsigned long long;

// Counts pass through here while they are still signed. Without that, a negative count would turn
// into a huge number when cast to uint64_t for the ring arithmetic.
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Writes one row for both restore_trace and restore_trace_window, so the two replies have the same
// fields. The caller must have opened the entries array already. The raw kind is sent beside its
// name, so a client can rely on the number.
void restore_entry(JsonReply& t, const RestoreTraceEntry& e) {
    t.obj().num("seq", ull(e.seq)).num("kind", e.kind).str("name", restore_kind_name(e.kind)).num("jmp", e.jmp)
        .hex("target", e.target).hex("cpu_pc", e.cpu_pc).hex("func", e.func).hex("store_pc", e.store_pc)
        .num("byte_seq", e.byte_seq).hex("ra", e.ra).hex("sp", e.sp).hex("v0", e.v0).hex("v1", e.v1).hex("a0", e.a0)
        .hex("a1", e.a1).hex("a2", e.a2).hex("a3", e.a3).hex("s0", e.s0).hex("s1", e.s1).hex("sr", e.sr).hex("epc", e.epc)
        .hex("istat", e.istat).hex("imask", e.imask).num("frame", e.frame).num("in_exc", e.in_exc).end();
}
}  // namespace

// Appends one entry to a buffer and returns the new write position. An entry that does not fit
// leaves the position as it was, so the text stays whole and the caller can still close the JSON.
// first decides whether a comma goes in front.
size_t append_thread_entry(char* buf, size_t pos, size_t size, const ThreadTraceEntry& e, bool first) {
    // Needed because size - pos is unsigned: a position past the end would wrap to a huge limit
    // and let snprintf write outside the buffer.
    if (pos >= size) return pos;
    // The arguments have to follow the order of the fields in the format string, so a new field
    // must be added at the same place in both.
    const int k = std::snprintf(
        buf + pos, size - pos,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\",\"current_state\":\"0x%08X\","
        "\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\","
        "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\","
        "\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\","
        "\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\","
        "\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
        "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        first ? "" : ",", ull(e.seq), e.kind, thread_kind_name(e.kind), e.current_tcb, e.target_tcb, e.current_state, e.target_state,
        e.current_ptr, e.target_pc, e.func, e.store_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.s2, e.s3, e.sr, e.epc,
        e.saved_a0, e.saved_a1, e.saved_a2, e.saved_a3, e.saved_s0, e.saved_s1, e.saved_s2, e.saved_s3, e.saved_sp, e.saved_ra,
        e.saved_pc, e.saved_sr, e.task_ptr, e.task_state, e.task_mode, e.task_submode, e.istat, e.imask, e.frame, e.in_exc);
    // A negative result is a formatting error, and casting it to size_t below would give a huge
    // length.
    if (k < 0) return pos;
    // snprintf returns the length it wanted, without the closing null, so equality is already too
    // long. With 900 bytes left, 899 characters fit and 900 do not.
    if (pos + size_t(k) >= size) {
        buf[pos] = 0;  // truncated: left out
        return pos;
    }
    return pos + size_t(k);
}

// Lists thread records from the ring, optionally narrowed by kind, control block, frame range or
// starting sequence number. It first settles the window from S up to T, then walks it in either
// direction, and visit does the filtering and writing. newest changes the walk: with a filter it
// returns the latest matches instead of the earliest ones, without a filter or seq_lo it returns
// the same records in reverse order.
DBG_CMD(thread_trace) {
    long count = req.get_int("count", 200);
    count = clamp(count, 0, 2048);
    const bool newest = req.get_int("newest", 0) != 0;
    uint64_t seq_lo = 0, kind = 0, cur = 0, tgt = 0, tcb = 0;
    // The flags keep an absent filter apart from one given as 0, since 0 is a value a client may
    // want to match. The frame limits need no flags because their defaults cover the whole 32-bit
    // range.
    const bool has_seq = req.get_num("seq_lo", &seq_lo);
    const bool has_kind = req.get_num("kind", &kind);
    const bool has_cur = req.get_num("current_tcb", &cur);
    const bool has_tgt = req.get_num("target_tcb", &tgt);
    const bool has_tcb = req.get_num("tcb", &tcb);
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFF;
    req.get_num("frame_lo", &frame_lo);
    req.get_num("frame_hi", &frame_hi);
    // T is the number of records written so far, A how many the ring still holds and O the oldest
    // sequence number among them. If the ring held 1000 records and T were 2500, A would be 1000
    // and O 1500.
    const uint64_t T = g_dbg.thread_seq, A = std::min<uint64_t>(T, kTraceRingSize), O = T - A;
    uint64_t n = std::min<uint64_t>(A, uint64_t(count));
    const bool filter = has_kind || has_cur || has_tgt || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFF;
    uint64_t S;
    if (has_seq) {
        // A starting point that has already been overwritten moves up to the oldest record, and
        // one beyond the end becomes T, which leaves n at 0 and the list empty.
        S = std::clamp(seq_lo, O, T);
        n = std::min(n, T - S);
    } else {
        // Without a starting point the window is the last n records: T of 2500 and n of 200 start
        // it at 2300.
        S = T - n;
    }
    // With a filter the matches may lie further back than the last n records, so the whole ring is
    // searched and n limits only the matches returned.
    if (filter && !has_seq) S = O;
    // Reserves 1152 bytes per entry and 256 for the head and tail, so the default 200 entries take
    // 230656 bytes once the ring holds that many.
    const size_t size = size_t(n) * 1152 + 256;
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) return debug_server_send_error(id, "oom");
    size_t pos = size_t(std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(T), ull(A)));
    int emitted = 0;
    // The last position at which another entry may start. It lies 1152 bytes before the end of the
    // buffer, for one entry and the tail. The comparison avoids an unsigned wrap when n is 0.
    const size_t limit = n * 1152 > 896 ? size_t(n) * 1152 - 896 : 0;
    // Returns true to go on and false to stop. A record that fails a filter returns true, so it
    // does not count toward n. The filters given must all match.
    auto visit = [&](uint64_t s) {
        const ThreadTraceEntry& e = g_dbg.thread[s % kTraceRingSize];
        if (e.frame < frame_lo || e.frame > frame_hi) return true;
        if ((has_kind && e.kind != kind) || (has_cur && e.current_tcb != cur) || (has_tgt && e.target_tcb != tgt)) return true;
        // tcb matches a record on either side of a switch, whereas current_tcb and target_tcb each
        // test one side.
        if (has_tcb && e.current_tcb != tcb && e.target_tcb != tcb) return true;
        if (pos > limit) return false;
        // Passing size - 64 holds back room for the closing text, which needs at most 52 bytes
        // even with a 20-digit sequence number and 2048 entries.
        pos = append_thread_entry(buf, pos, size - 64, e, emitted == 0);
        return uint64_t(++emitted) < n;
    };
    // visit compares the count only after writing an entry, so without this test a count of 0
    // would still return one.
    if (n) {
        if (newest) {
            // The test happens before the decrement, so the unsigned counter can run down to 0 and
            // stop. With T at 10 and S at 7 the records visited are 9, 8 and 7.
            for (uint64_t s = T; s-- > std::max(S, O);)
                if (!visit(s)) break;
        } else {
            for (uint64_t s = S; s < T; ++s)
                if (!visit(s)) break;
        }
    }
    std::snprintf(buf + pos, size - pos, "],\"emitted\":%d,\"oldest_seq\":%llu}", emitted, ull(O));
    debug_server_send_line(buf);
    std::free(buf);
}

// Clearing the counter with the records starts numbering at 0 again. A client that still sends an
// old seq_lo then has it clamped to T and gets an empty list until numbering catches up.
DBG_CMD(thread_trace_clear) {
    std::memset(g_dbg.thread, 0, sizeof g_dbg.thread);
    g_dbg.thread_seq = 0;
    debug_server_send_ok(id);
}

// Returns the last n records, oldest first, with no filters.
DBG_CMD(restore_trace) {
    const long count = clamp(req.get_int("count", 200), 0, 65536);
    const uint64_t T = g_dbg.restore_seq, A = std::min<uint64_t>(T, kTraceRingSize);
    const uint64_t n = std::min<uint64_t>(A, uint64_t(count));
    JsonReply t(JsonReply::Cap{size_t(n) * 512 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(T)).num("available", ull(A)).arr("entries");
    for (uint64_t s = T - n; s < T; ++s) {
        // Stops while 512 bytes are still left in the reply. The subtraction cannot wrap because
        // the loop body runs only when n is at least 1. As the walk goes from old to new, stopping
        // early leaves out the newest records.
        if (t.size() > size_t(n) * 512 - 256) break;
        restore_entry(t, g_dbg.restore[s % kTraceRingSize]);
    }
    t.end().end();
    t.send();
}

// Selects records by the byte_seq stored in them, not by their place in the ring, so it has to
// scan all the records still held. The defaults reach 8 back and 16 forward: byte_seq 100 returns
// those from 92 to 116, both ends included.
DBG_CMD(restore_trace_window) {
    const long byte_seq = req.get_int("byte_seq", -1);
    // The default of -1 stands for a missing argument, so a negative value sent by the client is
    // refused with the same text.
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    long before = req.get_int("before", 8), after = req.get_int("after", 16);
    if (before < 0) before = 0;
    // Stops at 0 instead of wrapping: byte_seq 5 with 8 before gives a lower bound of 0.
    const uint64_t lo = uint64_t(before) >= uint64_t(byte_seq) ? 0 : uint64_t(byte_seq - before);
    const uint64_t hi = after < 0 ? uint64_t(byte_seq) : uint64_t(byte_seq) + uint64_t(after);
    const uint64_t T = g_dbg.restore_seq, A = std::min<uint64_t>(T, kTraceRingSize);
    // The number of matches is not known in advance, since several records may carry the same
    // byte_seq, so the reply gets a fixed 4 MiB. The loop below stops 512 bytes short of that.
    JsonReply t(JsonReply::Cap{0x400000});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(T)).num("available", ull(A)).num("byte_seq", byte_seq).arr("entries");
    int emitted = 0;
    for (uint64_t s = T - A; s < T && t.size() <= 0x3FFE00; ++s) {
        const RestoreTraceEntry& e = g_dbg.restore[s % kTraceRingSize];
        if (e.byte_seq < lo || e.byte_seq > hi) continue;
        restore_entry(t, e);
        ++emitted;
    }
    // emitted follows the array because the count is known only after the scan.
    t.end().num("emitted", emitted).end();
    t.send();
}

DBG_CMD(restore_trace_clear) {
    std::memset(g_dbg.restore, 0, sizeof g_dbg.restore);
    g_dbg.restore_seq = 0;
    debug_server_send_ok(id);
}

// The ring has 256 slots here, and that number appears in the count limit, in A and in the slot
// index, so the three must agree. A count of 0 gives an empty list.
DBG_CMD(thread_ctx_ring) {
    const long count = clamp(req.get_int("count", 64), 0, 256);
    const uint64_t T = g_thread_ctx_ring_seq, A = std::min<uint64_t>(T, 256);
    const uint64_t n = std::min<uint64_t>(A, uint64_t(count));
    JsonReply t(JsonReply::Cap{size_t(n) * 240 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(T)).num("available", ull(A)).arr("entries");
    for (uint64_t s = T - n; s < T; ++s) {
        const ThreadCtxRecord& r = g_thread_ctx_ring[s % 256];
        // Only op 1 is named restore; any other value prints as save.
        t.obj().num("seq", r.seq).num("frame", r.frame).str("op", r.op == 1 ? "restore" : "save").hex("tcb", r.tcb)
            .hex("resume_pc", r.resume_pc).hex("sp", r.sp).hex("ra", r.ra).hex("sr", r.sr).hex("epc", r.epc).end();
    }
    t.end().end().line();
    t.send();
}

// count limits the records examined, not those returned. The frame limits apply inside the last n
// records, so frames older than that window give an empty list, unlike the filters of
// thread_trace, which search the whole ring.
DBG_CMD(irqctx_ring) {
    const long flo = req.get_int("frame_lo", -1), fhi = req.get_int("frame_hi", -1);
    const long count = clamp(req.get_int("count", 128), 1, 4096);
    const uint64_t T = g_irqctx_ring.seq;
    const uint64_t n = std::min<uint64_t>({T, uint64_t(kIrqCtxRingSize), uint64_t(count)});
    JsonReply t(JsonReply::Cap{size_t(n) * 410 + 512});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(T)).arr("entries");
    int emitted = 0;
    for (uint64_t s = T - n; s < T; ++s) {
        const IrqCtxRecord& r = g_irqctx_ring.at(s);
        // A negative limit switches that side off, which is also the default for both.
        if ((flo >= 0 && long(r.frame) < flo) || (fhi >= 0 && long(r.frame) > fhi)) continue;
        if (t.size() >= size_t(n) * 410) break;
        ++emitted;
        t.obj().num("seq", ull(r.seq)).num("cycle", ull(r.cycle)).num("frame", r.frame)
            .num("vblank", r.vblank).hex("d44", r.d44).num("cdrom_active", r.cdrom_active).num("dma_depth", r.dma_depth)
            .hex("sr", r.sr).hex("istat", r.istat).hex("imask", r.imask).hex("take_pc", r.take_pc).hex("real_epc", r.real_epc)
            .hex("exit_pc", r.exit_pc).num("exit_reason", r.exit_reason).num("same_thread", r.same_thread)
            .num("restored", r.restored).hex("v0_exit", r.v0_exit).hex("v0_saved", r.v0_saved).hex("v1_exit", r.v1_exit)
            .hex("v1_saved", r.v1_saved).hex("ra_exit", r.ra_exit).hex("ra_saved", r.ra_saved).num("redirects", r.redirects)
            .hex("entry_sp", r.entry_sp).num("pump_site", r.pump_site).end();
    }
    // Together with the filter, emitted can be smaller than count, so the client gets the real
    // number.
    t.end().num("emitted", emitted).end();
    t.send();
}

// The lower count limit is 1, but n still becomes 0 while the ring has no records, and the reply
// then holds an empty array.
DBG_CMD(sp_ring) {
    const long count = clamp(req.get_int("count", 64), 1, 512);
    const uint64_t T = g_spdom_ring.seq;
    const uint64_t n = std::min<uint64_t>({T, uint64_t(kSpDomainRingSize), uint64_t(count)});
    JsonReply t(JsonReply::Cap{size_t(n) * 200 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(T)).arr("entries");
    // Ends the list early once the share of 200 bytes per record is used up. The further 256 bytes
    // of the cap remain for the record under way and the closing brackets.
    for (uint64_t s = T - n, k = 0; s < T && t.size() < size_t(n) * 200; ++s, ++k) {
        const SpDomainRecord& r = g_spdom_ring.at(s);
        t.obj().num("seq", ull(r.seq)).num("cycle", ull(r.cycle)).num("frame", r.frame).hex("prev_sp", r.prev_sp)
            .hex("new_sp", r.new_sp).hex("target", r.target).hex("ra", r.ra).hex("tcb", r.tcb).end();
    }
    t.end().end();
    t.send();
}

DBG_CMD(disp_ring) {
    const long count = clamp(req.get_int("count", 64), 1, 128);
    const uint64_t T = g_disp_tail.seq;
    const uint64_t n = std::min<uint64_t>({T, uint64_t(kDispTailSize), uint64_t(count)});
    JsonReply t(JsonReply::Cap{size_t(n) * 130 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(T)).arr("entries");
    for (uint64_t s = T - n, k = 0; s < T && t.size() < size_t(n) * 130 + 56; ++s, ++k) {
        const DispatchTailRecord& r = g_disp_tail.at(s);
        // The sequence number comes from the loop position, whereas sp_ring prints the one stored
        // in its record. The size test in the loop keeps more than 200 bytes free before a record
        // starts.
        t.obj().num("seq", ull(s)).num("cycle", ull(r.cycle)).hex("target", r.target).hex("ra", r.ra).hex("sp", r.sp).end();
    }
    t.end().end();
    t.send();
}

// Takes no arguments: it returns up to the last 32 records in a fixed 8192-byte reply and starts
// no record once 7936 bytes are used, which leaves 256 for the end.
DBG_CMD(d44_ring) {
    const uint64_t T = g_d44_ring.seq, n = std::min<uint64_t>(T, 32);
    JsonReply t(JsonReply::Cap{8192});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(T)).arr("entries");
    for (uint64_t s = T - n, k = 0; s < T && t.size() < 7936; ++s, ++k) {
        const D44Record& r = g_d44_ring.at(s);
        t.obj().num("seq", ull(r.seq)).num("frame", r.frame).hex("old", r.previous).hex("new", r.value)
            .hex("store_pc", r.store_pc).num("dma_depth", int(r.dma_depth)).num("dma_ch", int(r.dma_ch))
            .hex("dma_madr", r.dma_madr).hex("dma_bcr", r.dma_bcr).end();
    }
    t.end().end();
    t.send();
}

// The counters that matter when the guest seems frozen. The function-entry histogram stays empty
// while nothing fills the function-entry ring; core counters this build does not keep read 0.
namespace {
// The function-entry histogram of the last `window` entries: their address range and up to 16
// functions by count, largest first (equal counts in order of first appearance).
struct FnHistogram {
    // min and max cover the entries of the window even when their function has no slot, and total
    // counts them all, so the slot counts may add up to less than total.
    uint32_t min = 0, max = 0, total = 0;
    int n = 0;
    // Only the first n slots hold values. The rest are not initialised and must not be read.
    struct Slot {
        uint32_t func, count;
    } slot[16];
};

// Walks the window once and counts into 16 slots without allocating, so the result is approximate
// when more functions occur. Once every slot has a count of two or more, a new function is no
// longer taken in, though it still affects min, max and total.
FnHistogram fn_histogram(const FnTrace& t, long window) {
    FnHistogram h;
    const uint64_t end = t.entry_seq;
    // Returning before min is set to its start value makes an empty histogram report a range of 0
    // to 0.
    if (!t.entry || !end) return h;
    // A window longer than the history starts at 0. With 1000 entries written and a window of 256,
    // entries 744 to 999 are read.
    const uint64_t first = uint64_t(window) >= end ? 0 : end - uint64_t(window);
    h.total = uint32_t(end - first);
    h.min = 0xFFFFFFFF;
    for (uint64_t s = first; s < end; ++s) {
        const uint32_t f = t.entry[s % kFnRingSize].func;
        h.min = std::min(h.min, f);
        h.max = std::max(h.max, f);
        int at = 0;
        while (at < h.n && h.slot[at].func != f) ++at;
        if (at < h.n) {
            ++h.slot[at].count;
        } else if (h.n < 16) {
            h.slot[h.n++] = {f, 1};
        } else {
            // A full table gives the first of its smallest counts away, but only a count of one.
            int low = 0;
            // The strict comparison keeps the earliest slot among equals. With sixteen counts of
            // one, the 17th function replaces slot 0 and an 18th replaces slot 0 again, so a run
            // of one-off functions disturbs one slot only.
            for (int i = 1; i < 16; ++i)
                if (h.slot[i].count < h.slot[low].count) low = i;
            if (h.slot[low].count <= 1) h.slot[low] = {f, 1};
        }
    }
    // The stable sort keeps slot order among equal counts, which a plain sort would not promise.
    std::stable_sort(h.slot, h.slot + h.n, [](const FnHistogram::Slot& a, const FnHistogram::Slot& b) { return a.count > b.count; });
    return h;
}
}  // namespace

// Collects counters from the exception, serial, interpreter and scheduler sides into one flat
// reply and then adds the recent function histogram. It only reads. The window argument affects
// the histogram and the recent_ fields, not the other counters.
DBG_CMD(freeze_check) {
    const long window = clamp(req.get_int("window", 256), 1, 65536);
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    int dispatches = 0;
    uint32_t in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);
    int irq_pending = 0, countdown = 0, card_live = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&irq_pending, &countdown, &sio_stat, &sio_ctrl, &card_live);
    uint32_t irq_next = 0, irq_seq = 0;
    sio_get_irq_ring(&irq_next, &irq_seq);
    // A reference and not a copy, so the fields are read as the reply is built.
    const DirtyRamInterpStats& d = g_dirty_interp_stats;
    const FnHistogram h = fn_histogram(g_fn_trace, window);
    JsonReply t(JsonReply::Cap{8192});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    // Several keys are literal zeros rather than readings: async_rfe_set, paused, step_count and
    // run_to. A client must not draw conclusions from them.
    t.head(id).hex("current_func", g_debug_current_func_addr).hex("last_store_pc", g_debug_last_store_pc)
        .num("total_checks", ull(checks)).num("dispatch_count", unsigned(dispatches)).num("in_exception", int(in_exc))
        .num("post_exception_cooldown", int(cooldown)).num("exception_entries", ull(entries))
        .num("exception_reentry_blocks", ull(reentry)).num("sio_irq_pending", irq_pending).num("sio_irq_countdown", countdown)
        .hex("sio_stat", sio_stat, 4).hex("sio_ctrl", sio_ctrl, 4).num("sio_card_active", card_live).hex("i_stat", i_stat)
        .hex("i_mask", i_mask).hex("async_rfe_resume_pc", g_async_rfe_resume_pc)
        .hex("dirty_safe_resume_pc", g_dirty_safe_resume_pc).num("async_rfe_set", 0ull)
        .num("async_rfe_fire", ull(d.async_rfe_fires)).num("reach_dirty", ull(d.sentinel_reaches))
        .num("reach_traps", ull(g_sentinel_reach_traps)).hex("reach_async", g_sentinel_reach_async)
        .num("dirty_ram_blocks", ull(d.blocks_run)).num("dirty_ram_insns", ull(d.insns_run))
        .num("dirty_ram_aborts", ull(d.aborts)).num("dirty_ram_guard_yields", ull(d.guard_yields))
        .num("slice_fired", ull(d.slice.fired)).num("slice_irq_taken", ull(d.slice.irq_taken))
        .hex("slice_block", d.slice.last_block).hex("slice_first_pc", d.slice.last_first_pc)
        .hex("slice_first_insn", d.slice.last_first_insn).hex("slice_committed", d.slice.last_committed)
        .hex("slice_istat", d.slice.last_istat).hex("slice_imask", d.slice.last_imask).hex("slice_sr", d.slice.last_sr)
        .num("slice_entry_deliverable", d.slice.entry_deliverable).num("fn_entry_total", ull(g_fn_trace.entry_seq))
        .num("sio_irq_total", irq_seq).num("sio_byte_seq", unsigned(sio_get_seq()))
        .num("mc_max_state", int(sio_get_mc_max_state())).num("mc_aborts", int(sio_get_mc_abort_count()))
        .num("mc_read_done", int(sio_get_mc_read_done())).num("tx_writes", int(sio_get_tx_writes()))
        .num("psx_cycle_count", ull(psx_get_cycle_count())).num("frame_count", ull(s_frame_count)).num("paused", 0)
        .num("step_count", 0).num("run_to", 0u).num("client_connected", debug_server_is_connected()).num("window", int(window))
        .hex("recent_func_min", h.min).hex("recent_func_max", h.max).num("recent_total", h.total)
        .num("pczero_count", ull(d.pczero.count)).hex("pczero_addr", d.pczero.addr).hex("pczero_ra", d.pczero.ra)
        .num("pczero_in_exc", d.pczero.in_exc).hex("pczero_async_rfe", d.pczero.async_rfe)
        .hex("pczero_dirty_safe", d.pczero.dirty_safe).num("nestgate_depth", ull(g_nestgate_depth))
        .num("nestgate_rfepend", ull(g_nestgate_rfepend)).num("nestgate_escreason", ull(g_nestgate_escreason))
        .num("nestgate_iec", ull(g_nestgate_iec)).arr("hist");
    // A row such as one with an eight-digit address and a count of 65536, the largest window,
    // takes about 36 characters. The limit of 8127 leaves 65 bytes, enough for that row and the
    // closing brackets.
    for (int i = 0; i < h.n && t.size() <= 8127; ++i)
        t.obj().hex("func", h.slot[i].func).num("count", h.slot[i].count).end();
    t.end().end();
    t.send();
}

namespace {
// Has the same name as the table of the SPU family, which works because each sits in an unnamed
// namespace of its own file. A new handler needs a row here.
const DebugCommand kCommands[] = {
    {"restore_trace", handle_restore_trace},
    {"restore_trace_window", handle_restore_trace_window},
    {"restore_trace_clear", handle_restore_trace_clear},
    {"thread_trace", handle_thread_trace},
    {"thread_trace_clear", handle_thread_trace_clear},
    {"thread_ctx_ring", handle_thread_ctx_ring},
    {"freeze_check", handle_freeze_check},
    {"d44_ring", handle_d44_ring},
    {"irqctx_ring", handle_irqctx_ring},
    {"sp_ring", handle_sp_ring},
    {"disp_ring", handle_disp_ring},
};
}  // namespace

DBG_FAMILY(thread, kCommands);
