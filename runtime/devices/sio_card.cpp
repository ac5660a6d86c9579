// Memory cards on the serial port: the card's side of a selection that began with 0x81
// (read, write and identify, their checksums and end bytes, the FLAG byte), a transaction log,
// a hand-off recorder and the hooks other subsystems ask about card activity. The game's card
// driver workaround attaches through g_sio_card_game_hooks (sio_game_hooks.cpp).
#include <cstring>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/trace_ring.h"
#include "devices/device_trace_hooks.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"

// Answers the bytes the port routes to a memory card, one call per byte. The byte that opens a
// turn enters through card_route_first, which copies the slot's parked state into the single live
// state; later bytes enter through card_route_active. Both run run_state_machine, which steps
// mc_process_byte once and logs the byte pair into the open transaction. Replies leave through
// g_sio_port: rx_data holds the answer and the STAT bits say whether the card acknowledged. The
// functions for deselect, reset and parking keep live and parked copies in step, and the query
// functions at the end derive card activity from those states, the open transaction and two cycle
// timers.
SioCards g_sio_cards;
SioCardGameHooks g_sio_card_game_hooks;

namespace {

constexpr uint8_t kCmdRead = 0x52, kCmdWrite = 0x57, kCmdIdentify = 0x53;
constexpr uint8_t kFlagPowerOn = 0x08;
constexpr uint16_t kMaxSector = 0x3FF;
constexpr uint64_t kThreadSwitchWindow = 1128960;  // two vblank periods
constexpr uint64_t kPresentHoldCycles = 5644800;  // ten 564,480-cycle frames

// Counters.
uint32_t s_probe_count, s_ack_count, s_cmd_count, s_read_count, s_read_done, s_last_caller;
uint32_t s_abort_count, s_abort_state, s_max_state;
uint16_t s_abort_ctrl;

// Transaction log.
SioCardTxn s_txn_cur;
// While this is 1, s_txn_cur is still being filled; it enters the ring only through txn_close.
int s_txn_open;
TraceRing<SioCardTxn, kSioCardTxns, uint32_t> s_txns;  // closed transactions

// Hand-off recorder.
constexpr uint32_t kHandoffCap = 256;
TraceRing<CardHandoffEvent, kHandoffCap, uint32_t> s_handoff;
int s_handoff_armed;
// Absolute cycle count, not a duration: thread switches are deferred while the clock is below it.
uint64_t s_ct_defer_until_cyc;
// Presentation hold.
int s_present_armed;
// Byte count last seen by sio_hold_present_for_card, and with s_present_cycle the moment it was
// seen; a changed count restarts the hold.
uint32_t s_present_seq;
uint64_t s_present_cycle;

// Does nothing until the recorder is armed by a select byte or an abandoned read. The guest words
// stay 0 when no game hook supplies them.
void record(uint8_t kind, uint8_t byte) {
    if (!s_handoff_armed) return;
    uint32_t w[3] = {};
    if (g_sio_card_game_hooks.guest_words) g_sio_card_game_hooks.guest_words(w);
    s_handoff.push(CardHandoffEvent{kind, byte, static_cast<uint16_t>(i_mask & 0x7FF), g_debug_last_store_pc,
                                    g_debug_current_func_addr, w[0], w[1], w[2], psx_get_cycle_count()});
}

// Moves the deadline forward only, so a later call can never shorten a window already granted.
void extend_thread_switch_window() {
    const uint64_t until = psx_get_cycle_count() + kThreadSwitchWindow;
    if (until > s_ct_defer_until_cyc) s_ct_defer_until_cyc = until;
}

void ack() { g_sio_port.stat |= kStatAck; }

McState& live() { return g_sio_cards.live; }

// Overwrites the live state, so anything worth keeping must have been parked before. A slot other
// than 0 or 1 leaves the live state as it is.
void load_slot(int slot) {
    if (slot == 0 || slot == 1) live() = g_sio_cards.parked[slot];
}

void park() {
    const int slot = g_sio_cards.slot;
    if (slot == 0 || slot == 1) g_sio_cards.parked[slot] = live();
}

// Leaves an already open record alone, so a command that resumes after being parked continues in
// the same record instead of starting a second one.
void txn_open_new() {
    if (s_txn_open) return;
    s_txn_cur = SioCardTxn{};
    s_txn_cur.txn_seq = s_txns.seq;
    s_txn_cur.start_byte_seq = g_sio_trace_seq;
    s_txn_cur.slot = static_cast<uint8_t>(g_sio_port.selected_slot);
    s_txn_cur.start_func = g_debug_current_func_addr;
    // 0xFFFF stands for a sector not known yet; run_state_machine replaces it once.
    s_txn_cur.sector = 0xFFFF;
    s_txn_open = 1;
}

// A read that the guest abandoned after 81 52 00: the driver may now wait for an interrupt
// that never comes.
void torn_read_check() {
    // Matches exactly three logged bytes starting 81 52 and closed with kTxnAbortOther, as when
    // the guest deselects with the card in state 3. The third byte's value is not tested.
    const SioCardTxn& t = s_txn_cur;
    if (t.end_reason != kTxnAbortOther || t.byte_count != 3 || t.tx[0] != 0x81 || t.tx[1] != kCmdRead) return;
    s_handoff_armed = 1;
    record(kHandoffProbeAbort, kCmdRead);
    extend_thread_switch_window();
    if (g_sio_card_game_hooks.torn_read) g_sio_card_game_hooks.torn_read();
}

// Without an open record this is a no-op, so callers need not test first. The end fields are
// filled before torn_read_check, which reads end_reason, and the txn_closed hook runs last, when
// the record is in the ring and s_txn_open is already 0.
void txn_close(uint8_t reason, int terminal_state) {
    if (!s_txn_open) return;
    s_txn_cur.end_reason = reason;
    s_txn_cur.terminal_state = static_cast<uint8_t>(terminal_state);
    s_txn_cur.end_func = g_debug_current_func_addr;
    torn_read_check();
    s_txns.push(s_txn_cur);
    s_txn_open = 0;
    if (g_sio_card_game_hooks.txn_closed) g_sio_card_game_hooks.txn_closed();
}

// XOR of both sector bytes and the 128 data bytes, used to answer reads and to verify writes. For
// sector 0x0102 with all-zero data it is 0x01 ^ 0x02 = 0x03.
uint8_t data_checksum(const McState& m) {
    uint8_t x = m.sector_msb ^ m.sector_lsb;
    for (uint8_t b : m.data) x ^= b;
    return x;
}

// One byte of the card state machine; sets RX and the STAT bits (bit 7 when the card acknowledges).
void mc_process_byte(uint8_t host) {
    McState& m = live();
    SioPort& p = g_sio_port;
    if (uint32_t(m.state) > s_max_state) s_max_state = uint32_t(m.state);
    p.stat |= kStatByteDone;
    // Taken from the sector held before this byte, so it is meaningful only in the states after 5;
    // state 5 sets the sector and has to compare again itself.
    const bool big = m.sector > kMaxSector;
    switch (m.state) {
    case 0:
        p.rx_data = 0xFF;
        if (host != 0x81) break;
        // Remembers which slot owns the command, because sector reads and writes in later states
        // use this and not the port's current selection.
        g_sio_cards.slot = p.selected_slot;
        // With no card present the state stays 0 and no acknowledge is given, so the guest sees
        // 0xFF and a silent slot.
        if (memcard_is_present(p.selected_slot)) {
            m.state = 1;
            ++s_ack_count;
            ack();
        }
        break;
    case 1:
        m.cmd = host;
        ++s_cmd_count;
        if (host == kCmdRead || host == kCmdWrite || host == kCmdIdentify) {
            if (host == kCmdRead) ++s_read_count;
            // The FLAG byte answers the command byte itself. An unknown command gets 0xFF without
            // an acknowledge and drops the card back to state 0.
            p.rx_data = m.flag;
            m.state = 2;
            ack();
        } else {
            p.rx_data = 0xFF;
            m.state = 0;
        }
        break;
    case 2: p.rx_data = 0x5A; m.state = 3; ack(); break;
    // Identify takes no sector number and branches to its own states 19 to 22; read and write go
    // on to collect the sector.
    case 3: p.rx_data = 0x5D; m.state = m.cmd == kCmdIdentify ? 19 : 4; ack(); break;
    case 4: p.rx_data = 0x00; m.sector_msb = host; m.state = 5; ack(); break;
    case 5:
        m.sector_lsb = host;
        m.sector = uint16_t(m.sector_msb << 8 | m.sector_lsb);
        m.data_idx = 0;
        if (m.cmd == kCmdRead) {
            p.rx_data = 0x00;
            // An out-of-range sector is still acknowledged and sent as 0xFF bytes; only the end
            // byte reports it. For 0x0400 the 128 equal bytes cancel in the XOR, so the checksum
            // is 0x04 ^ 0x00 = 0x04 and state 12 then answers 0xFF.
            if (m.sector > kMaxSector)
                std::memset(m.data, 0xFF, sizeof m.data);
            else
                memcard_read_sector(g_sio_cards.slot, m.sector, m.data);  // no image: the buffer as it is
            m.checksum = data_checksum(m);
            m.state = 6;
        } else {
            // Write replies trail the host by one byte: the high sector byte is echoed here, the
            // low one in state 13 with the first data byte.
            p.rx_data = m.sector_msb;
            m.state = 13;
        }
        ack();
        break;
    case 6: p.rx_data = 0x5C; m.state = 7; ack(); break;
    case 7: p.rx_data = 0x5D; m.state = 8; ack(); break;
    case 8: p.rx_data = m.sector_msb; m.state = 9; ack(); break;
    case 9: p.rx_data = m.sector_lsb; m.data_idx = 0; m.state = 10; ack(); break;
    case 10:
        // Stays in this state for 128 bytes. The call that sends data[127] raises the index to 128
        // and moves to state 11, so the next byte is the checksum.
        if (m.data_idx < 128) p.rx_data = m.data[m.data_idx++];
        if (m.data_idx >= 128) m.state = 11;
        ack();
        break;
    case 11: p.rx_data = m.checksum; m.state = 12; ack(); break;
    // The end byte carries no acknowledge, since nothing follows it; states 18 and 22 finish the
    // same way. A full read takes 140 bytes: ten up to state 9, 128 of data, then checksum and end
    // byte.
    case 12:
        p.rx_data = big ? 0xFF : 0x47;
        m.state = 0;
        ++s_read_done;
        if (g_device_trace.card_read) g_device_trace.card_read(g_sio_cards.slot, m.cmd, m.sector, m.checksum, m.data_idx, m.data);
        break;
    case 13:
    // State 13 takes the first data byte and differs from 14 only in its reply. After the 128th
    // byte the index is 128 and the next byte is taken as the host's checksum.
    case 14:
        p.rx_data = m.state == 13 ? m.sector_lsb : 0x00;
        if (m.data_idx < 128) m.data[m.data_idx++] = host;
        m.state = m.data_idx >= 128 ? 15 : 14;
        ack();
        break;
    case 15:
        p.rx_data = 0x00;
        if (host == data_checksum(m)) {
            if (!big) {
                // The sector reaches the file before the end byte is sent.
                memcard_write_sector(g_sio_cards.slot, m.sector, m.data);
                memcard_flush(g_sio_cards.slot);
            }
            // From here the checksum field holds the end byte that state 18 will send: 0x47 for a
            // match, 0x4E for a mismatch, 0xFF for a sector above 0x3FF whichever way the checksum
            // went.
            m.checksum = big ? 0xFF : 0x47;
        } else {
            m.checksum = big ? 0xFF : 0x4E;
        }
        m.state = 16;
        ack();
        break;
    case 16: p.rx_data = 0x5C; m.state = 17; ack(); break;
    case 17: p.rx_data = 0x5D; m.state = 18; ack(); break;
    // Finishing a write clears the FLAG byte, whatever end byte was sent. Until then the card
    // reports the power-on value 0x08.
    case 18: p.rx_data = m.checksum; m.state = 0; m.flag = 0x00; break;
    case 19: p.rx_data = 0x04; m.state = 20; ack(); break;
    case 20: p.rx_data = 0x00; m.state = 21; ack(); break;
    case 21: p.rx_data = 0x00; m.state = 22; ack(); break;
    case 22: p.rx_data = 0x80; m.state = 0; break;
    default: p.rx_data = 0xFF; m.state = 0; break;
    }
}

// The state machine plus the transaction log around it.
void run_state_machine(uint8_t host) {
    // Both values are taken before the step because the log needs the change: the state the byte
    // was handled in decides the end reason below.
    const int before = live().state;
    const uint32_t acks_before = s_ack_count;
    mc_process_byte(host);
    if (s_txn_open) {
        SioCardTxn& t = s_txn_cur;
        // Bytes past 256 are counted but not stored, and the count stops at 0xFFFF instead of
        // wrapping to 0 and overwriting the start.
        if (t.byte_count < 256) {
            t.tx[t.byte_count] = host;
            t.rx[t.byte_count] = g_sio_port.rx_data;
        }
        t.end_byte_seq = g_sio_trace_seq;
        if (t.byte_count < 0xFFFF) ++t.byte_count;
        if (!t.command && live().cmd) t.command = live().cmd;
        if (t.sector == 0xFFFF && live().state > 5) t.sector = live().sector;
        if (s_ack_count != acks_before) ++t.ack_count;
    }
    // Only a drop from a non-zero state to 0 ends a transaction. Success means the end byte was
    // reached, so a write answered with 0x4E also counts; falling from state 1 means the command
    // was unknown.
    if (before != 0 && live().state == 0) {
        const uint8_t why = (before == 12 || before == 18 || before == 22) ? kTxnSuccess
                            : before == 1                                  ? kTxnAbortBadCmd
                                                                           : kTxnAbortOther;
        txn_close(why, before);
    }
}

}  // namespace

// ---- from the port ----

void card_init_all() {
    // Both cards start idle with the power-on FLAG. An open transaction is dropped without
    // entering the log, and the diagnostic counters keep their values.
    SioCards& c = g_sio_cards;
    c = SioCards{};
    c.live.flag = kFlagPowerOn;
    c.parked[0].flag = c.parked[1].flag = kFlagPowerOn;
    s_txn_open = 0;
    if (g_sio_card_game_hooks.reset) g_sio_card_game_hooks.reset();
    s_present_armed = 0;
}

// Handles a byte arriving while no device owns the port. Loading the slot's parked state first is
// what lets a command interrupted earlier be seen as aborted by 0x81, or resumed by any other
// byte.
void card_route_first(uint8_t byte) {
    SioPort& p = g_sio_port;
    const int slot = p.selected_slot;
    load_slot(slot);
    if (byte == 0x81) {
        // The old record is closed while the state is still the interrupted one, so the log keeps
        // where it stopped; only then is the state cleared so that 0x81 is handled as a select.
        if (live().state != 0) {  // a new select while a command was under way
            s_abort_state = uint32_t(live().state);
            ++s_abort_count;
            s_abort_ctrl = p.ctrl;
            txn_close(kTxnAbortReselect, live().state);
            live().state = 0;
        }
        ++s_probe_count;
        p.active_device = kDevCard;
        g_sio_cards.slot = slot;
        s_last_caller = g_debug_current_func_addr;
        txn_open_new();
        run_state_machine(byte);
        return;
    }
    if (live().state != 0 && slot == g_sio_cards.slot) {  // the card resumes its command
        p.active_device = kDevCard;
        txn_open_new();
        run_state_machine(byte);
        return;
    }
    if (live().state != 0) txn_close(kTxnAbortSlot, live().state);
    live().state = 0;
    sio_port_no_answer();
}

// While a command runs, every byte belongs to it, even 0x81 or 0x01 as sector or data values. Only
// in state 0 is the byte looked at as a new address.
void card_route_active(uint8_t byte) {
    SioPort& p = g_sio_port;
    if (live().state != 0) {
        run_state_machine(byte);
        return;
    }
    if (byte == 0x81) {
        txn_open_new();
        run_state_machine(byte);
        return;
    }
    // The command has ended: the card's turn is over.
    p.active_device = kDevNone;
    // The slot is read again from JOY_CTRL because the guest may have changed the slot bit during
    // the card's turn.
    p.selected_slot = (p.ctrl & kCtrlSlot) ? 1 : 0;
    if (byte == 0x01) {
        p.active_device = kDevPad;
        pad_process_byte(byte);
    } else {
        sio_port_no_answer();
    }
}

// Copies before clearing, so the command survives in its slot's parked state.
// sio_card_protocol_active still reports it, as it looks at the parked states too.
void card_park_if_live() {
    if (live().state == 0) return;
    park();
    live().state = 0;
}

// Arming comes first so that the 0x81 that arms the recorder is itself recorded. Matching goes by
// value alone, so data bytes equal to a command are recorded too.
void card_on_tx_write(uint8_t byte) {
    if (byte == 0x81 && (g_sio_port.ctrl & kCtrlSelect)) s_handoff_armed = 1;
    if (byte == 0x81 || byte == kCmdRead || byte == kCmdIdentify || byte == kCmdWrite) record(kHandoffTx, byte);
}

void card_on_data_read() {
    const McState& m = live();
    // The state has already moved on when the guest reads the reply: 10 after the low sector echo
    // and the first 127 data bytes, 11 after the last data byte, 12 after the checksum.
    if (m.state >= 10 && m.state <= 12)
        if (g_device_trace.card_data_arm) g_device_trace.card_data_arm(g_sio_port.rx_data, m.state, m.data_idx, g_sio_cards.slot);
}

void card_on_reset(uint16_t written_ctrl) {
    if (live().state != 0) {
        s_abort_state = uint32_t(live().state);
        ++s_abort_count;
        s_abort_ctrl = written_ctrl;
    }
    // Called even in state 0, because a select to an empty slot leaves a record open without
    // moving the state.
    txn_close(kTxnAbortReset, live().state);
}

void card_on_deselect_begin() {
    if (live().state != 0) txn_close(kTxnAbortOther, live().state);
    const int slot = g_sio_cards.slot;
    // The next first byte reloads live from parked, so without this copy a FLAG cleared by a write
    // would come back as 0x08.
    if (slot == 0 || slot == 1) g_sio_cards.parked[slot].flag = live().flag;
}

// Ends any command in both slots but leaves each FLAG, which describes the card and not the
// command. The live copy needs only its state cleared.
void card_clear_states() {
    live().state = 0;
    for (McState& m : g_sio_cards.parked) {
        m.state = 0;
        m.cmd = 0;
        m.sector = 0;
        m.sector_msb = m.sector_lsb = 0;
        m.data_idx = 0;
        m.checksum = 0;
    }
}

void card_on_deselect_end() {
    if (g_sio_card_game_hooks.check) g_sio_card_game_hooks.check();
}

void card_note_ack_raised() {
    extend_thread_switch_window();
    record(kHandoffCardAck, 0);
}

void card_note_ack_deferred() { record(kHandoffAckDeferredIstat7, 0); }
void card_note_select_flush() { record(kHandoffSelectFlushAck, 0); }

int card_txn_open() { return s_txn_open; }
void card_record(uint8_t kind, uint8_t byte) { record(kind, byte); }

// ---- hooks for other subsystems ----

int sio_card_protocol_active() {
    // The OR is non-zero when any of the three states is, so a parked command counts as activity
    // as well as the live one.
    const SioCards& c = g_sio_cards;
    return (c.live.state | c.parked[0].state | c.parked[1].state) != 0 ? 1 : 0;
}

int sio_card_should_hold_imask_bit7() {
    return g_sio_card_game_hooks.hold_imask_bit7 ? g_sio_card_game_hooks.hold_imask_bit7() : 0;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_handoff_armed) return;
    const uint32_t bit = 1u << PSX_IRQ_SIO0;
    if (!(old_mask & bit) && (new_mask & bit)) record(kHandoffB7Set, 0);
    // Acts on the edge, not the level: going from 0x080 to 0x000 records a clear and runs the game
    // check, while rewriting the same mask does nothing. Nothing happens before the recorder is
    // armed.
    if ((old_mask & bit) && !(new_mask & bit)) {
        record(kHandoffB7Clear, 0);
        if (g_sio_card_game_hooks.check) g_sio_card_game_hooks.check();
    }
}

void sio_zeq_card_unstick_pump() {
    if (g_sio_card_game_hooks.check) g_sio_card_game_hooks.check();
}

// Holds presentation while a card command is under way and bytes keep moving. Time runs from the
// call that first sees a new byte count: seen at cycle 1,000,000, the hold ends at 6,644,800 if no
// further byte comes. It then stays released until a byte is processed, so a stalled command
// cannot freeze the picture.
int sio_hold_present_for_card() {
    if (!sio_card_protocol_active()) {
        s_present_armed = 0;
        return 0;
    }
    const uint32_t seq = g_sio_trace_seq;
    if (!s_present_armed || seq != s_present_seq) {
        s_present_armed = 1;
        s_present_seq = seq;
        s_present_cycle = psx_get_cycle_count();
        return 1;
    }
    return psx_get_cycle_count() - s_present_cycle < kPresentHoldCycles ? 1 : 0;
}

int sio_should_defer_thread_switch() {
    // An open record defers even when all states are 0; after that, the window left by the last
    // card acknowledge or abandoned read decides.
    if (sio_card_protocol_active() || s_txn_open) return 1;
    return psx_get_cycle_count() < s_ct_defer_until_cyc ? 1 : 0;
}

// ---- diagnostics ----

uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* next_index, int* open) {
    // The buffer is a ring and the return value counts all closed transactions. After 65,538 of
    // them next_index is 2, which is also where the oldest kept one lies.
    if (buffer) *buffer = s_txns.data();
    if (next_index) *next_index = s_txns.seq % kSioCardTxns;
    if (open) *open = s_txn_open;
    return s_txns.seq;
}

// Points at the record being filled, so its contents change with the next card byte; null when
// none is open.
const SioCardTxn* sio_get_card_txn_live() { return s_txn_open ? &s_txn_cur : nullptr; }

const CardHandoffEvent* sio_get_card_handoff(uint32_t* next_index, uint32_t* count) {
    if (next_index) *next_index = s_handoff.seq % kHandoffCap;
    if (count) *count = s_handoff.seq;
    return s_handoff.data();
}

uint32_t sio_card_handoff_cap() { return kHandoffCap; }
int sio_card_handoff_armed() { return s_handoff_armed; }
uint32_t sio_get_mc_probe_count() { return s_probe_count; }
uint32_t sio_get_mc_ack_count() { return s_ack_count; }
uint32_t sio_get_mc_cmd_count() { return s_cmd_count; }
uint32_t sio_get_mc_read_count() { return s_read_count; }
uint32_t sio_get_mc_read_done() { return s_read_done; }
uint32_t sio_get_mc_last_caller() { return s_last_caller; }
uint32_t sio_get_mc_abort_count() { return s_abort_count; }
uint32_t sio_get_mc_abort_state() { return s_abort_state; }
uint16_t sio_get_mc_abort_ctrl() { return s_abort_ctrl; }
uint32_t sio_get_mc_max_state() { return s_max_state; }
