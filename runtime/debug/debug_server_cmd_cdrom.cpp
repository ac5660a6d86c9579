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

bool frame_in(uint32_t frame, long lo, long hi) {
    return !(lo >= 0 && frame < uint32_t(lo)) && !(hi >= 0 && frame > uint32_t(hi));
}

// Streamed lists: the opening text, one line per element (later ones start with ","), "]}" and an
// empty line.
struct Stream {
    int n = 0;
    void item(const char* text) {
        debug_server_send_fmt("%s%s", n++ ? "," : "", text);
    }
    static void close() { debug_server_send_line("]}\n"); }
};
}  // namespace

DBG_CMD(vsync_query_hle) {
    const long en = req.get_int("enable", -1), hz = req.get_int("horizon", -1),
               ex = req.get_int("extra", -1);
    if (is_flag(en)) psx_vsync_query_hle_set_enabled(int(en));
    if (is_flag(hz)) psx_vsync_query_hle_set_horizon_enabled(int(hz));
    if (is_flag(ex)) psx_vsync_query_hle_set_extra_horizon_enabled(int(ex));
    char body[512];
    body[0] = 0;
    psx_vsync_query_hle_stats_json(body, sizeof body);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

DBG_CMD(warm_cd_route) {
    const long en = req.get_int("enable", -1);
    if (is_flag(en)) cdrom_warm_route_set_enabled(int(en));
    char body[1024];
    body[0] = 0;
    cdrom_warm_route_stats_json(body, sizeof body);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, body);
}

DBG_CMD(cdrom_state) {
    CdromDebugSnapshot d{};
    cdrom_debug_snapshot(&d);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%d,\"read_hold_events\":%d,"
        "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,"
        "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,"
        "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,"
        "\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, ull(d.trace_seq), d.disc_present, d.index_reg, d.stat_reg, d.request_reg, d.irq_enable, d.irq_flag, d.mode,
        d.param_count, d.response_read, d.response_count, d.slot_has_data, d.read_pos, d.read_size, d.reading, d.read_min,
        d.read_sec, d.read_sect, d.read_cmd, d.read_delay, d.present_due_cycles, d.present_due_cycles > 0 ? 1 : 0,
        ull(d.int1_pended), ull(d.int1_lost), d.pending_dataready, ull(d.accel_consumer_waits),
        ull(d.accel_consumer_wait_cycles), ull(d.ring_starved), ull(d.ring_dropped), d.filter_file, d.filter_channel,
        d.muted, d.seek_min, d.seek_sec, d.seek_sect, d.pending_cmd, d.pending_active, d.pending_due_cycles,
        d.pending_stage, d.last_lba, d.last_size, d.last_frame, d.last_mode, d.last_have_raw, d.i_stat);
}

DBG_CMD(cdrom_sector_dump) {
    long offset = req.get_int("offset", 0);
    if (offset < 0) offset = 0;
    const long len = clamp(req.get_int("len", 128), 1, 2340);
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    const uint32_t n = cdrom_debug_copy_last_sector(uint32_t(offset), uint32_t(len), bytes, &info);
    ReplyText t(2 * 2340 + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,\"size\":%d,"
        "\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%ld,\"len\":%u,\"hex\":\"",
        id, info.slot_has_data, info.slot_read_pos, info.slot_size, info.last_lba, info.last_size, info.last_frame,
        info.last_mode, info.last_have_raw, offset, n);
    hex_bytes(t, bytes, n, false);
    t.f("\"}");
    t.send();
}

DBG_CMD(cdrom_sector_history) {
    const long count = clamp(req.get_int("count", 64), 1, 8192);
    uint32_t lba_key = 0;
    const bool by_lba = req.get_hex("lba", &lba_key);
    const CdromSectorRecord* ring = nullptr;
    RingList l(id, count, 760, 504, cdrom_debug_get_sector_history(&ring), 8192);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    for (uint64_t s = l.total; ring && s-- > l.oldest && l.emitted < count && l.room();) {
        const CdromSectorRecord& r = ring[s % 8192];
        if (r.seq != s || (by_lba && r.lba != int32_t(lba_key))) continue;
        const uint32_t n = r.preview_len < 128 ? r.preview_len : 128;
        l.t.f("%s{\"seq\":%llu,\"lba\":%d,\"size\":%u,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,\"raw_mode\":%u,"
              "\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,"
              "\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
              l.sep(), ull(r.seq), r.lba, r.size, r.frame, r.mode_reg, r.have_raw, r.raw_mode, r.xa_file, r.xa_channel,
              r.xa_submode, r.xa_coding, r.delivered, r.xa_consumed, r.not_delivered, n);
        hex_bytes(l.t, r.preview, n, false);
        l.t.f("\"}");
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
    for (uint64_t s = l.total; ring && s-- > l.oldest && l.emitted < count && l.room();) {
        const CdromCommandRecord& r = ring[s % 8192];
        if (r.seq != s || !frame_in(r.frame, lo, hi)) continue;
        l.t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":[",
            l.sep(), ull(r.seq), ull(r.cycle), r.frame, command_kind_name(r.kind), r.cmd, r.param_count);
        for (int i = 0; i < r.param_count && i < 16; ++i) l.t.f("%s\"0x%02X\"", i ? "," : "", r.params[i]);
        l.t.f("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
            "\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\","
            "\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
            r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec, r.seek_sect, r.read_min,
            r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active, r.queued_cmd, r.queued_valid,
            r.func, r.store_pc, r.i_stat);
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
    const uint64_t from = l.total > uint64_t(count) ? l.total - uint64_t(count) : 0;
    for (uint64_t s = from < l.oldest ? l.oldest : from; ring && s < l.total && l.room(); ++s) {
        const CdromTraceEntry& r = ring[s % 65536];
        if (r.seq != s || !frame_in(r.frame, lo, hi)) continue;
        l.t.f("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\","
            "\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,"
            "\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
            "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            l.sep(), ull(r.seq), trace_kind_name(r.kind), uint32_t(r.addr), uint32_t(r.value), r.width, r.func,
            r.store_pc, r.frame, r.i_stat, r.index_reg, r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg,
            r.param_count, r.response_read, r.response_count, r.slot_has_data, r.slot_read_pos, r.slot_size, r.pending_cmd,
            r.pending_active, r.pending_cycles, r.reading, r.read_cmd, r.read_delay);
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
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    Stream s;
    char item[512];
    for (uint64_t q = total > uint64_t(tail) ? total - uint64_t(tail) : 0; q < total; ++q) {
        CdromTimingRecord r{};
        if (!cdrom_timing_record(q, &r)) continue;
        if ((lo >= 0 && r.lba < lo) || (hi >= 0 && r.lba > hi)) continue;
        std::snprintf(item, sizeof item,
                      "{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
                      "\"data\":%d,\"dma\":%d,\"pended\":%d,\"lost\":%d,\"irq_armed\":%d,\"intc_seen\":%d}",
                      ull(r.seq), r.lba, r.frame, ull(r.scheduled_cycle), ull(r.actual_cycle), ull(r.armed_cycle),
                      ull(r.exposed_cycle), !!(r.flags & kCdTimingData), !!(r.flags & kCdTimingDma),
                      !!(r.flags & kCdTimingPended), !!(r.flags & kCdTimingLost), !!(r.flags & kCdTimingArmed),
                      !!(r.flags & kCdTimingExposed));
        s.item(item);
    }
    Stream::close();
}

DBG_CMD(cd_read_log) {
    const long tail = req.get_int("tail", 256);
    const long lo = req.get_int("lba_lo", -1), hi = req.get_int("lba_hi", -1);
    const long max_entries = req.get_int("max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    uint32_t window = total < 65536 ? total : 65536;
    if (tail >= 0 && uint32_t(tail) < window) window = uint32_t(tail);
    if (tail < 0) window = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, window);
    Stream s;
    char item[128];
    for (uint32_t i = total - window; i < total && s.n < max_entries; ++i) {
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        if (lba < 0 || (lo >= 0 && lba < lo) || (hi >= 0 && lba > hi)) continue;
        std::snprintf(item, sizeof item, "{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", lba, dest, size);
        s.item(item);
    }
    Stream::close();
}

DBG_CMD(cdrom_instant_rate) {
    const long n = req.get_int("n", 0);
    if (n > 0) cdrom_set_instant_rate(int(n > 1 << 20 ? 1 << 20 : n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

DBG_CMD(cd_overwrite) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                          "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
                          g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame);
}

DBG_CMD(cdrom_bursts) {
    const long count = clamp(req.get_int("count", 32), 1, 128);
    CdromBurst b[128];
    const int n = cdrom_get_bursts(b, int(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    Stream s;
    char item[256];
    for (int i = 0; i < n; ++i) {
        std::snprintf(item, sizeof item,
                      "{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
                      b[i].start_frame, b[i].end_frame, b[i].end_frame - b[i].start_frame + 1,
                      ull(b[i].end_ms - b[i].start_ms), b[i].sectors, b[i].rate, b[i].divisor);
        s.item(item);
    }
    Stream::close();
}

DBG_CMD(cdrom_timing) {
    if (req.get_int("reset", 0) == 1) cdrom_timing_reset();
    char body[2048];
    body[0] = 0;
    cdrom_timing_stats_json(body, sizeof body);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, body);
}

DBG_CMD(turbo_loads) {
    const long n = req.get_int("n", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    const int enabled = fe.turbo_loads ? fe.turbo_loads(is_flag(n) ? int(n) : -1) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n",
                          id, enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                          ull(fe.turbo_loads_frames ? fe.turbo_loads_frames() : 0));
}

DBG_CMD(turbo_audio_sink) {
    const long n = req.get_int("n", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    const int enabled = fe.turbo_audio_sink ? fe.turbo_audio_sink(is_flag(n) ? int(n) : -1) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id, enabled,
                          fe.turbo_audio_sink_active ? fe.turbo_audio_sink_active() : 0,
                          ull(fe.turbo_audio_sink_frames ? fe.turbo_audio_sink_frames() : 0));
}

DBG_CMD(load_transitions) {
    const long count = clamp(req.get_int("count", 128), 1, 512);
    const DebugFrontendOps& fe = g_debug_frontend;
    const uint64_t total = fe.load_transition_total ? fe.load_transition_total() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
    Stream s;
    char item[256];
    for (uint64_t q = total > uint64_t(count) ? total - uint64_t(count) : 0; q < total; ++q) {
        DebugLoadEdge e{};
        if (!fe.load_transition_get || !fe.load_transition_get(q, &e)) continue;
        std::snprintf(item, sizeof item,
                      "{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}", ull(q),
                      e.frame, e.time_ms, e.cd_read, e.loading, e.accelerated, e.load_run);
        s.item(item);
    }
    Stream::close();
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
