// The freeze dump's sections of the debug server's rings: the newest entries of each, oldest first,
// "[]" while the ring is absent (the server never started) or empty.
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "debug/debug_server.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_trace_recorders.h"
#include "debug/diag_text.h"

namespace {
// Entries go out one by one through a small buffer, so the exporters allocate nothing.
template <typename Ring, typename Put>
void export_ring(DiagSink* out, const Ring& ring, uint32_t cap, Put put) {
    // A null sink ends the call before anything is written. Past this point both brackets go out
    // whether or not the ring has slots, so the section stays a complete JSON array.
    if (!out) return;
    out->s("[");
    if (ring.slots) {
        const uint64_t avail = ring.available();
        const uint64_t n = avail < cap ? avail : cap;
        for (uint64_t i = 0; i < n; ++i) {
            char buf[768];
            DiagText t(buf, sizeof buf);
            if (i) t.c(',');
            // The offset skips the entries the cap leaves out. With 10 available and a cap of 4, n
            // is 4 and the indexes run 6, 7, 8, 9: the newest four, in the order they were
            // recorded.
            put(t, ring.oldest(avail - n + i));
            if (t.commit()) out->s(t);
        }
    }
    out->s("]");
}

// The same export for a ring given as bare slots plus a running total. It relies on record number
// s being stored in slot s % size, so `size` has to be the modulus the recorder uses.
template <typename Entry, typename Put>
void export_static(DiagSink* out, const Entry* ring, uint64_t total, uint32_t size, uint32_t cap, Put put) {
    if (!out) return;
    out->s("[");
    // The recording flag, not a null test on the slots, decides here whether the ring may be read.
    if (g_dbg_recording) {
        // `total` counts every record ever written, so once it passes `size` the older ones have
        // been overwritten and at most `size` remain.
        const uint64_t avail = total < size ? total : size;
        const uint64_t n = avail < cap ? avail : cap;
        for (uint64_t i = 0; i < n; ++i) {
            char buf[768];
            DiagText t(buf, sizeof buf);
            if (i) t.c(',');
            // The modulo is taken after the record number is worked out, so a range crossing the
            // end of the array wraps. With total 10, size 8 and n 3, records 7, 8, 9 come from
            // slots 7, 0, 1.
            put(t, ring[(total - n + i) % size]);
            if (t.commit()) out->s(t);
        }
    }
    out->s("]");
}
}  // namespace

void debug_server_freeze_dump_wtrace_all_json(DiagSink* out, uint32_t cap) {
    export_ring(out, g_dbg.all, cap, [](DiagText& t, const WtraceAllEntry& e) {
        t.s("{\"seq\":").u(e.seq).s(",\"addr\":").hex8q(e.addr).s(",\"new\":").hex8q(e.new_).s(",\"pc\":").hex8q(e.pc);
        t.s(",\"ra\":").hex8q(e.ra).s(",\"frame\":").u(e.frame).s(",\"w\":").u(e.w).s("}");
    });
}

// The text is built in the 768-byte buffer of export_ring, which must hold the whole entry and its
// leading comma; check that room before adding a field.
void debug_server_freeze_dump_wtrace_json(DiagSink* out, uint32_t cap) {
    export_ring(out, g_dbg.wtrace, cap, [](DiagText& t, const WtraceEntry& e) {
        t.s("{\"seq\":").u(e.seq).s(",\"addr\":").hex8q(e.addr).s(",\"old\":").hex8q(e.old).s(",\"new\":").hex8q(e.new_);
        t.s(",\"ra\":").hex8q(e.ra).s(",\"func\":").hex8q(e.func).s(",\"pc\":").hex8q(e.pc).s(",\"cpu_pc\":").hex8q(e.cpu_pc);
        t.s(",\"sp\":").hex8q(e.sp).s(",\"v0\":").hex8q(e.v0).s(",\"v1\":").hex8q(e.v1).s(",\"a0\":").hex8q(e.a0);
        t.s(",\"a1\":").hex8q(e.a1).s(",\"a2\":").hex8q(e.a2).s(",\"a3\":").hex8q(e.a3).s(",\"t0\":").hex8q(e.t0);
        t.s(",\"t1\":").hex8q(e.t1).s(",\"frame\":").u(e.frame).s(",\"w\":").u(e.w).s("}");
    });
}

// The first of the newest records a section lists: at most `cap`, and only those the ring of
// `size` slots still holds out of `total` ever written.
static uint64_t newest_first(uint64_t total, uint64_t cap, uint64_t size) {
    // The smaller limit wins: total 100, cap 16, size 64 gives 84, while cap 200 gives 36 because
    // 64 slots hold no more. A total of 10 gives 0. The result is a record number, not a slot, so
    // callers still reduce it modulo the ring size.
    const uint64_t keep = cap < size ? cap : size;
    return total > keep ? total - keep : 0;
}

// Walks frame numbers rather than slots. The cap bounds the numbers examined, so a skipped frame
// is not made up for with an older one and the list can be shorter than the cap.
void debug_server_freeze_dump_frame_history_json(DiagSink* out, uint32_t cap) {
    if (!out) return;
    out->s("[");
    if (g_dbg.history) {
        const uint64_t count = g_dbg.history_count;
        const uint64_t first = newest_first(count, cap, kFrameHistorySize);
        bool any = false;
        for (uint64_t i = first; i < count; ++i) {
            const FrameRecord& r = g_dbg.history[i % kFrameHistorySize];
            // The slot must still carry the number that led to it; otherwise it holds some other
            // frame and would be listed out of place. The cast compares the low 32 bits of the
            // 64-bit index.
            if (r.frame != uint32_t(i)) continue;
            char buf[768];
            DiagText t(buf, sizeof buf);
            if (any) t.c(',');
            t.s("{\"frame\":").u(r.frame).s(",\"verify\":").i(r.verify).s(",\"sr\":").hex8q(r.sr).s(",\"cause\":").hex8q(r.cause);
            t.s(",\"epc\":").hex8q(r.epc).s(",\"i_stat\":").hex8q(r.i_stat).s(",\"i_mask\":").hex8q(r.i_mask);
            // The literals around the hex4 values supply their quotes; hex8q values are written
            // with none around them.
            t.s(",\"pad\":\"").hex4(r.pad).s("\",\"sio_stat\":\"").hex4(r.sio_stat).s("\",\"sio_ctrl\":\"").hex4(r.sio_ctrl);
            t.s("\",\"dispatch_count\":").u(r.dispatch_count).s(",\"total_dispatches\":").u(r.total_dispatches);
            t.s(",\"disp\":{\"x\":").u(r.disp_x).s(",\"y\":").u(r.disp_y).s(",\"w\":").u(r.disp_w).s(",\"h\":").u(r.disp_h);
            t.s(",\"off\":").u(r.disp_off).s("},\"last_func\":\"").s(r.last_func).s("\"}");
            if (t.commit()) {
                out->s(t);
                // Set after an entry has really gone out, so skipped or uncommitted ones before
                // the first leave no stray comma.
                any = true;
            }
        }
    }
    out->s("]");
}

// No recorder fills the serial-port PC trace.
void debug_server_freeze_dump_sio_pc_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}

void debug_server_freeze_dump_thread_trace_json(DiagSink* out, uint32_t cap) {
    // The total and the modulus must belong to the same ring; the thread and restore traces each
    // have their own sequence counter but share kTraceRingSize.
    export_static(out, g_dbg.thread, g_dbg.thread_seq, kTraceRingSize, cap, [](DiagText& t, const ThreadTraceEntry& e) {
        t.s("{\"seq\":").u(e.seq).s(",\"kind\":").u(e.kind).s(",\"name\":\"").s(thread_kind_name(e.kind)).s("\"");
        t.s(",\"current_tcb\":").hex8q(e.current_tcb).s(",\"target_tcb\":").hex8q(e.target_tcb);
        t.s(",\"current_state\":").hex8q(e.current_state).s(",\"target_state\":").hex8q(e.target_state);
        t.s(",\"target_pc\":").hex8q(e.target_pc).s(",\"func\":").hex8q(e.func).s(",\"store_pc\":").hex8q(e.store_pc);
        t.s(",\"ra\":").hex8q(e.ra).s(",\"sp\":").hex8q(e.sp).s(",\"a0\":").hex8q(e.a0).s(",\"a1\":").hex8q(e.a1);
        t.s(",\"sr\":").hex8q(e.sr).s(",\"epc\":").hex8q(e.epc).s(",\"istat\":").hex8q(e.istat).s(",\"imask\":").hex8q(e.imask);
        t.s(",\"frame\":").u(e.frame).s(",\"in_exc\":").u(e.in_exc).s("}");
    });
}

void debug_server_freeze_dump_restore_trace_json(DiagSink* out, uint32_t cap) {
    export_static(out, g_dbg.restore, g_dbg.restore_seq, kTraceRingSize, cap, [](DiagText& t, const RestoreTraceEntry& e) {
        t.s("{\"seq\":").u(e.seq).s(",\"kind\":").u(e.kind).s(",\"name\":\"").s(restore_kind_name(e.kind)).s("\"");
        t.s(",\"jmp\":").u(e.jmp).s(",\"target\":").hex8q(e.target).s(",\"cpu_pc\":").hex8q(e.cpu_pc);
        t.s(",\"func\":").hex8q(e.func).s(",\"store_pc\":").hex8q(e.store_pc).s(",\"byte_seq\":").u(e.byte_seq);
        t.s(",\"ra\":").hex8q(e.ra).s(",\"sp\":").hex8q(e.sp).s(",\"sr\":").hex8q(e.sr).s(",\"epc\":").hex8q(e.epc);
        t.s(",\"istat\":").hex8q(e.istat).s(",\"imask\":").hex8q(e.imask).s(",\"frame\":").u(e.frame);
        t.s(",\"in_exc\":").u(e.in_exc).s("}");
    });
}

// The function-entry ring: the newest entries by sequence number, each slot written only while it
// still holds its number (a cleared or never-written slot is skipped).
void debug_server_freeze_dump_fn_entry_json(DiagSink* out, uint32_t cap) {
    if (!out) return;
    out->s("[");
    const FnTrace& f = g_fn_trace;
    if (f.entry) {
        const uint64_t total = f.entry_seq;
        const uint64_t first = newest_first(total, cap, kFnRingSize);
        bool any = false;
        for (uint64_t s = first; s < total; ++s) {
            const FnEntryRecord& e = f.entry[s % kFnRingSize];
            // Catches a slot whose content no longer matches the number being listed, which the
            // modulo alone cannot tell.
            if (e.seq != s) continue;
            char buf[384];
            DiagText t(buf, sizeof buf);
            if (any) t.c(',');
            t.s("{\"seq\":").u(e.seq).s(",\"func\":").hex8q(e.func).s(",\"ra\":").hex8q(e.ra).s(",\"a0\":").hex8q(e.a0);
            t.s(",\"a1\":").hex8q(e.a1).s(",\"a2\":").hex8q(e.a2).s(",\"a3\":").hex8q(e.a3).s(",\"t1\":").hex8q(e.t1);
            t.s(",\"frame\":").u(e.frame).s("}");
            if (t.commit()) {
                out->s(t);
                any = true;
            }
        }
    }
    out->s("]");
}

void debug_server_freeze_dump_dirty_block_json(DiagSink* out, uint32_t cap) {
    if (!out) return;
    const uint64_t count = g_dirty_interp_stats.block_log_seq;
    const DirtyRamBlockLogRecord& r = g_dirty_interp_stats.block_log;
    // There is a single record here, not a ring, so the cap matters only as zero or nonzero.
    // Numbers start at 0: after 5 blocks the record must carry 4, or the section is empty. The
    // zero test on `count` comes first because count - 1 would wrap to the largest 64-bit value.
    if (!cap || !count || r.seq != count - 1) {
        out->s("[]");
        return;
    }
    char buf[512];
    DiagText t(buf, sizeof buf);
    // The array brackets are part of this text, since one element needs no separator.
    t.s("[{\"seq\":").u(r.seq).s(",\"target\":").hex8q(r.target).s(",\"ra\":").hex8q(r.ra);
    t.s(",\"a0\":").hex8q(r.a0).s(",\"a1\":").hex8q(r.a1).s(",\"a2\":").hex8q(r.a2).s(",\"a3\":").hex8q(r.a3);
    t.s(",\"t0\":").hex8q(r.t0).s(",\"t1\":").hex8q(r.t1).s(",\"sp\":").hex8q(r.sp).s(",\"frame\":").u(r.frame);
    t.s("}]");
    t.commit();
    out->s(t);
}
