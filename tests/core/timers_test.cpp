#include <algorithm>
#include <cstring>

#include "core_test_machine.h"

namespace {

class Timers : public CoreMachine {
protected:
    void SetUp() override {
        CoreMachine::SetUp();
        for (uint64_t& f : g_timer_irq_fired) f = 0;
    }
    static void mode(int n, uint32_t m) { psx_write_word(0x1F801104 + 16 * n, m); }
    static void target(int n, uint32_t t) { psx_write_word(0x1F801108 + 16 * n, t); }
    static uint32_t value(int n) { return psx_read_word(0x1F801100 + 16 * n); }
    static uint32_t mode_of(int n) { return psx_read_word(0x1F801104 + 16 * n); }
};

TEST_F(Timers, RepeatAtTargetRaisesEveryTargetPeriod) {
    target(0, 100);
    mode(0, 0x0058);
    timers_advance(100);
    EXPECT_EQ(value(0), 0u);
    EXPECT_EQ(mode_of(0) & 0x800, 0x800u);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_TIMER0);
    i_stat = 0;
    timers_advance(99);
    EXPECT_EQ(i_stat, 0u);
    timers_advance(1);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_TIMER0);
    EXPECT_EQ(g_timer_irq_fired[0], 2u);
}

TEST_F(Timers, OneShotClearsItsInterruptEnables) {
    target(1, 100);
    mode(1, 0x0018);
    timers_advance(100);
    EXPECT_EQ(g_timer_irq_fired[1], 1u);
    EXPECT_EQ(mode_of(1) & 0x30, 0u);
    i_stat = 0;
    timers_advance(1000);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(Timers, ToggleModeRaisesOnEveryOtherTargetHit) {
    target(2, 10);
    mode(2, 0x00D8);  // toggle, repeat, IRQ at target, reset at target
    for (int hit = 1; hit <= 5; ++hit) {
        i_stat = 0;
        timers_advance(10);
        bool odd = hit % 2 == 1;
        EXPECT_EQ(i_stat != 0, odd) << hit;
        EXPECT_EQ((mode_of(2) >> 10) & 1, odd ? 0u : 1u) << hit;
    }
    EXPECT_EQ(g_timer_irq_fired[2], 5u);
}

TEST_F(Timers, ModeReadAcknowledgesReachedFlags) {
    target(0, 5);
    mode(0, 0x0000);
    EXPECT_EQ(mode_of(0), 0x400u);  // a mode write sets the request bit
    timers_advance(5);
    EXPECT_EQ(mode_of(0) & 0x1800, 0x800u);
    EXPECT_EQ(mode_of(0) & 0x1800, 0u);
    timers_advance(0x10000);  // passes 5 again and wraps
    EXPECT_EQ(mode_of(0) & 0x1800, 0x1800u);
}

TEST_F(Timers, WrapInterruptAndFullTurnWhenTargetEqualsValue) {
    mode(0, 0x0060);  // IRQ at wrap, repeat
    psx_write_word(0x1F801100, 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 16u);
    timers_advance(15);
    EXPECT_EQ(i_stat, 0u);
    timers_advance(1);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_TIMER0);
    EXPECT_EQ(value(0), 0u);
    // Target equal to the value: reached only after a full 65,536 ticks.
    mode(1, 0x0050);
    target(1, 0);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 0x10000u);
}

TEST_F(Timers, ClockSourcesAndDividerRemainders) {
    mode(1, 0x0100);  // counter 1 on the horizontal blank
    timers_advance(2145);
    EXPECT_EQ(value(1), 0u);
    timers_advance(1);
    EXPECT_EQ(value(1), 1u);
    timers_advance(2146 * 3 - 1);
    EXPECT_EQ(value(1), 3u);
    mode(2, 0x0200);  // counter 2 at system clock / 8
    timers_advance(15);
    EXPECT_EQ(value(2), 1u);
    timers_advance(1);
    EXPECT_EQ(value(2), 2u);
    mode(0, 0x0100);  // counter 0 on the dot clock
    timers_advance(12);
    EXPECT_EQ(value(0), 2u);
    mode(2, 0x0100);  // bit 8 means nothing to counter 2
    timers_advance(3);
    EXPECT_EQ(value(2), 3u);
}

TEST_F(Timers, CyclesToIrqOnTheDotClockCountsTheRemainder) {
    target(0, 10);
    mode(0, 0x0110);
    timers_advance(3);  // no tick yet, remainder 3
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 47u);
    EXPECT_EQ(timers_cycles_to_irq(0), 0xFFFFFFFFu);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 0xFFFFFFFFu);  // other counters only
    mode(0, 0x0100);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);  // no interrupt enabled
}

TEST_F(Timers, UnusedRegisterAndRangeEnds) {
    psx_write_word(0x1F80110C, 0xFFFF);
    EXPECT_EQ(psx_read_word(0x1F80110C), 0u);
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    timers_write(0x1F801130, 5);
    EXPECT_EQ(timers_read(0x1F8010FC), 0u);
    psx_write_half(0x1F801128, 0x12345);
    EXPECT_EQ(psx_read_half(0x1F801128), 0x2345u);
}

TEST_F(Timers, InterruptLandsOnItsExactCycleThroughTheService) {
    target(2, 1000);
    mode(2, 0x0058);
    uint64_t start = psx_cycle_count;
    while (!(i_stat & (1u << PSX_IRQ_TIMER2))) psx_cyc_step(&cpu, 0);
    EXPECT_EQ(psx_cycle_count - start, 1000u);
}

TEST_F(Timers, SnapshotRoundTripIs48Bytes) {
    target(0, 300);
    mode(0, 0x0158);
    target(1, 7);
    mode(1, 0x01D0);
    mode(2, 0x0270);
    psx_write_word(0x1F801120, 0x1234);
    timers_advance(4321);
    ASSERT_EQ(timers_snapshot_bytes(), 48u);
    unsigned char a[48], bytes[48];
    timers_snapshot_write(a);
    std::memcpy(bytes, a, 48);

    timers_advance(99999);
    mode(0, 0);
    EXPECT_EQ(timers_snapshot_read(bytes, 47), 0);
    EXPECT_EQ(timers_snapshot_read(nullptr, 48), 0);
    ASSERT_EQ(timers_snapshot_read(bytes, 48), 1);
    unsigned char c[48];
    timers_snapshot_write(c);
    EXPECT_EQ(std::memcmp(a, c, 48), 0);
    uint16_t vals[3], tgts[3];
    uint32_t modes[3], toggle[3], remainder[3];
    timers_get_snapshot(vals, modes, tgts, toggle, remainder);
    EXPECT_EQ(vals[2], (c[5] << 8) | c[4]);  // little-endian, five arrays of three
    EXPECT_EQ(modes[0], static_cast<uint32_t>(c[6] | c[7] << 8));
    EXPECT_EQ(tgts[1], (c[21] << 8) | c[20]);
    // The restored counters behave as the saved ones: same next interrupt.
    uint32_t next = timers_cycles_to_irq(0xFFFFFFFF);
    ASSERT_EQ(timers_snapshot_read(bytes, 48), 1);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), next);
    uint32_t v, t, m;
    uint64_t fired;
    timers_get_debug(0, &v, &t, &m, &fired);
    EXPECT_EQ(t, 300u);
    EXPECT_EQ(m & 0x3FF, 0x158u);
    timers_get_debug(3, &v, nullptr, nullptr, nullptr);  // out of range: nothing
}

// The service advances the counters by whole gaps between events: one advance must leave what
// the same cycles taken one at a time leave, right up to and across a target or the wrap.
TEST_F(Timers, OneAdvanceLeavesWhatTheSameCyclesOneByOneLeave) {
    struct Case {
        int n;
        uint32_t mode, target, preload, cycles;
    };
    const Case cases[] = {
        {0, 0x0058, 100, 0, 99},           // one short of the target
        {0, 0x0058, 100, 0, 100},          // onto the target
        {0, 0x0058, 100, 0, 101},          // past it, counting on from 0
        {0, 0x0050, 100, 0, 100},          // no reset: past the target to the wrap
        {2, 0x0020, 0, 0xFFF0, 15},        // one short of the wrap
        {2, 0x0020, 0, 0xFFF0, 16},        // onto the wrap
        {2, 0x0030, 0xFFF8, 0xFFF0, 8},    // target and wrap both in reach: the target first
        {0, 0x0158, 3, 0, 5 * 3 - 1},      // dot clock, one cycle short of the target's tick
        {0, 0x0158, 3, 0, 5 * 3},          // dot clock, onto it
        {1, 0x0158, 2, 0, 2146 * 2},       // horizontal blank
        {1, 0x0158, 2, 0, 2146 * 5 + 7},   // horizontal blank, twice round with a remainder
        {2, 0x0258, 4, 0, 8 * 4 - 1},      // system clock / 8
        {2, 0x0258, 4, 0, 8 * 9 + 3},      // system clock / 8, twice round
    };
    struct Seen {
        uint16_t value[3];
        uint32_t mode[3], remainder[3], istat;
        uint64_t fired;
    };
    auto run = [](const Case& c, bool one_by_one) {
        timers_init();
        i_stat = 0;
        for (uint64_t& f : g_timer_irq_fired) f = 0;
        target(c.n, c.target);
        mode(c.n, c.mode);
        psx_write_word(0x1F801100 + 16 * c.n, c.preload);
        if (one_by_one)
            for (uint32_t k = 0; k < c.cycles; ++k) timers_advance(1);
        else
            timers_advance(c.cycles);
        Seen s{};
        timers_get_snapshot(s.value, s.mode, nullptr, nullptr, s.remainder);
        s.istat = i_stat;
        s.fired = g_timer_irq_fired[c.n];
        return s;
    };
    for (const Case& c : cases) {
        const Seen whole = run(c, false), steps = run(c, true);
        const bool same = std::equal(whole.value, whole.value + 3, steps.value) &&
                          std::equal(whole.mode, whole.mode + 3, steps.mode) &&
                          std::equal(whole.remainder, whole.remainder + 3, steps.remainder) &&
                          whole.istat == steps.istat && whole.fired == steps.fired;
        EXPECT_TRUE(same)
            << "counter " << c.n << " mode 0x" << std::hex << c.mode << " target 0x" << c.target << std::dec
            << " cycles " << c.cycles << ": value " << whole.value[c.n] << " vs " << steps.value[c.n] << ", fired "
            << whole.fired << " vs " << steps.fired;
        EXPECT_EQ(whole.istat != 0, whole.fired != 0);
    }
}

TEST_F(Timers, BulkTickAdvancesByTheFrame) {
    mode(1, 0x0100);
    timers_tick(100);
    EXPECT_EQ(value(1), 263u);
    EXPECT_EQ(value(0), 100u);
    mode(2, 0x0200);
    timers_tick(20);
    EXPECT_EQ(value(2), 2u);
}

}  // namespace
