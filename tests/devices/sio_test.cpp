// The serial port itself: byte and acknowledge timing, buffering, CTRL actions, routing,
// the scheduler's deadline query and the port's save-state section.
#include <gtest/gtest.h>

#include <cstring>

#include "core/trace_hooks.h"
#include "devices/memcard.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

// Drives the emulated serial port through its registers and checks the status bits, interrupts,
// replies and snapshot bytes that come out. Each test starts from a freshly initialised port with
// no memory cards and a pad connected in slot 0. Writes to DATA and CTRL set events going, run
// moves time up to them, and stat, i_stat and the port's counters show what happened. Reads are
// part of the sequence too: a status read ages the acknowledge bit and a DATA read empties the
// receiver, so an extra one can change later results.
class SioPort : public ::testing::Test {
protected:
    void SetUp() override {
        reset_world();
        memcard_init_slots(nullptr, nullptr);  // no cards
        sio_set_pad_connected(0, 1);
    }
};

TEST_F(SioPort, InitialRegisters) {
    EXPECT_EQ(stat(), 5u);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(0x1F80105C), 0u);
    sio_write(kMode, 0x000D);
    sio_write(kBaud, 0x0088);
    EXPECT_EQ(sio_read(kMode), 0x000Du);
    EXPECT_EQ(sio_read(kBaud), 0x0088u);
    // 0xFFFFFFFF is the answer when no event is pending. The run helper takes the smaller of this
    // and the cycles left, so an idle port is advanced in one step.
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(SioPort, AcknowledgeFiresAtByteEndPlus170AndShowsForTwoStatReads) {
    select(0);
    sio_write(kData, 0x01);
    EXPECT_EQ(stat() & 7, 0u) << "TX ready bits drop while the byte shifts";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1088u);
    EXPECT_EQ(sio_cycles_to_irq(0x7Fu), 0xFFFFFFFFu) << "mask bit 7 clear";
    run(1087);
    EXPECT_EQ(stat() & 7, 0u);
    run(1);
    EXPECT_EQ(stat() & 0x87, 7u) << "byte done; the acknowledge is not visible yet";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 170u);
    run(169);
    EXPECT_EQ(i_stat, 0u);
    run(1);
    EXPECT_EQ(i_stat, 1u << 7);
    EXPECT_EQ(g_fake_irq_raises[7], 1u);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    // Each stat call uses up one of the two reads that show bit 7, so these three lines must stay
    // together and in this order. The DATA read above does not count as one.
    EXPECT_TRUE(stat() & 0x80);
    EXPECT_TRUE(stat() & 0x80);
    EXPECT_FALSE(stat() & 0x80) << "bit 7 drops after the second read";
    EXPECT_TRUE(stat() & 0x200) << "bit 9 stays";
    ctrl(uint16_t(kTxEn | kSelect | kAckIrq));
    EXPECT_TRUE(stat() & 0x200);
    ctrl(uint16_t(kTxEn | kSelect | kAckIrq | kAck));
    EXPECT_FALSE(stat() & 0x200) << "until a CTRL write with bit 4";
    EXPECT_FALSE(g_sio_timing_active);
}

TEST_F(SioPort, AcknowledgeWithoutInterruptEnableRaisesNothing) {
    ctrl(uint16_t(kTxEn | kSelect));
    sio_write(kData, 0x01);
    run(1088 + 170);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_TRUE(stat() & 0x80);
    EXPECT_FALSE(stat() & 0x200);
}

TEST_F(SioPort, SecondByteIsBufferedAndThirdDropped) {
    select(0);
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    EXPECT_EQ(stat() & 4, 0u);
    sio_write(kData, 0x00);
    SioPaceState ps;
    sio_get_pace_state(&ps);
    EXPECT_EQ(ps.tx_writes_buffered, 1u);
    EXPECT_EQ(ps.tx_writes_dropped_busy, 1u);
    EXPECT_EQ(ps.bus_owner, 2u) << "pad";
    run(1088);
    EXPECT_EQ(stat() & 7, 7u) << "the pad's reply sets bits 0-2; the buffered byte shifts at once";
    EXPECT_TRUE(g_sio_timing_active);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 170u) << "the acknowledge comes before the second byte's end";
    run(170);
    // The buffered byte began shifting at cycle 1088, so after the 170 cycles of the acknowledge
    // 1088 - 170 = 918 remain.
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 918u);
    run(918);
    EXPECT_EQ(stat() & 7, 7u);
    EXPECT_EQ(sio_read(kData), 0x41u) << "the buffered 0x42 reached the pad";
    EXPECT_EQ(stat() & 7, 5u) << "reading DATA empties RX";
    sio_get_pace_state(&ps);
    EXPECT_EQ(ps.tx_buffer_promoted, 1u);
}

TEST_F(SioPort, DeadlineIsTheSoonerOfShiftAndAcknowledge) {
    select(0);
    sio_write(kData, 0x01);
    run(1088);
    sio_write(kData, 0x42);  // shifts while the acknowledge of 0x01 is pending
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 170u);
    run(170);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 918u);
}

TEST_F(SioPort, TransmitDisabledBytesAreCountedAndIgnored) {
    ctrl(kSelect);
    const uint32_t before = sio_get_tx_writes();
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_get_tx_writes(), before + 1);
    EXPECT_EQ(sio_get_tx_gated(), 1u);
    EXPECT_EQ(sio_get_last_ctrl_on_tx(), kSelect);
    EXPECT_FALSE(g_sio_timing_active);
}

TEST_F(SioPort, ControlResetReturnsStatFiveAndIdle) {
    select(0);
    sio_write(kData, 0x01);
    run(500);
    sio_write(kMode, 0x0D);
    ctrl(kReset);
    EXPECT_EQ(stat(), 5u);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(kMode), 0u);
    EXPECT_FALSE(g_sio_timing_active);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    // The cancelled byte had 588 cycles left and its acknowledge 170 more, so 2000 cycles is well
    // past the point where a surviving event would have raised the interrupt.
    run(2000);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(SioPort, TransmitEnableFallingCancelsTheByte) {
    select(0);
    sio_write(kData, 0x01);
    run(500);
    ctrl(kSelect);
    EXPECT_EQ(stat() & 5, 5u);
    EXPECT_FALSE(g_sio_timing_active);
    run(2000);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(SioPort, RoutingByAddressByte) {
    struct Case {
        const char* name;
        uint8_t address;
        uint8_t rx;
        bool acked;
    } cases[] = {
        {"0x01 reaches the pad", 0x01, 0xFF, true},
        {"0x81 reaches the card (no image: silent)", 0x81, 0xFF, false},
        {"anything else answers nobody", 0x42, 0xFF, false},
    };
    // Both counters are read before the loop so the checks after it measure only these three
    // transfers: three bytes processed, one of them a card probe from 0x81.
    const int seq0 = sio_get_seq();
    const uint32_t probes0 = sio_get_mc_probe_count();
    for (const Case& c : cases) {
        const Reply r = transfer(0, {c.address});
        EXPECT_EQ(r.rx[0], c.rx) << c.name;
        EXPECT_EQ(r.acked[0], c.acked) << c.name;
    }
    EXPECT_EQ(sio_get_mc_probe_count(), probes0 + 1);
    EXPECT_EQ(sio_get_seq(), seq0 + 3);
}

TEST_F(SioPort, DeselectResetsThePadMidReply) {
    sio_set_pad_state_slot(0, 0x1234);
    select(0);
    // Stops after the pad has sent 0x5A, with the two state bytes still owed. Had deselect kept
    // that position, the next transfer would not begin again at 0xFF, 0x41; the state 0x1234 then
    // arrives low byte first.
    exchange({0x01, 0x42, 0x00});
    deselect();
    const Reply r = transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.rx, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0x34, 0x12}));
}

TEST_F(SioPort, SnapshotSizeAndSectionEnds) {
    EXPECT_EQ(sio_snapshot_bytes(), 557u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(ends[0], 10u);
    EXPECT_EQ(ends[1], 38u);
    EXPECT_EQ(ends[2], 475u);
    EXPECT_EQ(ends[3], 533u);
    EXPECT_EQ(ends[4], 557u);
}

TEST_F(SioPort, SnapshotMidByteRestoresTheSameFuture) {
    sio_set_pad_state_slot(0, 0xBEEF);
    select(0);
    exchange({0x01});
    sio_write(kData, 0x42);
    run(600);
    std::vector<uint8_t> a(557);
    sio_snapshot_write(a.data());
    // CTRL is stored low byte first at offset 6. kAck is in it because exchange acknowledged the
    // interrupt of 0x01 by writing the old CTRL value with that bit added.
    EXPECT_EQ(a[6] | a[7] << 8, kTxEn | kSelect | kAckIrq | kAck);

    // 600 of the byte's 1088 cycles are gone, so 488 finish it and 170 more bring the acknowledge.
    run(488 + 170);
    const uint8_t rx1 = uint8_t(sio_read(kData));
    const uint32_t istat1 = i_stat;
    ctrl(kReset);
    ASSERT_EQ(sio_snapshot_read(a.data(), 557), 1);
    std::vector<uint8_t> b(557);
    sio_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    // Cleared so that the comparison below sees the replayed interrupt and not the bit left from
    // the first pass.
    i_stat = 0;
    run(488 + 170);
    EXPECT_EQ(sio_read(kData), rx1);
    EXPECT_EQ(i_stat, istat1);
    EXPECT_EQ(exchange({0x00, 0x00}).rx, (std::vector<uint8_t>{0x5A, 0xEF}));
}

TEST_F(SioPort, SnapshotLengthsAndClamps) {
    std::vector<uint8_t> a(557);
    sio_snapshot_write(a.data());
    // 541 and 557 are the lengths these tests expect to be accepted, so the list takes their
    // neighbours and zero. The buffer is 600 bytes so that even a claimed length of 558 stays
    // within it.
    for (uint32_t len : {0u, 540u, 542u, 556u, 558u}) {
        std::vector<uint8_t> b(600, 0x5A);
        EXPECT_EQ(sio_snapshot_read(b.data(), len), 0) << len;
    }
    std::vector<uint8_t> now(557);
    sio_snapshot_write(now.data());
    EXPECT_EQ(now, a) << "refused snapshots change nothing";

    // Out-of-range indices are brought into range.
    std::vector<uint8_t> bad = a;
    const uint32_t slot = 7, state = 99, idx = 500, dev = 9;
    std::memcpy(&bad[17], &slot, 4);    // selected slot
    std::memcpy(&bad[38], &state, 4);   // live card state
    std::memcpy(&bad[42], &slot, 4);    // card slot
    std::memcpy(&bad[179], &idx, 4);    // live data index
    std::memcpy(&bad[322], &idx, 4);  // slot record 0 data index
    std::memcpy(&bad[471], &dev, 4);    // active device
    bad[29] = 12;                        // pad reply length
    ASSERT_EQ(sio_snapshot_read(bad.data(), 557), 1);
    std::vector<uint8_t> c(557);
    sio_snapshot_write(c.data());
    uint32_t v;
    std::memcpy(&v, &c[17], 4);
    // The replacements differ by field: slot 7 becomes 1, index 500 becomes 128 and device 9
    // becomes 2, while card state 99 and pad reply length 12 fall back to 0.
    EXPECT_EQ(v, 1u);
    std::memcpy(&v, &c[38], 4);
    EXPECT_EQ(v, 0u);
    std::memcpy(&v, &c[42], 4);
    EXPECT_EQ(v, 1u);
    std::memcpy(&v, &c[179], 4);
    EXPECT_EQ(v, 128u);
    std::memcpy(&v, &c[322], 4);
    EXPECT_EQ(v, 128u);
    std::memcpy(&v, &c[471], 4);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(c[29], 0u);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioPort, OlderSnapshotWithoutMotorsGetsTheDefaultMap) {
    std::vector<uint8_t> a(557);
    sio_snapshot_write(a.data());
    // The shorter form lacks the last 16 bytes: two 6-byte motor maps at 541 and 547, then four
    // bytes at 553 that must come back as zero.
    ASSERT_EQ(sio_snapshot_read(a.data(), 541), 1);
    std::vector<uint8_t> b(557);
    sio_snapshot_write(b.data());
    const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(&b[541], map, 6));
    EXPECT_EQ(0, std::memcmp(&b[547], map, 6));
    EXPECT_EQ(b[553] | b[554] | b[555] | b[556], 0);
}

// The bus lets a status read (or I_STAT's tick of the port) skip the device service only when the
// port calls it quiet: it must then do nothing but read and age the status bits. Every status read
// that polls the debug server or runs the game's card check must be answered "not quiet" just
// before it, and every tick that runs the check likewise.
TEST_F(SioPort, AStatusReadIsQuietExactlyWhenItChangesOnlyTheStatusBits) {
    // Static because the hooks are plain function pointers: a lambda can convert to one only if it
    // captures nothing, and static variables need no capture.
    static int polls, checks;
    static int idle;
    polls = checks = 0;
    g_core_trace.server_poll = [] { ++polls; };
    struct Case {
        const char* name;
        void (*check)();
        int (*check_idle)();
        int idle;
        bool check_runs;  // the card check does something on a read
    } cases[] = {
        {"no card check", nullptr, nullptr, 0, false},
        {"card check idle", [] { checks += !idle; }, [] { return idle; }, 1, false},
        {"card check pending", [] { checks += !idle; }, [] { return idle; }, 0, true},
        {"card check that cannot say", [] { ++checks; }, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sio_card_game_hooks = SioCardGameHooks{};
        g_sio_card_game_hooks.check = c.check;
        g_sio_card_game_hooks.check_idle = c.check_idle;
        idle = c.idle;
        int quiet_reads = 0;
        for (int i = 0; i < 2100; ++i) {  // two debug-server polls at least
            // Asked before the read, since it predicts what that read will do; the counters are
            // copied next to show whether it did more.
            const int quiet = sio_stat_read_quiet();
            const int polls0 = polls, checks0 = checks;
            (void)stat();
            const bool changed_more = polls != polls0 || checks != checks0;
            ASSERT_EQ(quiet != 0, !changed_more) << "read " << i;
            quiet_reads += quiet;
            const int tick_quiet = sio_tick_quiet();  // I_STAT's read ticks the port
            const int checks1 = checks;
            sio_tick(0);
            ASSERT_EQ(tick_quiet != 0, checks == checks1) << "tick " << i;
        }
        // With no check at work, the two reads left out are those that polled the debug server; a
        // working check makes every read count as not quiet.
        EXPECT_EQ(quiet_reads, c.check_runs ? 0 : 2100 - 2);
    }
    // The hooks are global, so they are cleared here to keep this test's counters from being
    // called in later tests.
    g_sio_card_game_hooks = SioCardGameHooks{};
    g_core_trace.server_poll = nullptr;
}

}  // namespace
