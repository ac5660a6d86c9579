// Session, input and frame commands: liveness and quit, pad input injection, turbo, save states,
// the frame history and its fingerprints, per-frame access recording.
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "devices/sio.h"
#include "core/psx_cycles.h"

// The frontend's quit road (cards flushed, final capture, status 0), registered by start-up.
void (*g_debug_server_quit_hook)() = nullptr;

namespace {
using ull = unsigned long long;

bool frame_available(uint64_t f) {
    const uint64_t count = g_dbg.history_count;
    const uint64_t oldest = count > kFrameHistorySize ? count - kFrameHistorySize : 0;
    return f < count && f >= oldest;
}

const FrameRecord* frame_record(uint64_t f) {
    if (!g_dbg.history || !frame_available(f)) return nullptr;
    const FrameRecord& r = g_dbg.history[f % kFrameHistorySize];
    return r.frame == uint32_t(f) ? &r : nullptr;
}

void set_axes(const DebugRequest& req) {
    static const char* const kKeys[4] = {"lx", "ly", "rx", "ry"};
    int any = 0;
    for (int k = 0; k < 4; ++k) {
        const long v = req.get_int(kKeys[k], -1);
        if (v >= 0) any = 1;
        g_dbg_input.axes[k] = uint8_t(v < 0 ? 0x80 : v > 255 ? 255 : v);
    }
    g_dbg_input.axis_override = any;
}

// frame_range and frame_timeseries share their keys and limits: the first frame and the number of
// frames (0 when end < start; at most 200); false when an error went out. Frames are counted, not
// stepped to end, so a span at the top of the range ends.
bool frame_span(int id, const DebugRequest& req, uint64_t* first, uint64_t* count) {
    const long start = req.get_int("start", -1), end = req.get_int("end", -1);
    if (start < 0 || end < 0) {
        debug_server_send_error(id, "missing start/end");
        return false;
    }
    if (end - start >= 200) {
        debug_server_send_error(id, "max 200 frames per request");
        return false;
    }
    *first = uint64_t(start);
    *count = end < start ? 0 : uint64_t(end - start) + 1;
    return true;
}
}  // namespace

DBG_CMD(ping) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d}",
                          id, ull(s_frame_count), ull(crash_trace_unknown_seq_get()), crash_trace_unknown_unique_count());
}

DBG_CMD(frame) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, ull(s_frame_count));
}

DBG_CMD(quit) {
    debug_server_send_ok(id);
    debug_server_quit_after_reply();
}

DBG_CMD(pause) {
    debug_server_send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                                "instead of synthesizing a snapshot");
}
DBG_CMD(continue) {
    debug_server_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}
DBG_CMD(step) {
    debug_server_send_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                                "frames synchronously");
}
DBG_CMD(run_to_frame) {
    debug_server_send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                                "buffer instead");
}

DBG_CMD(press) {
    const long buttons = req.get_int("buttons", -1);
    if (buttons < 0) return debug_server_send_error(id, "missing buttons");
    g_dbg_input.override_buttons = int(buttons);
    g_dbg_input.frames = int(req.get_int("frames", 2));
    set_axes(req);
    debug_server_send_ok(id);
}

DBG_CMD(set_input) {
    uint32_t buttons;
    if (!req.get_hex("buttons", &buttons)) return debug_server_send_error(id, "missing buttons");
    g_dbg_input.override_buttons = int(buttons);
    g_dbg_input.frames = 0;
    set_axes(req);
    debug_server_send_ok(id);
}

DBG_CMD(clear_input) {
    DebugInput& in = g_dbg_input;
    in.route_active = 0;
    in.route_index = in.route_remaining = 0;
    in.override_buttons = -1;
    in.frames = 0;
    in.axis_override = 0;
    std::memset(in.axes, 0x80, 4);
    debug_server_send_ok(id);
}

DBG_CMD(pad_status) {
    char slots[2][160];
    for (int s = 0; s < 2; ++s) {
        const int b = sio_get_pad_buttons_slot(s);
        std::snprintf(slots[s], sizeof slots[s], "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[128,128,128,128]}",
                      unsigned(b & 0xFFFF), b >= 0 ? "true" : "false", "false");
    }
    const DebugInput& in = g_dbg_input;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
                          "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}\n",
                          id, unsigned(sio_get_pad_buttons()), slots[0], slots[1], in.override_buttons, in.frames, in.axes[0],
                          in.axes[1], in.axes[2], in.axes[3], in.axis_override ? "true" : "false");
}

DBG_CMD(input_route_append) {
    DebugInput& in = g_dbg_input;
    const long frames = req.get_int("frames", -1);
    const long buttons = req.get_int("buttons", -1);
    if (in.route_active) return debug_server_send_error(id, "input route is active");
    if (frames <= 0) return debug_server_send_error(id, "frames must be positive");
    if (buttons < 0 || buttons > 0xFFFF) return debug_server_send_error(id, "buttons must be a 16-bit pad word");
    if (in.route_count >= kInputRouteMax) return debug_server_send_error(id, "input route is full");
    in.route[in.route_count++] = {uint32_t(frames), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, in.route_count);
}

DBG_CMD(input_route_start) {
    DebugInput& in = g_dbg_input;
    if (!in.route_count) return debug_server_send_error(id, "input route is empty");
    in.override_buttons = -1;
    in.frames = 0;
    in.axis_override = 0;
    in.route_index = 0;
    in.route_remaining = in.route[0].frames;
    in.route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, in.route_count, ull(s_frame_count));
}

DBG_CMD(input_route_stop) {
    g_dbg_input.route_active = 0;
    g_dbg_input.route_remaining = 0;
    debug_server_send_ok(id);
}

DBG_CMD(input_route_clear) {
    DebugInput& in = g_dbg_input;
    in.route_active = 0;
    in.route_count = in.route_index = in.route_remaining = 0;
    debug_server_send_ok(id);
}

DBG_CMD(input_route_status) {
    const DebugInput& in = g_dbg_input;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                          in.route_active ? "true" : "false", in.route_count, in.route_index, in.route_remaining);
}

DBG_CMD(turbo) {
    long v = req.get_int("enabled", -1);
    if (v < 0) v = req.get_int("on", -1);
    if (v < 0) return debug_server_send_error(id, "missing enabled");
    g_dbg_input.turbo = v ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_dbg_input.turbo);
}

DBG_CMD(turbo_state) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_dbg_input.turbo);
}

DBG_CMD(history) {
    const uint64_t c = g_dbg.history_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, ull(c),
                          ull(c > kFrameHistorySize ? c - kFrameHistorySize : 0), ull(c ? c - 1 : 0));
}

DBG_CMD(first_failure) {
    const uint64_t c = g_dbg.history_count;
    for (uint64_t f = c > kFrameHistorySize ? c - kFrameHistorySize : 0; g_dbg.history && f < c; ++f) {
        const FrameRecord* r = frame_record(f);
        if (r && r->verify == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, r->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

DBG_CMD(get_frame) {
    const long f = req.get_int("frame", -1);
    if (f < 0) return debug_server_send_error(id, "missing frame");
    if (!frame_available(uint64_t(f))) return debug_server_send_error(id, "frame not in buffer");
    const FrameRecord* r = frame_record(uint64_t(f));
    if (!r) return debug_server_send_error(id, "frame record mismatch");
    ReplyText t(8192);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    char func[kJsonEscapeSize];
    json_escape_string(func, r->last_func);
    t.f("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
        "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,"
        "\"disabled\":%d},\"pad_buttons\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,"
        "\"total_dispatches\":%llu,\"last_func\":\"%s\",\"gpr\":[",
        id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x, r->disp_y, r->disp_w,
        r->disp_h, r->disp_off, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count, ull(r->total_dispatches), func);
    for (int k = 0; k < 32; ++k) t.f("%s\"0x%08X\"", k ? "," : "", r->gpr[k]);
    t.f("]}");
    t.send();
}

DBG_CMD(frame_range) {
    uint64_t first, count;
    if (!frame_span(id, req, &first, &count)) return;
    ReplyText t(51456);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t f = first + k;
        const FrameRecord* r = frame_record(f);
        const char* sep = k ? "," : "";
        if (r)
            t.f("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep, r->frame, r->verify,
                r->sr, r->i_stat, r->pad);
        else
            t.f("%s{\"frame\":%llu,\"available\":false}", sep, ull(f));
    }
    t.f("]}");
    t.send();
}

DBG_CMD(frame_timeseries) {
    uint64_t first, count;
    if (!frame_span(id, req, &first, &count)) return;
    ReplyText t(64256);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (uint64_t k = 0; k < count; ++k) {
        const FrameRecord* r = frame_record(first + k);
        const char* sep = k ? "," : "";
        if (r)
            t.f("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}", sep,
                r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad, r->dispatch_count);
        else
            t.f("%snull", sep);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(read_frame_ram) {
    const long f = req.get_int("frame", -1);
    if (f < 0) return debug_server_send_error(id, "missing frame");
    if (!g_dbg.history) return debug_server_send_error(id, "ring buffer not allocated");
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    long len = req.get_int("len", 1);
    len = len < 1 ? 1 : len > 128 ? 128 : len;
    if (!frame_available(uint64_t(f))) return debug_server_send_error(id, "frame not in buffer");
    const FrameRecord& r = g_dbg.history[uint64_t(f) % kFrameHistorySize];
    for (int w = 0; w < 4; ++w) {
        const uint32_t base = r.snap_addr[w];
        if (!base || base > addr || uint64_t(addr) + uint64_t(len) > uint64_t(base) + 128) continue;
        char hex[257];
        for (long k = 0; k < len; ++k) std::snprintf(hex + 2 * k, 3, "%02x", r.snap[w][addr - base + uint32_t(k)]);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"addr\":\"0x%08X\",\"len\":%ld,\"hex\":\"%s\"}", id, f,
                                     addr, len, hex);
    }
    debug_server_send_error(id, "address not in any snapshot region for this frame");
}

DBG_CMD(set_snapshot) {
    const long slot = req.get_int("slot", -1);
    if (slot < 0 || slot > 3) return debug_server_send_error(id, "invalid slot (0-3)");
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    g_dbg_snap[slot] = {addr, addr != 0};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%ld,\"addr\":\"0x%08X\"}", id, slot, addr);
}

DBG_CMD(get_snapshots) {
    char body[512];
    int n = 0;
    for (int s = 0; s < 4; ++s)
        n += std::snprintf(body + n, sizeof body - size_t(n), "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s ? "," : "", s,
                           g_dbg_snap[s].addr, g_dbg_snap[s].active);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[%s]}", id, body);
}

DBG_CMD(record_frame) {
    const long f = req.get_int("frame", -1);
    g_dbg_rec_count = g_dbg_rec_overflow = 0;
    g_dbg_rec_frame = f < 0 ? -1 : f;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, (long long)g_dbg_rec_frame,
                          ull(s_frame_count));
}

namespace {
const char* access_kind_name(uint8_t k) {
    static const char* const kNames[5] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return k < 5 ? kNames[k] : "?";
}
}  // namespace

DBG_CMD(record_frame_dump) {
    long offset = req.get_int("offset", 0);
    if (offset < 0) offset = 0;
    long count = req.get_int("count", 1500);
    count = count < 1 ? 1 : count > 4000 ? 4000 : count;
    const long kind = req.get_int("kind", -1);
    ReplyText t(size_t(count) * 160 + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%ld,\"entries\":[", id, (long long)g_dbg_rec_frame,
        g_dbg_rec_count, g_dbg_rec_overflow, offset);
    long emitted = 0;
    for (uint32_t i = uint32_t(offset); g_dbg_rec_buf && i < g_dbg_rec_count && emitted < count; ++i) {
        const AccessRecord& r = g_dbg_rec_buf[i];
        if (kind >= 0 && r.kind != kind) continue;
        t.f("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"cyc\":%llu}",
            emitted ? "," : "", i, access_kind_name(r.kind), r.addr, r.val, r.pc, r.ra, ull(r.cyc));
        ++emitted;
    }
    t.f("]}\n");
    t.send();
}

DBG_CMD(record_reads_dump) {
    long offset = req.get_int("offset", 0);
    if (offset < 0) offset = 0;
    long count = req.get_int("count", 1500);
    count = count < 1 ? 1 : count > 4000 ? 4000 : count;
    ReplyText t(size_t(count) * 112 + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%ld,\"entries\":[", id, (long long)g_dbg_rec_frame,
        g_dbg_rec_count, offset);
    long skipped = 0, emitted = 0;
    for (uint32_t i = 0; g_dbg_rec_buf && i < g_dbg_rec_count && emitted < count; ++i) {
        const AccessRecord& r = g_dbg_rec_buf[i];
        if (r.kind != 3 || skipped++ < offset) continue;
        t.f("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", emitted ? "," : "", i, r.addr, r.val, r.pc);
        ++emitted;
    }
    t.f("]}\n");
    t.send();
}

DBG_CMD(frame_fingerprint) {
    long count = req.get_int("count", 1024);
    count = count < 1 ? 1 : count > 32768 ? 32768 : count;
    const long lo = req.get_int("frame_lo", -1), hi = req.get_int("frame_hi", -1);
    const uint64_t total = g_dbg.fp_total;
    const uint32_t avail = uint32_t(total < kFpRingSize ? total : kFpRingSize);
    const uint32_t first = total < kFpRingSize ? 0 : g_dbg.fp_head;
    ReplyText t(size_t(count) * 224 + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(total), avail);
    long emitted = 0;
    for (uint32_t i = 0; i < avail && emitted < count; ++i) {
        const FingerprintRecord& r = g_dbg.fp[(first + i) % kFpRingSize];
        if (lo >= 0 && (r.frame < uint64_t(lo) || (hi >= 0 && r.frame > uint64_t(hi)))) continue;
        if (lo < 0 && hi >= 0 && r.frame > uint64_t(hi)) continue;
        t.f("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\","
            "\"sc\":%llu,\"cyc\":%llu}",
            emitted ? "," : "", r.frame, ull(r.wr_hash), ull(r.pc_hash), ull(r.write_count), ull(r.mmio_hash), ull(r.mmio_count),
            ull(r.sp_hash), ull(r.sp_count), ull(r.cycle));
        ++emitted;
    }
    t.f("]}\n");
    t.send();
}

namespace {
const DebugCommand kCommands[] = {
    {"ping", handle_ping},
    {"frame", handle_frame},
    {"frame_fingerprint", handle_frame_fingerprint},
    {"record_frame", handle_record_frame},
    {"record_frame_dump", handle_record_frame_dump},
    {"record_reads_dump", handle_record_reads_dump},
    {"set_input", handle_set_input},
    {"press", handle_press},
    {"pad_status", handle_pad_status},
    {"clear_input", handle_clear_input},
    {"input_route_clear", handle_input_route_clear},
    {"input_route_append", handle_input_route_append},
    {"input_route_start", handle_input_route_start},
    {"input_route_stop", handle_input_route_stop},
    {"input_route_status", handle_input_route_status},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"history", handle_history},
    {"get_frame", handle_get_frame},
    {"frame_range", handle_frame_range},
    {"frame_timeseries", handle_frame_timeseries},
    {"first_failure", handle_first_failure},
    {"read_frame_ram", handle_read_frame_ram},
    {"set_snapshot", handle_set_snapshot},
    {"get_snapshots", handle_get_snapshots},
    {"quit", handle_quit},
};
}  // namespace

DBG_FAMILY(session, kCommands);
