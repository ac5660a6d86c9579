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
    // Borrowed, so the reply has to outlive the Stream.
    JsonReply& r;
    // Counts the elements begun so far; several commands print it as "emitted".
    int n = 0;
    // Call it once right before each element that will really be printed. Calling it for an
    // element that a filter then skips would leave a stray comma and a wrong count.
    void sep() {
        if (n++) r.comma_line();
    }
};


const char* txn_end_name(uint8_t r) {
    static const char* const names[] = {"open", "success", "abort_reselect", "abort_reset", "abort_slot", "abort_bad_cmd",
                                        "abort_other"};
    // Seven names cover 0 to 6, in the numbering of end_reason; the bound must move along with the
    // table.
    return r < 7 ? names[r] : "unknown";
}

const char* handoff_kind_name(uint8_t k) {
    static const char* const names[] = {"?",       "probe_abort", "b7_set", "b7_clear", "tx", "card_ack", "unstick",
                                        "select_flush_ack", "ack_deferred_istat7", "nest_irq_pulse", "b7_hold"};
    // Eleven names cover 0 to 10. Kind 0 and anything above 10 both print "?".
    return k <= 10 ? names[k] : "?";
}

// Prints one transaction as an object holding two byte lists, one value per line. The caller
// writes the separator beforehand, and passes live as true for a transaction that is still open.
void emit_card_txn(JsonReply& r, const SioCardTxn& x, bool live) {
    r.obj().num("txn_seq", x.txn_seq).num("slot", x.slot).hex("cmd", x.command, 2).hex("sector", x.sector, 4)
        .num("bytes", x.byte_count).num("acks", x.ack_count).num("start_byte_seq", x.start_byte_seq)
        .num("end_byte_seq", x.end_byte_seq).hex("start_func", x.start_func).hex("end_func", x.end_func)
        .str("end_reason", txn_end_name(x.end_reason)).num("terminal_state", x.terminal_state).flag("live", live).arr("tx").line();
    // The lists stop at 256 bytes while "bytes" shows the full count, so a transaction of 300
    // bytes prints "bytes" 300 and 256 values in each list.
    const int n = x.byte_count < 256 ? x.byte_count : 256;
    for (int i = 0; i < n; ++i) {
        if (i) r.comma_line();
        r.hex(x.tx[i], 2).line();
    }
    r.end().arr("rx").line();
    for (int i = 0; i < n; ++i) {
        if (i) r.comma_line();
        r.hex(x.rx[i], 2).line();
    }
    // The first end closes "rx", the second the transaction object.
    r.end().end().line();
}

// Writes its own separator, so callers must apply their filters before calling.
void emit_sio_byte(Stream& s, const SioTraceEntry& e) {
    s.sep();
    s.r.obj().num("seq", e.seq).hex("tx", e.tx, 2).hex("rx", e.rx, 2).num("mc_pre", e.mc_pre).num("mc_post", e.mc_post)
        .num("dev_pre", e.dev_pre).num("dev_post", e.dev_post).hex("ctrl", e.ctrl, 4).hex("func", e.func).num("abort", e.abort)
        .num("irq_cd", e.irq_cd).num("in_exc", e.in_exc).num("ctr", e.ctr).hex("sr", e.sr).num("slot0", e.slot0)
        .num("slot1", e.slot1).end().line();
}

void emit_sio_irq(Stream& s, const SioIrqEvent& e) {
    s.sep();
    s.r.obj().num("seq", e.seq).str("src", e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown").num("slot", e.slot)
        .num("delay", e.delay).num("byte_seq", e.byte_seq).num("mc_state", e.mc_state).num("active_device", e.active_device)
        .hex("ctrl", e.ctrl, 4).hex("func", e.func).hex("counter_7514", e.counter_7514).hex("i_stat_before", e.istat_before)
        .hex("i_stat_after", e.istat_after).end().line();
}

// Puts four bytes together with the lowest address as the low byte: 78 56 34 12 gives 0x12345678.
// Reading by bytes means the address need not be aligned.
uint32_t guest_word(uint32_t a) {
    return psx_read_byte(a) | psx_read_byte(a + 1) << 8 | psx_read_byte(a + 2) << 16 | psx_read_byte(a + 3) << 24;
}

uint8_t guest_byte(uint32_t a) { return psx_read_byte(a); }

// The snapshot's line, its entries one line each with "," lines between, and the closing line.
void emit_evcb_snapshot(JsonReply& r, const EvcbSnapshot& s) {
    r.obj().num("seq", ull(s.seq)).num("fn_entry_seq", ull(s.fn_entry_seq)).str("tag", s.tag ? "exit" : "entry")
        .hex("evcb_base", s.base).num("evcb_total_bytes", s.total_bytes).num("entry_count", s.entry_count).hex("a0", s.a0)
        .hex("a1", s.a1).hex("v0", s.v0).hex("counter_7514", s.counter_7514).hex("flag_755A", s.flag_755a)
        .hex("flag_75C0", s.flag_75c0).num("frame", s.frame).arr("entries").line();
    // The loop is bounded by listed, not by entry_count, which is printed as its own field; the
    // two need not agree.
    for (uint32_t i = 0; i < s.listed; ++i) {
        if (i) r.comma_line();
        const uint32_t* e = s.entries[i];
        r.obj().num("i", i).hex("class", e[0]).hex("status", e[1]).hex("spec", e[2]).hex("mode", e[3]).hex("fhandler", e[4]).end()
            .line();
    }
    r.end().end().line();
}

// One control-register record, "," first on its line after the first.
void emit_ctrl_reg(JsonReply& r, int& k, const SioCtrlRegEntry& e) {
    const MachineRegs& m = e.m;
    // k only counts records for the caller. Unlike the Stream emitters this one calls no
    // comma_line, as the separator belongs on the record's own line.
    ++k;
    r.obj().num("seq", ull(e.seq)).hex("pc", e.pc).hex("func", e.func).hex("value", e.value)
        .num("byte_seq", e.byte_seq).hex("cpu_pc", m.cpu_pc).hex("ra", m.ra).hex("sp", m.sp).hex("v0", m.v0).hex("v1", m.v1)
        .hex("a0", m.a0).hex("a1", m.a1).hex("a2", m.a2).hex("a3", m.a3).hex("sr", m.sr).hex("epc", m.epc).hex("istat", m.istat)
        .hex("imask", m.imask).num("width", e.width).num("in_exc", m.in_exc).num("ctr", e.counter).end().line();
}

// Window bounds of the byte-sequence windows: [key - before, key + after].
void window_bounds(long key, long before, long after, uint64_t* lo, uint64_t* hi) {
    // A negative before counts as 0, and the lower bound stops at 0 instead of wrapping: key 20
    // with 8 and 16 gives 12 to 36, key 5 gives 0 to 21. A negative after ends the window at the
    // key itself.
    if (before < 0) before = 0;
    *lo = before < key ? uint64_t(key - before) : 0;
    *hi = after < 0 ? uint64_t(key) : uint64_t(key) + uint64_t(after);
}
}  // namespace

DBG_CMD(sio_state) {
    JsonReply(id).hex("sio_stat", sio_peek_stat(), 4).hex("sio_ctrl", sio_peek_ctrl(), 4).hex("sio_rx", sio_peek_rx_data(), 2)
        .hex("pad_buttons", sio_get_pad_buttons(), 4).num("mc_probes", sio_get_mc_probe_count())
        .num("mc_acks", sio_get_mc_ack_count()).num("mc_cmds", sio_get_mc_cmd_count()).num("mc_reads", sio_get_mc_read_count())
        .num("mc_read_done", sio_get_mc_read_done()).hex("mc_last_caller", sio_get_mc_last_caller())
        .num("mc_aborts", sio_get_mc_abort_count()).num("mc_abort_state", sio_get_mc_abort_state())
        .hex("mc_abort_ctrl", sio_get_mc_abort_ctrl(), 4).num("mc_max_state", sio_get_mc_max_state())
        .num("tx_writes", sio_get_tx_writes()).num("tx_gated", sio_get_tx_gated())
        .hex("last_ctrl_on_tx", sio_get_last_ctrl_on_tx(), 4).send();
}

DBG_CMD(mc_status) {
    // Collected in a buffer of fixed size and sent once both slots are in.
    JsonReply t(JsonReply::Cap{4096});
    t.head(id);
    for (int slot = 0; slot < 2; ++slot) {
        // The defaults stand for an empty slot: no path, zero magic, not present, not dirty.
        const char* path = nullptr;
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, &path, magic, &present, &dirty);
        const auto ch = [](uint8_t b) { return b >= 32 && b <= 126 && b != '"' && b != '\\' ? char(b) : '?'; };
        const char shown[3] = {ch(magic[0]), ch(magic[1]), 0};
        t.obj(slot ? "slot1" : "slot0").flag("present", present).flag("dirty", dirty).str("path", path, kJsonEscapeSize - 1)
            .str("magic", shown).hex_plain("magic_hex", uint32_t(magic[0]) << 8 | magic[1], 4).end();
    }
    t.end();
    t.send();
}

DBG_CMD(card_buffer_dump) {
    const long slot = req.get_int("slot", 0), offset = req.get_int("offset", 0);
    long len = req.get_int("len", 256);
    constexpr long kCard = 131072;
    if (slot != 0 && slot != 1) return debug_server_send_error(id, "bad slot");
    // An offset equal to the card size passes, and len is then cut to 0 below.
    if (offset < 0 || offset > kCard) return debug_server_send_error(id, "bad offset");
    if (len <= 0) return debug_server_send_error(id, "bad len");
    // Comparing with the room left, not with offset + len, keeps a huge len from overflowing.
    // Offset 131000 with len 256 leaves 72 bytes.
    if (len > kCard - offset) len = kCard - offset;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len) + 1]);
    // Two hex digits per byte plus 128 characters for the other fields, so 256 bytes ask for 640.
    // The nothrow allocation above and ok() here let both failures be answered by one error reply.
    JsonReply t(JsonReply::Cap{size_t(len) * 2 + 128});
    if (!bytes || !t.ok()) return debug_server_send_error(id, "alloc failed");
    // The reply gives n, the number of bytes really read, as "len"; it can be smaller than what
    // was asked for.
    const uint32_t n = memcard_debug_read_buffer(int(slot), uint32_t(offset), uint32_t(len), bytes.get());
    if (!n) return debug_server_send_error(id, "slot empty or read failed");
    t.head(id).num("slot", slot).num("offset", offset).num("len", n).hex_bytes("hex", bytes.get(), n, false).send();
}

DBG_CMD(sio_arm_audit) {
    SioArmAudits a{};
    sio_get_card_arm_audit(&a);
    JsonReply r(id);
    r.num("countdown_after_last_card", sio_get_card_arm_countdown_after()).obj("by_device").line();
    // Pairs the printed names with the three audits of the local copy, so the pointers hold only
    // for this call.
    const struct {
        const char* name;
        const SioArmAudit* v;
    } devs[] = {{"card", &a.card}, {"pad", &a.pad}, {"none", &a.none}};
    Stream s{r};
    for (const auto& d : devs) {
        s.sep();
        r.obj(d.name).num("tx_total", d.v->tx_total).num("armed", d.v->armed).num("no_ack", d.v->no_ack)
            .num("no_ackirqen", d.v->no_ackirqen).hex("ctrl_last", d.v->ctrl_last, 4).hex("stat_pre_last", d.v->stat_pre_last, 4)
            .hex("stat_post_last", d.v->stat_post_last, 4).end().line();
    }
    // Closes "by_device" and then the reply.
    r.end().end().line().line();
}

DBG_CMD(sio_burst_stats) {
    SioBurstStats b{};
    sio_get_burst_stats(&b);
    // Any other value, including 0 from the cleared struct, prints "n/a".
    const char* reason = b.last_break_reason == 1 ? "idle" : b.last_break_reason == 2 ? "mode_clear"
                         : b.last_break_reason == 3                                    ? "capped"
                                                                                       : "n/a";
    JsonReply(id).num("calls", ull(b.calls)).num("iters_total", ull(b.iters_total)).num("iter_max", ull(b.iter_max))
        .num("break_idle", ull(b.break_idle)).num("break_mode_clear", ull(b.break_mode_clear))
        .num("break_capped", ull(b.break_capped)).num("fires_in_burst", ull(b.fires_in_burst))
        .num("last_iters", ull(b.last_iters)).str("last_break_reason", reason).send().line();
}

DBG_CMD(pace_state) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    // Owner numbers follow the same order as the source numbers in emit_sio_irq, 1 for card and 2
    // for pad, but here 0 has a name of its own.
    const char* owner = p.bus_owner == 0 ? "none" : p.bus_owner == 1 ? "card" : p.bus_owner == 2 ? "pad" : "unknown";
    JsonReply(id).str("sio_model", p.model ? "cycle_paced" : "access_legacy").num("sio_quantum_cycles", ull(p.quantum_cycles))
        .num("timing_active", g_sio_timing_active).num("shift_active", ull(p.shift_active))
        .num("shift_remaining", ull(p.shift_remaining)).num("tx_buffered", ull(p.tx_buffered))
        .num("ack_active", ull(p.ack_active)).num("ack_remaining", ull(p.ack_remaining)).str("bus_owner", owner)
        .num("bus_byte_index", ull(p.bus_byte_index)).num("tx_writes_buffered", ull(p.tx_writes_buffered))
        .num("tx_writes_dropped_busy", ull(p.tx_writes_dropped_busy))
        .num("tx_writes_dropped_cross_device", ull(p.tx_writes_dropped_cross_device))
        .num("tx_buffer_promoted", ull(p.tx_buffer_promoted))
        .num("tx_buffer_promoted_during_card", ull(p.tx_buffer_promoted_during_card))
        .num("pad_byte_processed_in_card_data", ull(p.pad_byte_processed_in_card_data))
        .num("cross_device_pad_during_card", ull(p.cross_device_pad_during_card)).send().line();
}

DBG_CMD(card_trace_dump) {
    long count = req.get_int("count", 200);
    if (count > 65536) count = 65536;
    char text[32];
    const bool filtered = req.get_str("addr_lo", text) || req.get_str("addr_hi", text);
    JsonReply(id).num("total", 0).num("count", count).num("filtered", filtered ? 1 : 0).arr("entries").end().send().line();
}

DBG_CMD(card_txn_dump) {
    const long count = clamp(req.get_int("count", 16), 1, 65536);
    const long slot = req.get_int("slot", -1);
    const SioCardTxn* ring = nullptr;
    uint32_t head = 0;
    int open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &head, &open);
    // The live transaction is asked for only when the getter says one is open. From here on the
    // pointer alone decides, also for the "open" flag.
    const SioCardTxn* live = open ? sio_get_card_txn_live() : nullptr;
    // n becomes the smallest of the transactions closed so far, the ring size and count, so slots
    // that were never filled are not read.
    uint32_t n = closed < kSioCardTxns ? closed : kSioCardTxns;
    if (uint32_t(count) < n) n = uint32_t(count);
    JsonReply r(id);
    r.num("total_closed", closed).flag("open", live).num("slot_filter", slot).num("count", count).arr("entries").line();
    Stream s{r};
    for (uint32_t i = 0; ring && i < n; ++i) {
        // Head is the next slot to be written, so the newest n records end just before it and come
        // out oldest first. Adding the ring size before subtracting keeps the unsigned value from
        // wrapping: with 8 slots, head 2 and n 3 the indexes are 7, 0, 1.
        const SioCardTxn& x = ring[(head + kSioCardTxns - n + i) % kSioCardTxns];
        // The slot filter works after the cut to count: with count 16, the last 16 transactions
        // are looked at and "emitted" may be lower.
        if (slot >= 0 && x.slot != slot) continue;
        s.sep();
        emit_card_txn(r, x, false);
    }
    // The open transaction is the newest, so it comes last, and it is printed on top of the count
    // limit.
    if (live && (slot < 0 || live->slot == slot)) {
        s.sep();
        emit_card_txn(r, *live, true);
    }
    r.end().num("emitted", s.n).end().line().line();
}

DBG_CMD(card_read_summary) {
    const CardReadSummaryEntry* e = nullptr;
    const uint32_t n = card_read_summary_get(&e);
    JsonReply t(JsonReply::Cap{16384});
    t.head(id).num("count", n).num("cap", kCardReadSummaryMax).arr("entries");
    // Stopping above 15871 leaves at least 513 of the 16384 bytes for one more entry and the
    // closing brackets. "count" is written before the loop, so it can exceed the number of entries
    // listed. The entries are a plain list read from index 0, not a ring.
    for (uint32_t i = 0; e && i < n && t.size() <= 15871; ++i) {
        t.obj().num("seq", ull(e[i].seq)).num("cyc", ull(e[i].cycle)).num("slot", e[i].slot).hex("cmd", e[i].cmd, 2)
            .num("sector", e[i].sector).hex("checksum", e[i].checksum, 2).num("data_idx", e[i].data_idx)
            .hex("current_func", e[i].func).hex("last_store_pc", e[i].store_pc).hex("dest_ram", e[i].dest)
            .hex_bytes("data_peek", e[i].head, 16, true).end();
    }
    t.end().end();
    t.send();
}

DBG_CMD(card_read_summary_reset) {
    card_read_summary_reset();
    JsonReply(id).send().line();
}

DBG_CMD(card_data_writes) {
    const long count = clamp(req.get_int("count", 256), 1, 4096);
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t held = card_data_writes_get(&ring, &total, &head);
    // No more than the ring holds; "avail" tells the client how much that was.
    const uint32_t n = held < uint32_t(count) ? held : uint32_t(count);
    JsonReply t(JsonReply::Cap{65536});
    t.head(id).num("total_seq", ull(total)).num("avail", held).num("count", n).arr("entries");
    // At least 513 bytes are free when an entry begins. Entries run oldest first, so when the
    // buffer fills up it is the newest that are left out, while "count" still shows n.
    for (uint32_t i = 0; ring && i < n && t.size() < 65024; ++i) {
        const CardDataWriteEntry& e = ring[(head + kCardDataWritesRing - n + i) % kCardDataWritesRing];
        t.obj().num("seq", ull(e.seq)).num("cyc", ull(e.cycle)).hex("addr", e.addr).hex("value", e.value).num("width", e.width)
            .num("mc_state", e.state).num("mc_idx", e.idx).num("slot", e.slot).hex("store_pc", e.store_pc).hex("func", e.func)
            .end();
    }
    t.end().end();
    t.send();
}

DBG_CMD(card_data_writes_reset) {
    card_data_writes_reset();
    JsonReply(id).send().line();
}

DBG_CMD(card_handoff) {
    const long count = req.get_int("count", 64);
    uint32_t head = 0, total = 0;
    const CardHandoffEvent* ring = sio_get_card_handoff(&head, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // n is cut to the ring's capacity and then to the events recorded. A negative count or a null
    // ring ends as 0, which also keeps the loop, and with it the % cap, from running when the
    // capacity is 0.
    long n = count < long(cap) ? count : long(cap);
    if (n > long(total)) n = long(total);
    if (n < 0 || !ring) n = 0;
    JsonReply r(id);
    r.num("armed", sio_card_handoff_armed()).num("total", total).num("count", n).arr("entries").line();
    Stream s{r};
    for (long i = 0; i < n; ++i) {
        const CardHandoffEvent& e = ring[(head + cap - uint32_t(n) + uint32_t(i)) % cap];
        s.sep();
        // Only the low 11 bits of the mask are kept, which fit the three hex digits.
        r.obj().str("kind", handoff_kind_name(e.kind)).hex("byte", e.byte, 2).hex("imask", e.imask & 0x7FF, 3).hex("pc", e.pc)
            .hex("func", e.func).hex("a6c10", e.a6c10).hex("b4e30", e.b4e30).hex("b4e38", e.b4e38).num("cyc", ull(e.cyc)).end()
            .line();
    }
    r.end().end().line().line();
}

// Lets a client page backwards through the trace: "before" is exclusive, so passing the lowest seq
// received fetches the records just ahead of it. The order given by "newest" does not change which
// records are chosen.
DBG_CMD(card_mgr_trace) {
    const long count = clamp(req.get_int("count", 256), 1, long(kCardMgrTraceSize));
    const bool newest = req.get_int("newest", 0) != 0;
    const long before = req.get_int("before", -1);
    const CardMgrTrace& t = g_card_mgr_trace;
    // The lowest sequence number the ring can still hold; anything before it has been overwritten.
    const uint64_t oldest = t.seq > kCardMgrTraceSize ? t.seq - kCardMgrTraceSize : 0;
    // With 500 records, before = 300 and count = 50 the range is 250 to 299, as long as the ring
    // still holds them. A "before" that is negative or not below the total means the newest end.
    uint64_t end = before >= 0 && uint64_t(before) < t.seq ? uint64_t(before) : t.seq;
    // A "before" older than the ring gives an empty range; without this line end - oldest would
    // wrap to a huge number.
    if (end < oldest) end = oldest;
    const uint64_t n = end - oldest < uint64_t(count) ? end - oldest : uint64_t(count);
    // A record prints about 740 bytes: 800 each keeps every element whole.
    const size_t cap = size_t(n) * 800 + 256;
    JsonReply out(JsonReply::Cap{cap});
    if (!out.ok()) return debug_server_send_error(id, "oom");
    out.head(id).num("total", ull(t.seq)).num("oldest", ull(oldest)).arr("entries");
    int k = 0;
    // The loop also ends when fewer than 800 bytes remain, so a record is never begun without its
    // full allowance. For 256 records the buffer is 256 * 800 + 256 = 205056 bytes.
    for (uint64_t i = 0; i < n && cap - out.size() >= 800; ++i) {
        // Both directions cover end - n to end - 1: newest first counts down from end - 1, the
        // other counts up from end - n.
        const uint64_t s = newest ? end - 1 - i : end - n + i;
        const CardMgrEntry& e = t.ring[s % kCardMgrTraceSize];
        // The slot must carry the number expected of it; one holding some other record is left
        // out.
        if (e.seq != s) continue;
        ++k;
        out.obj().num("seq", ull(e.seq)).num("src", e.src).num("rep", e.rep).num("frame", e.frame)
            .hex("func", e.func).hex("pc", e.pc).hex("ra", e.ra).hex("a0", e.a0).hex("a1", e.a1).hex("a2", e.a2).hex("a3", e.a3)
            .hex("v0", e.v0).hex("t0", e.t0).hex("t1", e.t1);
        char key[8];
        for (int w = 0; w < 6; ++w) {
            // Gives the keys s9f20, s9f24 and so on up to s9f34, in steps of four.
            std::snprintf(key, sizeof key, "s9f%02x", 0x20 + 4 * w);
            out.hex(key, e.s9f[w]);
        }
        for (int w = 0; w < 18; ++w) {
            // Key and value are matched by index, so kCardMgrWords and s7 must keep the same
            // order.
            std::snprintf(key, sizeof key, "s%04x", kCardMgrWords[w]);
            out.hex(key, e.s7[w]);
        }
        out.end();
    }
    out.end().end();
    out.send();
}

DBG_CMD(card_mgr_clear) {
    std::memset(static_cast<void*>(g_card_mgr_trace.ring), 0, sizeof g_card_mgr_trace.ring);
    // Numbering starts again from 0, so a "before" value a client kept from earlier no longer
    // refers to the same records.
    g_card_mgr_trace.seq = 0;
    debug_server_send_ok(id);
}

// --- Serial traces ---------------------------------------------------------------------------------

DBG_CMD(chain_trace) {
    JsonReply(id).num("total", 0).num("available", 0).arr("entries").end().send();
}

DBG_CMD(sio_trace) {
    const long count = clamp(req.get_int("count", 64), 1, long(kSioTraceEntries));
    uint32_t head = 0, total = 0;
    const SioTraceEntry* ring = sio_get_trace(&head, &total);
    // Limits n to what was recorded, to the ring size and to count; a null ring then leaves an
    // empty list with a normal reply.
    uint32_t n = total < kSioTraceEntries ? total : kSioTraceEntries;
    if (uint32_t(count) < n) n = uint32_t(count);
    if (!ring) n = 0;
    JsonReply r(id);
    r.num("total", total).num("count", n).arr("entries").line();
    Stream s{r};
    for (uint32_t i = 0; i < n; ++i) emit_sio_byte(s, ring[(head + kSioTraceEntries - n + i) % kSioTraceEntries]);
    r.end().end().line().line();
}

// Finds bytes by their own sequence number, so it indexes the ring directly, where the other
// window commands must test each held record. A window that is no longer held, or a negative seq,
// gives an empty list and not an error.
DBG_CMD(sio_trace_window) {
    if (!req.has("seq")) return debug_server_send_error(id, "missing seq");
    const long seq = req.get_int("seq", 0);
    const long before = req.get_int("before", 8), after = req.get_int("after", 16);
    uint32_t head = 0, total = 0;
    const SioTraceEntry* ring = sio_get_trace(&head, &total);
    const uint64_t oldest = total > kSioTraceEntries ? total - kSioTraceEntries : 0;
    JsonReply r(id);
    r.num("total", total).num("oldest", ull(oldest)).num("seq", seq).arr("entries").line();
    Stream s{r};
    if (ring && total && seq >= 0) {
        uint64_t last = after < 0 ? uint64_t(seq) : uint64_t(seq) + uint64_t(after);
        // The test for total above keeps this subtraction from wrapping when nothing has been
        // recorded.
        if (last > uint64_t(total) - 1) last = uint64_t(total) - 1;
        // Starts at seq - before if the ring still holds it, otherwise at the oldest byte held:
        // seq 1000, before 8, after 16 and 1010 bytes recorded give 992 to 1009. A negative before
        // also starts at the oldest, whereas window_bounds takes it as 0.
        uint64_t first = before >= 0 && before < seq && uint64_t(seq - before) >= oldest ? uint64_t(seq - before) : oldest;
        for (uint64_t q = first; q <= last; ++q) {
            const SioTraceEntry& e = ring[q % kSioTraceEntries];
            // The stored number is compared in 32 bits; a slot holding another byte is passed
            // over.
            if (e.seq == uint32_t(q)) emit_sio_byte(s, e);
        }
    }
    r.end().num("emitted", s.n).end().line().line();
}

DBG_CMD(sio_pc_trace) {
    JsonReply r(id);
    r.num("total", 0).num("available", 0).arr("entries").line();
    r.end().end().line().line();
}

DBG_CMD(sio_pc_window) {
    if (!req.has("byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    JsonReply r(id);
    r.num("total", 0).num("available", 0).num("byte_seq", req.get_int("byte_seq", 0)).arr("entries").line();
    r.end().num("emitted", 0).end().line().line();
}

DBG_CMD(sio_ctrl_reg_trace) {
    // The lower limit is 0 here, not 1 as in sio_trace, so a client can ask for the totals alone.
    const long count = clamp(req.get_int("count", 200), 0, long(kSioCtrlRegTraceSize));
    const SioCtrlRegTrace& t = g_sio_ctrl_reg_trace;
    const uint64_t avail = t.seq < kSioCtrlRegTraceSize ? t.seq : kSioCtrlRegTraceSize;
    const uint64_t n = avail < uint64_t(count) ? avail : uint64_t(count);
    JsonReply r(id);
    r.num("total", ull(t.seq)).num("available", ull(avail)).arr("entries").line();
    int k = 0;
    // n is never above t.seq, so the start cannot wrap below 0. Unlike the rings read through a
    // head index, the slot here follows from the record's own number.
    for (uint64_t s = t.seq - n; s < t.seq; ++s) emit_ctrl_reg(r, k, t.ring[s % kSioCtrlRegTraceSize]);
    r.end().end().line().line();
}

DBG_CMD(sio_ctrl_reg_window) {
    if (!req.has("byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    const long key = req.get_int("byte_seq", 0);
    uint64_t lo, hi;
    window_bounds(key, req.get_int("before", 8), req.get_int("after", 16), &lo, &hi);
    const SioCtrlRegTrace& t = g_sio_ctrl_reg_trace;
    const uint64_t avail = t.seq < kSioCtrlRegTraceSize ? t.seq : kSioCtrlRegTraceSize;
    JsonReply r(id);
    r.num("total", ull(t.seq)).num("available", ull(avail)).num("byte_seq", key).arr("entries").line();
    int k = 0;
    // The ring is ordered by its own seq and not by byte_seq, so all records held are tested
    // against the window, oldest first.
    for (uint64_t s = t.seq - avail; s < t.seq; ++s) {
        const SioCtrlRegEntry& e = t.ring[s % kSioCtrlRegTraceSize];
        if (e.byte_seq >= lo && e.byte_seq <= hi) emit_ctrl_reg(r, k, e);
    }
    r.end().num("emitted", k).end().line().line();
}

DBG_CMD(sio_ctrl_reg_clear) {
    std::memset(static_cast<void*>(g_sio_ctrl_reg_trace.ring), 0, sizeof g_sio_ctrl_reg_trace.ring);
    // Setting seq to 0 is what empties the trace for both readers, since they derive the available
    // count from it.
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
    JsonReply r(id);
    r.num("total", total).num("shown", shown).num("src_filter", src).arr("entries").line();
    Stream s{r};
    for (uint32_t i = 0; i < shown; ++i) {
        const SioIrqEvent& e = ring[(head + kSioIrqEvents - shown + i) % kSioIrqEvents];
        // The source filter applies after the cut to count: "shown" is the number of events
        // examined, "emitted" the number printed. A negative src lets every source through.
        if (src < 0 || e.source == src) emit_sio_irq(s, e);
    }
    r.end().num("emitted", s.n).end().line().line();
}

DBG_CMD(sio_irq_window) {
    if (!req.has("byte_seq")) return debug_server_send_error(id, "missing byte_seq");
    const long key = req.get_int("byte_seq", 0), src = req.get_int("src", -1);
    uint64_t lo, hi;
    window_bounds(key, req.get_int("before", 8), req.get_int("after", 16), &lo, &hi);
    uint32_t head = 0, total = 0;
    const SioIrqEvent* ring = sio_get_irq_ring(&head, &total);
    const uint32_t avail = total < kSioIrqEvents ? total : kSioIrqEvents;
    JsonReply r(id);
    r.num("total", total).num("available", avail).num("byte_seq", key).num("src_filter", src).arr("entries").line();
    Stream s{r};
    // Covers the whole ring, as there is no count argument; the bounds and the source filter
    // choose what is printed.
    for (uint32_t i = 0; ring && i < avail; ++i) {
        const SioIrqEvent& e = ring[(head + kSioIrqEvents - avail + i) % kSioIrqEvents];
        if (e.byte_seq >= lo && e.byte_seq <= hi && (src < 0 || e.source == src)) emit_sio_irq(s, e);
    }
    r.end().num("emitted", s.n).end().line().line();
}

DBG_CMD(evcb_snapshot) {
    if (!debug_cpu_ptr) return debug_server_send_error(id, "no cpu ptr");
    EvcbSnapshot s;
    // Captures the blocks at the moment of the request, reading guest memory through the two byte
    // helpers, and does not touch the ring used by evcb_walk_dump.
    evcb_capture(&s, debug_cpu_ptr, guest_word, guest_byte);
    JsonReply r(id);
    r.key_line("snapshot");
    emit_evcb_snapshot(r, s);
    r.end().line().line();
}

DBG_CMD(evcb_walk_dump) {
    const EvcbWalk& w = g_evcb_walk;
    if (!w.ring) return debug_server_send_error(id, "evcb ring not allocated");
    const uint64_t held = w.seq < kEvcbRingSize ? w.seq : kEvcbRingSize;
    // At least one snapshot is asked for, but never more than are held, so an empty ring gives an
    // empty list.
    const uint64_t shown = std::min<uint64_t>(uint64_t(clamp(req.get_int("count", 8), 1, kEvcbRingSize)), held);
    JsonReply r(id);
    r.num("total", ull(w.seq)).num("entry_count", ull(w.entry_count)).num("exit_count", ull(w.exit_count))
        .num("shown", int(shown)).arr("snapshots").line();
    // Oldest first; shown is at most w.seq, so the start does not go below 0.
    for (uint64_t n = w.seq - shown; n < w.seq; ++n) {
        if (n != w.seq - shown) r.comma_line();
        emit_evcb_snapshot(r, w.ring[n % kEvcbRingSize]);
    }
    r.end().end().line().line();
}

// Reads counters and limits only, so it also answers while the ring is not allocated, where
// evcb_walk_dump gives an error.
DBG_CMD(evcb_walk_stats) {
    const EvcbWalk& w = g_evcb_walk;
    JsonReply(id).num("total", ull(w.seq)).num("entry_count", ull(w.entry_count)).num("exit_count", ull(w.exit_count))
        .num("unwound_count", ull(w.unwound_count)).num("pending_active", w.pending ? 1 : 0).num("ring_cap", kEvcbRingSize)
        .num("max_entries", kEvcbMaxEntries).send().line();
}

DBG_CMD(imask_trace) {
    long count = req.get_int("count", 64);
    // Must come before the unsigned cast below, where a negative count would turn into a huge one.
    if (count <= 0) count = 1;
    const bool only_b7c = req.get_int("only_b7c", 0) != 0;
    int head = 0;
    uint32_t total = 0;
    const ImaskTraceRecord* ring = memory_get_imask_trace(&head, &total);
    uint32_t n = total < uint32_t(kImaskTraceSize) ? total : uint32_t(kImaskTraceSize);
    if (uint32_t(count) < n) n = uint32_t(count);
    if (!ring) n = 0;
    JsonReply r(id);
    r.num("bit7_sets", memory_get_imask_bit7_set_count()).num("bit7_clears", memory_get_imask_bit7_clear_count())
        .num("total", total).num("count", n).arr("entries").line();
    Stream s{r};
    for (uint32_t i = 0; i < n; ++i) {
        // Head is an int here and is cast first, so the whole index is computed unsigned; adding
        // the ring size keeps it from wrapping below 0.
        const ImaskTraceRecord& e = ring[(uint32_t(head) + kImaskTraceSize - n + i) % kImaskTraceSize];
        // "count" was already sent as the number of records examined, so with only_b7c the list
        // can be shorter than it says.
        if (only_b7c && !e.bit7_cleared) continue;
        s.sep();
        r.obj().hex("old", e.before, 3).hex("new", e.after, 3).hex("func", e.func).hex("pc", e.store_pc).num("w", e.width)
            .num("b7s", e.bit7_set).num("b7c", e.bit7_cleared).num("exc", e.in_exception).end().line();
    }
    r.end().end().line().line();
}

namespace {
// Commands are reached by the text on the left; a new handler needs its own line here, above the
// DBG_FAMILY line.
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
