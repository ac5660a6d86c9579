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

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

void restore_entry(ReplyText& t, const char* sep, const RestoreTraceEntry& e) {
    t.f("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
        "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        sep, ull(e.seq), e.kind, restore_kind_name(e.kind), e.jmp, e.target, e.cpu_pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp,
        e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
}
}  // namespace

size_t append_thread_entry(char* buf, size_t pos, size_t size, const ThreadTraceEntry& e, bool first) {
    if (pos >= size) return pos;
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
    if (k < 0) return pos;
    if (pos + size_t(k) >= size) {
        buf[pos] = 0;  // truncated: left out
        return pos;
    }
    return pos + size_t(k);
}

DBG_CMD(thread_trace) {
    long count = req.get_int("count", 200);
    count = clamp(count, 0, 2048);
    const bool newest = req.get_int("newest", 0) != 0;
    uint64_t seq_lo = 0, kind = 0, cur = 0, tgt = 0, tcb = 0;
    const bool has_seq = req.get_num("seq_lo", &seq_lo);
    const bool has_kind = req.get_num("kind", &kind);
    const bool has_cur = req.get_num("current_tcb", &cur);
    const bool has_tgt = req.get_num("target_tcb", &tgt);
    const bool has_tcb = req.get_num("tcb", &tcb);
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFF;
    req.get_num("frame_lo", &frame_lo);
    req.get_num("frame_hi", &frame_hi);
    const uint64_t T = g_dbg.thread_seq, A = std::min<uint64_t>(T, kTraceRingSize), O = T - A;
    uint64_t n = std::min<uint64_t>(A, uint64_t(count));
    const bool filter = has_kind || has_cur || has_tgt || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFF;
    uint64_t S;
    if (has_seq) {
        S = std::clamp(seq_lo, O, T);
        n = std::min(n, T - S);
    } else {
        S = T - n;
    }
    if (filter && !has_seq) S = O;
    const size_t size = size_t(n) * 1152 + 256;
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) return debug_server_send_error(id, "oom");
    size_t pos = size_t(std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(T), ull(A)));
    int emitted = 0;
    const size_t limit = n * 1152 > 896 ? size_t(n) * 1152 - 896 : 0;
    auto visit = [&](uint64_t s) {
        const ThreadTraceEntry& e = g_dbg.thread[s % kTraceRingSize];
        if (e.frame < frame_lo || e.frame > frame_hi) return true;
        if ((has_kind && e.kind != kind) || (has_cur && e.current_tcb != cur) || (has_tgt && e.target_tcb != tgt)) return true;
        if (has_tcb && e.current_tcb != tcb && e.target_tcb != tcb) return true;
        if (pos > limit) return false;
        pos = append_thread_entry(buf, pos, size - 64, e, emitted == 0);
        return uint64_t(++emitted) < n;
    };
    if (n) {
        if (newest) {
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

DBG_CMD(thread_trace_clear) {
    std::memset(g_dbg.thread, 0, sizeof g_dbg.thread);
    g_dbg.thread_seq = 0;
    debug_server_send_ok(id);
}

DBG_CMD(restore_trace) {
    const long count = clamp(req.get_int("count", 200), 0, 65536);
    const uint64_t T = g_dbg.restore_seq, A = std::min<uint64_t>(T, kTraceRingSize);
    const uint64_t n = std::min<uint64_t>(A, uint64_t(count));
    ReplyText t(size_t(n) * 512 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(T), ull(A));
    for (uint64_t s = T - n, k = 0; s < T; ++s, ++k) {
        if (t.size() > size_t(n) * 512 - 256) break;
        restore_entry(t, k ? "," : "", g_dbg.restore[s % kTraceRingSize]);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(restore_trace_window) {
    const long byte_seq = req.get_int("byte_seq", -1);
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    long before = req.get_int("before", 8), after = req.get_int("after", 16);
    if (before < 0) before = 0;
    const uint64_t lo = uint64_t(before) >= uint64_t(byte_seq) ? 0 : uint64_t(byte_seq - before);
    const uint64_t hi = after < 0 ? uint64_t(byte_seq) : uint64_t(byte_seq) + uint64_t(after);
    const uint64_t T = g_dbg.restore_seq, A = std::min<uint64_t>(T, kTraceRingSize);
    ReplyText t(0x400000);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%ld,\"entries\":[", id, ull(T), ull(A), byte_seq);
    int emitted = 0;
    for (uint64_t s = T - A; s < T && t.size() <= 0x3FFE00; ++s) {
        const RestoreTraceEntry& e = g_dbg.restore[s % kTraceRingSize];
        if (e.byte_seq < lo || e.byte_seq > hi) continue;
        restore_entry(t, emitted++ ? "," : "", e);
    }
    t.f("],\"emitted\":%d}", emitted);
    t.send();
}

DBG_CMD(restore_trace_clear) {
    std::memset(g_dbg.restore, 0, sizeof g_dbg.restore);
    g_dbg.restore_seq = 0;
    debug_server_send_ok(id);
}

DBG_CMD(thread_ctx_ring) {
    const long count = clamp(req.get_int("count", 64), 0, 256);
    const uint64_t T = g_thread_ctx_ring_seq, A = std::min<uint64_t>(T, 256);
    const uint64_t n = std::min<uint64_t>(A, uint64_t(count));
    ReplyText t(size_t(n) * 240 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(T), ull(A));
    for (uint64_t s = T - n, k = 0; s < T; ++s, ++k) {
        const ThreadCtxRecord& r = g_thread_ctx_ring[s % 256];
        t.f("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
            k ? "," : "", r.seq, r.frame, r.op == 1 ? "restore" : "save", r.tcb, r.resume_pc, r.sp, r.ra, r.sr, r.epc);
    }
    t.f("]}\n");
    t.send();
}

DBG_CMD(irqctx_ring) {
    const long flo = req.get_int("frame_lo", -1), fhi = req.get_int("frame_hi", -1);
    const long count = clamp(req.get_int("count", 128), 1, 4096);
    const uint64_t T = g_irqctx_ring.seq;
    const uint64_t n = std::min<uint64_t>({T, uint64_t(kIrqCtxRingSize), uint64_t(count)});
    ReplyText t(size_t(n) * 410 + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(T));
    int emitted = 0;
    for (uint64_t s = T - n; s < T; ++s) {
        const IrqCtxRecord& r = g_irqctx_ring.at(s);
        if ((flo >= 0 && long(r.frame) < flo) || (fhi >= 0 && long(r.frame) > fhi)) continue;
        if (t.size() >= size_t(n) * 410) break;
        t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\","
            "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,"
            "\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
            "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
            emitted++ ? "," : "", ull(r.seq), ull(r.cycle), r.frame, r.vblank, r.d44, r.cdrom_active, r.dma_depth, r.sr, r.istat, r.imask,
            r.take_pc, r.real_epc, r.exit_pc, r.exit_reason, r.same_thread, r.restored, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved,
            r.ra_exit, r.ra_saved, r.redirects, r.entry_sp, r.pump_site);
    }
    t.f("],\"emitted\":%d}", emitted);
    t.send();
}

DBG_CMD(sp_ring) {
    const long count = clamp(req.get_int("count", 64), 1, 512);
    const uint64_t T = g_spdom_ring.seq;
    const uint64_t n = std::min<uint64_t>({T, uint64_t(kSpDomainRingSize), uint64_t(count)});
    ReplyText t(size_t(n) * 200 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(T));
    for (uint64_t s = T - n, k = 0; s < T && t.size() < size_t(n) * 200; ++s, ++k) {
        const SpDomainRecord& r = g_spdom_ring.at(s);
        t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"tcb\":\"0x%08X\"}",
            k ? "," : "", ull(r.seq), ull(r.cycle), r.frame, r.prev_sp, r.new_sp, r.target, r.ra, r.tcb);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(disp_ring) {
    const long count = clamp(req.get_int("count", 64), 1, 128);
    const uint64_t T = g_disp_tail.seq;
    const uint64_t n = std::min<uint64_t>({T, uint64_t(kDispTailSize), uint64_t(count)});
    ReplyText t(size_t(n) * 130 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(T));
    for (uint64_t s = T - n, k = 0; s < T && t.size() < size_t(n) * 130 + 56; ++s, ++k) {
        const DispatchTailRecord& r = g_disp_tail.at(s);
        t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}", k ? "," : "", ull(s), ull(r.cycle),
            r.target, r.ra, r.sp);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(d44_ring) {
    const uint64_t T = g_d44_ring.seq, n = std::min<uint64_t>(T, 32);
    ReplyText t(8192);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(T));
    for (uint64_t s = T - n, k = 0; s < T && t.size() < 7936; ++s, ++k) {
        const D44Record& r = g_d44_ring.at(s);
        t.f("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"dma_depth\":%d,\"dma_ch\":%d,"
            "\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
            k ? "," : "", ull(r.seq), r.frame, r.previous, r.value, r.store_pc, int(r.dma_depth), int(r.dma_ch), r.dma_madr, r.dma_bcr);
    }
    t.f("]}");
    t.send();
}

// The counters that matter when the guest seems frozen. The function-entry histogram stays empty
// while nothing fills the function-entry ring; core counters this build does not keep read 0.
namespace {
// The function-entry histogram of the last `window` entries: their address range and up to 16
// functions by count, largest first (equal counts in order of first appearance).
struct FnHistogram {
    uint32_t min = 0, max = 0, total = 0;
    int n = 0;
    struct Slot {
        uint32_t func, count;
    } slot[16];
};

FnHistogram fn_histogram(const FnTrace& t, long window) {
    FnHistogram h;
    const uint64_t end = t.entry_seq;
    if (!t.entry || !end) return h;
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
            for (int i = 1; i < 16; ++i)
                if (h.slot[i].count < h.slot[low].count) low = i;
            if (h.slot[low].count <= 1) h.slot[low] = {f, 1};
        }
    }
    std::stable_sort(h.slot, h.slot + h.n, [](const FnHistogram::Slot& a, const FnHistogram::Slot& b) { return a.count > b.count; });
    return h;
}
}  // namespace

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
    const DirtyRamInterpStats& d = g_dirty_interp_stats;
    const FnHistogram h = fn_histogram(g_fn_trace, window);
    ReplyText t(8192);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,\"dispatch_count\":%u,"
        "\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu,"
        "\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,"
        "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\","
        "\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
        "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,"
        "\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,"
        "\"paused\":%d,\"step_count\":%d,\"run_to\":%u,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
        "\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
        "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
        "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
        id, g_debug_current_func_addr, g_debug_last_store_pc, ull(checks), unsigned(dispatches), int(in_exc), int(cooldown),
        ull(entries), ull(reentry), irq_pending, countdown, sio_stat, sio_ctrl, card_live, i_stat, i_mask, g_async_rfe_resume_pc,
        g_dirty_safe_resume_pc, 0ull, ull(d.async_rfe_fires), ull(d.sentinel_reaches), ull(g_sentinel_reach_traps),
        g_sentinel_reach_async, ull(d.blocks_run), ull(d.insns_run), ull(d.aborts), ull(d.guard_yields), ull(d.slice.fired),
        ull(d.slice.irq_taken), d.slice.last_block, d.slice.last_first_pc, d.slice.last_first_insn, d.slice.last_committed,
        d.slice.last_istat, d.slice.last_imask, d.slice.last_sr, d.slice.entry_deliverable, ull(g_fn_trace.entry_seq), irq_seq,
        unsigned(sio_get_seq()), int(sio_get_mc_max_state()), int(sio_get_mc_abort_count()), int(sio_get_mc_read_done()),
        int(sio_get_tx_writes()), ull(psx_get_cycle_count()), ull(s_frame_count), 0, 0, 0u, debug_server_is_connected(), int(window),
        h.min, h.max, h.total, ull(d.pczero.count), d.pczero.addr, d.pczero.ra, d.pczero.in_exc, d.pczero.async_rfe,
        d.pczero.dirty_safe, ull(g_nestgate_depth), ull(g_nestgate_rfepend), ull(g_nestgate_escreason), ull(g_nestgate_iec));
    for (int i = 0; i < h.n && t.size() <= 8127; ++i)
        t.f("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", h.slot[i].func, h.slot[i].count);
    t.f("]}");
    t.send();
}

namespace {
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
