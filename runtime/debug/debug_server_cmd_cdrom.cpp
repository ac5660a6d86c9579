// CD-ROM controller state and histories, and the load-acceleration switches.
#include <iterator>
#include <cstring>
#include <memory>
#include <new>

#include "core/dma_debug.h"
#include "core/fntrace.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "devices/cdrom.h"
#include "devices/load_accel.h"

using namespace dbgcmd;

namespace {
// Reports the CD-ROM controller's state, its histories and its load-speed switches as JSON. The
// sector, command and trace dumps borrow a pointer to the controller's ring, walk it by sequence
// number and skip a slot whose stored number differs from the one sought, since it no longer holds
// that record. Sector and command histories run newest first; the trace, timing and read-log dumps
// run oldest first. The switches are set only when the request carries a usable value, and the
// reply is built after the change. Turbo and load-transition commands go through g_debug_frontend,
// whose hooks may be null.
const char* trace_kind_name(uint8_t k) {
    switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

const char* command_kind_name(uint8_t k) { return k == 'C' ? "exec" : k == 'Q' ? "queued" : "unknown"; }

// Both ends are inclusive and a negative bound leaves its side open, which is why callers default
// to -1. The sign test comes before the cast, as -1 turned into uint32_t would be 4294967295. With
// lo 100 and hi -1, frame 99 is refused and 100 onwards accepted.
bool frame_in(uint32_t frame, long lo, long hi) {
    return !(lo >= 0 && frame < uint32_t(lo)) && !(hi >= 0 && frame > uint32_t(hi));
}
}  // namespace

// The three switches are independent, and an absent one reads as -1. They are applied before the
// statistics are collected, so the reply shows their effect.
DBG_CMD(vsync_query_hle) {
    const long en = req.get_int("enable", -1), hz = req.get_int("horizon", -1),
               ex = req.get_int("extra", -1);
    if (is_flag(en)) psx_vsync_query_hle_set_enabled(int(en));
    if (is_flag(hz)) psx_vsync_query_hle_set_horizon_enabled(int(hz));
    if (is_flag(ex)) psx_vsync_query_hle_set_extra_horizon_enabled(int(ex));
    char body[512];
    body[0] = 0;
    psx_vsync_query_hle_stats_json(body, sizeof body);
    JsonReply(id).members(body).send();
}

DBG_CMD(warm_cd_route) {
    const long en = req.get_int("enable", -1);
    if (is_flag(en)) cdrom_warm_route_set_enabled(int(en));
    char body[1024];
    body[0] = 0;
    cdrom_warm_route_stats_json(body, sizeof body);
    JsonReply(id).members(body).send().line();
}

DBG_CMD(cdrom_state) {
    CdromDebugSnapshot d{};
    cdrom_debug_snapshot(&d);
    // read_hold_events is no running count: it is 1 while present_due_cycles is above zero and 0
    // otherwise. Several reply names differ from the snapshot's fields, such as sector_available
    // from slot_has_data, delay from pending_due_cycles and phase from pending_stage.
    JsonReply(id).num("seq", ull(d.trace_seq)).num("has_disc", d.disc_present).num("index", d.index_reg)
        .hex("stat", d.stat_reg, 2).hex("request", d.request_reg, 2).hex("irq_enable", d.irq_enable, 2)
        .hex("irq_flag", d.irq_flag, 2).hex("mode", d.mode, 2).num("param_count", d.param_count)
        .num("response_read", d.response_read).num("response_count", d.response_count).num("sector_available", d.slot_has_data)
        .num("sector_read_pos", d.read_pos).num("sector_size", d.read_size).num("reading", d.reading).arr("read_msf")
        .num(d.read_min).num(d.read_sec).num(d.read_sect).end().hex("read_cmd", d.read_cmd, 2).num("read_delay", d.read_delay)
        .num("read_hold_cycles", d.present_due_cycles).num("read_hold_events", d.present_due_cycles > 0 ? 1 : 0)
        .num("int1_pended", ull(d.int1_pended)).num("int1_lost", ull(d.int1_lost)).num("int1_pending_now", d.pending_dataready)
        .num("accel_consumer_waits", ull(d.accel_consumer_waits))
        .num("accel_consumer_wait_cycles", ull(d.accel_consumer_wait_cycles)).num("ring_starved", ull(d.ring_starved))
        .num("ring_dropped", ull(d.ring_dropped)).num("filter_file", d.filter_file).num("filter_channel", d.filter_channel)
        .num("muted", d.muted).arr("seek_msf").num(d.seek_min).num(d.seek_sec).num(d.seek_sect).end().obj("pending")
        .hex("cmd", d.pending_cmd, 2).num("active", d.pending_active).num("delay", d.pending_due_cycles)
        .num("phase", d.pending_stage).end().obj("last_sector").num("lba", d.last_lba).num("size", d.last_size)
        .num("frame", d.last_frame).hex("mode", d.last_mode, 2).num("have_raw", d.last_have_raw).end().hex("i_stat", d.i_stat)
        .send();
}

DBG_CMD(cdrom_sector_dump) {
    long offset = req.get_int("offset", 0);
    if (offset < 0) offset = 0;
    // The upper limit matches the bytes array that the copy fills. Offset has only a lower bound
    // here, so the returned n, not len, decides how much is printed; the rest of the array is
    // uninitialised.
    const long len = clamp(req.get_int("len", 128), 1, 2340);
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    const uint32_t n = cdrom_debug_copy_last_sector(uint32_t(offset), uint32_t(len), bytes, &info);
    JsonReply t(id, JsonReply::Cap{2 * 2340 + 512});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.obj("current").num("available", info.slot_has_data).num("read_pos", info.slot_read_pos).num("size", info.slot_size).end();
    t.obj("last").num("lba", info.last_lba).num("size", info.last_size).num("frame", info.last_frame).hex("mode", info.last_mode, 2)
        .num("have_raw", info.last_have_raw).end();
    t.num("offset", offset).num("len", n).hex_bytes("hex", bytes, n, false).send();
}

DBG_CMD(cdrom_sector_history) {
    const long count = clamp(req.get_int("count", 64), 1, 8192);
    uint32_t lba_key = 0;
    // When lba parses, it filters the list. The key is held as 32 unsigned bits but compared as
    // int32_t, so FFFFFFFF matches a record whose lba is -1.
    const bool by_lba = req.get_hex("lba", &lba_key);
    const CdromSectorRecord* ring = nullptr;
    // The getter stores the ring pointer as a side effect while the list is built, so ring must be
    // declared first and read only afterwards; the loop tests it for null.
    RingList l(id, count, 760, 504, cdrom_debug_get_sector_history(&ring), 8192);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    // The comparison sees s before the decrement, so the body runs from total - 1 down to oldest
    // and never with a wrapped value: at total 10000 the first record tried is 9999, in slot 1807.
    // count limits the records listed, not those examined, so a rare lba is searched for through
    // the whole range while the reply has room.
    for (uint64_t s = l.total; ring && s-- > l.oldest && l.emitted < count && l.room();) {
        const CdromSectorRecord& r = ring[s % 8192];
        if (r.seq != s || (by_lba && r.lba != int32_t(lba_key))) continue;
        const uint32_t n = r.preview_len < 128 ? r.preview_len : 128;
        l.next().obj().num("seq", ull(r.seq)).num("lba", r.lba).num("size", r.size).num("frame", r.frame)
            .hex("mode", r.mode_reg, 2).num("have_raw", r.have_raw).num("raw_mode", r.raw_mode).num("xa_file", r.xa_file)
            .num("xa_channel", r.xa_channel).hex("xa_submode", r.xa_submode, 2).hex("xa_coding", r.xa_coding, 2)
            .num("data_delivered", r.delivered).num("xa_audio_delivered", r.xa_consumed).num("skip_reason", r.not_delivered)
            .num("bytes_len", n).hex_bytes("hex", r.preview, n, false).end();
    }
    l.finish();
}

DBG_CMD(cdrom_sector_history_clear) {
    cdrom_debug_clear_sector_history();
    debug_server_send_ok(id);
}

DBG_CMD(cdrom_command_history) {
    const long count = clamp(req.get_int("count", 128), 1, 8192);
    const long lo = req.get_int("frame_lo", -1), hi = req.get_int("frame_hi", -1);
    const CdromCommandRecord* ring = nullptr;
    RingList l(id, count, 640, 384, cdrom_debug_get_command_history(&ring), 8192);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    // Same downward walk as in the sector history: the frame bounds are applied to each record and
    // only matches use up count, so the newest matching commands come first.
    for (uint64_t s = l.total; ring && s-- > l.oldest && l.emitted < count && l.room();) {
        const CdromCommandRecord& r = ring[s % 8192];
        if (r.seq != s || !frame_in(r.frame, lo, hi)) continue;
        l.next().obj().num("seq", ull(r.seq)).num("cycle", ull(r.cycle)).num("frame", r.frame)
            .str("kind", command_kind_name(r.kind)).hex("cmd", r.cmd, 2).num("param_count", r.param_count).arr("params");
        // param_count is reported as stored while the array stops at 16 entries, so a record with
        // a higher count lists fewer parameters than it states.
        for (int i = 0; i < r.param_count && i < 16; ++i) l.t.hex(r.params[i], 2);
        l.t.end().hex("stat", r.stat_reg, 2).hex("request", r.request_reg, 2).hex("irq_enable", r.irq_enable, 2)
            .hex("irq_flag", r.irq_flag, 2).hex("mode", r.mode_reg, 2).arr("seek_msf").num(r.seek_min).num(r.seek_sec)
            .num(r.seek_sect).end().arr("read_msf").num(r.read_min).num(r.read_sec).num(r.read_sect).end()
            .hex("read_cmd", r.read_cmd, 2).num("reading", r.reading).hex("pending_cmd", r.pending_cmd, 2)
            .num("pending", r.pending_active).hex("queued_cmd", r.queued_cmd, 2).num("queued", r.queued_valid).hex("func", r.func)
            .hex("pc", r.store_pc).hex("i_stat", r.i_stat).end();
    }
    l.finish();
}

DBG_CMD(cdrom_command_history_clear) {
    cdrom_debug_clear_command_history();
    debug_server_send_ok(id);
}

DBG_CMD(cdrom_trace_dump) {
    const long count = clamp(req.get_int("count", 256), 1, 65536);
    const long lo = req.get_int("frame_lo", -1), hi = req.get_int("frame_hi", -1);
    const CdromTraceEntry* ring = nullptr;
    RingList l(id, count, 360, 144, cdrom_debug_get_trace(&ring), 65536);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    // Here count picks the window before the frame filter runs: with 1000 records and count 256,
    // numbers 744 to 999 are looked at, and those outside the frames are dropped without older
    // ones taking their place. Raising count widens the search.
    const uint64_t from = l.total > uint64_t(count) ? l.total - uint64_t(count) : 0;
    for (uint64_t s = from < l.oldest ? l.oldest : from; ring && s < l.total && l.room(); ++s) {
        const CdromTraceEntry& r = ring[s % 65536];
        if (r.seq != s || !frame_in(r.frame, lo, hi)) continue;
        l.next().obj().num("seq", ull(r.seq)).str("kind", trace_kind_name(r.kind)).hex("addr", uint32_t(r.addr))
            .hex("val", uint32_t(r.value)).num("w", r.width).hex("func", r.func).hex("pc", r.store_pc).num("frame", r.frame)
            .hex("i_stat", r.i_stat).num("index", r.index_reg).hex("stat", r.stat_reg, 2).hex("request", r.request_reg, 2)
            .hex("irq_enable", r.irq_enable, 2).hex("irq_flag", r.irq_flag, 2).hex("mode", r.mode_reg, 2)
            .num("param", r.param_count).num("resp_read", r.response_read).num("resp_count", r.response_count)
            .num("sector_avail", r.slot_has_data).num("sector_pos", r.slot_read_pos).num("sector_size", r.slot_size)
            .hex("pending_cmd", r.pending_cmd, 2).num("pending", r.pending_active).num("pending_delay", r.pending_cycles)
            .num("reading", r.reading).hex("read_cmd", r.read_cmd, 2).num("read_delay", r.read_delay).end();
    }
    l.finish();
}

DBG_CMD(cdrom_trace_clear) {
    cdrom_debug_clear_trace();
    debug_server_send_ok(id);
}

DBG_CMD(cdrom_timing_dump) {
    const long tail = clamp(req.get_int("tail", 1024), 1, 4096);
    const long lo = req.get_int("lba_lo", -1), hi = req.get_int("lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    JsonReply out(id);
    out.num("total", ull(total)).arr("entries").line();
    // Walks the last tail sequence numbers, oldest first; a total below tail starts at 0 instead
    // of wrapping. Numbers for which cdrom_timing_record returns 0 and LBAs outside the inclusive
    // bounds are left out, so fewer than tail entries may come back.
    for (uint64_t q = total > uint64_t(tail) ? total - uint64_t(tail) : 0; q < total; ++q) {
        CdromTimingRecord r{};
        if (!cdrom_timing_record(q, &r)) continue;
        if ((lo >= 0 && r.lba < lo) || (hi >= 0 && r.lba > hi)) continue;
        out.obj().num("seq", ull(r.seq)).num("lba", r.lba).num("frame", r.frame).num("due", ull(r.scheduled_cycle))
            .num("buffer", ull(r.actual_cycle)).num("irq_arm", ull(r.armed_cycle)).num("intc", ull(r.exposed_cycle))
            .num("data", !!(r.flags & kCdTimingData)).num("dma", !!(r.flags & kCdTimingDma))
            .num("pended", !!(r.flags & kCdTimingPended)).num("lost", !!(r.flags & kCdTimingLost))
            .num("irq_armed", !!(r.flags & kCdTimingArmed)).num("intc_seen", !!(r.flags & kCdTimingExposed)).end().line();
    }
    out.send().line();
}

DBG_CMD(cd_read_log) {
    const long tail = req.get_int("tail", 256);
    const long lo = req.get_int("lba_lo", -1), hi = req.get_int("lba_hi", -1);
    const long max_entries = req.get_int("max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    uint32_t window = total < 65536 ? total : 65536;
    // The sign is tested before the cast, since -1 as unsigned would pass for a huge tail; a
    // negative tail becomes an empty window in the next step. The window never exceeds total, so
    // total - window cannot wrap.
    if (tail >= 0 && uint32_t(tail) < window) window = uint32_t(tail);
    if (tail < 0) window = 0;
    JsonReply out(id);
    out.num("total", total).num("count", window).arr("entries").line();
    long listed = 0;
    // With total 70000 and tail 256 this visits 69744 to 69999. The walk goes upwards, so
    // max_entries cuts off the newer end. The count member written above is the window before
    // filtering, not the number of entries that follow.
    for (uint32_t i = total - window; i < total && listed < max_entries; ++i) {
        // Preset to -1 so that an entry the getter leaves unfilled is dropped by the lba test
        // below.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        if (lba < 0 || (lo >= 0 && lba < lo) || (hi >= 0 && lba > hi)) continue;
        out.obj().num("lba", lba).hex("dest", dest).num("size", size).end().line();
        ++listed;
    }
    out.send().line();
}

DBG_CMD(cdrom_instant_rate) {
    const long n = req.get_int("n", 0);
    // A zero, negative or absent n only queries. The shift binds tighter than the comparison, so n
    // is capped at 1048576 before it is narrowed to int.
    if (n > 0) cdrom_set_instant_rate(int(n > 1 << 20 ? 1 << 20 : n));
    JsonReply(id).num("instant_max_per_frame", cdrom_get_instant_rate()).send().line();
}

DBG_CMD(cd_overwrite) {
    JsonReply(id).num("overwrites", g_cd_overwrite_count).obj("first").num("prev_int", g_cd_overwrite_first_prev)
        .num("new_int", g_cd_overwrite_first_new).num("frame", g_cd_overwrite_first_frame).end().obj("last")
        .num("prev_int", g_cd_overwrite_last_prev).num("new_int", g_cd_overwrite_last_new).num("frame", g_cd_overwrite_last_frame)
        .end().send().line();
}

DBG_CMD(cdrom_bursts) {
    const long count = clamp(req.get_int("count", 32), 1, 128);
    CdromBurst b[128];
    const int n = cdrom_get_bursts(b, int(count));
    JsonReply out(id);
    out.num("total", cdrom_get_burst_total()).num("instant_max_per_frame", cdrom_get_instant_rate()).arr("bursts").line();
    // Both end frames belong to the burst, hence the + 1: frames 100 to 104 make 5, and a burst
    // within one frame makes 1.
    for (int i = 0; i < n; ++i)
        out.obj().num("start_frame", b[i].start_frame).num("end_frame", b[i].end_frame)
            .num("frames", b[i].end_frame - b[i].start_frame + 1).num("ms", ull(b[i].end_ms - b[i].start_ms))
            .num("sectors", b[i].sectors).num("rate", b[i].rate).num("divisor", b[i].divisor).end().line();
    out.send().line();
}

DBG_CMD(cdrom_timing) {
    // The reset comes before the statistics are collected, so the counters it discards are not in
    // the reply; a client that wants them must ask once without reset first. Only the value 1
    // resets.
    if (req.get_int("reset", 0) == 1) cdrom_timing_reset();
    char body[2048];
    body[0] = 0;
    cdrom_timing_stats_json(body, sizeof body);
    JsonReply(id).members(body).send().line();
}

DBG_CMD(turbo_loads) {
    const long n = req.get_int("n", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    // The hook is called even without a valid n, then with -1, because its return value is what
    // the reply gives as enabled; with no hook, enabled is 0.
    const int enabled = fe.turbo_loads ? fe.turbo_loads(is_flag(n) ? int(n) : -1) : 0;
    JsonReply(id).num("enabled", enabled).num("load_active", cdrom_load_in_progress())
        .num("game_started", fntrace_is_game_started())
        .num("turbo_frames", ull(fe.turbo_loads_frames ? fe.turbo_loads_frames() : 0)).send().line();
}

DBG_CMD(turbo_audio_sink) {
    const long n = req.get_int("n", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    // Same convention as turbo_loads. The three hooks are tested one by one, so a frontend that
    // sets only some of them still gets a complete reply.
    const int enabled = fe.turbo_audio_sink ? fe.turbo_audio_sink(is_flag(n) ? int(n) : -1) : 0;
    JsonReply(id).num("enabled", enabled).num("active", fe.turbo_audio_sink_active ? fe.turbo_audio_sink_active() : 0)
        .num("discarded_spu_frames", ull(fe.turbo_audio_sink_frames ? fe.turbo_audio_sink_frames() : 0)).send().line();
}

DBG_CMD(load_transitions) {
    const long count = clamp(req.get_int("count", 128), 1, 512);
    const DebugFrontendOps& fe = g_debug_frontend;
    const uint64_t total = fe.load_transition_total ? fe.load_transition_total() : 0;
    JsonReply out(id);
    out.num("total", ull(total)).arr("edges").line();
    // Without the total hook this loop has no rounds. Edges the getter refuses are skipped, and
    // seq is the number asked for, so a gap in seq marks a skipped edge.
    for (uint64_t q = total > uint64_t(count) ? total - uint64_t(count) : 0; q < total; ++q) {
        DebugLoadEdge e{};
        if (!fe.load_transition_get || !fe.load_transition_get(q, &e)) continue;
        out.obj().num("seq", ull(q)).num("frame", e.frame).num("host_ms", e.time_ms).num("read", e.cd_read).num("load", e.loading)
            .num("turbo", e.accelerated).num("load_run", e.load_run).end().line();
    }
    out.send().line();
}

namespace {
const DebugCommand kCommands[] = {
    {"vsync_query_hle", handle_vsync_query_hle},
    {"warm_cd_route", handle_warm_cd_route},
    {"cdrom_state", handle_cdrom_state},
    {"cdrom_sector_dump", handle_cdrom_sector_dump},
    {"cdrom_sector_history", handle_cdrom_sector_history},
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},
    {"cdrom_command_history", handle_cdrom_command_history},
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},
    {"cdrom_trace_dump", handle_cdrom_trace_dump},
    {"cdrom_trace_clear", handle_cdrom_trace_clear},
    {"cdrom_timing_dump", handle_cdrom_timing_dump},
    {"cd_read_log", handle_cd_read_log},
    {"cdrom_instant_rate", handle_cdrom_instant_rate},
    {"cd_overwrite", handle_cd_overwrite},
    {"cdrom_bursts", handle_cdrom_bursts},
    {"cdrom_timing", handle_cdrom_timing},
    {"turbo_loads", handle_turbo_loads},
    {"turbo_audio_sink", handle_turbo_audio_sink},
    {"load_transitions", handle_load_transitions},
};
}  // namespace

DBG_FAMILY(cdrom, kCommands);
