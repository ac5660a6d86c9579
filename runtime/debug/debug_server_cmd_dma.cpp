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
// Answers debugger requests about DMA, MDEC, root counters and interrupt timing, printing the
// devices' state as JSON. State handlers copy a snapshot into locals and print it. Ring handlers
// work with running sequence numbers: the DMA and CD-ROM listings read the live rings, where
// record s sits in slot s modulo the ring size and a stale slot shows by its stored number, while
// the MDEC trace prints from a private copy. Small name functions turn record kinds into text, and
// the table at the end ties request names to handlers.
const char* dma_kind_name(uint32_t k) {
    switch (k) {
    case kDmaTraceStart: return "start";
    case kDmaTraceDicrWrite: return "write";
    case kDmaTraceComplete: return "complete";
    default: return "unknown";
    }
}

// The kind is used directly as an index, so the order of the names must follow the kind numbers.
// The bound check sends numbers past the table to the same text as entry 0: 11 gives
// read_underflow, 12 gives unknown.
const char* mdec_kind_name(uint32_t k) {
    static const char* const names[] = {"unknown",   "reset",         "ctrl_write",   "cmd_begin",
                                        "cmd_done",  "decode_done",   "dma_in_start", "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return k < sizeof names / sizeof names[0] ? names[k] : "unknown";
}

// The MDEC event record's payload: twelve words in this order.
struct MdecEventFields {
    // mdec_trace lays an event's raw words over these fields, so their order is the data format.
    // Moving or inserting one shifts the meaning of those behind it.
    uint32_t frame, kind, value, command, input_count, expected, out_size, out_pos, macroblocks, blocks, stop, underruns;
};
// Guards the memcpy in mdec_trace, which copies sizeof(MdecEventFields) bytes, 48 for twelve
// words, out of data. It catches a change of size but not a change of order.
static_assert(sizeof(MdecEventFields) == sizeof(MdecTraceEntry::data));
}  // namespace

// Puts the overall distance to the next event beside the figures of four sources, asked with the
// same i_mask, so that a reader can see which source sets the overall number.
DBG_CMD(cycles_to_next_event) {
    JsonReply(id).hex("i_stat", i_stat).hex("i_mask", i_mask).num("cycles_to_next_event", cycles_to_next_event())
        .num("timers", timers_cycles_to_irq(i_mask)).num("cdrom", cdrom_cycles_to_irq(i_mask))
        .num("dma", dma_cycles_to_irq(i_mask)).num("sio", sio_cycles_to_irq(i_mask)).send();
}

DBG_CMD(timers_state) {
    uint16_t value[3], target[3];
    // The reply uses other names for two of these arrays: toggle goes out as irq_line and rem as
    // frac.
    uint32_t mode[3], toggle[3], rem[3];
    timers_get_snapshot(value, mode, target, toggle, rem);
    JsonReply t(JsonReply::Cap{1024});
    t.head(id).arr("timers");
    for (int c = 0; c < 3; ++c)
        t.obj().num("ch", c).num("counter", value[c]).hex("mode", mode[c], 4).num("target", target[c]).num("irq_line", toggle[c])
            .num("frac", rem[c]).end();
    t.send();
}

DBG_CMD(dma_state) {
    // Zeroed first, so a field the call leaves alone prints as 0 instead of stack contents.
    DmaStateReport s{};
    dma_debug_get_state(&s);
    GpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    JsonReply t(JsonReply::Cap{4096});
    t.head(id).hex("dpcr", s.dpcr).hex("dicr", s.dicr).arr("channels");
    // Stops adding channels once fewer than 192 of the 4096 bytes are left, so that an element is
    // not begun without room for it.
    for (int c = 0; c < 7 && t.size() <= 3904; ++c) {
        const DmaChannelStatus& ch = s.ch[c];
        t.obj().num("ch", c).hex("madr", ch.madr).hex("bcr", ch.bcr).hex("chcr", ch.chcr).num("active", ch.active)
            .num("remaining_words", ch.remaining_words).num("cycles_accum", ch.cycles_accum).end();
    }
    t.end().obj("gpu_ot").num("starts", ull(ot.starts)).num("starts_dropped", ull(ot.starts_dropped))
        .num("completes", ull(ot.completes)).num("cancels", ull(ot.cancels)).num("nodes_last", ot.nodes_last)
        .num("nodes_max", ot.nodes_max).num("words_last", ot.words_last).num("words_max", ot.words_max)
        .num("cycles_last", ull(ot.cycles_last)).num("cycles_max", ull(ot.cycles_max)).num("active", ot.active).end()
        .obj("gpu_ot_chcr").num("reads_total", ull(ot.reads_total)).num("reads_in_walk", ull(ot.reads_in_walk))
        .num("cancel_ring_count", ot.cancel_ring_count).hex("initiator_pc", ot.initiator_pc).end().arr("gpu_ot_cancels");
    // cancel_ring_count is a running total that can pass 8, so the number of records to list is
    // capped at the ring's eight slots.
    const uint32_t n = ot.cancel_ring_count < 8 ? ot.cancel_ring_count : 8;
    // Finds the slot of the oldest record. Until the ring has wrapped that is slot 0, afterwards
    // it is the slot to be overwritten next: a count of 11 gives first = 3, and the walk visits 3
    // to 7, then 0 to 2, oldest to newest.
    const uint32_t first = ot.cancel_ring_count <= 8 ? 0 : ot.cancel_ring_count % 8;
    for (uint32_t i = 0; i < n && t.size() <= 3904; ++i) {
        const GpuOtCancelRecord& c = ot.cancel_ring[(first + i) % 8];
        t.obj().hex("pc", c.pc).hex("chcr", c.chcr).num("nodes", c.nodes).num("words", c.words).num("cycles", c.cycles)
            .num("polls", c.polls).end();
    }
    t.send();
}

// Lists the newest count trace records in rising sequence order. The starting point alone limits
// the number of elements, so the loop needs no check against count.
DBG_CMD(dma_trace_dump) {
    const long count = clamp(req.get_int("count", 256), 1, 16384);
    DmaTraceRecord* ring = nullptr;
    RingList l(id, count, 512, 256, dma_debug_get_trace(&ring), 16384);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    // Testing before subtracting keeps the unsigned difference from wrapping when fewer than count
    // records exist. A total of 20000 with count 256 starts at 19744, which is slot 3360.
    const uint64_t from = l.total > uint64_t(count) ? l.total - uint64_t(count) : 0;
    // The start is raised to the oldest number still held. A null ring gives an empty list, not an
    // error.
    for (uint64_t s = from < l.oldest ? l.oldest : from; ring && s < l.total && l.room(); ++s) {
        const DmaTraceRecord& r = ring[s % 16384];
        // A slot whose stored number differs from s holds some other record, so it is passed over
        // and the list may come out shorter than count.
        if (r.seq != s) continue;
        l.next().obj().num("seq", ull(r.seq)).num("frame", r.frame).str("kind", dma_kind_name(r.kind))
            .num("ch", int(r.ch)).num("words", r.words).hex("madr", r.madr).hex("bcr", r.bcr).hex("chcr", r.chcr)
            .hex("dpcr", r.dpcr).hex("dicr_before", r.dicr_before).hex("dicr_after", r.dicr_after)
            .hex("i_stat_before", r.i_stat_before).hex("i_stat_after", r.i_stat_after).hex("func", r.func).hex("pc", r.pc).end();
    }
    l.finish();
}

DBG_CMD(dma_trace_clear) {
    dma_debug_clear_trace();
    debug_server_send_ok(id);
}

// Lists CD-ROM DMA records from the oldest held onward, or from the newest count of them when
// newest is set, with optional bounds on the starting frame.
DBG_CMD(dma_cdrom_history) {
    const long count = clamp(req.get_int("count", 256), 1, 8192);
    // A negative bound, which is also the default, switches that side of the frame test off. Both
    // bounds are inclusive and look at frame_start, not frame_end.
    const long frame_lo = req.get_int("frame_lo", -1), frame_hi = req.get_int("frame_hi", -1);
    const bool newest = req.get_int("newest", 0) != 0;
    CdDmaHistoryRecord* ring = nullptr;
    RingList l(id, count, 1152, 896, dma_debug_get_cdrom_history(&ring), 8192);
    if (!l.t.ok()) return debug_server_send_error(id, "oom");
    uint64_t from = l.oldest;
    // The newest window is cut before the frame tests, so matches older than it are not found.
    // With a total of 10000, count 256 and an oldest of 1808, the walk starts at 9744.
    if (newest && l.total > uint64_t(count) && l.total - uint64_t(count) > from) from = l.total - uint64_t(count);
    // Here count limits the records printed, not those visited: without newest, the walk goes on
    // past rejected records until enough have matched.
    for (uint64_t s = from; ring && s < l.total && l.emitted < count && l.room(); ++s) {
        const CdDmaHistoryRecord& r = ring[s % 8192];
        if (r.seq != s) continue;
        if (frame_lo >= 0 && r.frame_start < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && r.frame_start > uint32_t(frame_hi)) continue;
        l.next().obj().num("seq", ull(r.seq)).num("frame_start", r.frame_start).num("frame_end", r.frame_end)
            .hex("start_addr", r.start_addr).hex("final_addr", r.final_addr).num("requested_words", r.requested_words)
            .num("moved_words", r.moved_words).hex("bcr", r.bcr).hex("chcr", r.chcr).hex("dpcr", r.dpcr)
            .hex("dicr_start", r.dicr_start).hex("dicr_end", r.dicr_end).hex("i_stat_start", r.i_stat_start)
            .hex("i_stat_end", r.i_stat_end).hex("func", r.func).hex("pc", r.pc).num("lba", r.lba)
            .num("sector_size", r.sector_size).num("sector_read_pos_start", r.sector_read_pos_start)
            .num("sector_read_pos_end", r.sector_read_pos_end).hex("mode", r.mode, 2)
            .num("sector_available_start", r.sector_available_start).num("sector_available_end", r.sector_available_end)
            .num("completed", r.completed);
        // The stored counts are capped at 16, so a larger value cannot make the loop run on past
        // the sixteenth word.
        append_word_array(l.t, "first_words", r.first_words, r.first_count < 16 ? r.first_count : 16);
        append_word_array(l.t, "last_words", r.last_words, r.last_count < 16 ? r.last_count : 16);
        // Closes the record's object, which was left open above so that the two word arrays fall
        // inside it.
        l.t.end();
    }
    l.finish();
}

// Several reply keys differ from the fields they print: reserved goes out as input_full, end_code
// as decode_stop_reason and empty_reads as dma_read_underflows. Clients depend on the keys, so
// renaming a field must not carry over to them.
DBG_CMD(mdec_state) {
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    JsonReply(id).hex("command", m.command).num("expected_halfwords", m.params_expected).num("input_count", m.params_received)
        .num("output_size", m.out_length).num("output_pos", m.read_pos).num("output_depth", m.depth)
        .num("output_signed", m.signed_out).num("output_bit15", m.bit15).num("busy", m.busy).num("input_full", m.reserved)
        .num("enable_dma_in", m.data_in_enable).num("enable_dma_out", m.data_out_enable).hex("last_status", m.last_status)
        .num("decode_macroblocks", m.units_completed).num("decode_blocks", m.blocks_decoded).num("decode_stop_reason", m.end_code)
        .num("decode_input_pos", m.final_pos).num("decode_input_end", m.param_halves).num("dma_in_words", m.dma_in_words)
        .num("dma_out_words", m.out_words_read).num("dma_read_underflows", m.empty_reads)
        .num("trace_total", ull(mdec_debug_get_event_total())).send();
}

// Copies a range of events into its own buffer first and formats afterwards. The range is half
// open, seq_lo included and seq_hi not.
DBG_CMD(mdec_trace) {
    const long count = clamp(req.get_int("count", 256), 1, 4096);
    const uint64_t total = mdec_debug_get_event_total();
    // The lowest number still held by a ring of 4096 events: a total of 5000 gives 904, and the
    // default seq_lo is then 4744.
    const uint64_t oldest = total > 4096 ? total - 4096 : 0;
    uint64_t lo = req.num_or("seq_lo", total > 256 ? total - 256 : 0);
    uint64_t hi = req.num_or("seq_hi", total);
    if (hi > total) hi = total;
    if (lo < oldest) lo = oldest;
    std::unique_ptr<MdecTraceEntry[]> rec(new (std::nothrow) MdecTraceEntry[size_t(count)]);
    if (!rec) return debug_server_send_error(id, "oom");
    // A range left empty or reversed by the narrowing skips the copy and yields an empty list.
    // Otherwise count, the size of rec, is passed as the limit.
    const uint32_t n = lo < hi ? mdec_debug_copy_events(lo, hi, rec.get(), uint32_t(count)) : 0;
    JsonReply t(JsonReply::Cap{size_t(n) * 384 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("oldest", ull(oldest)).num("seq_lo", ull(lo)).num("seq_hi", ull(hi)).arr("entries");
    // Testing i < n first matters: with n = 0 the subtraction would wrap to a huge number, but it
    // is then not evaluated.
    for (uint32_t i = 0; i < n && t.size() < size_t(n) * 384 - 128; ++i) {
        MdecEventFields e;
        std::memcpy(&e, rec[i].data, sizeof e);
        t.obj().num("seq", ull(rec[i].seq)).num("frame", e.frame).str("kind", mdec_kind_name(e.kind)).hex("value", e.value)
            .hex("command", e.command).num("input_count", e.input_count).num("expected_halfwords", e.expected)
            .num("output_size", e.out_size).num("output_pos", e.out_pos).num("macroblocks", e.macroblocks).num("blocks", e.blocks)
            .num("stop_reason", e.stop).num("underruns", e.underruns).end();
    }
    t.end().num("emitted", n).send();
}

DBG_CMD(mdec_trace_clear) {
    mdec_debug_clear();
    debug_server_send_ok(id);
}

// Gathers in one reply what bears on movie playback: the frontend's skip settings, MDEC progress,
// CD streaming counters and the pad buttons.
DBG_CMD(fmv_state) {
    uint32_t auto_skip = 0, total_table = 0, movie_id = 0, no_xa_hold = 0;
    const char* path = nullptr;
    // The hook may be unset. The locals then keep their zeros, and the path prints as (null).
    if (g_debug_frontend.fmv_config) g_debug_frontend.fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    JsonReply(id).str("config_path", path ? path : "(null)", kJsonEscapeSize - 1).num("auto_skip_fmv", auto_skip).num("fmv_skip_no_xa_hold", no_xa_hold)
        .hex("fmv_skip_total_table", total_table).hex("fmv_skip_movie_id", movie_id)
        .num("mdec_decode_count", mdec_get_decode_count()).num("mdec_decode_macroblocks", m.units_completed)
        .num("mdec_dma_out_words", m.out_words_read).num("xa_stream_active", cdrom_xa_stream_active())
        .num("cd_dataready_fires", ull(cdrom_get_dataready_fires())).num("cd_irq_delivered", ull(g_cdrom_deliver_count))
        .hex("pad1", sio_get_pad_buttons(), 4).send();
}

namespace {
// A handler can be reached by request name through its row here, so a new DBG_CMD needs a row as
// well. The unnamed namespace lets other files of the family kind use the same table name.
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
