// The game's card driver can be left waiting for a card interrupt that never comes (a read it
// abandoned after 81 52 00). While its own variables show it waiting, this re-delivers interrupt
// 7 and keeps I_MASK bit 7 set. PSX_ZEQ_CARD_UNSTICK beginning with '0' switches it off.
#include "devices/sio_game_hooks.h"

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"

namespace {

// Watches three guest words for a card driver that is still waiting and raises the interrupt again
// until the wait ends or the pulse limit is reached. txn_closed sets s_pending and tries at once;
// later calls of check repeat the attempt, at least kCoolDown cycles apart. torn_read gives one
// pulse of its own and restarts the pulse count. hold_imask_bit7 just answers whether the mask bit
// is to be held.
constexpr uint64_t kCoolDown = 17640;
constexpr int kMaxPulses = 128;
constexpr int kHoldBudget = 31;
// The game card driver's own variables.
constexpr uint32_t kGuestA6c10 = 0x800A6C10, kGuestB4e30 = 0x800B4E30, kGuestB4e38 = 0x800B4E38;

// -1 until first asked; the answer is then kept, so later changes to the environment have no
// effect.
int s_env = -1;  // PSX_ZEQ_CARD_UNSTICK
int s_pending;
uint64_t s_cool_cyc;
int s_torn_pulses;
uint32_t s_total;
// -1 means no hold is running, which differs from 0, a hold that is used up.
int s_hold_left = -1;

struct GuestWords {
    uint32_t a6c10, b4e30, b4e38;
    // Bit 31 of a6c10 is tested as a sign: 0x80000000 is not waiting, 0x00000001 is, provided
    // b4e38 is 0.
    bool waiting() const { return int32_t(a6c10) >= 0 && b4e38 == 0; }
};

GuestWords guest_words() { return {psx_read_word(kGuestA6c10), psx_read_word(kGuestB4e30), psx_read_word(kGuestB4e38)}; }

int switched_on() {
    if (s_env < 0) s_env = psx_env_default_on("PSX_ZEQ_CARD_UNSTICK");
    return s_env;
}

void raise_irq7() {
    i_mask |= 1u << PSX_IRQ_SIO0;
    i_stat &= ~(1u << PSX_IRQ_SIO0);
    psx_irq_raise(PSX_IRQ_SIO0, 0);
}

void reset() {
    s_pending = 0;
    s_hold_left = -1;
}

void torn_read() {
    s_torn_pulses = 0;
    const GuestWords w = guest_words();
    if (switched_on() && w.waiting()) {
        i_mask |= 1u << PSX_IRQ_SIO0;
        i_stat &= ~(1u << PSX_IRQ_SIO0);
        card_record(kHandoffNestIrqPulse, uint8_t(w.a6c10));
        psx_irq_raise(PSX_IRQ_SIO0, 0);
    }
}

// An open card transaction counts as idle, so no pulse lands in the middle of one.
int check_idle() { return !s_pending || !switched_on() || card_txn_open(); }

// Re-delivers interrupt 7 while the driver's variables show it waiting for a card interrupt.
void check() {
    if (check_idle()) return;
    const uint64_t now = psx_get_cycle_count();
    if (now < s_cool_cyc) return;
    const GuestWords w = guest_words();
    if (!w.waiting()) {
        s_pending = 0;
        s_torn_pulses = 0;
        return;
    }
    if (w.b4e30 == 0) {
        s_pending = 0;
        return;
    }
    raise_irq7();
    s_cool_cyc = now + kCoolDown;
    card_record(kHandoffUnstick, uint8_t(w.a6c10));
    ++s_total;
    // Counted from 0, the limit of 128 pulses takes at least 127 * 17640 = 2240280 cycles to
    // reach.
    if (++s_torn_pulses >= kMaxPulses) s_pending = 0;
}

void txn_closed() {
    if (!switched_on()) return;
    s_pending = 1;
    check();
}

int hold_imask_bit7() {
    if (!switched_on() || !(sio_card_handoff_armed() || s_pending)) {
        s_hold_left = -1;
        return 0;
    }
    const GuestWords w = guest_words();
    if (!w.waiting()) {
        s_hold_left = -1;
        return 0;
    }
    // The first call loads 31 and answers 1, the next 31 count down to 0 and also answer 1, so one
    // wait gets 32 holds. After that the answer is 0 until the wait ends and the count returns to
    // -1.
    if (s_hold_left == -1)
        s_hold_left = kHoldBudget;
    else if (s_hold_left > 0)
        --s_hold_left;
    else
        return 0;
    card_record(kHandoffB7Hold, uint8_t(w.a6c10));
    return 1;
}

void words(uint32_t out[3]) {
    const GuestWords w = guest_words();
    out[0] = w.a6c10;
    out[1] = w.b4e30;
    out[2] = w.b4e38;
}

}  // namespace

uint32_t sio_get_card_unstick_pulses() { return s_total; }

void sio_game_hooks_register() {
    g_sio_card_game_hooks = {.reset = reset,
                             .torn_read = torn_read,
                             .txn_closed = txn_closed,
                             .check = check,
                             .check_idle = check_idle,
                             .hold_imask_bit7 = hold_imask_bit7,
                             .guest_words = words};
}
