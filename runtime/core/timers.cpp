/*
 * Emulates the three root counters mapped at 0x1F801100. timers_advance turns guest cycles into
 * ticks, keeps the leftover cycles in s_remainder and jumps the count from one event to the next,
 * while timers_tick walks a larger advance tick by tick. Both record reached targets and wraps in
 * the mode word and interrupt through timer_fire_irq. timers_cycles_to_irq predicts the next
 * interrupt from the same state, which is why register writes and timers_snapshot_read call
 * psx_devices_reschedule.
 */
#include "core/timers.h"

#include <algorithm>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/pst_cursor.h"
#include "core/timers_internal.h"
#include "core/trace_hooks.h"

uint64_t g_timer_irq_fired[3];

namespace timers_state {
RootCounter s_timer[3];
}  // namespace timers_state

using namespace timers_state;

namespace {
uint32_t s_remainder[3];  // cycles not yet turned into ticks
constexpr int timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

constexpr uint32_t kDotDivisor = 5;
constexpr uint32_t kHblankDivisor = 2146;
constexpr uint32_t kSys8Divisor = 8;

// Guest cycles per tick; 1 on the system clock.
uint32_t divisor(int i) {
    uint32_t m = s_timer[i].mode;
    switch (i) {
        case 0: return (m & TIMER_MODE_CLOCK0) ? kDotDivisor : 1;
        case 1: return (m & TIMER_MODE_CLOCK0) ? kHblankDivisor : 1;
        // Counter 2 is switched by CLOCK1, the others by CLOCK0. A new divisor also needs a case
        // in advance_divided, whose default counts one tick per cycle.
        default: return (m & TIMER_MODE_CLOCK1) ? kSys8Divisor : 1;
    }
}

void timer_fire_irq(int i) {
    RootCounter& t = s_timer[i];
    ++g_timer_irq_fired[i];
    // In toggle mode only every second event interrupts, starting with the first after a mode
    // write, and IRQ_N stays low until the next event. In pulse mode each event interrupts and
    // IRQ_N is high again on return.
    if (t.mode & TIMER_MODE_TOGGLE) {
        t.toggle ^= 1;
        if (t.toggle) {
            t.mode &= ~TIMER_MODE_IRQ_N;
            psx_irq_raise(timer_irq[i], i);
        } else {
            t.mode |= TIMER_MODE_IRQ_N;
        }
    } else {
        t.mode &= ~TIMER_MODE_IRQ_N;
        psx_irq_raise(timer_irq[i], i);
        t.mode |= TIMER_MODE_IRQ_N;
    }
    // Without repeat, both interrupt enables are dropped, so the counter keeps counting but stays
    // quiet until its mode is set again.
    if (!(t.mode & TIMER_MODE_REPEAT)) t.mode &= ~(TIMER_MODE_IRQ_TARGET | TIMER_MODE_IRQ_WRAP);
    psx_trace_event(10, static_cast<uint8_t>(24 + i), t.value);
}

// Jumps straight to the next target or wrap instead of ticking.
void timer_advance_counts(int i, uint32_t ticks) {
    RootCounter& t = s_timer[i];
    while (ticks > 0) {
        uint32_t to_target = static_cast<uint16_t>(t.target - t.value);
        // A count already at the target needs a full lap to reach it again.
        if (to_target == 0) to_target = 0x10000;
        uint32_t to_wrap = 0x10000 - t.value;
        // Steps to the nearest of target, wrap and end of ticks. With value 0xFFF0, target 0x0010
        // and 0x30 ticks, the first step of 0x10 wraps, the second of 0x10 hits the target, and
        // 0x10 ticks remain for the next pass.
        uint32_t step = ticks;
        if (to_target < step) step = to_target;
        if (to_wrap < step) step = to_wrap;
        uint32_t before = ticks;
        t.value = static_cast<uint16_t>(t.value + step);
        ticks -= step;
        if (step == to_target) {
            t.mode |= TIMER_MODE_HIT_TARGET;
            if (t.mode & TIMER_MODE_IRQ_TARGET) timer_fire_irq(i);
            // Reset happens on reaching the target, so the period is target ticks: with target 100
            // the count rests on 0 to 99.
            if (t.mode & TIMER_MODE_RESET_TARGET) t.value = 0;
        }
        // Uses the distances from before the step, since value may just have been reset. With
        // target 0 both distances are equal and one step reports both events.
        if ((before < to_target ? before : to_target) >= to_wrap) {
            t.mode |= TIMER_MODE_HIT_WRAP;
            if (t.mode & TIMER_MODE_IRQ_WRAP) timer_fire_irq(i);
        }
    }
}

// Every device service advances the counters: ticks that reach neither the target nor the wrap
// only move the count, without the event walk.
inline void advance_ticks(int i, uint32_t ticks) {
    RootCounter& t = s_timer[i];
    const uint32_t to_target = static_cast<uint16_t>(t.target - t.value);
    // The comparisons are strict because landing on the target or wrap is itself an event. A
    // distance of 0 means a full lap, which the wrap test covers.
    if ((ticks < to_target || to_target == 0) && ticks < 0x10000u - t.value) {
        t.value = static_cast<uint16_t>(t.value + ticks);
        return;
    }
    timer_advance_counts(i, ticks);
}

// Divisions by the fixed divisors compile to multiplies.
template <uint32_t D>
inline void advance_by(int i, uint32_t n) {
    // Summed in 64 bits so that a large n cannot overflow. With D = 8, a remainder of 5 and n =
    // 20, the sum 25 gives 3 ticks and leaves 1.
    const uint64_t sum = static_cast<uint64_t>(s_remainder[i]) + n;
    if (sum < D) {
        s_remainder[i] = static_cast<uint32_t>(sum);
        return;
    }
    s_remainder[i] = static_cast<uint32_t>(sum % D);
    advance_ticks(i, static_cast<uint32_t>(sum / D));
}

inline void advance_divided(int i, uint32_t n) {
    switch (divisor(i)) {
    case kDotDivisor: advance_by<kDotDivisor>(i, n); return;
    case kHblankDivisor: advance_by<kHblankDivisor>(i, n); return;
    case kSys8Divisor: advance_by<kSys8Divisor>(i, n); return;
    default: advance_ticks(i, n); return;
    }
}

// One tick of the bulk per-frame advance.
void single_tick(int i) {
    RootCounter& t = s_timer[i];
    uint16_t old = t.value;
    t.value = static_cast<uint16_t>(old + 1);
    if (t.value == t.target) {
        t.mode |= TIMER_MODE_HIT_TARGET;
        if (t.mode & TIMER_MODE_IRQ_TARGET) timer_fire_irq(i);
        if (t.mode & TIMER_MODE_RESET_TARGET) t.value = 0;
    }
    // Tests the old count, because a target reset may already have changed the new one.
    if (old == 0xFFFF) {
        t.mode |= TIMER_MODE_HIT_WRAP;
        if (t.mode & TIMER_MODE_IRQ_WRAP) timer_fire_irq(i);
    }
}

bool decode(uint32_t address, int* counter, uint32_t* reg) {
    // Registers are 16 bytes apart per counter: 0x1F801114 is counter 1, register 4.
    if (address < 0x1F801100 || address > 0x1F80112F) return false;
    *counter = static_cast<int>((address - 0x1F801100) / 16);
    *reg = address & 0xF;
    return true;
}
}  // namespace

void timers_init() {
    for (int i = 0; i < 3; ++i) {
        s_timer[i] = RootCounter{};
        s_remainder[i] = 0;
    }
}

uint32_t timers_read(uint32_t address) {
    int i;
    uint32_t reg;
    if (!decode(address, &i, &reg)) return 0;
    RootCounter& t = s_timer[i];
    switch (reg) {
        case 0x0: return t.value;  // counter value
        case 0x4: {                // counter mode; reading acknowledges the reached flags
            uint32_t m = t.mode;
            t.mode &= ~(TIMER_MODE_HIT_TARGET | TIMER_MODE_HIT_WRAP);
            return m;
        }
        case 0x8: return t.target;  // counter target
        default: return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    int i;
    uint32_t reg;
    if (!decode(address, &i, &reg)) return;
    // A write can move the next interrupt, so a deadline worked out earlier no longer holds.
    psx_devices_reschedule();
    RootCounter& t = s_timer[i];
    switch (reg) {
        case 0x0: t.value = static_cast<uint16_t>(value); break;   // counter value
        case 0x8: t.target = static_cast<uint16_t>(value); break;  // counter target
        case 0x4:                                                  // counter mode: restarts the count
            // Only the low ten bits come from the guest; everything above is cleared except IRQ_N,
            // which starts high.
            t.mode = (value & 0x3FF) | TIMER_MODE_IRQ_N;
            t.value = 0;
            t.toggle = 0;
            s_remainder[i] = 0;
            psx_trace_event(9, static_cast<uint8_t>(24 + i), t.target);
            break;
        default: break;
    }
}

void timers_advance(uint32_t cycles) {
    if (!cycles) return;
    advance_divided(0, cycles);
    advance_divided(1, cycles);
    advance_divided(2, cycles);
}

namespace {
// Cycles to counter i's next interrupt; all ones when it raises none. Asked at every service step.
inline uint32_t cycles_to_irq_of(int i) {
    const RootCounter& t = s_timer[i];
    if (!(t.mode & (TIMER_MODE_IRQ_TARGET | TIMER_MODE_IRQ_WRAP))) return 0xFFFFFFFFu;
    uint32_t to_target = static_cast<uint16_t>(t.target - t.value);
    if (to_target == 0) to_target = 0x10000;
    const uint32_t to_wrap = 0x10000 - t.value;
    uint32_t ticks;
    // The nearer event counts only if its own interrupt is enabled; a target without one does not
    // shorten the wait.
    if (t.mode & TIMER_MODE_IRQ_TARGET)
        ticks = ((t.mode & TIMER_MODE_IRQ_WRAP) && to_wrap < to_target) ? to_wrap : to_target;
    else
        ticks = to_wrap;
    const uint64_t product = static_cast<uint64_t>(ticks) * divisor(i);  // at most 0x10000 * 2146
    // Cycles already held in the remainder shorten the wait: 10 ticks at divisor 8 with 3 cycles
    // left over take 80 - 3 = 77.
    return s_remainder[i] >= product ? 0 : static_cast<uint32_t>(product - s_remainder[i]);
}
}  // namespace

// Mask bit 4 + i admits counter i. Counters left out do not count, and all ones means that no
// admitted counter will interrupt.
uint32_t timers_cycles_to_irq(uint32_t mask) {
    uint32_t best = 0xFFFFFFFFu;
    if (mask & (1u << 4)) best = std::min(best, cycles_to_irq_of(0));
    if (mask & (1u << 5)) best = std::min(best, cycles_to_irq_of(1));
    if (mask & (1u << 6)) best = std::min(best, cycles_to_irq_of(2));
    return best;
}

// Each array holds three entries, and a null pointer skips that field.
void timers_get_snapshot(uint16_t* value, uint32_t* mode, uint16_t* target, uint32_t* toggle, uint32_t* remainder) {
    for (int i = 0; i < 3; ++i) {
        if (value) value[i] = s_timer[i].value;
        if (mode) mode[i] = s_timer[i].mode;
        if (target) target[i] = s_timer[i].target;
        if (toggle) toggle[i] = s_timer[i].toggle;
        if (remainder) remainder[i] = s_remainder[i];
    }
}

void timers_set_snapshot(const uint16_t* value, const uint32_t* mode, const uint16_t* target, const uint32_t* toggle,
                         const uint32_t* remainder) {
    for (int i = 0; i < 3; ++i) {
        if (value) s_timer[i].value = value[i];
        if (mode) s_timer[i].mode = mode[i];
        if (target) s_timer[i].target = target[i];
        if (toggle) s_timer[i].toggle = toggle[i];
        if (remainder) s_remainder[i] = remainder[i];
    }
}

namespace {
// Snapshot order: five arrays of three (value, mode, target, toggle, remainder).
void snapshot_fields(PstCursor& c) {
    // Size, write and read all walk this one list, so changing its order or types changes the
    // snapshot format.
    for (RootCounter& t : s_timer) pst_u16(c, t.value, "value");
    for (RootCounter& t : s_timer) pst_u32(c, t.mode, "mode");
    for (RootCounter& t : s_timer) pst_u16(c, t.target, "target");
    for (RootCounter& t : s_timer) pst_u32(c, t.toggle, "toggle");
    for (uint32_t& r : s_remainder) pst_u32(c, r, "remainder");
}
}  // namespace

uint32_t timers_snapshot_bytes() { return pst_size_of(snapshot_fields); }

void timers_snapshot_write(uint8_t* buf) { pst_write(snapshot_fields, buf); }
int timers_snapshot_read(const uint8_t* buf, uint32_t size) {
    psx_devices_reschedule();
    return pst_read(snapshot_fields, buf, size);
}

// Bulk advance that leaves s_remainder alone. Counter 1 on its divided clock gets 263 ticks a call
// whatever cycles is, even 0; counter 0 on its divided clock gets none.
void timers_tick(int cycles) {
    if (s_timer[1].mode & TIMER_MODE_CLOCK0)
        for (int k = 0; k < 263; ++k) single_tick(1);
    if (cycles <= 0) return;
    uint32_t n = static_cast<uint32_t>(cycles);
    if (!(s_timer[0].mode & TIMER_MODE_CLOCK0))
        for (uint32_t k = 0; k < n; ++k) single_tick(0);
    if (!(s_timer[1].mode & TIMER_MODE_CLOCK0))
        for (uint32_t k = 0; k < n; ++k) single_tick(1);
    // Rounds down: 100 cycles give 12 ticks.
    uint32_t n2 = (s_timer[2].mode & TIMER_MODE_CLOCK1) ? n / 8 : n;
    for (uint32_t k = 0; k < n2; ++k) single_tick(2);
}
