// GPU, presenter and GTE trace commands: the latency ring, the presenters' rings, the GP0 ring and
// transfer histories, and the GTE's dump rings.
#include <iterator>
#include <memory>
#include <new>

#include "debug/debug_frontend_ops.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_trace_recorders.h"
#include "debug/latency_ring.h"
#include "devices/gte.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_vk_renderer.h"

using namespace dbgcmd;

namespace {
// The record's kind byte indexes the table: 5 gives "draw", 11 gives "diff". The limit of 12 is
// written by hand and must match the number of names, or a new name stays unreachable; a larger
// byte gives "?".
const char* coh_kind_name(uint8_t k) {
    static const char* const names[] = {"none", "flush", "fill", "copy_src", "copy", "draw",
                                        "pack", "ensure", "present", "upload", "peek", "diff"};
    return k < 12 ? names[k] : "?";
}

// The numbering is that of the GL present ring only. Byte 1 is "wide" here but "native43" in
// present_path_name, so the two tables cannot stand in for each other.
const char* gl_path_name(uint8_t p) {
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp"};
    return p < 5 ? names[p] : "?";
}

const char* present_path_name(uint8_t p) {
    static const char* const names[] = {"blank", "native43", "wide", "canonical"};
    return p < 4 ? names[p] : "?";
}

// The GTE's dump rings: the ring's total under total_key (none when null), "emitted", the offset
// when there is one, and the elements the dump function writes.
void gte_dump(int id, const char* total_key, uint32_t total, const long* offset, long n, size_t per, int (*dump)(char*, uint32_t),
              const char* list) {
    // Room for n elements at the caller's estimate of per bytes, plus 256 spare: 64 elements of
    // 720 bytes give 46336.
    const size_t size = size_t(n) * per + 256;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "oom");
    // Ends the text before the dump runs, so a dump that writes nothing leaves an empty string to
    // splice into the array.
    buf[0] = 0;
    const int emitted = dump(buf.get(), uint32_t(size));
    JsonReply r(id);
    if (total_key) r.num(total_key, total);
    // A negative result from the dump function is reported as 0 elements.
    r.num("emitted", emitted < 0 ? 0 : emitted);
    if (offset) r.num("offset", *offset);
    r.arr(list).raw(buf.get()).send();
}
}  // namespace

// The window argument shapes only the summary and count only the frame list. The list is added
// when raw is nonzero; otherwise the reply ends after the summary.
DBG_CMD(latency) {
    const long window = req.get_int("window", 240), raw = req.get_int("raw", 0);
    const long count = req.get_int("count", 120);
    char summary[2048];
    summary[0] = 0;
    // The text goes into the reply unquoted, so a result of zero or less is replaced by an empty
    // object to keep the JSON well formed.
    if (latency_ring_summary_json(summary, sizeof summary, int(window)) <= 0) std::snprintf(summary, sizeof summary, "{}");
    // Leaves before the 16 KiB frame buffer is allocated, as that is needed only for raw output.
    if (!raw) return (void)JsonReply(id).raw("summary", summary).send();
    std::unique_ptr<char[]> frames(new (std::nothrow) char[16384]);
    if (!frames) return debug_server_send_error(id, "alloc failed");
    frames[0] = 0;
    if (latency_ring_dump_json(frames.get(), 16384, int(count)) <= 0) std::snprintf(frames.get(), 16384, "[]");
    JsonReply(id).raw("summary", summary).raw("frames", frames.get()).send();
}

DBG_CMD(vk_perf) {
    const long count = req.get_int("count", 60);
    std::unique_ptr<char[]> buf(new (std::nothrow) char[49152]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    // The buffer stays at 49152 bytes whatever count is, and its size is passed along as the
    // limit. With no result an empty array keeps the reply valid.
    if (vk_perf_json(buf.get(), 49152, int(count)) <= 0) std::snprintf(buf.get(), 49152, "[]");
    JsonReply(id).raw("vk_perf", buf.get()).send();
}

DBG_CMD(gl_coh_ring) {
    const long n = clamp(req.get_int("n", 200), 1, 8192);
    const long frame_min = req.get_int("frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    JsonReply t(JsonReply::Cap{size_t(n + 1) * 64 + 64});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.head(id).num("total", ull(total)).arr("events");
    // Indexes are running event numbers, not ring slots. With total 1000 and n 200 the walk covers
    // 800 to 999; with total 150 it starts at 0, since the unsigned subtraction would otherwise
    // wrap to a huge number.
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && t.size() < size_t(n + 1) * 64 - 128; ++i) {
        GlCoherenceRecord r{};
        // A record that cannot be fetched is skipped. The frame filter is applied inside the
        // window of n, so it can shorten the list but does not search further back. The test for a
        // negative frame_min must come before the cast, which would turn the default -1 into
        // 0xFFFFFFFF and reject nearly every frame.
        if (!gl_renderer_coh_get(i, &r) || (frame_min >= 0 && r.frame < uint32_t(frame_min))) continue;
        t.arr().num(ull(i)).num(r.frame).str(coh_kind_name(r.kind)).num(r.x0).num(r.y0).num(r.x1).num(r.y1)
            .end();
    }
    t.send();
}

DBG_CMD(gl_present_ring) {
    const long n = clamp(req.get_int("n", 300), 1, 4096);
    const uint64_t total = gl_renderer_pres_total();
    // Allows 112 bytes for each event and 96 more: n = 300 gives 33696.
    JsonReply t(JsonReply::Cap{size_t(n) * 112 + 96});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    // Sends the clock's present reading beside the events, so a client can work out how old an
    // event's ticks value is.
    t.head(id).num("total", ull(total)).num("now_ms", gl_renderer_pres_now_ticks()).arr("events");
    // Events run from oldest to newest, so when the size limit ends the loop early it is the
    // newest ones that are left out.
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && t.size() < size_t(n) * 112 - 64; ++i) {
        GlPresentProbeRecord r{};
        if (!gl_renderer_pres_get(i, &r)) continue;
        // Each event is an array without keys, so clients depend on the order: index, frame, path,
        // ticks, then nested arrays for source, viewport and window colour, the GL error, and a
        // last array whose fourth value is hr_taken. Inserting a value in the middle shifts the
        // ones after it.
        t.arr().num(ull(i)).num(r.frame).str(gl_path_name(r.path)).num(r.ticks).arr().num(r.src[0])
            .num(r.src[1]).num(r.src[2]).num(r.src[3]).end().arr().num(r.viewport[0]).num(r.viewport[1]).num(r.viewport[2])
            .num(r.viewport[3]).end().arr().num(r.win_rgb[0]).num(r.win_rgb[1]).num(r.win_rgb[2]).end().num(r.gl_error).arr()
            .num(r.hr_rgb[0]).num(r.hr_rgb[1]).num(r.hr_rgb[2]).num(r.hr_taken).end().end();
    }
    t.send();
}

// Reads the ring through the frontend's function table rather than from a renderer, so it depends
// on which callbacks have been filled in.
DBG_CMD(present_ring) {
    const long n = clamp(req.get_int("n", 300), 1, 4096);
    const DebugFrontendOps& fe = g_debug_frontend;
    // Without this callback the total is 0, the loop does not run, and the client gets a normal
    // reply with no events instead of an error.
    const uint64_t total = fe.present_ring_total ? fe.present_ring_total() : 0;
    JsonReply t(JsonReply::Cap{size_t(n) * 112 + 96});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.head(id).num("total", ull(total)).arr("events");
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && t.size() < size_t(n) * 112 - 32; ++i) {
        DebugPresentEdge r{};
        if (!fe.present_ring_get || !fe.present_ring_get(i, &r)) continue;
        // The order is again the only key. The ninth value is a constant 0 that holds its column;
        // dropping it would shift the four values after it.
        t.arr().num(ull(i)).num(r.frame).str(present_path_name(r.kind)).num(r.presented_width).num(r.width)
            .num(r.rows).num(r.gate).num(r.present_43).num(0).num(r.frames_since_tag).num(r.extra_width).num(r.gte_vertices)
            .num(r.overhead).end();
    }
    t.send();
}

DBG_CMD(frame_perf) {
    // Zeroed at the start, so whatever an aggregate call leaves unwritten is sent as 0.
    GlPerfAggregate all{}, wide{}, narrow{};
    // The first argument selects the frames: -1 for all, 1 for wide, 0 for 4:3. Only this result
    // is checked, so a reply may still describe a wide or 4:3 group with no frames; the n in each
    // group tells.
    const int samples = gl_renderer_perf_aggregate(-1, &all);
    if (samples <= 0) return debug_server_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    gl_renderer_perf_aggregate(1, &wide);
    gl_renderer_perf_aggregate(0, &narrow);
    double tex_frac = 0;
    gl_renderer_perf_prim_split(&tex_frac);
    // Not initialised here, and all eight values are sent, so the call below has to fill every
    // one.
    uint64_t diag[8];
    gl_renderer_batch_diag(diag);
    // Turns average GPU milliseconds per frame into microseconds per primitive: 2 ms over 500
    // primitives is 1000 * 2 / 500 = 4. A group with no primitives gives 0 instead of dividing by
    // zero.
    auto per_prim_us = [](const GlPerfAggregate& a) { return a.prims_avg > 0 ? 1000.0 * a.scene_gpu_ms_avg / a.prims_avg : 0.0; };
    // What is left of the wide scene time once the mirror passes are taken out: 3.5 ms less 1.2 ms
    // is 2.3 ms. The reply sends 0 when the difference is not positive.
    const double canon = wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg;
    // Average cost of one mirror pass in microseconds: 1.2 ms over 4 passes gives 300.
    const double mirror_pass_us = wide.mirror_passes_avg > 0 ? 1000.0 * wide.mirror_gpu_ms_avg / wide.mirror_passes_avg : 0.0;
    // Each end() closes the array or object opened last, so its place decides whether the next key
    // falls inside a group or at the top level. The mirror and canon figures are sent for the wide
    // group only.
    JsonReply(id).num("samples", samples).num("wide_frames", wide.n).num("frames_4_3", narrow.n).fixed("tex_frac", tex_frac, 3)
        .num("ws_ablate", gl_renderer_get_ws_ablate()).arr("batch_diag").num(ull(diag[0])).num(ull(diag[1])).num(ull(diag[2]))
        .num(ull(diag[3])).num(ull(diag[4])).num(ull(diag[5])).num(ull(diag[6])).num(ull(diag[7])).end().obj("all")
        .fixed("total_ms_avg", all.total_ms_avg, 3).fixed("total_ms_max", all.total_ms_max, 3)
        .fixed("emu_cpu_ms_avg", all.emu_cpu_ms_avg, 3).fixed("present_wall_ms_avg", all.present_wall_ms_avg, 3)
        .fixed("scene_gpu_ms_avg", all.scene_gpu_ms_avg, 3).fixed("scene_gpu_ms_max", all.scene_gpu_ms_max, 3)
        .fixed("present_gpu_ms_avg", all.present_gpu_ms_avg, 3).fixed("present_gpu_ms_max", all.present_gpu_ms_max, 3)
        .fixed("prims_avg", all.prims_avg, 0).end().obj("wide_16_9").num("n", wide.n).fixed("total_ms_avg", wide.total_ms_avg, 3)
        .fixed("emu_cpu_ms_avg", wide.emu_cpu_ms_avg, 3).fixed("scene_gpu_ms_avg", wide.scene_gpu_ms_avg, 3)
        .fixed("scene_gpu_ms_max", wide.scene_gpu_ms_max, 3).fixed("present_gpu_ms_avg", wide.present_gpu_ms_avg, 3)
        .fixed("prims_avg", wide.prims_avg, 0).fixed("per_prim_us", per_prim_us(wide), 3)
        .fixed("mirror_gpu_ms_avg", wide.mirror_gpu_ms_avg, 3).fixed("mirror_gpu_ms_max", wide.mirror_gpu_ms_max, 3)
        .fixed("canon_gpu_ms_avg", canon > 0 ? canon : 0.0, 3).fixed("mirror_passes_avg", wide.mirror_passes_avg, 1)
        .fixed("mirror_pass_us", mirror_pass_us, 3).fixed("cpu_flush_ms_avg", wide.cpu_flush_ms_avg, 3)
        .fixed("cpu_wide_ms_avg", wide.cpu_wide_ms_avg, 3).fixed("batches_avg", wide.batches_avg, 1)
        .fixed("wide_sets_avg", wide.wide_sets_avg, 1).fixed("fbo_creates_avg", wide.fbo_creates_avg, 2).end().obj("a4_3")
        .num("n", narrow.n).fixed("total_ms_avg", narrow.total_ms_avg, 3).fixed("emu_cpu_ms_avg", narrow.emu_cpu_ms_avg, 3)
        .fixed("scene_gpu_ms_avg", narrow.scene_gpu_ms_avg, 3).fixed("scene_gpu_ms_max", narrow.scene_gpu_ms_max, 3)
        .fixed("present_gpu_ms_avg", narrow.present_gpu_ms_avg, 3).fixed("prims_avg", narrow.prims_avg, 0)
        .fixed("per_prim_us", per_prim_us(narrow), 3).fixed("cpu_flush_ms_avg", narrow.cpu_flush_ms_avg, 3)
        .fixed("batches_avg", narrow.batches_avg, 1).end().send();
}

DBG_CMD(gp1_dump) {
    const Gp1Trace& g = g_gp1_trace;
    if (!g.slots) return debug_server_send_error(id, "gp1 trace not initialized");
    const long count = clamp(req.get_int("count", 4096), 1, 524288);
    const long frame_lo = req.get_int("frame_lo", 0), frame_hi = req.get_int("frame_hi", 0x7FFFFFFF);
    const bool newest = req.get_int("newest", 0) != 0;
    // Estimates 512 bytes per entry up to 262143 entries; from 262144 on, where that product
    // reaches 128 MiB, the capacity stays fixed there. The stop mark lies 256 bytes below the
    // capacity in both cases, so the two expressions must change together.
    const size_t cap = count < 262144 ? size_t(count) * 512 + 256 : size_t(128) << 20;
    const size_t stop = count < 262144 ? size_t(count) * 512 : 0x7FFFF00;
    JsonReply t(JsonReply::Cap{cap});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    // Until the ring has filled once, seq is also the number of entries written; after that every
    // slot holds one.
    const uint64_t available = g.seq < kGp1TraceSize ? g.seq : kGp1TraceSize;
    // Before the ring fills, the oldest entry is in slot 0. Afterwards it is at head, the slot
    // that is overwritten next.
    const uint32_t oldest = g.seq < kGp1TraceSize ? 0 : g.head;
    t.head(id).num("total", ull(g.seq)).num("available", ull(available)).arr("entries");
    int emitted = 0;
    // The count limits entries sent, not slots visited, so a narrow frame range can search the
    // whole ring.
    for (uint64_t k = 0; k < available && emitted < count && t.size() < stop; ++k) {
        // Newest first steps back from the slot before head. In a ring of 8 with head 3, k = 0
        // gives slot 2 and k = 3 gives slot 7; adding the ring size first keeps the sum from going
        // below zero. Oldest first steps forward and wraps the same way.
        const uint32_t slot = newest ? uint32_t((g.head + kGp1TraceSize - 1 - k) % kGp1TraceSize) : uint32_t((oldest + k) % kGp1TraceSize);
        const Gp1TraceEntry& e = g.slots[slot];
        // The frame is widened to a signed 64-bit value so that a large unsigned frame number is
        // not compared as a negative one. Both ends of the range are included.
        if (int64_t(e.frame) < frame_lo || int64_t(e.frame) > frame_hi) continue;
        ++emitted;
        t.obj().num("seq", ull(e.seq)).hex("val", e.val).hex("func", e.func).hex("pc", e.pc)
            .hex("cpu_pc", e.m.cpu_pc).hex("ra", e.m.ra).hex("sp", e.m.sp).hex("a0", e.m.a0).hex("a1", e.m.a1).hex("sr", e.m.sr)
            .hex("epc", e.m.epc).num("frame", e.frame).end();
    }
    // Closes the entries array first so that "emitted", known only after the loop, lands in the
    // outer object.
    t.end().num("emitted", emitted).send();
}

// Gives the frame span still held in the GP0 ring, from which a client can choose a frame for
// gpu_frame_dump.
DBG_CMD(gpu_ring_stats) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    JsonReply(id).num("total", ull(gpu_gp0_ring_total())).num("capacity", gpu_gp0_ring_capacity())
        .num("max_words", gpu_gp0_ring_max_words()).num("oldest_frame", oldest).num("newest_frame", newest).send();
}

DBG_CMD(gpu_frame_dump) {
    const long frame = req.get_int("frame", -1);
    // The default of -1 makes a missing frame and a negative one fail alike, before the cast to
    // unsigned.
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    const long count = clamp(req.get_int("count", 8192), 1, 65536);
    std::unique_ptr<Gp0TraceRecord[]> rec(new (std::nothrow) Gp0TraceRecord[size_t(count)]);
    if (!rec) return debug_server_send_error(id, "alloc failed");
    // The records are copied out first, so the reply can be sized by the number found rather than
    // by the number asked for.
    const int n = gpu_gp0_ring_dump_frame(uint32_t(frame), rec.get(), int(count));
    const int got = n < 0 ? 0 : n;
    JsonReply t(JsonReply::Cap{size_t(got) * 400 + 256});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.head(id).num("frame", frame).num("count", got).num("max_words", gpu_gp0_ring_max_words()).arr("entries");
    // A record may start below stop and go on adding words up to 224 bytes past it. For 10 records
    // the capacity is 4256, stop is 4000 and words_stop is 4224.
    const size_t stop = size_t(got) * 400, words_stop = stop + 224;
    for (int i = 0; i < got && t.size() < stop; ++i) {
        const Gp0TraceRecord& r = rec[i];
        t.obj().num("seq", r.seq).hex("op", r.op, 2).num("n", r.n).hex("src", r.src).num("ot", r.ot).hex("pc", r.pc)
            .hex("func", r.func).hex("ra", r.ra).arr("w");
        // Sends at least one word even when n is 0, and at most 12. A record with n = 20 still
        // reports 20 but lists 12 words.
        for (int k = 0; k < 12 && k < (r.n ? r.n : 1) && t.size() < words_stop; ++k) t.hex(r.w[k]);
        t.end();
        // GP0 command 0x80 is the copy within VRAM; only these records carry the two extra fields.
        if (r.op == 0x80) {
            t.hex("csp", r.csp).arr("bld");
            // A zero ends the list early, so fewer than six values may appear.
            for (int k = 0; k < 6 && r.bld[k]; ++k) t.hex(r.bld[k]);
            t.end();
        }
        t.end();
    }
    t.send();
}

DBG_CMD(a0_history) {
    JsonReply t(JsonReply::Cap{65536});
    if (!t.ok()) return debug_server_send_error(id, "OOM");
    const int n = gpu_get_a0_count();
    t.head(id).num("count", n).arr("uploads");
    // Stops once fewer than 500 of the 65536 bytes are left, which keeps room for an upload that
    // has just begun.
    for (int i = 0; i < n && t.size() <= 65036; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
        // Only this call decides whether the upload is listed. The results of the next two are
        // ignored, and the zeros set above stand for anything they do not fill in. All three must
        // use the same index to describe one upload.
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) continue;
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.obj().num("i", i).num("x", x).num("y", y).num("w", w).num("h", h).hex("fw0", fw0).hex("fw1", fw1).num("words", words)
            .hex("func", func).hex("sp", sp).hex("ra", ra).hex("s1", s1).hex("s2", s2).hex("a0", a0).hex("a1", a1)
            .num("frame", frame).arr("stk");
        for (int k = 0; k < 10; ++k) t.hex(stk[k]);
        t.end().end();
    }
    t.send();
}

DBG_CMD(c0_history) {
    JsonReply t(JsonReply::Cap{8192});
    const int n = gpu_get_c0_count();
    t.head(id).num("count", n).arr("reads");
    // Works like a0_history with a smaller reserve: 8192 - 300 = 7892.
    for (int i = 0; i < n && t.size() <= 7892; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) continue;
        t.obj().num("i", i).num("x", x).num("y", y).num("w", w).num("h", h).hex("func", func).hex("sp", sp).hex("s1", s1)
            .hex("fw0", fw0).hex("fw1", fw1).num("reads", reads).end();
    }
    t.send();
}

DBG_CMD(gte_ring_dump) {
    const long n = clamp(req.get_int("count", 64), 1, 512);
    gte_dump(id, "total", gte_rtp_ring_total(), nullptr, n, 720, gte_rtp_ring_dump_json, "entries");
}

DBG_CMD(gte_intpl_dump) {
    const long n = clamp(req.get_int("count", 64), 1, 512);
    long offset = req.get_int("offset", 0);
    if (offset < 0) offset = 0;
    gte_dump(id, "total", gte_intpl_ring_total(), &offset, n, 420, gte_intpl_ring_dump_json, "entries");
}

// The argument is named "frames", not "count". The null key leaves the total out of the reply.
DBG_CMD(gte_frame_stats) {
    const long n = clamp(req.get_int("frames", 120), 1, 512);
    gte_dump(id, nullptr, 0, nullptr, n, 96, gte_fstat_dump_json, "frames");
}

// The limit is 256 entries, half that of the other GTE dumps, and the total goes out as
// "latch_total".
DBG_CMD(gte_latch_dump) {
    const long n = clamp(req.get_int("count", 64), 1, 256);
    gte_dump(id, "latch_total", gte_latch_total(), nullptr, n, 720, gte_latch_dump_json, "entries");
}

namespace {
// Links the command name a client sends to its handler. A new command needs both a DBG_CMD body
// and a row here.
const DebugCommand kCommands[] = {
    {"latency", handle_latency},
    {"vk_perf", handle_vk_perf},
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"present_ring", handle_present_ring},
    {"frame_perf", handle_frame_perf},
    {"gp1_dump", handle_gp1_dump},
    {"gpu_ring_stats", handle_gpu_ring_stats},
    {"gpu_frame_dump", handle_gpu_frame_dump},
    {"a0_history", handle_a0_history},
    {"c0_history", handle_c0_history},
    {"gte_ring_dump", handle_gte_ring_dump},
    {"gte_intpl_dump", handle_gte_intpl_dump},
    {"gte_frame_stats", handle_gte_frame_stats},
    {"gte_latch_dump", handle_gte_latch_dump},
};
}  // namespace

DBG_FAMILY(gputrace, kCommands);
