#pragma once
// Driving the serial port as a guest would: select, write a byte, wait for the transfer and
// the acknowledge, read the reply, acknowledge the interrupt. Time moves only through
// sio_advance, in steps that land on the port's events as the device scheduler places them.
#include <cstdint>
#include <vector>

#include "core/interrupts.h"
#include "devices/sio.h"
#include "devices/sio_game_hooks.h"
#include "fakes/devices_fakes.h"

namespace sio_test {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kMode = 0x1F801048, kCtrl = 0x1F80104A,
                   kBaud = 0x1F80104E;
constexpr uint16_t kTxEn = 1, kSelect = 2, kAck = 0x10, kReset = 0x40, kAckIrq = 0x1000, kSlot1 = 0x2000;

inline void reset_world() {
    sio_game_hooks_register();
    fake_bus_reset();
    g_fake_cycle = 1000;
    sio_init();
}

// Advances the port by n cycles the way the scheduler does: never past its next event.
inline void run(uint32_t n) {
    while (n) {
        uint32_t h = sio_cycles_to_irq(0xFFFFFFFFu);
        if (h == 0) h = 1;
        const uint32_t s = h < n ? h : n;
        sio_advance(s);
        g_fake_cycle += s;
        n -= s;
    }
}

inline uint16_t stat() { return static_cast<uint16_t>(sio_read(kStat)); }
inline void ctrl(uint16_t v) { sio_write(kCtrl, v); }
inline void select(int slot) { ctrl(uint16_t(kTxEn | kSelect | kAckIrq | (slot ? kSlot1 : 0))); }
inline void deselect() { ctrl(0); }

struct Reply {
    std::vector<uint8_t> rx;
    std::vector<bool> acked;  // interrupt 7 raised for the byte
};

// Sends bytes inside the current selection; each waits 1088 + 170 cycles, then the guest
// reads the byte and acknowledges (I_STAT bit 7 and CTRL bit 4) when an interrupt came.
inline Reply exchange(const std::vector<uint8_t>& bytes) {
    Reply r;
    for (uint8_t b : bytes) {
        sio_write(kData, b);
        run(1088 + 170);
        r.rx.push_back(static_cast<uint8_t>(sio_read(kData)));
        const bool irq = (i_stat >> PSX_IRQ_SIO0) & 1;
        r.acked.push_back(irq);
        if (irq) {
            i_stat &= ~(1u << PSX_IRQ_SIO0);
            ctrl(uint16_t(sio_peek_ctrl() | kAck));
        }
    }
    return r;
}

// A whole selection of one slot.
inline Reply transfer(int slot, const std::vector<uint8_t>& bytes) {
    select(slot);
    Reply r = exchange(bytes);
    deselect();
    return r;
}

// The game's card driver left waiting after a read abandoned at 81 52 00 (its variables at
// 0x800A6C10, 0x800B4E30 and 0x800B4E38 say so), then a long wait with the pump and a tick:
// returns the interrupt 7 raises after the abandon (I_MASK starts clear).
inline uint32_t abandoned_read_then_wait() {
    fake_guest_word_set(0x800A6C10, 5);
    fake_guest_word_set(0x800B4E30, 1);
    fake_guest_word_set(0x800B4E38, 0);
    i_mask = 0;
    select(0);
    exchange({0x81, 0x52, 0x00});
    const uint32_t raises = g_fake_irq_raises[7];
    deselect();
    g_fake_cycle += 1000000;
    sio_zeq_card_unstick_pump();
    sio_tick(0);
    return g_fake_irq_raises[7] - raises;
}

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace sio_test
