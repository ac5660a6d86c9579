#pragma once
#include <cstdint>

// Serial port SIO0 0x1F801040-0x1F80104E: the controller and memory-card port. Bytes are
// shifted in 1088 cycles; a device that acknowledges raises interrupt 7 170 cycles later.
// Pads (sio_pad.cpp) and memory cards (sio_card.cpp) answer the bytes routed to them.

// ---- port ----
void sio_init();
uint32_t sio_read(uint32_t address);
// Whether a read of JOY_STAT now would change nothing but the port's status bits: no interrupt
// delay counting down, no debug-server poll due, the game's card check idle. Such a read moves no
// device's next event, and before the port's next event its status is what a step would leave.
int sio_stat_read_quiet();
// Whether sio_tick(0) now would do nothing: no interrupt delay counting down, the card check idle.
int sio_tick_quiet();
void sio_write(uint32_t address, uint32_t value);
// Every JOY_CTRL write before it acts, while a trace recorder is attached (null: nothing is called).
extern void (*g_sio_ctrl_observer)(uint32_t value);
// Pace step of `cycles` (when > 0), the snapshot countdown and the card workaround check;
// the bus calls sio_tick(0) before every read of I_STAT.
void sio_tick(int cycles);
void sio_tick_quantum();
// Device service: cycles to the next timed event (0xFFFFFFFF when mask bit 7 is clear or
// nothing is timed) and the advance by `cycles`.
uint32_t sio_cycles_to_irq(uint32_t mask);
void sio_advance(uint32_t cycles);
extern int g_sio_timing_active;  // a shift or an acknowledge is being timed

// ---- host pad interface ----
void sio_set_pad_state_slot(int slot, uint16_t buttons);  // active-low button word
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int slot, int analog);
void sio_set_pad_connected(int slot, int connected);
void sio_connect_pad(int slot);
void sio_set_pad_config_capable(int slot, int capable);
void sio_set_legacy_cfg(int flag);
int sio_get_legacy_cfg();
extern int g_pad_legacy_cfg;
void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor);
uint16_t sio_get_pad_buttons();
int sio_get_pad_buttons_slot(int slot);
int sio_get_pad_connected(int slot);
int sio_get_pad_analog(int slot);
void sio_get_pad_sticks(int slot, uint8_t out[4]);
void sio_netplay_canonicalize_session_pads();
// No multitap on the wire; only the analog preference is kept.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int slot);
void sio_set_multitap_analog(int flag);
int sio_get_multitap_analog();

// ---- hooks for the interrupt controller, the GPU and the thread scheduler ----
int sio_get_seq();  // bytes processed: the port's progress
const uint32_t* sio_seq_count();  // the same count, for readers that read it in place
int sio_card_protocol_active();
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_zeq_card_unstick_pump();  // the game's card workaround, when registered
int sio_hold_present_for_card();
int sio_should_defer_thread_switch();

// ---- hook points for one game's card driver (devices/sio_game_hooks.cpp) ----
// Unset, the port is the console's: no re-delivered interrupt, no held I_MASK bit, and the
// hand-off recorder's guest words read 0.
struct SioCardGameHooks {
    void (*reset)();
    void (*torn_read)();    // the guest abandoned a read after 81 52 00
    void (*txn_closed)();   // a card transaction closed
    void (*check)();        // port register reads and ticks, deselect ends, I_MASK bit 7 cleared, the pump
    int (*check_idle)();    // 1 when check() would do nothing now
    int (*hold_imask_bit7)();
    void (*guest_words)(uint32_t out[3]);  // the driver's variables, for the hand-off recorder
};
extern SioCardGameHooks g_sio_card_game_hooks;

// ---- save-state section (557 bytes; 541 without the motor part is accepted) ----
uint32_t sio_snapshot_bytes();
void sio_snapshot_write(uint8_t* buffer);
int sio_snapshot_read(const uint8_t* buffer, uint32_t length);  // 1 restored, 0 refused (untouched)
// What sio_snapshot_read would answer, without restoring anything.
int sio_snapshot_check(const uint8_t* buffer, uint32_t length);
// Ends of the registers, pads, cards, timing and whole parts.
void sio_snapshot_section_ends(uint32_t out[5]);

// ---- diagnostics ----
struct SioTraceEntry {
    uint32_t seq;
    uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort, irq_cd, in_exc, ctr;
    uint32_t sr;
    uint8_t slot0, slot1;
};
struct SioIrqEvent {
    uint32_t seq, byte_seq, istat_before, istat_after, mc_state, active_device, ctrl, func, counter_7514;
    uint8_t source, slot, delay;
};
struct SioPaceState {
    uint64_t model, quantum_cycles, shift_active, shift_remaining, tx_buffered, ack_active, ack_remaining,
        bus_owner, bus_byte_index, tx_writes_buffered, tx_writes_dropped_busy, tx_writes_dropped_cross_device,
        tx_buffer_promoted, tx_buffer_promoted_during_card, pad_byte_processed_in_card_data,
        cross_device_pad_during_card;
};
struct SioBurstStats {
    uint64_t calls, iters_total, iter_max, break_idle, break_mode_clear, break_capped, fires_in_burst, last_iters,
        last_break_reason, reserved;
};
struct SioArmAudit {
    uint32_t tx_total, armed, no_ack, no_ackirqen;
    uint16_t ctrl_last, stat_pre_last, stat_post_last;
    uint32_t countdown;
};
struct SioArmAudits {
    SioArmAudit card, pad, none;
};
constexpr uint32_t kSioTraceEntries = 1u << 20, kSioIrqEvents = 1u << 20;
const SioTraceEntry* sio_get_trace(uint32_t* next_index, uint32_t* seq);
const SioIrqEvent* sio_get_irq_ring(uint32_t* next_index, uint32_t* seq);
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_txn_live);
void sio_get_pace_state(SioPaceState* out);
void sio_get_burst_stats(SioBurstStats* out);
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
uint32_t sio_get_tx_writes();
uint32_t sio_get_tx_gated();
uint16_t sio_get_last_ctrl_on_tx();
void sio_get_card_arm_audit(SioArmAudits* out);
uint32_t sio_get_card_arm_countdown_after();
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_pre, uint16_t stat_post, int armed,
                               uint32_t countdown);

// Card transaction log and hand-off recorder.
struct SioCardTxn {
    uint32_t txn_seq, start_byte_seq, end_byte_seq, start_func, end_func;
    uint8_t slot, command;
    uint16_t sector, ack_count;
    uint8_t terminal_state, end_reason;
    uint16_t byte_count;
    uint8_t tx[256], rx[256];
};
enum SioTxnEnd : uint8_t {
    kTxnOpen = 0, kTxnSuccess, kTxnAbortReselect, kTxnAbortReset, kTxnAbortSlot, kTxnAbortBadCmd, kTxnAbortOther,
};
struct CardHandoffEvent {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t pc, func, a6c10, b4e30, b4e38;
    uint64_t cyc;
};
enum CardHandoffKind : uint8_t {
    kHandoffProbeAbort = 1, kHandoffB7Set, kHandoffB7Clear, kHandoffTx, kHandoffCardAck, kHandoffUnstick,
    kHandoffSelectFlushAck, kHandoffAckDeferredIstat7, kHandoffNestIrqPulse, kHandoffB7Hold,
};
constexpr uint32_t kSioCardTxns = 65536;
uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* next_index, int* open);
const SioCardTxn* sio_get_card_txn_live();
const CardHandoffEvent* sio_get_card_handoff(uint32_t* next_index, uint32_t* count);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();
uint32_t sio_get_card_unstick_pulses();  // workaround pulses given since start-up
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint16_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();
