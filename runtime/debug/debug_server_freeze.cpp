// The freeze dump's sections of the debug server's rings.
#include "core/dirty_ram_interp.h"
#include "debug/debug_server.h"
#include "debug/diag_text.h"

// The write, frame, serial, thread, restore and function-entry rings exist only once the server
// is started.
void debug_server_freeze_dump_wtrace_all_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}
void debug_server_freeze_dump_wtrace_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}
void debug_server_freeze_dump_frame_history_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}
void debug_server_freeze_dump_sio_pc_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}
void debug_server_freeze_dump_thread_trace_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}
void debug_server_freeze_dump_restore_trace_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}
void debug_server_freeze_dump_fn_entry_json(DiagSink* out, uint32_t) {
    if (out) out->s("[]");
}

void debug_server_freeze_dump_dirty_block_json(DiagSink* out, uint32_t cap) {
    if (!out) return;
    const uint64_t count = g_dirty_ram_block_log_seq;
    const DirtyRamBlockLogRecord& r = g_dirty_ram_block_log;
    if (!cap || !count || r.seq != count - 1) {
        out->s("[]");
        return;
    }
    char buf[512];
    DiagText t(buf, sizeof buf);
    t.s("[{\"seq\":").u(r.seq).s(",\"target\":").hex8q(r.target).s(",\"ra\":").hex8q(r.ra);
    t.s(",\"a0\":").hex8q(r.a0).s(",\"a1\":").hex8q(r.a1).s(",\"a2\":").hex8q(r.a2).s(",\"a3\":").hex8q(r.a3);
    t.s(",\"t0\":").hex8q(r.t0).s(",\"t1\":").hex8q(r.t1).s(",\"sp\":").hex8q(r.sp).s(",\"frame\":").u(r.frame);
    t.s("}]");
    t.commit();
    out->s(t);
}
