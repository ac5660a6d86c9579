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

// The frame ring holds the half-open range from history_count - kFrameHistorySize up to
// history_count, or from 0 until it has filled once. If the size were 100 and the count 250,
// frames 150 to 249 would pass. The subtraction is made only when the count exceeds the size,
// since it is unsigned and would wrap.
bool frame_available(uint64_t f) {
    const uint64_t count = g_dbg.history_count;
    const uint64_t oldest = count > kFrameHistorySize ? count - kFrameHistorySize : 0;
    return f < count && f >= oldest;
}

// Finds a frame's slot by modulo and checks the frame number stored there, on its low 32 bits.
// Null means no ring, a frame outside the window or a slot that holds another frame. The pointer
// leads into the ring itself, so its contents last only until that slot is reused.
const FrameRecord* frame_record(uint64_t f) {
    if (!g_dbg.history || !frame_available(f)) return nullptr;
    const FrameRecord& r = g_dbg.history[f % kFrameHistorySize];
    return r.frame == uint32_t(f) ? &r : nullptr;
}

// One axis in the request turns the override on for all four, and those not given are centred at
// 0x80. A request with only lx = 300 stores 255, 128, 128, 128. A request with no axes switches
// the override off, so a plain button command also ends an earlier stick override.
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
    // The span includes both ends: 100 to 299 differs by 199 and gives the full 200 frames, while
    // 100 to 300 is refused. Both values are known to be non-negative here, so the subtraction
    // cannot overflow, and a reversed span gives a negative difference that passes and becomes a
    // count of 0.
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
    JsonReply(id).num("frame", ull(s_frame_count)).num("dispatch_miss_total", ull(crash_trace_unknown_seq_get()))
        .num("dispatch_miss_unique", crash_trace_unknown_unique_count()).send();
}

DBG_CMD(frame) {
    JsonReply(id).num("frame", ull(s_frame_count)).send();
}

DBG_CMD(quit) {
    // The acknowledgement goes first and the quit is requested to follow it, so the client gets an
    // answer before the connection ends.
    debug_server_send_ok(id);
    debug_server_quit_after_reply();
}

// This handler and the next three change no state. They stay in the command table, so an old
// client gets an error that says what became of the command.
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

// Sets a button word with a frame count, 2 unless the request gives one. buttons is read as an
// integer here, while set_input reads it as hex. Negative words are refused because -1 in
// override_buttons stands for no override.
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
    // Stores a frame count of 0 where press stores a positive default, and replaces the count left
    // by an earlier press.
    g_dbg_input.frames = 0;
    set_axes(req);
    debug_server_send_ok(id);
}

DBG_CMD(clear_input) {
    DebugInput& in = g_dbg_input;
    // Stops and rewinds the route but leaves route_count, so the stored steps can be started
    // again. Use input_route_clear to drop them.
    in.route_active = 0;
    in.route_index = in.route_remaining = 0;
    in.override_buttons = -1;
    in.frames = 0;
    in.axis_override = 0;
    std::memset(in.axes, 0x80, 4);
    debug_server_send_ok(id);
}

DBG_CMD(pad_status) {
    JsonReply r(id);
    r.hex("pad", unsigned(sio_get_pad_buttons()), 4);
    for (int s = 0; s < 2; ++s) {
        // A negative value means that nothing is connected in the slot; masked to 16 bits, -1 is
        // shown as ffff. The analog flag and the four stick values are constants, so an axis
        // override shows up only in override_axes below.
        const int b = sio_get_pad_buttons_slot(s);
        r.obj(s ? "slot1" : "slot0").hex("buttons", unsigned(b & 0xFFFF), 4).flag("connected", b >= 0).flag("analog", false);
        r.arr("sticks").num(128).num(128).num(128).num(128).end().end();
    }
    const DebugInput& in = g_dbg_input;
    r.num("override", in.override_buttons).num("override_frames", in.frames).arr("override_axes");
    for (int k = 0; k < 4; ++k) r.num(in.axes[k]);
    r.end().flag("override_axes_valid", in.axis_override).send().line();
}

DBG_CMD(input_route_append) {
    DebugInput& in = g_dbg_input;
    const long frames = req.get_int("frames", -1);
    const long buttons = req.get_int("buttons", -1);
    // Steps cannot be added while a route plays. The checks that follow keep a step's length above
    // zero, its buttons within 16 bits and the index inside the route array; a refused step leaves
    // the route as it was.
    if (in.route_active) return debug_server_send_error(id, "input route is active");
    if (frames <= 0) return debug_server_send_error(id, "frames must be positive");
    if (buttons < 0 || buttons > 0xFFFF) return debug_server_send_error(id, "buttons must be a 16-bit pad word");
    if (in.route_count >= kInputRouteMax) return debug_server_send_error(id, "input route is full");
    in.route[in.route_count++] = {uint32_t(frames), uint16_t(buttons)};
    JsonReply(id).num("steps", in.route_count).send().line();
}

DBG_CMD(input_route_start) {
    DebugInput& in = g_dbg_input;
    if (!in.route_count) return debug_server_send_error(id, "input route is empty");
    // A manual override is dropped before the route takes over. The position is set to step 0 with
    // its full length before route_active goes up, so an active route has a valid index and
    // remaining count from the start.
    in.override_buttons = -1;
    in.frames = 0;
    in.axis_override = 0;
    in.route_index = 0;
    in.route_remaining = in.route[0].frames;
    in.route_active = 1;
    JsonReply(id).num("steps", in.route_count).num("start_frame", ull(s_frame_count)).send().line();
}

DBG_CMD(input_route_stop) {
    // route_index is left alone, so input_route_status still tells which step was reached.
    // Starting again begins at step 0, not at that step.
    g_dbg_input.route_active = 0;
    g_dbg_input.route_remaining = 0;
    debug_server_send_ok(id);
}

DBG_CMD(input_route_clear) {
    DebugInput& in = g_dbg_input;
    in.route_active = 0;
    // Setting route_count to 0 is enough to forget the steps: the next append writes from index 0
    // over the old ones.
    in.route_count = in.route_index = in.route_remaining = 0;
    debug_server_send_ok(id);
}

DBG_CMD(input_route_status) {
    const DebugInput& in = g_dbg_input;
    JsonReply(id).flag("active", in.route_active).num("steps", in.route_count).num("index", in.route_index)
        .num("remaining", in.route_remaining).send().line();
}

DBG_CMD(turbo) {
    long v = req.get_int("enabled", -1);
    // on is a second name for enabled, tried only when enabled is absent or negative. Values above
    // 1 are stored as 1.
    if (v < 0) v = req.get_int("on", -1);
    if (v < 0) return debug_server_send_error(id, "missing enabled");
    g_dbg_input.turbo = v ? 1 : 0;
    JsonReply(id).num("enabled", g_dbg_input.turbo).send();
}

DBG_CMD(turbo_state) {
    JsonReply(id).num("enabled", g_dbg_input.turbo).send();
}

DBG_CMD(history) {
    const uint64_t c = g_dbg.history_count;
    // An empty history reports oldest and newest as 0, the same as one that holds only frame 0, so
    // count has to be looked at first.
    JsonReply(id).num("count", ull(c)).num("oldest", ull(c > kFrameHistorySize ? c - kFrameHistorySize : 0))
        .num("newest", ull(c ? c - 1 : 0)).send();
}

DBG_CMD(first_failure) {
    const uint64_t c = g_dbg.history_count;
    // Searches from the oldest frame still held, so the answer is the first failure within the
    // ring; an earlier one may have been overwritten. Only verify equal to 0 counts as a failure,
    // and slots that hold another frame are passed over.
    for (uint64_t f = c > kFrameHistorySize ? c - kFrameHistorySize : 0; g_dbg.history && f < c; ++f) {
        const FrameRecord* r = frame_record(f);
        if (r && r->verify == 0)
            return (void)JsonReply(id).num("frame", r->frame).num("diff_count", r->diff_count).send();
    }
    JsonReply(id).num("frame", -1).str("message", "no failures found").send();
}

DBG_CMD(get_frame) {
    const long f = req.get_int("frame", -1);
    if (f < 0) return debug_server_send_error(id, "missing frame");
    // Tested apart from the lookup below to give two different errors: a frame outside the window
    // here, and a slot that does not hold the expected frame, or no ring at all, there.
    if (!frame_available(uint64_t(f))) return debug_server_send_error(id, "frame not in buffer");
    const FrameRecord* r = frame_record(uint64_t(f));
    if (!r) return debug_server_send_error(id, "frame record mismatch");
    JsonReply t(JsonReply::Cap{8192});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.head(id).num("frame", r->frame).num("verify_pass", r->verify).num("diff_count", r->diff_count).hex("cop0_sr", r->sr)
        .hex("cop0_cause", r->cause).hex("cop0_epc", r->epc).hex("i_stat", r->i_stat).hex("i_mask", r->i_mask).obj("display")
        .num("x", r->disp_x).num("y", r->disp_y).num("w", r->disp_w).num("h", r->disp_h).num("disabled", r->disp_off).end()
        .hex("pad_buttons", r->pad, 4).hex("sio_stat", r->sio_stat, 4).hex("sio_ctrl", r->sio_ctrl, 4)
        .num("dispatch_count", r->dispatch_count).num("total_dispatches", ull(r->total_dispatches)).str("last_func", r->last_func)
        .arr("gpr");
    for (int k = 0; k < 32; ++k) t.hex(r->gpr[k]);
    t.end().end();
    t.send();
}

DBG_CMD(frame_range) {
    uint64_t first, count;
    if (!frame_span(id, req, &first, &count)) return;
    // Room for the 200 frames that frame_span allows at 256 bytes each, plus 256 for the rest: 200
    // * 256 + 256 = 51456. Raising that limit or adding fields means raising this too.
    JsonReply t(JsonReply::Cap{51456});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.head(id).arr("frames");
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t f = first + k;
        const FrameRecord* r = frame_record(f);
        if (r)
            t.obj().num("frame", r->frame).num("verify", r->verify).hex("sr", r->sr).hex("i_stat", r->i_stat)
                .hex("pad", r->pad, 4).end();
        else
            t.obj().num("frame", ull(f)).flag("available", false).end();
    }
    t.end().end();
    t.send();
}

DBG_CMD(frame_timeseries) {
    uint64_t first, count;
    if (!frame_span(id, req, &first, &count)) return;
    JsonReply t(JsonReply::Cap{64256});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.head(id).arr("ts");
    for (uint64_t k = 0; k < count; ++k) {
        // A frame that cannot be found becomes null instead of being left out, so entry k of the
        // array is always frame start + k. The capacity above allows 320 bytes for each of 200
        // frames, plus 256.
        const FrameRecord* r = frame_record(first + k);
        if (r)
            t.obj().num("f", r->frame).num("v", r->verify).hex("sr", r->sr).hex("ist", r->i_stat).hex("imk", r->i_mask)
                .hex("pad", r->pad, 4).num("dc", r->dispatch_count).end();
        else
            t.raw("null");
    }
    t.end().end();
    t.send();
}

DBG_CMD(read_frame_ram) {
    const long f = req.get_int("frame", -1);
    if (f < 0) return debug_server_send_error(id, "missing frame");
    if (!g_dbg.history) return debug_server_send_error(id, "ring buffer not allocated");
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    long len = req.get_int("len", 1);
    // A snapshot region is 128 bytes long, so a longer read could not fit in one.
    len = len < 1 ? 1 : len > 128 ? 128 : len;
    if (!frame_available(uint64_t(f))) return debug_server_send_error(id, "frame not in buffer");
    const FrameRecord& r = g_dbg.history[uint64_t(f) % kFrameHistorySize];
    for (int w = 0; w < 4; ++w) {
        const uint32_t base = r.snap_addr[w];
        // The whole read must lie within one region; a base of 0 marks an unused one. With base
        // 0x80010000, addr 0x80010070 and len 16 end exactly at base + 128 and pass, while len 17
        // does not. The sums are 64-bit so that a read near the top of the address space cannot
        // wrap and seem to fit. Addresses are compared as given, without mapping mirrors onto each
        // other.
        if (!base || base > addr || uint64_t(addr) + uint64_t(len) > uint64_t(base) + 128) continue;
        return (void)JsonReply(id).num("frame", f).hex("addr", addr).num("len", len)
            .hex_bytes("hex", &r.snap[w][addr - base], size_t(len), false).send();
    }
    debug_server_send_error(id, "address not in any snapshot region for this frame");
}

DBG_CMD(set_snapshot) {
    const long slot = req.get_int("slot", -1);
    if (slot < 0 || slot > 3) return debug_server_send_error(id, "invalid slot (0-3)");
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    // Address 0 turns the slot off, which agrees with read_frame_ram skipping a base of 0. Frames
    // already in the ring carry their own snapshot addresses, so their data is still found under
    // the old address.
    g_dbg_snap[slot] = {addr, addr != 0};
    JsonReply(id).num("slot", slot).hex("addr", addr).send();
}

DBG_CMD(get_snapshots) {
    JsonReply r(id);
    r.arr("snapshots");
    for (int s = 0; s < 4; ++s) r.obj().num("slot", s).hex("addr", g_dbg_snap[s].addr).num("active", g_dbg_snap[s].active).end();
    r.send();
}

DBG_CMD(record_frame) {
    const long f = req.get_int("frame", -1);
    // Clears the counts even when the request only disarms with a negative frame, so dump a
    // finished recording before sending this command again.
    g_dbg_rec_count = g_dbg_rec_overflow = 0;
    g_dbg_rec_frame = f < 0 ? -1 : f;
    JsonReply(id).num("armed_frame", (long long)g_dbg_rec_frame).num("cur_frame", ull(s_frame_count)).send();
}

namespace {
// The order of the names is tied to the kind numbers stored in the records: record_reads_dump
// picks out number 3, which is mmior here. A number past the table gives a question mark.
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
    JsonReply t(JsonReply::Cap{size_t(count) * 160 + 512});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("frame", (long long)g_dbg_rec_frame).num("total", g_dbg_rec_count).num("overflow", g_dbg_rec_overflow)
        .num("offset", offset).arr("entries");
    long emitted = 0;
    // offset is an index into the buffer, applied before the kind filter, so the next page starts
    // at the last i plus 1. With kinds 0, 3, 0, 3 and a filter of 3, the entries are i = 1 and i =
    // 3, and the next offset is 4. If no buffer exists, the list is empty.
    for (uint32_t i = uint32_t(offset); g_dbg_rec_buf && i < g_dbg_rec_count && emitted < count; ++i) {
        const AccessRecord& r = g_dbg_rec_buf[i];
        if (kind >= 0 && r.kind != kind) continue;
        t.obj().num("i", i).str("kind", access_kind_name(r.kind)).hex("addr", r.addr).hex("val", r.val).hex("pc", r.pc)
            .hex("ra", r.ra).num("cyc", ull(r.cyc)).end();
        ++emitted;
    }
    t.end().end().line();
    t.send();
}

DBG_CMD(record_reads_dump) {
    long offset = req.get_int("offset", 0);
    if (offset < 0) offset = 0;
    long count = req.get_int("count", 1500);
    count = count < 1 ? 1 : count > 4000 ? 4000 : count;
    JsonReply t(JsonReply::Cap{size_t(count) * 112 + 512});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("frame", (long long)g_dbg_rec_frame).num("total", g_dbg_rec_count).num("offset", offset).arr("entries");
    long skipped = 0, emitted = 0;
    for (uint32_t i = 0; g_dbg_rec_buf && i < g_dbg_rec_count && emitted < count; ++i) {
        const AccessRecord& r = g_dbg_rec_buf[i];
        // Here offset counts matching records, not buffer indices, unlike in record_frame_dump.
        // The kind is tested first, so skipped rises only for kind 3: with kinds 0, 3, 0, 3 and
        // offset 1, the record at 1 is skipped and the one at 3 is sent. The scan starts from 0
        // for each page to keep that count right.
        if (r.kind != 3 || skipped++ < offset) continue;
        t.obj().num("i", i).hex("addr", r.addr).hex("val", r.val).hex("pc", r.pc).end();
        ++emitted;
    }
    t.end().end().line();
    t.send();
}

DBG_CMD(frame_fingerprint) {
    long count = req.get_int("count", 1024);
    count = count < 1 ? 1 : count > 32768 ? 32768 : count;
    const long lo = req.get_int("frame_lo", -1), hi = req.get_int("frame_hi", -1);
    const uint64_t total = g_dbg.fp_total;
    const uint32_t avail = uint32_t(total < kFpRingSize ? total : kFpRingSize);
    // Until the ring has filled, the oldest record is at index 0; after that it is at fp_head.
    // Reading from there with the modulo gives the records oldest first across the wrap, so count
    // keeps the oldest matches and frame_lo is needed to reach recent ones.
    const uint32_t first = total < kFpRingSize ? 0 : g_dbg.fp_head;
    JsonReply t(JsonReply::Cap{size_t(count) * 224 + 512});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("available", avail).arr("entries");
    long emitted = 0;
    for (uint32_t i = 0; i < avail && emitted < count; ++i) {
        const FingerprintRecord& r = g_dbg.fp[(first + i) % kFpRingSize];
        // Both bounds are inclusive and may be given alone: frame_lo 10 with frame_hi 20 takes
        // frames 10 to 20. This line handles requests with a lower bound, the next one those with
        // an upper bound only.
        if (lo >= 0 && (r.frame < uint64_t(lo) || (hi >= 0 && r.frame > uint64_t(hi)))) continue;
        if (lo < 0 && hi >= 0 && r.frame > uint64_t(hi)) continue;
        t.obj().num("frame", r.frame).hexl("wr", ull(r.wr_hash), 16).hexl("pc", ull(r.pc_hash), 16).num("wc", ull(r.write_count))
            .hexl("mmio", ull(r.mmio_hash), 16).num("mc", ull(r.mmio_count)).hexl("sp", ull(r.sp_hash), 16)
            .num("sc", ull(r.sp_count)).num("cyc", ull(r.cycle)).end();
        ++emitted;
    }
    t.end().end().line();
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
