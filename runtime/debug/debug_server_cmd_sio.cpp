// Serial port, pad and memory-card commands, the serial traces, the BIOS event blocks and the
// interrupt-mask trace.
#include <iterator>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/memory_debug.h"
#include "core/psx_cycles.h"
#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_trace_recorders.h"
#include "devices/memcard.h"
#include "devices/sio.h"

using namespace dbgcmd;

namespace {
// Streamed replies: the opening line, each element on lines of its own with "," lines between,
// and the closing line followed by an empty line.
struct Stream {
    int n = 0;
    void sep() {
        if (n++) debug_server_send_line(",");
    }
};


const char* txn_end_name(uint8_t r) {
    static const char* const names[] = {"open", "success", "abort_reselect", "abort_reset", "abort_slot", "abort_bad_cmd",
                                        "abort_other"};
    return r < 7 ? names[r] : "unknown";
}

const char* handoff_kind_name(uint8_t k) {
    static const char* const names[] = {"?",       "probe_abort", "b7_set", "b7_clear", "tx", "card_ack", "unstick",
                                        "select_flush_ack", "ack_deferred_istat7", "nest_irq_pulse", "b7_hold"};
    return k <= 10 ? names[k] : "?";
}

void emit_card_txn(const SioCardTxn& x, bool live) {
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                          "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                          "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          x.txn_seq, x.slot, x.command, x.sector, x.byte_count, x.ack_count, x.start_byte_seq, x.end_byte_seq,
                          x.start_func, x.end_func, txn_end_name(x.end_reason), x.terminal_state, live ? "true" : "false");
    const int n = x.byte_count < 256 ? x.byte_count : 256;
    for (int i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", x.tx[i]);
    }
    debug_server_send_line("],\"rx\":[");
    for (int i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", x.rx[i]);
    }
    debug_server_send_line("]}");
}

void emit_sio_byte(Stream& s, const SioTraceEntry& e) {
    s.sep();
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,\"dev_post\":%u,"
                          "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,\"ctr\":%u,"
                          "\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          e.seq, e.tx, e.rx, e.mc_pre, e.mc_post, e.dev_pre, e.dev_post, e.ctrl, e.func, e.abort, e.irq_cd,
                          e.in_exc, e.ctr, e.sr, e.slot0, e.slot1);
}

void emit_sio_irq(Stream& s, const SioIrqEvent& e) {
    s.sep();
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
                          "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":\"0x%08X\",\"i_stat_before\":\"0x%08X\","
                          "\"i_stat_after\":\"0x%08X\"}",
                          e.seq, e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown", e.slot, e.delay, e.byte_seq,
                          e.mc_state, e.active_device, e.ctrl, e.func, e.counter_7514, e.istat_before, e.istat_after);
}

uint32_t guest_word(uint32_t a) {
    return psx_read_byte(a) | psx_read_byte(a + 1) << 8 | psx_read_byte(a + 2) << 16 | psx_read_byte(a + 3) << 24;
}

uint8_t guest_byte(uint32_t a) { return psx_read_byte(a); }

// The snapshot's line, its entries one line each with "," lines between, and the closing line.
void emit_evcb_snapshot(const EvcbSnapshot& s) {
    debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                          "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":\"0x%08X\","
                          "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                          ull(s.seq), ull(s.fn_entry_seq), s.tag ? "exit" : "entry", s.base, s.total_bytes, s.entry_count, s.a0,
                          s.a1, s.v0, s.counter_7514, s.flag_755a, s.flag_75c0, s.frame);
    for (uint32_t i = 0; i < s.listed; ++i) {
        if (i) debug_server_send_line(",");
        const uint32_t* e = s.entries[i];
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                              "\"fhandler\":\"0x%08X\"}",
                              i, e[0], e[1], e[2], e[3], e[4]);
    }
    debug_server_send_line("]}");
}

// One control-register record, "," first on its line after the first.
void emit_ctrl_reg(int& k, const SioCtrlRegEntry& e) {
    const MachineRegs& m = e.m;
    debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
                          "\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
                          k++ ? "," : "", ull(e.seq), e.pc, e.func, e.value, e.byte_seq, m.cpu_pc, m.ra, m.sp, m.v0, m.v1, m.a0, m.a1,
                          m.a2, m.a3, m.sr, m.epc, m.istat, m.imask, e.width, m.in_exc, e.counter);
}

// Window bounds of the byte-sequence windows: [key - before, key + after].
void window_bounds(long key, long before, long after, uint64_t* lo, uint64_t* hi) {
    if (before < 0) before = 0;
    *lo = before < key ? uint64_t(key - before) : 0;
    *hi = after < 0 ? uint64_t(key) : uint64_t(key) + uint64_t(after);
}
}  // namespace

DBG_CMD(sio_state) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":\"0x%04X\","
        "\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\","
        "\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
        sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
        sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
        sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

DBG_CMD(mc_status) {
    ReplyText t(4096);
    t.f("{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; ++slot) {
        const char* path = nullptr;
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, &path, magic, &present, &dirty);
        char esc[kJsonEscapeSize];
        json_escape_string(esc, path ? path : "");
        const auto ch = [](uint8_t b) { return b >= 32 && b <= 126 && b != '"' && b != '\\' ? char(b) : '?'; };
        t.f(",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\"}", slot,
            present ? "true" : "false", dirty ? "true" : "false", esc, ch(magic[0]), ch(magic[1]), magic[0], magic[1]);
    }
    t.f("}");
    t.send();
}

DBG_CMD(card_buffer_dump) {
    const long slot = req.get_int("slot", 0), offset = req.get_int("offset", 0);
    long len = req.get_int("len", 256);
    constexpr long kCard = 131072;
    if (slot != 0 && slot != 1) return debug_server_send_error(id, "bad slot");
    if (offset < 0 || offset > kCard) return debug_server_send_error(id, "bad offset");
    if (len <= 0) return debug_server_send_error(id, "bad len");
    if (len > kCard - offset) len = kCard - offset;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len) + 1]);
    ReplyText t(size_t(len) * 2 + 128);
    if (!bytes || !t.ok()) return debug_server_send_error(id, "alloc failed");
    const uint32_t n = memcard_debug_read_buffer(int(slot), uint32_t(offset), uint32_t(len), bytes.get());
    if (!n) return debug_server_send_error(id, "slot empty or read failed");
    t.f("{\"id\":%d,\"ok\":true,\"slot\":%ld,\"offset\":%ld,\"len\":%u,\"hex\":\"", id, slot, offset, n);
    hex_bytes(t, bytes.get(), n, false);
    t.f("\"}");
    t.send();
}

DBG_CMD(sio_arm_audit) {
    SioArmAudits a{};
    sio_get_card_arm_audit(&a);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    const struct {
        const char* name;
        const SioArmAudit* v;
    } devs[] = {{"card", &a.card}, {"pad", &a.pad}, {"none", &a.none}};
    Stream s;
    for (const auto& d : devs) {
        s.sep();
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                              "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              d.name, d.v->tx_total, d.v->armed, d.v->no_ack, d.v->no_ackirqen, d.v->ctrl_last,
                              d.v->stat_pre_last, d.v->stat_post_last);
    }
    debug_server_send_line("}}\n");
}

DBG_CMD(sio_burst_stats) {
    SioBurstStats b{};
    sio_get_burst_stats(&b);
    const char* reason = b.last_break_reason == 1 ? "idle" : b.last_break_reason == 2 ? "mode_clear"
                         : b.last_break_reason == 3                                    ? "capped"
                                                                                       : "n/a";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                          "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                          "\"last_break_reason\":\"%s\"}\n",
                          id, ull(b.calls), ull(b.iters_total), ull(b.iter_max), ull(b.break_idle), ull(b.break_mode_clear),
                          ull(b.break_capped), ull(b.fires_in_burst), ull(b.last_iters), reason);
}

DBG_CMD(pace_state) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    const char* owner = p.bus_owner == 0 ? "none" : p.bus_owner == 1 ? "card" : p.bus_owner == 2 ? "pad" : "unknown";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
                          "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
                          "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
                          "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
                          "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
                          "\"cross_device_pad_during_card\":%llu}\n",
                          id, p.model ? "cycle_paced" : "access_legacy", ull(p.quantum_cycles), g_sio_timing_active,
                          ull(p.shift_active), ull(p.shift_remaining), ull(p.tx_buffered), ull(p.ack_active),
                          ull(p.ack_remaining), owner, ull(p.bus_byte_index), ull(p.tx_writes_buffered),
                          ull(p.tx_writes_dropped_busy), ull(p.tx_writes_dropped_cross_device), ull(p.tx_buffer_promoted),
                          ull(p.tx_buffer_promoted_during_card), ull(p.pad_byte_processed_in_card_data),
                          ull(p.cross_device_pad_during_card));
}

DBG_CMD(card_trace_dump) {
    long count = req.get_int("count", 200);
    if (count > 65536) count = 65536;
    char text[32];
    const bool filtered = req.get_str("addr_lo", text) || req.get_str("addr_hi", text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%ld,\"filtered\":%d,\"entries\":[]}\n", id, count,
                          filtered ? 1 : 0);
}

DBG_CMD(card_txn_dump) {
    const long count = clamp(req.get_int("count", 16), 1, 65536);
    const long slot = req.get_int("slot", -1);
    const SioCardTxn* ring = nullptr;
    uint32_t head = 0;
    int open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &head, &open);
    const SioCardTxn* live = open ? sio_get_card_txn_live() : nullptr;
    uint32_t n = closed < kSioCardTxns ? closed : kSioCardTxns;
    if (uint32_t(count) < n) n = uint32_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%ld,\"count\":%ld,\"entries\":[", id,
                          closed, live ? "true" : "false", slot, count);
    Stream s;
    for (uint32_t i = 0; ring && i < n; ++i) {
        const SioCardTxn& x = ring[(head + kSioCardTxns - n + i) % kSioCardTxns];
        if (slot >= 0 && x.slot != slot) continue;
        s.sep();
        emit_card_txn(x, false);
    }
    if (live && (slot < 0 || live->slot == slot)) {
        s.sep();
        emit_card_txn(*live, true);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", s.n);
}

DBG_CMD(card_read_summary) {
    const CardReadSummaryEntry* e = nullptr;
    const uint32_t n = card_read_summary_get(&e);
    ReplyText t(16384);
    t.f("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, n, kCardReadSummaryMax);
    for (uint32_t i = 0; e && i < n && t.size() <= 15871; ++i) {
        t.f("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\",\"data_idx\":%u,"
            "\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"",
            i ? "," : "", ull(e[i].seq), ull(e[i].cycle), e[i].slot, e[i].cmd, e[i].sector, e[i].checksum, e[i].data_idx,
            e[i].func, e[i].store_pc, e[i].dest);
        hex_bytes(t, e[i].head, 16, true);
        t.f("\"}");
    }
    t.f("]}");
    t.send();
}

DBG_CMD(card_read_summary_reset) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

DBG_CMD(card_data_writes) {
    const long count = clamp(req.get_int("count", 256), 1, 4096);
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t held = card_data_writes_get(&ring, &total, &head);
    const uint32_t n = held < uint32_t(count) ? held : uint32_t(count);
    ReplyText t(65536);
    t.f("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id, ull(total), held, n);
    for (uint32_t i = 0; ring && i < n && t.size() < 65024; ++i) {
        const CardDataWriteEntry& e = ring[(head + kCardDataWritesRing - n + i) % kCardDataWritesRing];
        t.f("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,\"mc_idx\":%u,"
            "\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
            i ? "," : "", ull(e.seq), ull(e.cycle), e.addr, e.value, e.width, e.state, e.idx, e.slot, e.store_pc, e.func);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(card_data_writes_reset) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

DBG_CMD(card_handoff) {
    const long count = req.get_int("count", 64);
    uint32_t head = 0, total = 0;
    const CardHandoffEvent* ring = sio_get_card_handoff(&head, &total);
    const uint32_t cap = sio_card_handoff_cap();
    long n = count < long(cap) ? count : long(cap);
    if (n > long(total)) n = long(total);
    if (n < 0 || !ring) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%ld,\"entries\":[", id,
                          sio_card_handoff_armed(), total, n);
    Stream s;
    for (long i = 0; i < n; ++i) {
        const CardHandoffEvent& e = ring[(head + cap - uint32_t(n) + uint32_t(i)) % cap];
        s.sep();
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                              "\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\",\"cyc\":%llu}",
                              handoff_kind_name(e.kind), e.byte, e.imask & 0x7FF, e.pc, e.func, e.a6c10, e.b4e30, e.b4e38,
                              ull(e.cyc));
    }
    debug_server_send_line("]}\n");
}

DBG_CMD(card_mgr_trace) {
    const long count = clamp(req.get_int("count", 256), 1, long(kCardMgrTraceSize));
    const bool newest = req.get_int("newest", 0) != 0;
    const long before = req.get_int("before", -1);
    const CardMgrTrace& t = g_card_mgr_trace;
    const uint64_t oldest = t.seq > kCardMgrTraceSize ? t.seq - kCardMgrTraceSize : 0;
    uint64_t end = before >= 0 && uint64_t(before) < t.seq ? uint64_t(before) : t.seq;
    if (end < oldest) end = oldest;
    const uint64_t n = end - oldest < uint64_t(count) ? end - oldest : uint64_t(count);
    // A record prints about 740 bytes: 800 each keeps every element whole.
    const size_t cap = size_t(n) * 800 + 256;
    ReplyText out(cap);
    if (!out.ok()) return debug_server_send_error(id, "oom");
    out.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(t.seq), ull(oldest));
    int k = 0;
    for (uint64_t i = 0; i < n && cap - out.size() >= 800; ++i) {
        const uint64_t s = newest ? end - 1 - i : end - n + i;
        const CardMgrEntry& e = t.ring[s % kCardMgrTraceSize];
        if (e.seq != s) continue;
        out.f("%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"v0\":\"0x%08X\",\"t0\":\"0x%08X\","
              "\"t1\":\"0x%08X\"",
              k++ ? "," : "", ull(e.seq), e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0, e.a1, e.a2, e.a3, e.v0, e.t0, e.t1);
        for (int w = 0; w < 6; ++w) out.f(",\"s9f%02x\":\"0x%08X\"", 0x20 + 4 * w, e.s9f[w]);
        for (int w = 0; w < 18; ++w) out.f(",\"s%04x\":\"0x%08X\"", kCardMgrWords[w], e.s7[w]);
        out.f("}");
    }
    out.f("]}");
    out.send();
}

DBG_CMD(card_mgr_clear) {
    std::memset(static_cast<void*>(g_card_mgr_trace.ring), 0, sizeof g_card_mgr_trace.ring);
    g_card_mgr_trace.seq = 0;
    debug_server_send_ok(id);
}

// --- Serial traces ---------------------------------------------------------------------------------

DBG_CMD(chain_trace) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

DBG_CMD(sio_trace) {
    const long count = clamp(req.get_int("count", 64), 1, long(kSioTraceEntries));
    uint32_t head = 0, total = 0;
    const SioTraceEntry* ring = sio_get_trace(&head, &total);
    uint32_t n = total < kSioTraceEntries ? total : kSioTraceEntries;
    if (uint32_t(count) < n) n = uint32_t(count);
    if (!ring) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    Stream s;
    for (uint32_t i = 0; i < n; ++i) emit_sio_byte(s, ring[(head + kSioTraceEntries - n + i) % kSioTraceEntries]);
    debug_server_send_line("]}\n");
}

DBG_CMD(sio_trace_window) {
    if (!req.has("seq")) return debug_server_send_error(id, "missing seq");
    const long seq = req.get_int("seq", 0);
    const long before = req.get_int("before", 8), after = req.get_int("after", 16);
    uint32_t head = 0, total = 0;
    const SioTraceEntry* ring = sio_get_trace(&head, &total);
    const uint64_t oldest = total > kSioTraceEntries ? total - kSioTraceEntries : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%llu,\"seq\":%ld,\"entries\":[", id, total, ull(oldest),
                          seq);
    Stream s;
    if (ring && total && seq >= 0) {
        uint64_t last = after < 0 ? uint64_t(seq) : uint64_t(seq) + uint64_t(after);
        if (last > uint64_t(total) - 1) last = uint64_t(total) - 1;
        uint64_t first = before >= 0 && before < seq && uint64_t(seq - before) >= oldest ? uint64_t(seq - before) : oldest;
        for (uint64_t q = first; q <= last; ++q) {
            const SioTraceEntry& e = ring[q % kSioTraceEntries];
            if (e.seq == uint32_t(q)) emit_sio_byte(s, e);
        }
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", s.n);
}

DBG_CMD(sio_pc_trace) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

DBG_CMD(sio_pc_window) {
    if (!req.has("byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%ld,\"entries\":[", id,
                          req.get_int("byte_seq", 0));
    debug_server_send_line("],\"emitted\":0}\n");
}

DBG_CMD(sio_ctrl_reg_trace) {
    const long count = clamp(req.get_int("count", 200), 0, long(kSioCtrlRegTraceSize));
    const SioCtrlRegTrace& t = g_sio_ctrl_reg_trace;
    const uint64_t avail = t.seq < kSioCtrlRegTraceSize ? t.seq : kSioCtrlRegTraceSize;
    const uint64_t n = avail < uint64_t(count) ? avail : uint64_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(t.seq), ull(avail));
    int k = 0;
    for (uint64_t s = t.seq - n; s < t.seq; ++s) emit_ctrl_reg(k, t.ring[s % kSioCtrlRegTraceSize]);
    debug_server_send_line("]}\n");
}

DBG_CMD(sio_ctrl_reg_window) {
    if (!req.has("byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    const long key = req.get_int("byte_seq", 0);
    uint64_t lo, hi;
    window_bounds(key, req.get_int("before", 8), req.get_int("after", 16), &lo, &hi);
    const SioCtrlRegTrace& t = g_sio_ctrl_reg_trace;
    const uint64_t avail = t.seq < kSioCtrlRegTraceSize ? t.seq : kSioCtrlRegTraceSize;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%ld,\"entries\":[", id,
                          ull(t.seq), ull(avail), key);
    int k = 0;
    for (uint64_t s = t.seq - avail; s < t.seq; ++s) {
        const SioCtrlRegEntry& e = t.ring[s % kSioCtrlRegTraceSize];
        if (e.byte_seq >= lo && e.byte_seq <= hi) emit_ctrl_reg(k, e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", k);
}

DBG_CMD(sio_ctrl_reg_clear) {
    std::memset(static_cast<void*>(g_sio_ctrl_reg_trace.ring), 0, sizeof g_sio_ctrl_reg_trace.ring);
    g_sio_ctrl_reg_trace.seq = 0;
    debug_server_send_ok(id);
}

DBG_CMD(sio_irq_dump) {
    const long count = clamp(req.get_int("count", 64), 1, long(kSioIrqEvents));
    const long src = req.get_int("src", -1);
    uint32_t head = 0, total = 0;
    const SioIrqEvent* ring = sio_get_irq_ring(&head, &total);
    uint32_t shown = total < kSioIrqEvents ? total : kSioIrqEvents;
    if (uint32_t(count) < shown) shown = uint32_t(count);
    if (!ring) shown = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%ld,\"entries\":[", id, total, shown,
                          src);
    Stream s;
    for (uint32_t i = 0; i < shown; ++i) {
        const SioIrqEvent& e = ring[(head + kSioIrqEvents - shown + i) % kSioIrqEvents];
        if (src < 0 || e.source == src) emit_sio_irq(s, e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", s.n);
}

DBG_CMD(sio_irq_window) {
    if (!req.has("byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    const long key = req.get_int("byte_seq", 0), src = req.get_int("src", -1);
    uint64_t lo, hi;
    window_bounds(key, req.get_int("before", 8), req.get_int("after", 16), &lo, &hi);
    uint32_t head = 0, total = 0;
    const SioIrqEvent* ring = sio_get_irq_ring(&head, &total);
    const uint32_t avail = total < kSioIrqEvents ? total : kSioIrqEvents;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%ld,\"src_filter\":%ld,\"entries\":[",
                          id, total, avail, key, src);
    Stream s;
    for (uint32_t i = 0; ring && i < avail; ++i) {
        const SioIrqEvent& e = ring[(head + kSioIrqEvents - avail + i) % kSioIrqEvents];
        if (e.byte_seq >= lo && e.byte_seq <= hi && (src < 0 || e.source == src)) emit_sio_irq(s, e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", s.n);
}

DBG_CMD(evcb_snapshot) {
    if (!debug_cpu_ptr) return debug_server_send_error(id, "no cpu ptr");
    EvcbSnapshot s;
    evcb_capture(&s, debug_cpu_ptr, guest_word, guest_byte);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    emit_evcb_snapshot(s);
    debug_server_send_line("}\n");
}

DBG_CMD(evcb_walk_dump) {
    const EvcbWalk& w = g_evcb_walk;
    if (!w.ring) return debug_server_send_error(id, "evcb ring not allocated");
    const uint64_t held = w.seq < kEvcbRingSize ? w.seq : kEvcbRingSize;
    const uint64_t shown = std::min<uint64_t>(uint64_t(clamp(req.get_int("count", 8), 1, kEvcbRingSize)), held);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                          "\"snapshots\":[",
                          id, ull(w.seq), ull(w.entry_count), ull(w.exit_count), int(shown));
    for (uint64_t n = w.seq - shown; n < w.seq; ++n) {
        if (n != w.seq - shown) debug_server_send_line(",");
        emit_evcb_snapshot(w.ring[n % kEvcbRingSize]);
    }
    debug_server_send_line("]}\n");
}

DBG_CMD(evcb_walk_stats) {
    const EvcbWalk& w = g_evcb_walk;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
                          "\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}\n",
                          id, ull(w.seq), ull(w.entry_count), ull(w.exit_count), ull(w.unwound_count), w.pending ? 1 : 0,
                          kEvcbRingSize, kEvcbMaxEntries);
}

DBG_CMD(imask_trace) {
    long count = req.get_int("count", 64);
    if (count <= 0) count = 1;
    const bool only_b7c = req.get_int("only_b7c", 0) != 0;
    int head = 0;
    uint32_t total = 0;
    const ImaskTraceRecord* ring = memory_get_imask_trace(&head, &total);
    uint32_t n = total < uint32_t(kImaskTraceSize) ? total : uint32_t(kImaskTraceSize);
    if (uint32_t(count) < n) n = uint32_t(count);
    if (!ring) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%u,\"count\":%u,\"entries\":[", id,
                          memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, n);
    Stream s;
    for (uint32_t i = 0; i < n; ++i) {
        const ImaskTraceRecord& r = ring[(uint32_t(head) + kImaskTraceSize - n + i) % kImaskTraceSize];
        if (only_b7c && !r.bit7_cleared) continue;
        s.sep();
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,\"b7s\":%u,"
                              "\"b7c\":%u,\"exc\":%u}",
                              r.before, r.after, r.func, r.store_pc, r.width, r.bit7_set, r.bit7_cleared, r.in_exception);
    }
    debug_server_send_line("]}\n");
}

namespace {
const DebugCommand kCommands[] = {
    {"sio_state", handle_sio_state},
    {"mc_status", handle_mc_status},
    {"card_buffer_dump", handle_card_buffer_dump},
    {"sio_arm_audit", handle_sio_arm_audit},
    {"sio_burst_stats", handle_sio_burst_stats},
    {"pace_state", handle_pace_state},
    {"card_trace_dump", handle_card_trace_dump},
    {"card_txn_dump", handle_card_txn_dump},
    {"card_read_summary", handle_card_read_summary},
    {"card_read_summary_reset", handle_card_read_summary_reset},
    {"card_data_writes", handle_card_data_writes},
    {"card_data_writes_reset", handle_card_data_writes_reset},
    {"card_handoff", handle_card_handoff},
    {"card_mgr_trace", handle_card_mgr_trace},
    {"card_mgr_clear", handle_card_mgr_clear},
    {"chain_trace", handle_chain_trace},
    {"sio_trace", handle_sio_trace},
    {"sio_trace_window", handle_sio_trace_window},
    {"sio_pc_trace", handle_sio_pc_trace},
    {"sio_pc_window", handle_sio_pc_window},
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", handle_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear},
    {"sio_irq_dump", handle_sio_irq_dump},
    {"sio_irq_window", handle_sio_irq_window},
    {"evcb_snapshot", handle_evcb_snapshot},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"imask_trace", handle_imask_trace},
};
}  // namespace

DBG_FAMILY(sio, kCommands);
