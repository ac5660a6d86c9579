// Serial port diagnostics: the byte trace and interrupt rings, the counters and audits, the
// pace and freeze views.
#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/trace_ring.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"

// Records what the serial port does and hands it out for diagnostics. sio_trace_byte and
// sio_trace_irq copy the port and card state, as it stands at the call, into two rings, and the
// ring getters return the storage together with the index of the next slot to be written. The
// remaining getters copy values out of g_sio_port and g_sio_diag. Of g_sio_diag, this code updates
// just the arm audit; the other counters are read here and not changed.
SioDiag g_sio_diag;

namespace {
constexpr uint32_t kGuestCounterByte = 0x00007514;  // a guest RAM byte the traces copy

// Slot n % size holds record n; the storage is mapped a stretch ahead of the writer as it fills.
TraceRing<SioTraceEntry, kSioTraceEntries, uint32_t> s_trace;
TraceRing<SioIrqEvent, kSioIrqEvents, uint32_t> s_irq_ring;

uint8_t guest_counter_byte() { return static_cast<uint8_t>(psx_read_byte(kGuestCounterByte)); }

// Device values other than card and pad fall into the none record, so an attempt is counted even
// when no device was active: 2 gives card, 1 gives pad, 0 gives none.
SioArmAudit& audit_for(int device) {
    SioArmAudits& a = g_sio_diag.arm_audit;
    return device == kDevCard ? a.card : device == kDevPad ? a.pad : a.none;
}
}  // namespace

// Has to be called after the byte was routed: the caller's mc_pre and dev_pre hold the states
// before it, while rx_data, the card state and the active device are read here as the states after
// it.
void sio_trace_byte(uint8_t byte, int mc_pre, int dev_pre, bool card_aborted) {
    const SioPort& p = g_sio_port;
    SioTraceEntry& t = s_trace.next();
    // The initialisers are positional and must keep the order of SioTraceEntry's members. The
    // countdown is clamped to a byte, not truncated: 300 is stored as 255, where a bare cast would
    // give 44, and -1 as 0 instead of 255.
    t = SioTraceEntry{g_sio_trace_seq,
                      byte,
                      p.rx_data,
                      static_cast<uint8_t>(mc_pre),
                      static_cast<uint8_t>(g_sio_cards.live.state),
                      static_cast<uint8_t>(dev_pre),
                      static_cast<uint8_t>(p.active_device),
                      p.ctrl,
                      g_debug_current_func_addr,
                      static_cast<uint8_t>(card_aborted),
                      static_cast<uint8_t>(p.irq_countdown > 255 ? 255 : p.irq_countdown < 0 ? 0 : p.irq_countdown),
                      static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0),
                      guest_counter_byte(),
                      memory_get_sr(),
                      static_cast<uint8_t>(g_sio_cards.parked[0].state),
                      static_cast<uint8_t>(g_sio_cards.parked[1].state)};
    ++g_sio_trace_seq;
}

void sio_trace_irq(uint32_t before) {
    const SioPort& p = g_sio_port;
    // Taken before next() moves the ring on, so the record carries its own number.
    const uint32_t seq = s_irq_ring.seq;
    SioIrqEvent& e = s_irq_ring.next();
    e = SioIrqEvent{seq,
                    p.irq_pending_byte_seq,
                    before,
                    i_stat,
                    static_cast<uint32_t>(g_sio_cards.live.state),
                    static_cast<uint32_t>(p.active_device),
                    p.ctrl,
                    g_debug_current_func_addr,
                    guest_counter_byte(),
                    p.irq_pending_source,
                    p.irq_pending_slot,
                    p.irq_pending_delay};
}

// ---- diagnostics ----

int sio_get_seq() { return static_cast<int>(g_sio_trace_seq); }
const uint32_t* sio_seq_count() { return &g_sio_trace_seq; }

// The index comes from the ring's count, but seq is the global byte counter. Before the first
// wrap, slots from next_index on hold no record; after it, next_index is also the oldest one.
const SioTraceEntry* sio_get_trace(uint32_t* next_index, uint32_t* seq) {
    if (next_index) *next_index = s_trace.seq % kSioTraceEntries;
    if (seq) *seq = g_sio_trace_seq;
    return s_trace.data();
}

const SioIrqEvent* sio_get_irq_ring(uint32_t* next_index, uint32_t* seq) {
    if (next_index) *next_index = s_irq_ring.seq % kSioIrqEvents;
    if (seq) *seq = s_irq_ring.seq;
    return s_irq_ring.data();
}

// These three leave the port as it is: ack_visible_reads does not count down and rx_data stays.
uint16_t sio_peek_stat() { return g_sio_port.stat; }
uint16_t sio_peek_ctrl() { return g_sio_port.ctrl; }
uint8_t sio_peek_rx_data() { return g_sio_port.rx_data; }

void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_txn_live) {
    if (irq_pending) *irq_pending = g_sio_port.irq_pending;
    if (countdown) *countdown = g_sio_port.irq_countdown;
    if (stat) *stat = g_sio_port.stat;
    if (ctrl) *ctrl = g_sio_port.ctrl;
    if (card_txn_live) *card_txn_live = card_txn_open();
}

// Signed times are sign-extended to 64 bits, so -1 arrives as 0xFFFFFFFFFFFFFFFF and has to be
// read back as signed.
void sio_get_pace_state(SioPaceState* out) {
    if (!out) return;
    const SioPort& p = g_sio_port;
    *out = SioPaceState{1,
                        kPaceQuantum,
                        uint64_t(p.shift_active),
                        uint64_t(int64_t(p.shift_remaining)),
                        uint64_t(p.tx_buffered),
                        uint64_t(p.pending_ack),
                        uint64_t(int64_t(p.ack_remaining)),
                        uint64_t(p.bus_owner),
                        uint64_t(p.bus_byte_index),
                        g_sio_diag.tx_writes_buffered,
                        g_sio_diag.tx_dropped_busy,
                        0,
                        g_sio_diag.tx_buffer_promoted,
                        g_sio_diag.tx_buffer_promoted_during_card,
                        g_sio_diag.pad_byte_in_card_data,
                        0};
}

void sio_get_burst_stats(SioBurstStats* out) {
    if (out) *out = SioBurstStats{};
}

uint64_t sio_get_advance_called() { return g_sio_diag.advance_called; }
uint64_t sio_get_advance_with_work() { return g_sio_diag.advance_with_work; }
uint32_t sio_get_tx_writes() { return g_sio_diag.tx_writes; }
uint32_t sio_get_tx_gated() { return g_sio_diag.tx_gated; }
uint16_t sio_get_last_ctrl_on_tx() { return g_sio_diag.last_ctrl_on_tx; }

void sio_get_card_arm_audit(SioArmAudits* out) {
    if (out) *out = g_sio_diag.arm_audit;
}

// Holds the countdown of the last card attempt recorded, whether or not that one was armed.
uint32_t sio_get_card_arm_countdown_after() { return g_sio_diag.arm_audit.card.countdown; }

void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_pre, uint16_t stat_post, int armed,
                               uint32_t countdown) {
    SioArmAudit& a = audit_for(device);
    ++a.tx_total;
    // Exactly one of three counters moves, so together they add up to tx_total. An unarmed attempt
    // with stat_post 0x0007 lacks bit 7 and counts as no_ack; with 0x0087 it counts as
    // no_ackirqen.
    if (armed)
        ++a.armed;
    else if (!(stat_post & kStatAck))
        ++a.no_ack;
    else
        ++a.no_ackirqen;
    a.ctrl_last = ctrl;
    a.stat_pre_last = stat_pre;
    a.stat_post_last = stat_post;
    a.countdown = countdown;
}
