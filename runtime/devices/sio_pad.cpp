// Pads on the serial port: the reply to each byte of a selection that began with 0x01, and
// the interface through which the host frontend sets buttons and sticks and reads the motors.
#include <cstring>
#include <initializer_list>

#include "devices/sio.h"
#include "devices/sio_internal.h"

namespace {

// Answers a pad transfer byte by byte from the state of two slots. pad_process_byte goes from
// address to command to reply: build_reply fills the response buffer when the command arrives, and
// apply_parameter takes in the host's bytes while the rest goes out. STAT bit 7 is raised when
// another byte is expected, and not for a refused or final one. The host functions write the same
// slots directly, but buttons and sticks are copied into the response at the command byte, so a
// later change shows in the next poll.
constexpr uint8_t kIdDigital = 0x41, kIdAnalog = 0x73, kIdConfig = 0xF3;

// No button pressed, sticks centred, digital, able to configure, no type request. A map entry of
// 0xFF drives no motor, because apply_parameter acts on 0x00 and 0x01 alone.
constexpr PadSlot kPadPowerOn = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0, 0, 1, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0};

constexpr SioPads pads_power_on() {
    SioPads p{};
    p.slot[0] = kPadPowerOn;
    p.slot[1] = kPadPowerOn;
    return p;
}

int s_multitap_analog;

inline bool valid(int slot) { return slot == 0 || slot == 1; }

void acknowledge() { g_sio_port.stat |= kStatAck; }

// Back in state 0, the next byte is taken as an address. The response bytes and active_logical
// stay as they were.
void end_transfer() {
    SioPads& d = g_sio_pads;
    d.state = 0;
    d.response_len = d.response_idx = d.current_cmd = 0;
}

// The response buffer holds 8 bytes and there is no bounds check, so a list must not be longer.
void reply(std::initializer_list<uint8_t> bytes) {
    SioPads& d = g_sio_pads;
    d.response_len = 0;
    for (uint8_t b : bytes) d.response[d.response_len++] = b;
}

// Buttons go low byte first: 0xBFFF is sent as 0xFF, 0xBF. The right stick (entries 2 and 3) goes
// before the left.
void reply_buttons(uint8_t id, const PadSlot& s, bool with_sticks) {
    const uint8_t b0 = uint8_t(s.buttons), b1 = uint8_t(s.buttons >> 8);
    if (with_sticks)
        reply({id, 0x5A, b0, b1, s.stick[2], s.stick[3], s.stick[0], s.stick[1]});
    else
        reply({id, 0x5A, b0, b1});
}

void reply_zeros() { reply({kIdConfig, 0x5A, 0, 0, 0, 0, 0, 0}); }

// Builds the reply to a command byte; false when the pad does not answer it.
bool build_reply(uint8_t cmd, PadSlot& s) {
    const bool legacy = g_pad_legacy_cfg != 0;
    const bool capable = s.supports_config != 0, cfg = s.in_config != 0;
    const uint8_t id = cfg ? kIdConfig : s.analog ? kIdAnalog : kIdDigital;
    switch (cmd) {
    case 0x42:  // poll
        reply_buttons(id, s, s.analog || cfg);
        return true;
    case 0x43:  // enter / leave configuration
        if (!capable) return false;
        // in_config changes later, at reply index 2. The command that enters configuration is
        // therefore still answered with the normal ID, and the one after it with 0xF3.
        if (legacy || cfg)
            reply_zeros();
        else
            reply_buttons(id, s, s.analog);
        return true;
    case 0x44:  // set mode and lock
    case 0x48: case 0x49: case 0x4A: case 0x4B:
    case 0x4F:
        // Legacy mode refuses this group even though it answers 0x45 to 0x47, 0x4C and 0x4D
        // without configuration having been entered.
        if (!capable || !cfg || legacy) return false;
        reply_zeros();
        return true;
    case 0x45:  // status
        if (!capable || !(cfg || legacy)) return false;
        reply({kIdConfig, 0x5A, 0x03, uint8_t(s.analog ? 1 : 0), 0x01, 0x02, 0x01, 0x00});
        return true;
    case 0x46:
        if (!capable || !(cfg || legacy)) return false;
        reply({kIdConfig, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        return true;
    case 0x47:
        if (!capable || !(cfg || legacy)) return false;
        reply({kIdConfig, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
        return true;
    case 0x4C:
        if (!capable || !(cfg || legacy)) return false;
        reply({kIdConfig, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        return true;
    case 0x4D:  // motor map
        if (!capable || !(cfg || legacy)) return false;
        // The reply is complete before the host's new map bytes come in, so it returns the
        // previous map.
        if (legacy)
            reply_zeros();
        else
            reply({kIdConfig, 0x5A, s.rumble_map[0], s.rumble_map[1], s.rumble_map[2], s.rumble_map[3],
                   s.rumble_map[4], s.rumble_map[5]});
        return true;
    default:
        return false;
    }
}

// The host's byte at reply index `idx` (index 2 is the transfer's fourth byte).
void apply_parameter(uint8_t cmd, int idx, uint8_t host, PadSlot& s) {
    switch (cmd) {
    case 0x42:
        if (idx >= 2 && idx <= 7) {
            // The map entry, not the position, picks the motor: with a map starting 0x01, 0x00,
            // the byte at index 2 sets the large motor and the one at index 3 the small. A digital
            // poll ends after index 3, so entries 2 to 5 have no effect there.
            const uint8_t m = s.rumble_map[idx - 2];
            if (m == 0x00) s.rumble_small = host;
            else if (m == 0x01) s.rumble_large = host;
        }
        break;
    case 0x4D:
        if (idx >= 2 && idx <= 7) s.rumble_map[idx - 2] = host;
        break;
    case 0x43:
        if (idx == 2 && !g_pad_legacy_cfg) s.in_config = host == 0x01 ? 1 : 0;
        break;
    case 0x44:
        if (idx == 2) {
            s.analog = host == 0x01 ? 1 : 0;
            // Drops a waiting frontend request, which would otherwise undo the mode the game has
            // just set.
            s.type_req = -1;
        } else if (idx == 3) {
            // Values other than 2 and 3 leave the lock unchanged.
            if (host == 0x03) s.locked = 1;
            else if (host == 0x02) s.locked = 0;
        }
        break;
    default:
        break;
    }
}

}  // namespace

SioPads g_sio_pads = pads_power_on();
int g_pad_legacy_cfg;

void pad_protocol_idle() { end_transfer(); }

// Leaves both slots disconnected, so a pad has to be connected again before it answers.
void pad_init_all() {
    SioPads& d = g_sio_pads;
    d.connected = 0;
    for (PadSlot& s : d.slot) s = kPadPowerOn;
    end_transfer();
    d.active_logical = 0;
    std::memset(d.response, 0, sizeof d.response);
}

void pad_process_byte(uint8_t byte) {
    SioPads& d = g_sio_pads;
    SioPort& p = g_sio_port;
    p.stat |= kStatByteDone;
    switch (d.state) {
    case 0: {
        // Type requests take effect at a first byte, between transfers, so the ID and length of a
        // reply under way do not change. A request held back by configuration or the lock stays
        // waiting.
        for (PadSlot& s : d.slot)
            if (s.type_req != -1 && !s.in_config && !s.locked) {
                s.analog = s.type_req ? 1 : 0;
                s.type_req = -1;
            }
        p.rx_data = 0xFF;
        const int slot = p.selected_slot;
        if (byte == 0x01 && valid(slot) && (d.connected & (1u << slot))) {
            d.active_logical = slot;
            d.state = 1;
            acknowledge();
        }
        return;
    }
    case 1: {
        const int slot = d.active_logical;
        d.current_cmd = byte;
        d.response_idx = 1;
        // The connection is tested again because the pad may have been removed since the address
        // byte.
        if (!valid(slot) || !(d.connected & (1u << slot)) || !build_reply(byte, d.slot[slot])) {
            p.rx_data = 0xFF;
            end_transfer();
            return;
        }
        p.rx_data = d.response[0];
        d.state = 2;
        acknowledge();
        return;
    }
    default: {
        const int slot = d.active_logical;
        // Comes before the index moves on, so the host's byte is matched with the reply index it
        // is exchanged for.
        if (valid(slot)) apply_parameter(d.current_cmd, d.response_idx, byte, d.slot[slot]);
        if (d.response_idx >= d.response_len) {
            p.rx_data = 0xFF;
            end_transfer();
            return;
        }
        p.rx_data = d.response[d.response_idx++];
        // A digital poll has a 4-byte response: the address, the command and the next two bytes
        // are acknowledged, and the fifth, which returns the high button byte, is not.
        if (d.response_idx >= d.response_len)
            end_transfer();  // the last byte carries no acknowledge
        else
            acknowledge();
        return;
    }
    }
}

// ---- host interface ----

void sio_set_pad_state_slot(int slot, uint16_t buttons) {
    if (valid(slot)) g_sio_pads.slot[slot].buttons = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid(slot)) return;
    uint8_t* s = g_sio_pads.slot[slot].stick;
    s[0] = lx;
    s[1] = ly;
    s[2] = rx;
    s[3] = ry;
}

// Takes effect at once, regardless of the lock or configuration, and cancels a waiting request;
// sio_request_pad_type waits for the next first byte instead.
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid(slot)) return;
    g_sio_pads.slot[slot].analog = analog ? 1 : 0;
    g_sio_pads.slot[slot].type_req = -1;
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}

void sio_request_pad_type(int slot, int analog) {
    if (!valid(slot)) return;
    PadSlot& s = g_sio_pads.slot[slot];
    const uint8_t want = analog ? 1 : 0;
    // Asking for the present mode withdraws an earlier request: on a digital pad, 1 leaves a
    // request of 1 and a following 0 sets it back to -1.
    s.type_req = s.analog == want ? int8_t(-1) : int8_t(want);
}

void sio_set_pad_connected(int slot, int connected) {
    if (!valid(slot)) return;
    if (connected) {
        g_sio_pads.connected |= uint8_t(1u << slot);
    } else {
        g_sio_pads.connected &= uint8_t(~(1u << slot));
        // With the pad gone no poll can switch the motors off, so a reconnected pad would resume
        // the old values.
        g_sio_pads.slot[slot].rumble_small = g_sio_pads.slot[slot].rumble_large = 0;
    }
}

void sio_connect_pad(int slot) { sio_set_pad_connected(slot, 1); }

void sio_set_pad_config_capable(int slot, int capable) {
    if (!valid(slot)) return;
    PadSlot& s = g_sio_pads.slot[slot];
    s.supports_config = capable ? 1 : 0;
    if (!capable) {
        // Without this the pad would be stuck in configuration, since build_reply refuses the 0x43
        // that leaves it.
        s.in_config = 0;
        s.rumble_small = s.rumble_large = 0;
    }
}

void sio_set_legacy_cfg(int flag) {
    g_pad_legacy_cfg = flag ? 1 : 0;
    // Legacy mode ignores the 0x43 parameter, so a slot still in configuration could not leave it.
    for (PadSlot& s : g_sio_pads.slot) s.in_config = 0;
}

int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }

void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = valid(slot) && (g_sio_pads.connected & (1u << slot));
    if (small_motor) *small_motor = on ? g_sio_pads.slot[slot].rumble_small : 0;
    if (large_motor) *large_motor = on ? g_sio_pads.slot[slot].rumble_large : 0;
}

uint16_t sio_get_pad_buttons() { return g_sio_pads.slot[0].buttons; }
// Returns int so that -1 for a bad slot stays distinct from all 16-bit button values.
int sio_get_pad_buttons_slot(int slot) { return valid(slot) ? g_sio_pads.slot[slot].buttons : -1; }
int sio_get_pad_connected(int slot) { return valid(slot) && (g_sio_pads.connected & (1u << slot)) ? 1 : 0; }
int sio_get_pad_analog(int slot) { return valid(slot) ? g_sio_pads.slot[slot].analog : 0; }

void sio_get_pad_sticks(int slot, uint8_t out[4]) {
    if (!out) return;
    if (!valid(slot)) {
        std::memset(out, 0x80, 4);
        return;
    }
    std::memcpy(out, g_sio_pads.slot[slot].stick, 4);
}

// Puts the pads in one fixed state whatever went before, with both slots connected (3 is bits 0
// and 1). Buttons and sticks set earlier are lost and must be set again. An active card is left
// alone, and g_pad_legacy_cfg keeps its value.
void sio_netplay_canonicalize_session_pads() {
    SioPads& d = g_sio_pads;
    end_transfer();
    std::memset(d.response, 0, sizeof d.response);
    g_sio_port.selected_slot = 0;
    d.active_logical = 0;
    if (g_sio_port.active_device == kDevPad) g_sio_port.active_device = kDevNone;
    d.connected = 3;
    for (PadSlot& s : d.slot) s = kPadPowerOn;
}

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int flag) { s_multitap_analog = flag ? 1 : 0; }
int sio_get_multitap_analog() { return s_multitap_analog; }
