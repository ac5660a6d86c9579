// DMA, MDEC, root-counter and interrupt commands (irq_state sits with the memory commands).
#include <iterator>
#include <cstring>
#include <memory>
#include <new>

#include "core/dma.h"
#include "core/dma_debug.h"
#include "core/dma_gpu_ll.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"

using namespace dbgcmd;

namespace {
const char* dma_kind_name(uint32_t k) {
    switch (k) {
    case kDmaTraceStart: return "start";
    case kDmaTraceDicrWrite: return "write";
    case kDmaTraceComplete: return "complete";
    default: return "unknown";
    }
}

const char* mdec_kind_name(uint32_t k) {
    static const char* const names[] = {"unknown",   "reset",         "ctrl_write",   "cmd_begin",
                                        "cmd_done",  "decode_done",   "dma_in_start", "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return k < sizeof names / sizeof names[0] ? names[k] : "unknown";
}

// The MDEC event record's payload: twelve words in this order.
struct MdecEventFields {
    uint32_t frame, kind, value, command, input_count, expected, out_size, out_pos, macroblocks, blocks, stop, underruns;
};
static_assert(sizeof(MdecEventFields) == sizeof(MdecTraceEntry::data));
}  // namespace

DBG_CMD(cycles_to_next_event) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

DBG_CMD(timers_state) {
    uint16_t value[3], target[3];
    uint32_t mode[3], toggle[3], rem[3];
    timers_get_snapshot(value, mode, target, toggle, rem);
    ReplyText t(1024);
    t.f("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int c = 0; c < 3; ++c)
        t.f("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}", c ? "," : "", c,
            value[c], mode[c], target[c], toggle[c], rem[c]);
    t.f("]}");
    t.send();
}

DBG_CMD(dma_state) {
    DmaStateReport s{};
    dma_debug_get_state(&s);
    GpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    ReplyText t(4096);
    t.f("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
    for (int c = 0; c < 7 && t.size() <= 3904; ++c) {
        const DmaChannelStatus& ch = s.ch[c];
        t.f("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,\"remaining_words\":%u,"
            "\"cycles_accum\":%u}",
            c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.active, ch.remaining_words, ch.cycles_accum);
    }
    t.f("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
        "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u},"
        "\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},"
        "\"gpu_ot_cancels\":[",
        ull(ot.starts), ull(ot.starts_dropped), ull(ot.completes), ull(ot.cancels), ot.nodes_last, ot.nodes_max, ot.words_last,
        ot.words_max, ull(ot.cycles_last), ull(ot.cycles_max), ot.active, ull(ot.reads_total), ull(ot.reads_in_walk),
        ot.cancel_ring_count, ot.initiator_pc);
    const uint32_t n = ot.cancel_ring_count < 8 ? ot.cancel_ring_count : 8;
    const uint32_t first = ot.cancel_ring_count <= 8 ? 0 : ot.cancel_ring_count % 8;
    for (uint32_t i = 0; i < n && t.size() <= 3904; ++i) {
        const GpuOtCancelRecord& c = ot.cancel_ring[(first + i) % 8];
        t.f("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}", i ? "," : "", c.pc,
            c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(dma_trace_dump) {
    const long count = clamp(req.get_int("count", 256), 1, 16384);
    DmaTraceRecord* ring = nullptr;
    RingList l(id, count, 512, 256, dma_debug_get_trace(&ring), 16384);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    const uint64_t from = l.total > uint64_t(count) ? l.total - uint64_t(count) : 0;
    for (uint64_t s = from < l.oldest ? l.oldest : from; ring && s < l.total && l.room(); ++s) {
        const DmaTraceRecord& r = ring[s % 16384];
        if (r.seq != s) continue;
        l.t.f("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\","
            "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
            "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            l.sep(), ull(r.seq), r.frame, dma_kind_name(r.kind), int(r.ch), r.words, r.madr, r.bcr, r.chcr, r.dpcr,
            r.dicr_before, r.dicr_after, r.i_stat_before, r.i_stat_after, r.func, r.pc);
    }
    l.finish();
}

DBG_CMD(dma_trace_clear) {
    dma_debug_clear_trace();
    debug_server_send_ok(id);
}

DBG_CMD(dma_cdrom_history) {
    const long count = clamp(req.get_int("count", 256), 1, 8192);
    const long frame_lo = req.get_int("frame_lo", -1), frame_hi = req.get_int("frame_hi", -1);
    const bool newest = req.get_int("newest", 0) != 0;
    CdDmaHistoryRecord* ring = nullptr;
    RingList l(id, count, 1152, 896, dma_debug_get_cdrom_history(&ring), 8192);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    uint64_t from = l.oldest;
    if (newest && l.total > uint64_t(count) && l.total - uint64_t(count) > from) from = l.total - uint64_t(count);
    char words[16 * 13 + 8];
    for (uint64_t s = from; ring && s < l.total && l.emitted < count && l.room(); ++s) {
        const CdDmaHistoryRecord& r = ring[s % 8192];
        if (r.seq != s) continue;
        if (frame_lo >= 0 && r.frame_start < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && r.frame_start > uint32_t(frame_hi)) continue;
        l.t.f("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
            "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
            "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
            "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
            "\"completed\":%u,\"first_words\":",
            l.sep(), ull(r.seq), r.frame_start, r.frame_end, r.start_addr, r.final_addr, r.requested_words,
            r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.i_stat_start, r.i_stat_end, r.func, r.pc, r.lba,
            r.sector_size, r.sector_read_pos_start, r.sector_read_pos_end, r.mode, r.sector_available_start,
            r.sector_available_end, r.completed);
        int pos = 0;
        append_word_array(words, int(sizeof words), &pos, r.first_words, r.first_count < 16 ? r.first_count : 16);
        l.t.f("%s,\"last_words\":", words);
        pos = 0;
        append_word_array(words, int(sizeof words), &pos, r.last_words, r.last_count < 16 ? r.last_count : 16);
        l.t.f("%s}", words);
    }
    l.finish();
}

DBG_CMD(mdec_state) {
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,\"decode_blocks\":%u,"
        "\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,"
        "\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, m.command, m.params_expected, m.params_received, m.out_length, m.read_pos, m.depth, m.signed_out, m.bit15, m.busy,
        m.reserved, m.data_in_enable, m.data_out_enable, m.last_status, m.units_completed, m.blocks_decoded, m.end_code,
        m.final_pos, m.param_halves, m.dma_in_words, m.out_words_read, m.empty_reads, ull(mdec_debug_get_event_total()));
}

DBG_CMD(mdec_trace) {
    const long count = clamp(req.get_int("count", 256), 1, 4096);
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total > 4096 ? total - 4096 : 0;
    uint64_t lo = req.num_or("seq_lo", total > 256 ? total - 256 : 0);
    uint64_t hi = req.num_or("seq_hi", total);
    if (hi > total) hi = total;
    if (lo < oldest) lo = oldest;
    std::unique_ptr<MdecTraceEntry[]> rec(new (std::nothrow) MdecTraceEntry[size_t(count)]);
    if (!rec) return debug_server_send_error(id, "oom");
    const uint32_t n = lo < hi ? mdec_debug_copy_events(lo, hi, rec.get(), uint32_t(count)) : 0;
    ReplyText t(size_t(n) * 384 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id, ull(total),
        ull(oldest), ull(lo), ull(hi));
    for (uint32_t i = 0; i < n && t.size() < size_t(n) * 384 - 128; ++i) {
        MdecEventFields e;
        std::memcpy(&e, rec[i].data, sizeof e);
        t.f("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\",\"input_count\":%u,"
            "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,"
            "\"underruns\":%u}",
            i ? "," : "", ull(rec[i].seq), e.frame, mdec_kind_name(e.kind), e.value, e.command, e.input_count, e.expected,
            e.out_size, e.out_pos, e.macroblocks, e.blocks, e.stop, e.underruns);
    }
    t.f("],\"emitted\":%u}", n);
    t.send();
}

DBG_CMD(mdec_trace_clear) {
    mdec_debug_clear();
    debug_server_send_ok(id);
}

DBG_CMD(fmv_state) {
    uint32_t auto_skip = 0, total_table = 0, movie_id = 0, no_xa_hold = 0;
    const char* path = nullptr;
    if (g_debug_frontend.fmv_config) g_debug_frontend.fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    char esc[kJsonEscapeSize];
    json_escape_string(esc, path ? path : "(null)");
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%u,\"fmv_skip_no_xa_hold\":%u,"
                          "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                          "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                          "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                          id, esc, auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), m.units_completed,
                          m.out_words_read, cdrom_xa_stream_active(), ull(cdrom_get_dataready_fires()),
                          ull(g_cdrom_deliver_count), sio_get_pad_buttons());
}

namespace {
const DebugCommand kCommands[] = {
    {"cycles_to_next_event", handle_cycles_to_next_event},
    {"timers_state", handle_timers_state},
    {"dma_state", handle_dma_state},
    {"dma_trace_dump", handle_dma_trace_dump},
    {"dma_trace_clear", handle_dma_trace_clear},
    {"dma_cdrom_history", handle_dma_cdrom_history},
    {"mdec_state", handle_mdec_state},
    {"mdec_trace", handle_mdec_trace},
    {"fmv_state", handle_fmv_state},
    {"mdec_trace_clear", handle_mdec_trace_clear},
};
}  // namespace

DBG_FAMILY(dma, kCommands);
