/*
 * Emulates the serial port for controllers and memory cards. A write to the data register starts a
 * timed shift; at its end the byte is routed to a pad or card, and a reply that acknowledges arms
 * a second timer that sets the status bits and may raise interrupt 7. sio_tick and sio_advance
 * move both timers through pace_walk, which handles at most one event per call. Guest accesses
 * share g_sio_port with those timers, while pads and cards keep their own globals. Dropping select
 * ends the exchange, and one common field list saves and restores all of it.
 */
#include "devices/sio.h"

#include <climits>
#include <cstring>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/pst_cursor.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/trace_hooks.h"
#include "devices/sio_internal.h"

SioPort g_sio_port;
uint32_t g_sio_trace_seq;
// Caches whether a shift, a buffered byte or an acknowledge is outstanding. sio_advance returns
// early on 0, so code that changes one of these must refresh it or the transfer stalls there.
int g_sio_timing_active;

namespace {

// Registers (offsets from 0x1F801040).
constexpr uint32_t kRegData = 0x1F801040, kRegStat = 0x1F801044, kRegMode = 0x1F801048;
constexpr uint32_t kRegCtrl = 0x1F80104A, kRegBaud = 0x1F80104E;

constexpr int32_t kByteCycles = 1088;  // one byte on the wire
constexpr int32_t kAckDelay = 170;     // end of byte to the acknowledge
constexpr int32_t kAckRetry = 16;      // a card acknowledge waiting for I_STAT bit 7 to clear
constexpr uint32_t kDebugPollPeriod = 1024;

enum BusOwner : int32_t { kOwnerNone = 0, kOwnerCard = 1, kOwnerPad = 2, kOwnerOther = 3 };

// -1 means the environment has not been read yet; the answer is then kept for the whole run.
int s_pad_sync_rx = -1;  // PSX_SIO_PAD_SYNC_RX: immediate pad mode
uint32_t s_debug_poll_counter;


int pad_sync_rx() {
    if (s_pad_sync_rx < 0) s_pad_sync_rx = psx_env_on_if_1("PSX_SIO_PAD_SYNC_RX");
    return s_pad_sync_rx;
}

void update_timing_active() {
    const SioPort& p = g_sio_port;
    g_sio_timing_active = (p.shift_active || p.tx_buffered || p.pending_ack) ? 1 : 0;
}

// Leaves the status bits, the bus owner and g_sio_timing_active alone, so callers set those
// themselves.
void clear_transfer_state() {
    SioPort& p = g_sio_port;
    p.shift_active = p.shift_remaining = 0;
    p.tx_buffered = 0;
    p.shift_ack_irq_en = p.tx_buffer_ack_irq_en = 0;
    p.pending_ack = p.ack_remaining = p.pending_ack_irq_en = 0;
}

void raise_irq7(int detail) {
    // Read before the interrupt is raised, so that the trace gets the earlier I_STAT.
    const uint32_t before = i_stat;
    psx_irq_raise(PSX_IRQ_SIO0, detail);
    psx_trace_event(10, 28, static_cast<uint32_t>(detail));
    sio_trace_irq(before);
}

// Routes one completed byte to the device it addresses.
void route_byte(uint8_t byte) {
    SioPort& p = g_sio_port;
    // Taken before routing, which can change the device and the card state.
    const int dev_pre = p.active_device;
    const int mc_pre = g_sio_cards.live.state;
    const uint32_t aborts_pre = sio_get_mc_abort_count();
    if (p.active_device == kDevNone) {
        // The slot is latched with the first byte of an exchange; a later change of the CTRL slot
        // bit does not redirect it here.
        p.selected_slot = (p.ctrl & kCtrlSlot) ? 1 : 0;
        // 0x01 addresses the pad; any other first byte is offered to the card code.
        if (byte == 0x01) {
            card_park_if_live();
            p.active_device = kDevPad;
            pad_process_byte(byte);
        } else {
            card_route_first(byte);
        }
    } else if (p.active_device == kDevPad) {
        if (g_sio_cards.live.state != 0) ++g_sio_diag.pad_byte_in_card_data;
        pad_process_byte(byte);
    } else {
        card_route_active(byte);
    }
    // A changed abort count tells the trace that this byte aborted a card exchange.
    sio_trace_byte(byte, mc_pre, dev_pre, sio_get_mc_abort_count() != aborts_pre);
}

// Notes who the coming acknowledge belongs to. fire_ack relies on the source, 1 for a card and 2
// for anything else, because the device may already be deselected by then.
void set_irq_metadata() {
    SioPort& p = g_sio_port;
    p.irq_pending_delay = kAckDelay;
    p.irq_pending_source = p.active_device == kDevCard ? 1 : 2;
    p.irq_pending_slot = static_cast<uint8_t>(p.selected_slot);
    p.irq_pending_mc_state = static_cast<uint8_t>(g_sio_cards.live.state);
    p.irq_pending_byte_seq = g_sio_trace_seq;
}

// Touches neither the status bits nor g_sio_timing_active; those are left to the caller.
void start_shift(uint8_t byte, int32_t ack_irq_en) {
    SioPort& p = g_sio_port;
    p.shift_byte = byte;
    p.shift_active = 1;
    p.shift_remaining = kByteCycles;
    p.shift_ack_irq_en = ack_irq_en;
}

void complete_shift() {
    SioPort& p = g_sio_port;
    // The device sees the byte only now, at the end of the shift, and its reply appears in the
    // port together with the acknowledge bit tested below.
    route_byte(p.shift_byte);
    p.shift_active = 0;
    p.shift_remaining = 0;
    set_irq_metadata();
    if (p.stat & kStatAck) {
        p.pending_ack = 1;
        p.ack_remaining = kAckDelay;
        // Must be copied before a buffered byte is started, because start_shift overwrites
        // shift_ack_irq_en.
        p.pending_ack_irq_en = p.shift_ack_irq_en;
        psx_trace_event(9, 28, kAckDelay);
    }
    p.stat &= static_cast<uint16_t>(~kStatAck);  // visible only when the acknowledge fires
    // The buffered byte starts at once, so its shift of 1088 cycles runs alongside the 170-cycle
    // acknowledge of the byte before it.
    if (p.tx_buffered) {
        p.tx_buffered = 0;
        start_shift(p.tx_buffer, p.tx_buffer_ack_irq_en);
        p.tx_buffer_ack_irq_en = 0;
        p.stat |= kStatRxNotEmpty | kStatTxReady2;
        ++p.bus_byte_index;
        ++g_sio_diag.tx_buffer_promoted;
        if (p.active_device == kDevCard) ++g_sio_diag.tx_buffer_promoted_during_card;
    } else {
        p.stat |= kStatByteDone;
    }
    update_timing_active();
}

// The acknowledge's level and, when enabled, interrupt 7.
void fire_ack() {
    SioPort& p = g_sio_port;
    // The level shows in two reads of JOY_STAT; the second still returns it and then clears it.
    p.ack_visible_reads = 2;
    p.stat |= kStatAck;
    // The enable counts if it was set when the byte was written or is set now. With neither, only
    // the level appears and no interrupt follows.
    if (!p.pending_ack_irq_en && !(p.ctrl & kCtrlAckIrqEnable)) {
        p.pending_ack = 0;
        p.pending_ack_irq_en = 0;
        update_timing_active();
        return;
    }
    const bool card = p.irq_pending_source == 1 || p.active_device == kDevCard;
    // Raising a bit that is already set would merge two card interrupts into one, and the guest
    // would miss a byte. Pads take no such detour.
    if (card && (i_stat & (1u << PSX_IRQ_SIO0))) {
        // The previous port interrupt is not acknowledged yet: try again shortly.
        p.pending_ack = 1;
        p.ack_remaining = kAckRetry;
        // Keeps the retry bound to raise the interrupt even if the guest clears the enable in CTRL
        // meanwhile.
        p.pending_ack_irq_en = 1;
        card_note_ack_deferred();
        update_timing_active();
        return;
    }
    p.stat |= kStatIrq;
    p.pending_ack = 0;
    p.pending_ack_irq_en = 0;
    raise_irq7(0);
    if (card) card_note_ack_raised();
    update_timing_active();
}

// One pace step: at most one event, the time past it not carried.
void pace_walk(int64_t n) {
    SioPort& p = g_sio_port;
    // An overdue event goes first and uses up the call without advancing the other timer.
    if (p.shift_active && p.shift_remaining <= 0) {
        complete_shift();
        return;
    }
    if (p.pending_ack && p.ack_remaining <= 0) {
        fire_ack();
        return;
    }
    if (n <= 0) return;
    // INT64_MAX stands for a timer that is not running; if both are idle, there is nothing to do.
    const int64_t s = p.shift_active ? p.shift_remaining : INT64_MAX;
    const int64_t a = p.pending_ack ? p.ack_remaining : INT64_MAX;
    const int64_t e = s < a ? s : a;
    if (e == INT64_MAX) return;
    // With 100 left on the shift, 40 on the acknowledge and n = 60, the step is 40: the
    // acknowledge fires, the shift keeps 60, and the other 20 cycles are dropped.
    const int64_t step = e > n ? n : e;
    if (p.shift_active) p.shift_remaining = static_cast<int32_t>(p.shift_remaining - step);
    if (p.pending_ack) p.ack_remaining = static_cast<int32_t>(p.ack_remaining - step);
    if (e > n) return;
    if (s == e)
        complete_shift();  // on a tie the acknowledge is left due for the next step
    else
        fire_ack();
}

// Counts calls and not cycles: each sio_read and sio_tick takes one off, and so does each
// sio_write through its closing tick.
void countdown_path() {
    SioPort& p = g_sio_port;
    if (!p.irq_pending || p.irq_countdown <= 0) return;
    if (--p.irq_countdown > 0) return;
    p.stat |= kStatTxReady1 | kStatTxReady2 | kStatAck | kStatIrq;
    p.irq_pending = 0;
    p.ack_visible_reads = 2;
    raise_irq7(1);
}

void poll_debug_server() {
    if (++s_debug_poll_counter % kDebugPollPeriod == 0) psx_trace_server_poll();
}

// Immediate pad mode: the byte is answered at once; the acknowledge keeps its usual distance.
void write_data_immediate(uint8_t byte) {
    SioPort& p = g_sio_port;
    const uint16_t stat_pre = p.stat;
    // Drops any shift or acknowledge still under way, since this byte is answered right now.
    clear_transfer_state();
    p.bus_owner = kOwnerPad;
    ++p.bus_byte_index;
    route_byte(byte);
    bool armed = false;
    // An acknowledge is timed only if the device gave one and its interrupt is enabled.
    if ((p.stat & kStatAck) && (p.ctrl & kCtrlAckIrqEnable)) {
        p.stat &= static_cast<uint16_t>(~(kStatTxReady1 | kStatTxReady2 | kStatAck));
        p.pending_ack = 1;
        // 1088 + 170 = 1258 cycles, the same distance from the write as on the timed path.
        p.ack_remaining = kByteCycles + kAckDelay;
        p.pending_ack_irq_en = 1;
        psx_trace_event(9, 28, kByteCycles + kAckDelay);
        set_irq_metadata();
        // Overrides the source just noted, so this acknowledge is marked as the pad's whatever
        // device the routing left active.
        p.irq_pending_source = 2;
        armed = true;
    } else {
        p.stat |= kStatTxReady1 | kStatTxReady2;
    }
    update_timing_active();
    sio_card_arm_audit_record(p.active_device, p.ctrl, stat_pre, p.stat, armed ? 1 : 0,
                              static_cast<uint32_t>(p.irq_countdown));
}

void write_data(uint8_t byte) {
    SioPort& p = g_sio_port;
    ++g_sio_diag.tx_writes;
    p.tx_data = byte;
    g_sio_diag.last_ctrl_on_tx = p.ctrl;
    // The card code sees the byte even if the disabled transmitter discards it just below.
    card_on_tx_write(byte);
    if (!(p.ctrl & kCtrlTxEnable)) {
        ++g_sio_diag.tx_gated;
        return;
    }
    // Bytes qualify once a pad is active, when they open with 0x01, or when the bus already
    // belongs to a pad. Card exchanges keep the timed path.
    if (pad_sync_rx() && p.active_device != kDevCard &&
        (p.active_device == kDevPad || byte == 0x01 || p.bus_owner == kOwnerPad)) {
        write_data_immediate(byte);
        return;
    }
    // The first byte after select decides the owner for the rest of the exchange.
    if (p.bus_byte_index == 0) p.bus_owner = byte == 0x81 ? kOwnerCard : byte == 0x01 ? kOwnerPad : kOwnerOther;
    ++p.bus_byte_index;
    // Latched per byte at the time of writing, because CTRL may change before the byte completes.
    const int32_t irq_en = (p.ctrl & kCtrlAckIrqEnable) ? 1 : 0;
    if (p.shift_active) {
        // One byte can shift and one can wait; a further one is dropped and the waiting byte is
        // kept.
        if (p.tx_buffered) {
            ++g_sio_diag.tx_dropped_busy;
            return;
        }
        p.tx_buffer = byte;
        p.tx_buffered = 1;
        p.tx_buffer_ack_irq_en = irq_en;
        p.stat &= static_cast<uint16_t>(~kStatTxReady2);
        ++g_sio_diag.tx_writes_buffered;
        return;
    }
    start_shift(byte, irq_en);
    p.stat &= static_cast<uint16_t>(~(kStatTxReady1 | kStatTxReady2));
    // Set directly, since a shift has just begun.
    g_sio_timing_active = 1;
}

void deselect() {
    SioPort& p = g_sio_port;
    bool carry = false;
    int32_t carry_remaining = 0;
    if (p.active_device == kDevCard) {
        // A card byte whose time is already up still reaches the card before its state is cleared.
        if (p.shift_active && p.shift_remaining <= 0) complete_shift();
        if (p.pending_ack) {
            card_note_select_flush();
            // Fires the card's acknowledge early, whatever time is left, because the clearing
            // below would otherwise lose it.
            fire_ack();
            if (p.pending_ack) {  // deferred behind I_STAT bit 7
                carry = true;
                carry_remaining = p.ack_remaining;
            }
        }
        card_on_deselect_begin();
    }
    card_clear_states();
    pad_protocol_idle();
    p.active_device = kDevNone;
    clear_transfer_state();
    p.bus_owner = kOwnerNone;
    p.bus_byte_index = 0;
    // Put back after the clearing. The source has to be 1 because active_device is now none, and
    // fire_ack could not otherwise tell that this acknowledge is a card's.
    if (carry) {
        p.pending_ack = 1;
        p.ack_remaining = carry_remaining > 0 ? carry_remaining : kAckRetry;
        p.pending_ack_irq_en = 1;
        p.irq_pending_source = 1;
    }
    update_timing_active();
    p.stat |= kStatTxReady1 | kStatTxReady2;
    card_on_deselect_end();
}

void reset_port(uint16_t written) {
    SioPort& p = g_sio_port;
    // Called first, while the port and card state from before the reset are still in place.
    card_on_reset(written);
    p.stat = kStatTxReady1 | kStatTxReady2;
    // CTRL becomes 0 as well, so the value written along with the reset bit is not kept.
    p.mode = p.ctrl = p.baud = 0;
    pad_protocol_idle();
    card_clear_states();
    p.active_device = kDevNone;
    p.irq_pending = p.irq_countdown = 0;
    clear_transfer_state();
    p.bus_owner = kOwnerNone;
    p.bus_byte_index = 0;
    g_sio_timing_active = 0;
}

void write_ctrl(uint16_t v) {
    SioPort& p = g_sio_port;
    const uint16_t old = p.ctrl;
    p.ctrl = v;
    // Clears the port's own flags only; I_STAT is acknowledged separately.
    if (v & kCtrlAcknowledge) {
        p.stat &= static_cast<uint16_t>(~(kStatAck | kStatIrq));
        p.ack_visible_reads = 0;
    }
    if (v & kCtrlReset) reset_port(v);
    // Compares old with v and not with p.ctrl, which a reset has just zeroed. A falling select
    // thus still reaches deselect.
    const bool sel_old = old & kCtrlSelect, sel_new = v & kCtrlSelect;
    if (!sel_old && sel_new) {
        p.bus_owner = kOwnerNone;
        p.bus_byte_index = 0;
    }
    // Switching the transmitter off aborts the work under way. This comes before deselect, so a
    // write that drops both bits leaves it no acknowledge to flush.
    if ((old & kCtrlTxEnable) && !(v & kCtrlTxEnable) && (p.shift_active || p.tx_buffered || p.pending_ack)) {
        clear_transfer_state();
        p.stat |= kStatTxReady1 | kStatTxReady2;
        g_sio_timing_active = 0;
        if (!sel_new) {
            p.bus_owner = kOwnerNone;
            p.bus_byte_index = 0;
        }
    }
    if (sel_old && !sel_new) deselect();
}

}  // namespace

// Leaves 0xFF, the same value as after sio_init, and reports the transmitter ready. The
// acknowledge bit is not touched.
void sio_port_no_answer() {
    g_sio_port.rx_data = 0xFF;
    g_sio_port.stat |= kStatTxReady1 | kStatTxReady2;
}

// Resets the port, pads and cards but keeps the hooks, the CTRL observer and the trace sequence.
void sio_init() {
    SioPort& p = g_sio_port;
    p = SioPort{};
    p.stat = kStatTxReady1 | kStatTxReady2;
    p.rx_data = 0xFF;
    g_sio_timing_active = 0;
    pad_init_all();
    card_init_all();
}

uint32_t sio_read(uint32_t address) {
    SioPort& p = g_sio_port;
    // These three steps run on every read, even of an unknown address, so reading the port is
    // never free of side effects.
    poll_debug_server();
    countdown_path();
    if (g_sio_card_game_hooks.check) g_sio_card_game_hooks.check();
    switch (address) {
    case kRegData:  // JOY_DATA
        // Only the flag is cleared here; rx_data itself is not consumed.
        p.stat &= static_cast<uint16_t>(~kStatRxNotEmpty);
        if (p.active_device == kDevCard) card_on_data_read();
        return p.rx_data;
    case kRegStat: {  // JOY_STAT
        // Taken before the countdown below, so the read that ends the acknowledge still reports
        // it.
        const uint32_t v = p.stat;
        if (p.ack_visible_reads > 0 && --p.ack_visible_reads == 0) p.stat &= static_cast<uint16_t>(~kStatAck);
        return v;
    }
    case kRegMode: return p.mode;  // JOY_MODE
    case kRegCtrl: return p.ctrl;  // JOY_CTRL
    case kRegBaud: return p.baud;  // JOY_BAUD
    default: return 0;
    }
}

// Tells whether the parts of a tick that do not depend on cycles would have no effect. A check
// hook without check_idle counts as busy; the shift and acknowledge timers are not considered.
int sio_tick_quiet() {
    const SioPort& p = g_sio_port;
    if (p.irq_pending && p.irq_countdown > 0) return 0;  // the tick counts the delay down
    const SioCardGameHooks& h = g_sio_card_game_hooks;
    return h.check == nullptr || (h.check_idle != nullptr && h.check_idle());
}

int sio_stat_read_quiet() {
    // Adds 1 because the read increments the counter before testing it: at 1023 the next read
    // polls.
    if ((s_debug_poll_counter + 1) % kDebugPollPeriod == 0) return 0;  // the read polls the debug server
    return sio_tick_quiet();
}

void (*g_sio_ctrl_observer)(uint32_t value);

void sio_write(uint32_t address, uint32_t value) {
    poll_debug_server();
    // The observer gets the full 32-bit value before the write takes effect.
    if (address == kRegCtrl && g_sio_ctrl_observer) g_sio_ctrl_observer(value);
    switch (address) {
    case kRegData: write_data(static_cast<uint8_t>(value)); break;  // JOY_DATA
    case kRegMode: g_sio_port.mode = static_cast<uint16_t>(value); break;
    case kRegCtrl: write_ctrl(static_cast<uint16_t>(value)); break;
    case kRegBaud: g_sio_port.baud = static_cast<uint16_t>(value); break;
    default: break;
    }
    // No time passes here; just the countdown and the card hook get their turn.
    sio_tick(0);
}

void sio_tick(int cycles) {
    if (cycles > 0) pace_walk(cycles);
    countdown_path();
    if (g_sio_card_game_hooks.check) g_sio_card_game_hooks.check();
}

void sio_tick_quantum() { sio_tick(static_cast<int>(kPaceQuantum)); }

// Gives a lower bound: the end of a shift counts although it raises nothing itself, because it may
// arm an acknowledge. With 300 left on the shift and 120 on the acknowledge the answer is 120;
// 0xFFFFFFFF means nothing is due.
uint32_t sio_cycles_to_irq(uint32_t mask) {
    if (!(mask & (1u << PSX_IRQ_SIO0))) return 0xFFFFFFFFu;
    const SioPort& p = g_sio_port;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](int32_t v) {
        // An overdue timer counts as 0 and does not turn into a huge unsigned number.
        const uint32_t u = v > 0 ? static_cast<uint32_t>(v) : 0;
        if (u < best) best = u;
    };
    if (g_sio_timing_active) {
        if (p.shift_active) take(p.shift_remaining);
        if (p.pending_ack) take(p.ack_remaining);
    }
    if (p.irq_pending && p.irq_countdown > 0) take(p.irq_countdown);
    return best;
}

// Moves only the two timers; unlike sio_tick it leaves the countdown and the card hook alone.
void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    ++g_sio_diag.advance_called;
    if (!g_sio_timing_active) return;
    ++g_sio_diag.advance_with_work;
    pace_walk(cycles);
}

// ---- snapshot ----

namespace {

// The 16 bytes between them are two 6-byte rumble maps and four motor levels.
constexpr uint32_t kSnapshotBytes = 557, kSnapshotBytesNoMotors = 541;
// Ends of the register, pad, card and timing parts and of the rest, as snapshot_fields lays them
// out. The first is 2 single bytes plus 4 halfwords, 10 in all; the last holds 8 bytes of
// acknowledge metadata and the 16 of the motors. A new field shifts these and the sizes above.
constexpr uint32_t kSectionEnds[5] = {10, 38, 475, 533, 557};

// Parked cards pass a null slot and take 143 bytes; the live one adds its slot for 147.
void mc_fields(PstCursor& c, McState& m, int32_t* slot) {
    pst_u32(c, m.state, "state");
    if (slot) pst_u32(c, *slot, "slot");
    pst_u8(c, m.cmd, "cmd");
    pst_u16(c, m.sector, "sector");
    pst_u8(c, m.sector_msb, "msb");
    pst_u8(c, m.sector_lsb, "lsb");
    pst_bytes(c, m.data, 128, "data");
    pst_u32(c, m.data_idx, "data_idx");
    pst_u8(c, m.checksum, "checksum");
    pst_u8(c, m.flag, "flag");
}

// A working copy, so that reading a snapshot does not touch the globals before the buffer is
// accepted.
struct SioSnapshotState {
    SioPort port;
    SioPads pads;
    SioCards cards;
    int32_t timing_active;
};

// Measures, writes and reads through the same list, so the order of the calls is the format.
// Moving one breaks existing snapshots.
void snapshot_fields(PstCursor& c, SioSnapshotState& s) {
    SioPort& p = s.port;
    SioPads& d = s.pads;
    pst_u8(c, p.tx_data, "tx");
    pst_u8(c, p.rx_data, "rx");
    pst_u16(c, p.stat, "stat");
    pst_u16(c, p.mode, "mode");
    pst_u16(c, p.ctrl, "ctrl");
    pst_u16(c, p.baud, "baud");
    // pads
    pst_u8(c, d.slot[0].analog, "pad_analog0");
    pst_u8(c, d.slot[1].analog, "pad_analog1");
    pst_u8(c, d.connected, "pad_connected");
    pst_u32(c, d.state, "pad_state");
    pst_u32(c, p.selected_slot, "selected_slot");
    pst_bytes(c, d.response, 8, "pad_response");
    pst_u8(c, d.response_len, "pad_response_len");
    pst_u8(c, d.response_idx, "pad_response_idx");
    pst_u8(c, d.current_cmd, "pad_cmd");
    pst_u8(c, d.slot[0].in_config, "pad_cfg0");
    pst_u8(c, d.slot[1].in_config, "pad_cfg1");
    for (PadSlot& ps : d.slot) {
        // Stored as 16 bits though the field is a signed byte. The assignment back matters when
        // reading and changes nothing when writing.
        int16_t req = ps.type_req;
        pst_u16(c, req, "pad_type_req");
        ps.type_req = static_cast<int8_t>(req);
    }
    // cards
    mc_fields(c, s.cards.live, &s.cards.slot);
    mc_fields(c, s.cards.parked[0], nullptr);
    mc_fields(c, s.cards.parked[1], nullptr);
    pst_u32(c, p.active_device, "active_device");
    // timing
    pst_u32(c, s.timing_active, "timing_active");
    pst_u32(c, p.shift_active, "shift_active");
    pst_u8(c, p.shift_byte, "shift_byte");
    pst_u32(c, p.shift_remaining, "shift_remaining");
    pst_u32(c, p.tx_buffered, "tx_buffered");
    pst_u8(c, p.tx_buffer, "tx_buffer");
    pst_u32(c, p.shift_ack_irq_en, "shift_ack_irq_en");
    pst_u32(c, p.tx_buffer_ack_irq_en, "tx_buffer_ack_irq_en");
    pst_u32(c, p.pending_ack, "pending_ack");
    pst_u32(c, p.ack_remaining, "ack_remaining");
    pst_u32(c, p.pending_ack_irq_en, "pending_ack_irq_en");
    pst_u32(c, p.bus_owner, "bus_owner");
    pst_u32(c, p.bus_byte_index, "bus_byte_index");
    pst_u32(c, p.irq_pending, "irq_pending");
    pst_u32(c, p.irq_countdown, "irq_countdown");
    pst_u32(c, p.ack_visible_reads, "ack_visible_reads");
    pst_u8(c, p.irq_pending_source, "irq_source");
    pst_u8(c, p.irq_pending_slot, "irq_slot");
    pst_u8(c, p.irq_pending_delay, "irq_delay");
    pst_u8(c, p.irq_pending_mc_state, "irq_mc_state");
    pst_u32(c, p.irq_pending_byte_seq, "irq_byte_seq");
    // motors (absent from the older 541-byte layout)
    if (c.reading() && c.cap == kSnapshotBytesNoMotors) {
        // The short layout ends before the motors, so they are given a starting map and switched
        // off.
        for (PadSlot& ps : d.slot) {
            const uint8_t def[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(ps.rumble_map, def, 6);
            ps.rumble_small = ps.rumble_large = 0;
        }
        return;
    }
    pst_bytes(c, d.slot[0].rumble_map, 6, "map0");
    pst_bytes(c, d.slot[1].rumble_map, 6, "map1");
    pst_u8(c, d.slot[0].rumble_small, "small0");
    pst_u8(c, d.slot[1].rumble_small, "small1");
    pst_u8(c, d.slot[0].rumble_large, "large0");
    pst_u8(c, d.slot[1].rumble_large, "large1");
}

SioSnapshotState live_state() { return SioSnapshotState{g_sio_port, g_sio_pads, g_sio_cards, g_sio_timing_active}; }

int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Indices a restored state uses to address arrays, and states the protocols know, kept in range.
void clamp_restored(SioSnapshotState& s) {
    SioPort& p = s.port;
    SioPads& d = s.pads;
    p.selected_slot = clamp_i(p.selected_slot, 0, 1);
    p.active_device = clamp_i(p.active_device, kDevNone, kDevCard);
    p.bus_owner = clamp_i(p.bus_owner, kOwnerNone, kOwnerOther);
    p.irq_pending_slot = p.irq_pending_slot > 1 ? 1 : p.irq_pending_slot;
    for (int32_t* f : {&p.shift_active, &p.tx_buffered, &p.pending_ack, &p.irq_pending, &s.timing_active})
        *f = *f ? 1 : 0;
    d.connected &= 3;
    if (d.state < 0 || d.state > 2) d.state = 0;
    // The reply buffer has 8 bytes, so a greater length would let the pad read past it.
    if (d.response_len > 8) {  // a reply the pad cannot hold: back to idle
        d.state = 0;
        d.response_len = d.response_idx = d.current_cmd = 0;
    }
    // Depends on the length test above; together they keep the index at 8 or below.
    if (d.response_idx > d.response_len) d.response_idx = d.response_len;
    for (PadSlot& ps : d.slot) {
        ps.analog = ps.analog ? 1 : 0;
        ps.in_config = ps.in_config ? 1 : 0;
        if (ps.type_req < -1 || ps.type_req > 1) ps.type_req = -1;
    }
    SioCards& c = s.cards;
    c.slot = clamp_i(c.slot, 0, 1);
    for (McState* m : {&c.live, &c.parked[0], &c.parked[1]}) {
        if (m->state < 0 || m->state > 22) m->state = 0;
        // 128 is kept as valid, one past the last data byte.
        m->data_idx = clamp_i(m->data_idx, 0, 128);
    }
}

}  // namespace

uint32_t sio_snapshot_bytes() {
    SioSnapshotState s = live_state();
    return pst_size_of([&s](PstCursor& c) { snapshot_fields(c, s); });
}

// The buffer must have room for 557 bytes, as no length is passed in; the long layout is always
// written.
void sio_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    SioSnapshotState s = live_state();
    PstCursor c = PstCursor::writer(buffer, kSnapshotBytes);
    snapshot_fields(c, s);
}

// Performs a trial read into a copy. It tests the length and that the cursor ends complete; values
// out of range are left to clamp_restored.
int sio_snapshot_check(const uint8_t* buffer, uint32_t length) {
    if (!buffer || (length != kSnapshotBytes && length != kSnapshotBytesNoMotors)) return 0;
    SioSnapshotState s = live_state();
    PstCursor c = PstCursor::reader(buffer, length);
    snapshot_fields(c, s);
    return c.complete() ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* buffer, uint32_t length) {
    // A refused buffer returns here, before any live state changes.
    if (!sio_snapshot_check(buffer, length)) return 0;
    psx_devices_reschedule();
    // Starting from the live state lets fields that the snapshot does not hold keep their present
    // values.
    SioSnapshotState s = live_state();
    PstCursor c = PstCursor::reader(buffer, length);
    snapshot_fields(c, s);
    clamp_restored(s);
    g_sio_port = s.port;
    g_sio_pads = s.pads;
    // Not a snapshot field of its own, so it is derived from the restored slot.
    g_sio_pads.active_logical = s.port.selected_slot;
    g_sio_cards = s.cards;
    g_sio_timing_active = s.timing_active;
    // The trace numbering resumes from the sequence noted with the last acknowledge metadata.
    g_sio_trace_seq = s.port.irq_pending_byte_seq;
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (out) std::memcpy(out, kSectionEnds, sizeof kSectionEnds);
}
