#pragma once
// State shared by the serial port (sio.cpp), the pad protocol (sio_pad.cpp) and the card
// protocol (sio_card.cpp). Only these three files include it.
#include <cstdint>

// JOY_STAT bits.
constexpr uint16_t kStatTxReady1 = 1u << 0, kStatRxNotEmpty = 1u << 1, kStatTxReady2 = 1u << 2;
constexpr uint16_t kStatAck = 1u << 7, kStatIrq = 1u << 9;
constexpr uint16_t kStatByteDone = kStatTxReady1 | kStatRxNotEmpty | kStatTxReady2;  // bits 0-2
// JOY_CTRL bits.
constexpr uint16_t kCtrlTxEnable = 1u << 0, kCtrlSelect = 1u << 1, kCtrlAcknowledge = 1u << 4;
constexpr uint16_t kCtrlReset = 1u << 6, kCtrlAckIrqEnable = 1u << 12, kCtrlSlot = 1u << 13;

enum SioDevice : int { kDevNone = 0, kDevPad = 1, kDevCard = 2 };

constexpr uint32_t kPaceQuantum = 64;  // cycles the port's timing walks at a time

// The port's registers and byte timing.
struct SioPort {
    uint8_t tx_data;   // last byte written to JOY_DATA
    uint8_t rx_data;   // byte shifted back (0xFF: nobody answered)
    uint16_t stat;     // JOY_STAT
    uint16_t mode;     // JOY_MODE
    uint16_t ctrl;     // JOY_CTRL
    uint16_t baud;     // JOY_BAUD
    uint8_t shift_byte;
    int32_t shift_active, shift_remaining;
    uint8_t tx_buffer;
    int32_t tx_buffered;
    int32_t shift_ack_irq_en, tx_buffer_ack_irq_en;  // CTRL bit 12 when each byte was written
    int32_t pending_ack, ack_remaining, pending_ack_irq_en;
    int32_t ack_visible_reads;  // STAT reads left before bit 7 drops
    int32_t bus_owner, bus_byte_index;
    int32_t irq_pending, irq_countdown;  // the countdown path a snapshot may carry
    uint8_t irq_pending_source, irq_pending_slot, irq_pending_delay, irq_pending_mc_state;
    uint32_t irq_pending_byte_seq;
    int32_t active_device;  // SioDevice
    int32_t selected_slot;  // CTRL bit 13 at the first byte of a selection
};

// One pad slot.
struct PadSlot {
    uint16_t buttons;   // active low
    uint8_t stick[4];   // LX, LY, RX, RY
    uint8_t analog, in_config, locked, supports_config;
    int8_t type_req;    // -1 none, 0 digital, 1 analog
    uint8_t rumble_map[6];
    uint8_t rumble_small, rumble_large;
};

struct SioPads {
    uint8_t connected;  // bit n: slot n
    PadSlot slot[2];
    int32_t state;      // 0 idle, 1 address accepted, 2 replying
    int32_t active_logical;
    uint8_t current_cmd;
    uint8_t response[8];
    uint8_t response_len, response_idx;
};

// One card's protocol state; the live one also carries the slot it talks to.
struct McState {
    int32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum;  // a read's checksum to send; a write's end status
    uint8_t flag;      // FLAG byte
};

struct SioCards {
    McState live;
    int32_t slot;        // mc_slot
    McState parked[2];   // mc_slots: per-slot records (the FLAG lives here between selections)
};

extern SioPort g_sio_port;
extern SioPads g_sio_pads;
extern SioCards g_sio_cards;
extern uint32_t g_sio_trace_seq;

// Port services for the protocols.
void sio_port_no_answer();  // RX 0xFF, STAT bits 0 and 2, no acknowledge

// Pad protocol (sio_pad.cpp).
void pad_process_byte(uint8_t byte);
void pad_protocol_idle();
void pad_init_all();

// Card protocol (sio_card.cpp).
void card_init_all();
void card_route_first(uint8_t byte);    // no device active: 0x81 or a resume
void card_route_active(uint8_t byte);   // card active
void card_park_if_live();               // a pad address byte arrives while a card state is live
void card_on_tx_write(uint8_t byte);    // the DATA write recorder
void card_on_data_read();               // DATA read while the card sends a sector
void card_on_reset(uint16_t written_ctrl);
void card_on_deselect_begin();          // card active at the deselect (before the flush)
void card_on_deselect_end();            // after the states are cleared
void card_clear_states();
void card_note_ack_raised();
void card_note_ack_deferred();
void card_note_select_flush();
int card_txn_open();
void card_record(uint8_t kind, uint8_t byte);  // the hand-off recorder, when armed

// Counters and audits the port keeps for its diagnostics (sio_debug.cpp reads them).
struct SioDiag {
    uint32_t tx_writes, tx_gated;
    uint16_t last_ctrl_on_tx;
    uint64_t advance_called, advance_with_work;
    uint64_t tx_writes_buffered, tx_dropped_busy, tx_buffer_promoted, tx_buffer_promoted_during_card;
    uint64_t pad_byte_in_card_data;
    SioArmAudits arm_audit;
};
extern SioDiag g_sio_diag;
// Trace records: a routed byte (with the states before it) and a raised interrupt (with I_STAT
// before it).
void sio_trace_byte(uint8_t byte, int mc_pre, int dev_pre, bool card_aborted);
void sio_trace_irq(uint32_t before);
