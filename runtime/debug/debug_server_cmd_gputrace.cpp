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
const char* coh_kind_name(uint8_t k) {
    static const char* const names[] = {"none", "flush", "fill", "copy_src", "copy", "draw",
                                        "pack", "ensure", "present", "upload", "peek", "diff"};
    return k < 12 ? names[k] : "?";
}

const char* gl_path_name(uint8_t p) {
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp"};
    return p < 5 ? names[p] : "?";
}

const char* present_path_name(uint8_t p) {
    static const char* const names[] = {"blank", "native43", "wide", "canonical"};
    return p < 4 ? names[p] : "?";
}

// The GTE's dump rings: "total", "emitted" and the elements the dump function writes.
void gte_dump(int id, const char* head, const char* mid, long n, size_t per, int (*dump)(char*, uint32_t), const char* list) {
    const size_t size = size_t(n) * per + 256;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "oom");
    buf[0] = 0;
    const int emitted = dump(buf.get(), uint32_t(size));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"emitted\":%d,%s\"%s\":[%s]}", id, head, emitted < 0 ? 0 : emitted, mid,
                          list, buf.get());
}
}  // namespace

DBG_CMD(latency) {
    const long window = req.get_int("window", 240), raw = req.get_int("raw", 0);
    const long count = req.get_int("count", 120);
    char summary[2048];
    summary[0] = 0;
    if (latency_ring_summary_json(summary, sizeof summary, int(window)) <= 0) std::snprintf(summary, sizeof summary, "{}");
    if (!raw) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    std::unique_ptr<char[]> frames(new (std::nothrow) char[16384]);
    if (!frames) return debug_server_send_error(id, "alloc failed");
    frames[0] = 0;
    if (latency_ring_dump_json(frames.get(), 16384, int(count)) <= 0) std::snprintf(frames.get(), 16384, "[]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames.get());
}

DBG_CMD(vk_perf) {
    const long count = req.get_int("count", 60);
    std::unique_ptr<char[]> buf(new (std::nothrow) char[49152]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    if (vk_perf_json(buf.get(), 49152, int(count)) <= 0) std::snprintf(buf.get(), 49152, "[]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf.get());
}

DBG_CMD(gl_coh_ring) {
    const long n = clamp(req.get_int("n", 200), 1, 8192);
    const long frame_min = req.get_int("frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    ReplyText t(size_t(n + 1) * 64 + 64);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    int k = 0;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && t.size() < size_t(n + 1) * 64 - 128; ++i) {
        GlCoherenceRecord r{};
        if (!gl_renderer_coh_get(i, &r) || (frame_min >= 0 && r.frame < uint32_t(frame_min))) continue;
        t.f("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", k++ ? "," : "", ull(i), r.frame, coh_kind_name(r.kind), r.x0, r.y0, r.x1, r.y1);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(gl_present_ring) {
    const long n = clamp(req.get_int("n", 300), 1, 4096);
    const uint64_t total = gl_renderer_pres_total();
    ReplyText t(size_t(n) * 112 + 96);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, ull(total), gl_renderer_pres_now_ticks());
    int k = 0;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && t.size() < size_t(n) * 112 - 64; ++i) {
        GlPresentProbeRecord r{};
        if (!gl_renderer_pres_get(i, &r)) continue;
        t.f("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", k++ ? "," : "", ull(i), r.frame,
            gl_path_name(r.path), r.ticks, r.src[0], r.src[1], r.src[2], r.src[3], r.viewport[0], r.viewport[1], r.viewport[2],
            r.viewport[3], r.win_rgb[0], r.win_rgb[1], r.win_rgb[2], r.gl_error, r.hr_rgb[0], r.hr_rgb[1], r.hr_rgb[2],
            r.hr_taken);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(present_ring) {
    const long n = clamp(req.get_int("n", 300), 1, 4096);
    const DebugFrontendOps& fe = g_debug_frontend;
    const uint64_t total = fe.present_ring_total ? fe.present_ring_total() : 0;
    ReplyText t(size_t(n) * 112 + 96);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    int k = 0;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && t.size() < size_t(n) * 112 - 32; ++i) {
        DebugPresentEdge r{};
        if (!fe.present_ring_get || !fe.present_ring_get(i, &r)) continue;
        t.f("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u]", k++ ? "," : "", ull(i), r.frame, present_path_name(r.kind),
            r.presented_width, r.width, r.rows, r.gate, r.present_43, r.frames_since_tag, r.extra_width, r.gte_vertices,
            r.overhead);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(frame_perf) {
    GlPerfAggregate all{}, wide{}, narrow{};
    const int samples = gl_renderer_perf_aggregate(-1, &all);
    if (samples <= 0) return debug_server_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    gl_renderer_perf_aggregate(1, &wide);
    gl_renderer_perf_aggregate(0, &narrow);
    double tex_frac = 0;
    gl_renderer_perf_prim_split(&tex_frac);
    uint64_t diag[8];
    gl_renderer_batch_diag(diag);
    auto per_prim_us = [](const GlPerfAggregate& a) { return a.prims_avg > 0 ? 1000.0 * a.scene_gpu_ms_avg / a.prims_avg : 0.0; };
    const double canon = wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg;
    const double mirror_pass_us = wide.mirror_passes_avg > 0 ? 1000.0 * wide.mirror_gpu_ms_avg / wide.mirror_passes_avg : 0.0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
        "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],"
        "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
        "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},"
        "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
        "\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,"
        "\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,"
        "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
        "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
        "\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        id, samples, wide.n, narrow.n, tex_frac, gl_renderer_get_ws_ablate(), ull(diag[0]), ull(diag[1]), ull(diag[2]), ull(diag[3]),
        ull(diag[4]), ull(diag[5]), ull(diag[6]), ull(diag[7]), all.total_ms_avg, all.total_ms_max, all.emu_cpu_ms_avg,
        all.present_wall_ms_avg, all.scene_gpu_ms_avg, all.scene_gpu_ms_max, all.present_gpu_ms_avg, all.present_gpu_ms_max,
        all.prims_avg, wide.n, wide.total_ms_avg, wide.emu_cpu_ms_avg, wide.scene_gpu_ms_avg, wide.scene_gpu_ms_max,
        wide.present_gpu_ms_avg, wide.prims_avg, per_prim_us(wide), wide.mirror_gpu_ms_avg, wide.mirror_gpu_ms_max,
        canon > 0 ? canon : 0.0, wide.mirror_passes_avg, mirror_pass_us, wide.cpu_flush_ms_avg, wide.cpu_wide_ms_avg,
        wide.batches_avg, wide.wide_sets_avg, wide.fbo_creates_avg, narrow.n, narrow.total_ms_avg, narrow.emu_cpu_ms_avg,
        narrow.scene_gpu_ms_avg, narrow.scene_gpu_ms_max, narrow.present_gpu_ms_avg, narrow.prims_avg, per_prim_us(narrow),
        narrow.cpu_flush_ms_avg, narrow.batches_avg);
}

DBG_CMD(gp1_dump) {
    const Gp1Trace& g = g_gp1_trace;
    if (!g.slots) return debug_server_send_error(id, "gp1 trace not initialized");
    const long count = clamp(req.get_int("count", 4096), 1, 524288);
    const long frame_lo = req.get_int("frame_lo", 0), frame_hi = req.get_int("frame_hi", 0x7FFFFFFF);
    const bool newest = req.get_int("newest", 0) != 0;
    const size_t cap = count < 262144 ? size_t(count) * 512 + 256 : size_t(128) << 20;
    const size_t stop = count < 262144 ? size_t(count) * 512 : 0x7FFFF00;
    ReplyText t(cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const uint64_t available = g.seq < kGp1TraceSize ? g.seq : kGp1TraceSize;
    const uint32_t oldest = g.seq < kGp1TraceSize ? 0 : g.head;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(g.seq), ull(available));
    int emitted = 0;
    for (uint64_t k = 0; k < available && emitted < count && t.size() < stop; ++k) {
        const uint32_t slot = newest ? uint32_t((g.head + kGp1TraceSize - 1 - k) % kGp1TraceSize) : uint32_t((oldest + k) % kGp1TraceSize);
        const Gp1TraceEntry& e = g.slots[slot];
        if (int64_t(e.frame) < frame_lo || int64_t(e.frame) > frame_hi) continue;
        t.f("%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"frame\":%u}",
            emitted++ ? "," : "", ull(e.seq), e.val, e.func, e.pc, e.m.cpu_pc, e.m.ra, e.m.sp, e.m.a0, e.m.a1, e.m.sr, e.m.epc, e.frame);
    }
    t.f("],\"emitted\":%d}", emitted);
    t.send();
}

DBG_CMD(gpu_ring_stats) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%d,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

DBG_CMD(gpu_frame_dump) {
    const long frame = req.get_int("frame", -1);
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    const long count = clamp(req.get_int("count", 8192), 1, 65536);
    std::unique_ptr<Gp0TraceRecord[]> rec(new (std::nothrow) Gp0TraceRecord[size_t(count)]);
    if (!rec) return debug_server_send_error(id, "alloc failed");
    const int n = gpu_gp0_ring_dump_frame(uint32_t(frame), rec.get(), int(count));
    const int got = n < 0 ? 0 : n;
    ReplyText t(size_t(got) * 400 + 256);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"count\":%d,\"max_words\":%d,\"entries\":[", id, frame, got,
        gpu_gp0_ring_max_words());
    const size_t stop = size_t(got) * 400, words_stop = stop + 224;
    for (int i = 0; i < got && t.size() < stop; ++i) {
        const Gp0TraceRecord& r = rec[i];
        t.f("%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%d,\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"w\":[",
            i ? "," : "", r.seq, r.op, r.n, r.src, r.ot, r.pc, r.func, r.ra);
        for (int k = 0; k < 12 && k < (r.n ? r.n : 1) && t.size() < words_stop; ++k) t.f("%s\"0x%08X\"", k ? "," : "", r.w[k]);
        t.f("]");
        if (r.op == 0x80) {
            t.f(",\"csp\":\"0x%08X\",\"bld\":[", r.csp);
            for (int k = 0; k < 6 && r.bld[k]; ++k) t.f("%s\"0x%08X\"", k ? "," : "", r.bld[k]);
            t.f("]");
        }
        t.f("}");
    }
    t.f("]}");
    t.send();
}

DBG_CMD(a0_history) {
    ReplyText t(65536);
    if (!t.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    const int n = gpu_get_a0_count();
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, n);
    for (int i = 0; i < n && t.size() <= 65036; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) continue;
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.f("%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%u,\"func\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,"
            "\"stk\":[",
            i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; ++k) t.f("%s\"0x%08X\"", k ? "," : "", stk[k]);
        t.f("]}");
    }
    t.f("]}");
    t.send();
}

DBG_CMD(c0_history) {
    ReplyText t(8192);
    const int n = gpu_get_c0_count();
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, n);
    for (int i = 0; i < n && t.size() <= 7892; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) continue;
        t.f("%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\","
            "\"fw1\":\"0x%08X\",\"reads\":%u}",
            i ? "," : "", i, x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(gte_ring_dump) {
    const long n = clamp(req.get_int("count", 64), 1, 512);
    char head[64];
    std::snprintf(head, sizeof head, "\"total\":%u,", gte_rtp_ring_total());
    gte_dump(id, head, "", n, 720, gte_rtp_ring_dump_json, "entries");
}

DBG_CMD(gte_intpl_dump) {
    const long n = clamp(req.get_int("count", 64), 1, 512);
    long offset = req.get_int("offset", 0);
    if (offset < 0) offset = 0;
    char head[32], mid[32];
    std::snprintf(head, sizeof head, "\"total\":%u,", gte_intpl_ring_total());
    std::snprintf(mid, sizeof mid, "\"offset\":%ld,", offset);
    gte_dump(id, head, mid, n, 420, gte_intpl_ring_dump_json, "entries");
}

DBG_CMD(gte_frame_stats) {
    const long n = clamp(req.get_int("frames", 120), 1, 512);
    gte_dump(id, "", "", n, 96, gte_fstat_dump_json, "frames");
}

DBG_CMD(gte_latch_dump) {
    const long n = clamp(req.get_int("count", 64), 1, 256);
    char head[64];
    std::snprintf(head, sizeof head, "\"latch_total\":%u,", gte_latch_total());
    gte_dump(id, head, "", n, 720, gte_latch_dump_json, "entries");
}

namespace {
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
