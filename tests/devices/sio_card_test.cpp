// Memory cards on the serial port: the read, write and identify exchanges byte for byte, the
// FLAG per slot, checksums and end bytes, the transaction log and the card driver workaround.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/memcard.h"
#include "memcard_test_util.h"
#include "sio_test_util.h"

using namespace sio_test;
using namespace memcard_test;

namespace {

using Bytes = std::vector<uint8_t>;

// The sector number goes out high byte first, so 0x0123 becomes 01 23. The 134 zeros clock out the
// rest of the reply, 6 + 134 = 140 bytes in total: sector echo at 8 and 9, data from 10 to 137,
// checksum at 138, end byte at 139.
Bytes read_cmd(uint16_t sector) { return cat({0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector)}, Bytes(134, 0)); }

// Comes to 6 + 128 + 1 + 3 = 138 bytes when data is one full sector. The checksum is passed in
// rather than computed, so that a test can send a wrong one.
Bytes write_cmd(uint16_t sector, const Bytes& data, uint8_t checksum) {
    Bytes b = {0x81, 0x57, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector)};
    b = cat(b, data);
    b.push_back(checksum);
    return cat(b, {0x00, 0x00, 0x00});
}

// The transaction closed most recently, and how many have closed.
const SioCardTxn& last_txn(uint32_t* closed = nullptr) {
    const SioCardTxn* buf = nullptr;
    uint32_t next = 0;
    const uint32_t n = sio_get_card_txns(&buf, &next, nullptr);
    if (closed) *closed = n;
    // next is the entry the log fills next, so the newest one lies just before it. Adding the ring
    // size first keeps the unsigned subtraction from wrapping when next is 0. The result refers
    // into the log itself, so read it before running more transactions.
    return buf[(next + kSioCardTxns - 1) % kSioCardTxns];
}

// Each test gets its own directory and two present cards. A failed assertion in SetUp skips the
// test body, so the tests can rely on both slots answering.
class Card : public ::testing::Test {
protected:
    void SetUp() override {
        reset_world();
        memcard_init_slots(dir.str().c_str(), nullptr);
        ASSERT_EQ(memcard_is_present(0), 1);
        ASSERT_EQ(memcard_is_present(1), 1);
    }
    // Files count from 1 while slots count from 0: card1.mcd belongs to slot 0.
    Bytes card_file(int n) const { return file_bytes(dir.path / ("card" + std::to_string(n) + ".mcd")); }
    TempDir dir;
};

TEST_F(Card, FreshCardIdentifiesWithFlag08) {
    const Reply r = transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    // An acknowledge asks the host for another byte, so the last byte of a complete command goes
    // without one.
    EXPECT_EQ(r.acked, (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

TEST_F(Card, ReadIs140BytesWithChecksumAndG) {
    const Bytes pattern = sector_pattern(3);
    // This fills the sector directly, not over the serial port, which is why the reply below still
    // carries FLAG 08.
    ASSERT_EQ(memcard_write_sector(0, 0x0123, pattern.data()), 0);
    // The counters are compared with their values before the transfer, so the test does not depend
    // on them starting at zero.
    const uint32_t done0 = sio_get_mc_read_done();
    uint32_t closed0 = 0, closed = 0;
    last_txn(&closed0);
    const Reply r = transfer(0, read_cmd(0x0123));
    ASSERT_EQ(r.rx.size(), 140u);
    const Bytes head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x01, 0x23};
    EXPECT_EQ(Bytes(r.rx.begin(), r.rx.begin() + 10), head);
    EXPECT_EQ(Bytes(r.rx.begin() + 10, r.rx.begin() + 138), pattern);
    // The checksum covers the two sector bytes as well as the data: it starts from 0x01 ^ 0x23 =
    // 0x22 and then takes in the 128 data bytes.
    EXPECT_EQ(r.rx[138], xor_checksum(0x01, 0x23, pattern));
    EXPECT_EQ(r.rx[139], 0x47);
    EXPECT_EQ(std::count(r.acked.begin(), r.acked.end(), true), 139);
    EXPECT_FALSE(r.acked.back());
    EXPECT_EQ(sio_get_mc_read_done(), done0 + 1);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_FALSE(sio_get_card_txn_live());
    const SioCardTxn& t = last_txn(&closed);
    EXPECT_EQ(closed, closed0 + 1);
    EXPECT_EQ(t.end_reason, kTxnSuccess);
    EXPECT_EQ(t.command, 0x52);
    EXPECT_EQ(t.sector, 0x0123);
    EXPECT_EQ(t.byte_count, 140);
    // Stays at 1 although 139 bytes were acknowledged above, so this field must not be read as a
    // count of acknowledged bytes.
    EXPECT_EQ(t.ack_count, 1);
    EXPECT_EQ(t.terminal_state, 12);
}

TEST_F(Card, WriteIs138BytesAndReachesTheFileBeforeTheEndByte) {
    const Bytes data = sector_pattern(9);
    const Bytes cmd = write_cmd(0x0042, data, xor_checksum(0x00, 0x42, data));
    ASSERT_EQ(cmd.size(), 138u);
    // The select is held across two exchanges so that the file can be inspected in the middle of
    // the command. The first part is 6 + 128 + 1 = 135 bytes, leaving the three that fetch 5C 5D
    // 47.
    select(0);
    const Reply first = exchange(Bytes(cmd.begin(), cmd.begin() + 135));  // through the checksum
    const Bytes file = card_file(1);
    ASSERT_EQ(file.size(), 131072u);
    // The image is 1024 sectors of 128 bytes, so sector 0x42 starts at byte 66 * 128 = 8448.
    EXPECT_EQ(Bytes(file.begin() + 0x42 * 128, file.begin() + 0x43 * 128), data) << "written before the end byte";
    const Reply last = exchange(Bytes(cmd.begin() + 135, cmd.end()));
    deselect();
    const Bytes head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x42};
    EXPECT_EQ(Bytes(first.rx.begin(), first.rx.begin() + 7), head);
    // The reply to the first data byte is the low sector byte, 0x42. The 128 replies after it, up
    // to and including the one for the checksum, are zero and do not echo the data.
    EXPECT_EQ(Bytes(first.rx.begin() + 7, first.rx.end()), Bytes(128, 0x00));
    EXPECT_EQ(last.rx, (Bytes{0x5C, 0x5D, 0x47}));
    EXPECT_EQ(last.acked, (std::vector<bool>{true, true, false}));
    // FLAG: cleared for slot 0 only.
    EXPECT_EQ(transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0}).rx[1], 0x00);
    EXPECT_EQ(transfer(1, {0x81, 0x53, 0, 0, 0, 0, 0, 0}).rx[1], 0x08);
    // The sector reads back through the protocol.
    const Reply back = transfer(0, read_cmd(0x0042));
    EXPECT_EQ(Bytes(back.rx.begin() + 10, back.rx.begin() + 138), data);
}

TEST_F(Card, WrongChecksumAnswersNAndLeavesTheImage) {
    const Bytes before = card_file(1);
    const Bytes data = sector_pattern(1);
    // Flipping one bit of the right checksum makes it wrong whatever the pattern holds.
    const Reply r = transfer(0, write_cmd(0x0007, data, uint8_t(xor_checksum(0, 7, data) ^ 1)));
    EXPECT_EQ(r.rx.back(), 0x4E);
    EXPECT_EQ(card_file(1), before);
    uint8_t sec[128];
    // The sector is also read through the card interface, because comparing the file alone would
    // miss data that was accepted but not yet saved.
    memcard_read_sector(0, 7, sec);
    EXPECT_NE(Bytes(sec, sec + 128), data);
    EXPECT_EQ(transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0}).rx[1], 0x00) << "the FLAG clears all the same";
}

TEST_F(Card, SectorsAbove3FFReadAsFFAndAreNeverWritten) {
    // 0x03FF is the last sector of the card, so 0x0400 is the first one out of range.
    const Reply r = transfer(0, read_cmd(0x0400));
    EXPECT_EQ(Bytes(r.rx.begin() + 10, r.rx.begin() + 138), Bytes(128, 0xFF));
    // An even number of FF bytes cancels out under XOR, which leaves just 0x04 ^ 0x00.
    EXPECT_EQ(r.rx[138], 0x04) << "MSB ^ LSB";
    EXPECT_EQ(r.rx[139], 0xFF);
    const Bytes before = card_file(1);
    const Bytes data = sector_pattern(2);
    EXPECT_EQ(transfer(0, write_cmd(0x0400, data, xor_checksum(0x04, 0x00, data))).rx.back(), 0xFF);
    // The range check wins over the checksum check: the answer is FF, not the 4E of a bad
    // checksum.
    EXPECT_EQ(transfer(0, write_cmd(0x1234, data, 0)).rx.back(), 0xFF) << "wrong checksum above 0x3FF";
    // The whole file is compared, since a sector number cut to ten bits would land elsewhere:
    // 0x0400 on sector 0 and 0x1234 on sector 0x234.
    EXPECT_EQ(card_file(1), before);
}

TEST_F(Card, UnknownCommandEndsWithoutAcknowledge) {
    const Reply r = transfer(0, {0x81, 0x58, 0x00});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0xFF, 0xFF}));
    // The card accepts its address byte 0x81 but not the command, and the reply to the command
    // byte is FF instead of the FLAG.
    EXPECT_EQ(r.acked, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(last_txn().end_reason, kTxnAbortBadCmd);
}

TEST_F(Card, AbsentSlotIsSilent) {
    // The second member switches the card on or off: slot 0 keeps its card and slot 1 loses it.
    const MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.str().c_str(), cfg);
    const Reply r = transfer(1, {0x81, 0x52, 0x00});
    EXPECT_EQ(r.rx, Bytes(3, 0xFF));
    EXPECT_EQ(std::count(r.acked.begin(), r.acked.end(), true), 0);
    EXPECT_TRUE(sio_get_card_txn_live()) << "an unanswered select keeps its transaction open";
    // A command to the other slot ends the open transaction, and its own has completed by the time
    // the log is checked.
    transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(sio_get_card_txn_live());
}

TEST_F(Card, AcknowledgeWaitsWhileTheLastInterruptIsUnacknowledged) {
    select(0);
    sio_write(kData, 0x81);
    // Long enough for one byte and the acknowledge that follows it. The shorter run of 1088 + 10
    // further down stops with the acknowledge still pending.
    run(1088 + 170);
    ASSERT_TRUE(i_stat & 0x80);
    ASSERT_EQ(g_fake_irq_raises[7], 1u);
    // Takes the received byte but leaves I_STAT alone, so interrupt 7 still counts as
    // unacknowledged when the next byte goes out.
    sio_read(kData);
    sio_write(kData, 0x52);  // I_STAT bit 7 left set
    run(1088 + 170);
    EXPECT_EQ(g_fake_irq_raises[7], 1u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 16u);
    // Five retries pass and each finds bit 7 still set. Once it is cleared, the next retry
    // delivers the interrupt that was held back, so it is delayed and not lost.
    run(16 * 5);
    EXPECT_EQ(g_fake_irq_raises[7], 1u) << "re-tried every 16 cycles";
    i_stat = 0;
    run(16);
    EXPECT_EQ(g_fake_irq_raises[7], 2u);
    EXPECT_EQ(sio_read(kData), 0x08u);
    // A deselect flushes a pending card acknowledge at once.
    sio_write(kData, 0x00);
    run(1088 + 10);
    // Cleared first, so the raise counted after the deselect does not compete with an interrupt
    // still outstanding.
    i_stat = 0;
    deselect();
    EXPECT_EQ(g_fake_irq_raises[7], 3u);
}

TEST_F(Card, ThreadSwitchAndPresentationHolds) {
    g_fake_cycle = 1ull << 40;  // past any window an earlier test opened in this process
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
    select(0);
    exchange({0x81, 0x52, 0x00});
    EXPECT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_should_defer_thread_switch(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // Ten frames of 564480 cycles. The hold ends on lack of progress while the command itself
    // stays open, so the next byte brings it back.
    g_fake_cycle += 5644800;
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "no progress for ten frames";
    exchange({0x00});
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // With the four bytes already sent this makes 140, a complete read, so the deselect does not
    // cut it short.
    exchange(Bytes(136, 0x00));
    deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    EXPECT_EQ(sio_should_defer_thread_switch(), 1) << "within the window after a card acknowledge";
    // Two frames of 564480 cycles. The thread switch stays deferred for a while after the command
    // has ended, whereas the presentation hold drops at once.
    g_fake_cycle += 1128960;
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
}

TEST_F(Card, DeselectMidReadClosesAsAbortAndClearsTheState) {
    select(0);
    exchange({0x81, 0x52, 0x00, 0x00, 0x00, 0x05, 0x00});
    deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(last_txn().end_reason, kTxnAbortOther);
    // Counts the bytes exchanged before the deselect, the address byte included.
    EXPECT_EQ(last_txn().byte_count, 7);
    EXPECT_EQ(transfer(0, {0x81, 0x53, 0, 0}).rx, (Bytes{0xFF, 0x08, 0x5A, 0x5D})) << "a fresh command";
}

// ---- the card driver workaround (switch on: PSX_ZEQ_CARD_UNSTICK unset) ----

constexpr uint32_t kA6c10 = 0x800A6C10, kB4e30 = 0x800B4E30, kB4e38 = 0x800B4E38;

// The three words form the waiting pattern: a6c10 not negative, b4e30 non-zero and b4e38 zero.
// Deselecting in the middle of a read then gives two separate raises, one for the torn read and
// one from the unstick pump.
TEST_F(Card, TornReadPulsesInterruptSevenWhileTheDriverWaits) {
    fake_guest_word_set(kA6c10, 5);
    fake_guest_word_set(kB4e30, 1);
    fake_guest_word_set(kB4e38, 0);
    i_mask = 0;
    const uint32_t pulses0 = sio_get_card_unstick_pulses();
    select(0);
    exchange({0x81, 0x52, 0x00});
    // Taken after the exchange, because the card acknowledges raise interrupt 7 too.
    const uint32_t raises0 = g_fake_irq_raises[7];
    deselect();
    EXPECT_TRUE(sio_card_handoff_armed());
    EXPECT_TRUE(i_mask & 0x80) << "I_MASK bit 7 set for the pulse";
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0 + 1);
    EXPECT_EQ(g_fake_irq_raises[7], raises0 + 2) << "the torn-read pulse and the first unstick pulse";
    sio_tick(0);
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0 + 1) << "cool-down";
    // One thirty-second of a frame, enough to get past the cool-down. A tick without elapsed time,
    // as above, gives no pulse.
    g_fake_cycle += 17640;
    sio_zeq_card_unstick_pump();
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0 + 2);
    // Two pulses have been given, so 126 more reach the limit. The remaining 74 rounds show that
    // it holds.
    for (int i = 0; i < 200; ++i) {
        g_fake_cycle += 17640;
        sio_tick(0);
    }
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0 + 128) << "at most 128 pulses";
    uint32_t next = 0, count = 0;
    const CardHandoffEvent* ev = sio_get_card_handoff(&next, &count);
    bool saw_probe = false, saw_nest = false;
    // count is a running total that can exceed the ring, so the scan stops at its capacity. Entry
    // order does not matter here.
    for (uint32_t i = 0; i < std::min(count, sio_card_handoff_cap()); ++i) {
        saw_probe |= ev[i].kind == kHandoffProbeAbort;
        saw_nest |= ev[i].kind == kHandoffNestIrqPulse && ev[i].a6c10 == 5;
    }
    EXPECT_TRUE(saw_probe);
    EXPECT_TRUE(saw_nest);
}

TEST_F(Card, PortWithoutTheGameHooksGivesNoPulseAndRecordsNoGuestWords) {
    // Empty hooks leave the port no way to look at the game's words, so the workaround must stay
    // idle while the event recorder goes on working.
    g_sio_card_game_hooks = SioCardGameHooks{};
    const uint32_t pulses0 = sio_get_card_unstick_pulses();
    uint32_t count0 = 0;
    sio_get_card_handoff(nullptr, &count0);
    EXPECT_EQ(abandoned_read_then_wait(), 0u);
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0);
    EXPECT_EQ(i_mask, 0u);
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
    ASSERT_TRUE(sio_card_handoff_armed()) << "the recorder is the port's own";
    uint32_t count = 0;
    const CardHandoffEvent* ev = sio_get_card_handoff(nullptr, &count);
    ASSERT_GE(count, count0 + 3);
    // Walks just the events added since count0. The numbers are running totals, so the modulo
    // turns each into a ring position.
    for (uint32_t n = count0; n < count; ++n) {
        const CardHandoffEvent& e = ev[n % sio_card_handoff_cap()];
        EXPECT_NE(e.kind, kHandoffNestIrqPulse);
        EXPECT_EQ(e.a6c10 | e.b4e30, 0u);
    }
}

TEST_F(Card, WorkaroundTriggerConditions) {
    struct Case {
        const char* name;
        uint32_t a6c10, b4e30, b4e38;
        // Both numbers are differences over the deselect. raises includes the unstick pulse, so a
        // waiting driver gives 1 pulse and 2 raises, while b4e30 at zero leaves the torn-read
        // raise alone.
        uint32_t pulses;  // unstick pulses right after the torn read
        uint32_t raises;  // interrupt 7 raises by the workaround
    } cases[] = {
        {"driver waiting", 0, 7, 0, 1, 2},
        {"a6c10 negative", 0x80000000u, 7, 0, 0, 0},
        {"b4e38 set", 0, 7, 1, 0, 0},
        {"b4e30 clear: only the torn-read pulse", 0, 0, 0, 0, 1},
        {"all zero (our own programs)", 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        reset_world();
        fake_guest_word_set(kA6c10, c.a6c10);
        fake_guest_word_set(kB4e30, c.b4e30);
        fake_guest_word_set(kB4e38, c.b4e38);
        g_fake_cycle += 10000000;  // past any earlier cool-down
        const uint32_t pulses0 = sio_get_card_unstick_pulses();
        // Count only the workaround's raises: the card acknowledges raise too.
        select(0);
        exchange({0x81, 0x52, 0x00});
        const uint32_t raises0 = g_fake_irq_raises[7];
        deselect();
        EXPECT_EQ(sio_get_card_unstick_pulses() - pulses0, c.pulses) << c.name;
        EXPECT_EQ(g_fake_irq_raises[7] - raises0, c.raises) << c.name;
    }
}

TEST_F(Card, WorkaroundAlsoFollowsCompletedCommandsWhenTheWordsMatch) {
    // A finished read with the driver's words in the waiting pattern pulses as well; with the
    // words at zero (any program but the game) nothing happens.
    g_fake_cycle = 1ull << 40;
    const uint32_t pulses0 = sio_get_card_unstick_pulses();
    transfer(0, read_cmd(1));
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0);
    // One word is enough: a6c10 and b4e38 read as zero, which already fits the waiting pattern.
    fake_guest_word_set(kB4e30, 3);
    g_fake_cycle += 10000000;
    transfer(0, read_cmd(1));
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0 + 1);
}

TEST_F(Card, InterruptMaskBit7HoldLastsThirtyTwoClears) {
    select(0);
    exchange({0x81});  // arms the recorder
    deselect();
    fake_guest_word_set(kB4e38, 0);
    int held = 0;
    // The query returns 1 while it holds the bit, so the sum counts the holds: 32 of the 40 calls,
    // then 8 refusals.
    for (int i = 0; i < 40; ++i) held += sio_card_should_hold_imask_bit7();
    EXPECT_EQ(held, 32);
    fake_guest_word_set(kB4e38, 1);
    // One query with the condition false, after the allowance was used up, lets the next matching
    // query hold again.
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0) << "the condition fails once";
    fake_guest_word_set(kB4e38, 0);
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 1) << "a new run";
    uint32_t count0 = 0, count1 = 0;
    sio_get_card_handoff(nullptr, &count0);
    // The arguments are the mask before and after the change. Each edge of bit 7 adds one event to
    // the recorder.
    sio_card_handoff_on_imask(0x00, 0x80);
    sio_card_handoff_on_imask(0x80, 0x00);
    sio_get_card_handoff(nullptr, &count1);
    EXPECT_EQ(count1, count0 + 2) << "b7_set and b7_clear";
}

}  // namespace
