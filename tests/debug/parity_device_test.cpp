// The parity trace (thread filter, last writers, trigger, limits) and the device trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/cpu_state.h"
#include "core/device_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/parity_trace.h"
#include "harness/guest_harness.h"

namespace {

// Guest words the recorder reads, keyed by address.
std::map<uint32_t, uint32_t> s_words;
// Logs each address asked for, because an absent word reads as 0 and so can't show whether it was
// read. SetUp doesn't clear this log, so a test that looks at it must empty it first.
std::vector<uint32_t> s_reads;
uint32_t read_word(void*, uint32_t addr) {
    s_reads.push_back(addr);
    // The count check comes before operator[] so that reading an absent address doesn't insert it
    // into the map.
    return s_words.count(addr) ? s_words[addr] : 0;
}

class ParityTrace : public ::testing::Test {
protected:
    void SetUp() override {
        s_words.clear();
        // Here a watched thread of 0 lets any thread through, a trigger of 0 sets no trigger pc,
        // and the null list watches no words. The third argument, 136, is the offset of the saved
        // pc inside a thread's block.
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_reset();
        parity_trace_arm(1);
    }
    void TearDown() override {
        parity_trace_arm(0);
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_reset();
    }
    // Sends the same pc as second and fifth argument and keeps the other values fixed, so tests
    // vary just the pc and the guest words.
    static void dispatch(uint32_t pc) { parity_trace_record(0, pc, 0x80010008, 0x801FFF00, pc, read_word, nullptr); }
};

TEST_F(ParityTrace, ThreadFilter) {
    dispatch(0x80010000);  // no current thread, none watched: recorded with tcb 0
    ASSERT_EQ(parity_trace_total(), 1u);
    ParityTraceRecord r;
    parity_trace_get(&r, 1);
    EXPECT_EQ(r.tcb, 0u);
    EXPECT_STREQ(parity_kind_str(r.kind), "dispatch");
    // Word 0x108 isn't in the map yet and reads as 0, which gives no current thread, so the next
    // dispatch is dropped.
    parity_trace_config(0x80102000, 0, 136, 0, nullptr, 0);
    dispatch(0x80010004);
    EXPECT_EQ(parity_trace_total(), 1u) << "a thread is watched and none is current";
    // The current thread is found in two reads: the word at 0x108 gives 0x80100000, and the word
    // there gives the thread's block, first 0x80103000 and later the watched 0x80102000.
    s_words[0x108] = 0x80100000;
    s_words[0x80100000] = 0x80103000;
    dispatch(0x80010008);
    EXPECT_EQ(parity_trace_total(), 1u) << "another thread is current";
    s_words[0x80100000] = 0x80102000;
    // The watched thread's saved pc sits at 0x80102000 + 136 = 0x80102088 and comes back as
    // watched_epc.
    s_words[0x80102000 + 136] = 0x80011234;
    dispatch(0x8001000C);
    ASSERT_EQ(parity_trace_total(), 2u);
    parity_trace_get(&r, 1);
    EXPECT_EQ(r.tcb, 0x80102000u);
    EXPECT_EQ(r.watched_epc, 0x80011234u);
}

TEST_F(ParityTrace, LastWriterOfAWatchedWord) {
    // The small values from 3 up are markers: each differs from the others, so the read log shows
    // how far down the list the recorder went.
    const uint32_t watch[9] = {0x80104000, 0x80104010, 3, 4, 5, 6, 7, 8, 9};
    parity_trace_config(0, 0, 136, 0, watch, 9);
    ParityTraceRecord r;
    dispatch(0x80010000);
    parity_trace_get(&r, 1);
    EXPECT_EQ(r.watch_value[5], 0u);
    // Writes match a watch by physical word: 0x00104003 without its low two bits is 0x00104000,
    // the same RAM word as 0x80104000.
    parity_trace_note_write(0x00104003, 1, 0x80020000);  // the word's last byte, physical address
    parity_trace_note_write(0x80104004, 4, 0x80020004);  // the next word: not this one
    parity_trace_note_write(0xA0104010, 2, 0x80020008);  // second watch through KSEG1
    // The value is read when the record is made, while the writer's pc comes from the noted store,
    // so the test has to supply both.
    s_words[0x80104000] = 0x11;
    dispatch(0x80010004);
    parity_trace_get(&r, 1);
    EXPECT_EQ(r.watch_value[0], 0x11u);
    EXPECT_EQ(r.writer_pc[0], 0x80020000u);
    EXPECT_EQ(r.writer_pc[1], 0x80020008u);
    // Nine addresses given, six watched: the seventh is never read.
    s_reads.clear();
    dispatch(0x80010008);
    EXPECT_NE(std::find(s_reads.begin(), s_reads.end(), 6u), s_reads.end());
    EXPECT_EQ(std::find(s_reads.begin(), s_reads.end(), 7u), s_reads.end());
}

TEST_F(ParityTrace, TriggerFreezesAndTheStoreHookFollowsTheState) {
    const uint32_t watch[1] = {0x80104000};
    parity_trace_config(0, 0x800CD3F8, 136, 0, watch, 1);
    EXPECT_NE(g_psx_ram_store_hooks & kRamStoreHookParity, 0u);
    dispatch(0x80010000);
    // The trigger dispatch is itself recorded before the freeze, which is why the total stays at 2
    // after the later dispatch.
    dispatch(0x800CD3F8);
    ParityTraceRecord r;
    parity_trace_get(&r, 1);
    EXPECT_EQ(r.kind, 6u);
    EXPECT_STREQ(parity_kind_str(r.kind), "trigger");
    EXPECT_TRUE(parity_trace_is_frozen());
    EXPECT_EQ(g_psx_ram_store_hooks & kRamStoreHookParity, 0u) << "frozen: stores need not reach it";
    dispatch(0x80010004);
    EXPECT_EQ(parity_trace_total(), 2u);
    // A reset lifts the freeze but leaves the trace armed, so recording can go on without another
    // arm call.
    parity_trace_reset();
    EXPECT_FALSE(parity_trace_is_frozen());
    EXPECT_TRUE(parity_trace_is_armed());
    parity_trace_arm(0);
    EXPECT_EQ(g_psx_ram_store_hooks & kRamStoreHookParity, 0u);
    EXPECT_STREQ(parity_kind_str(7), "?");
}

TEST_F(ParityTrace, RingLimits) {
    std::vector<ParityTraceRecord> out(200000);
    for (int i = 0; i < 3; ++i) dispatch(0x80010000 + 4 * i);
    EXPECT_EQ(parity_trace_get(out.data(), 10), 3u);
    EXPECT_EQ(parity_trace_get(nullptr, 10), 0u);
    EXPECT_EQ(parity_trace_get(out.data(), 0), 0u);
    // Starts at 3 to bring the total to exactly 200000. The ring holds 131072 records, so the
    // oldest one left has seq 68928, and the copy runs from oldest to newest.
    for (int i = 3; i < 200000; ++i) dispatch(0x80010000);
    EXPECT_EQ(parity_trace_get(out.data(), 200000), 131072u);
    EXPECT_EQ(out[0].seq, 200000u - 131072u);
    EXPECT_EQ(out[131071].seq, 199999u);
}

TEST_F(ParityTrace, GuestStoresReachTheWatchThroughTheBus) {
    static CPUState cpu;
    guest_harness_boot(&cpu, 0x80010000);
    const uint32_t watch[1] = {0x80104000};
    parity_trace_config(0, 0, 136, 0, watch, 1);
    // The store call carries no pc of its own. The writer is taken from this global, so it has to
    // be set before the store.
    g_debug_last_store_pc = 0x80012344;
    psx_store_word(&cpu, 0x80104000, 7);  // the inline store path of compiled code
    dispatch(0x80010000);
    ParityTraceRecord r;
    parity_trace_get(&r, 1);
    EXPECT_EQ(r.writer_pc[0], 0x80012344u);
}

TEST(DeviceTrace, ArmedOnlyAndRingLimits) {
    // These tests have no fixture, so each one resets and disarms the process-wide trace itself.
    device_trace_reset();
    device_trace_note(2, 5);
    EXPECT_EQ(device_trace_total(), 0u) << "not armed";
    device_trace_arm(1);
    // The value equals the sequence number, so the oldest record kept, 1100000 - 1048576 = 51424,
    // can be checked by both fields.
    for (uint32_t i = 0; i < 1100000; ++i) device_trace_note(i % 12, i);
    EXPECT_EQ(device_trace_total(), 1100000u);
    std::vector<DeviceTraceRecord> out(1100000);
    EXPECT_EQ(device_trace_get(out.data(), 1100000), 1048576u);
    EXPECT_EQ(out[0].seq, 1100000u - 1048576u);
    EXPECT_EQ(out[0].value, 1100000u - 1048576u);
    // A short request returns the newest records, still oldest first: seqs 1099997 to 1099999.
    EXPECT_EQ(device_trace_get(out.data(), 3), 3u);
    EXPECT_EQ(out[2].seq, 1099999u);
    device_trace_reset();
    EXPECT_EQ(device_trace_get(out.data(), 3), 0u);
    device_trace_arm(0);
    const char* names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1", "timer2", "sio0", "sio1", "spu", "pio",
                           "?"};
    for (uint32_t s = 0; s < 12; ++s) EXPECT_STREQ(device_source_str(s), names[s]);
}

TEST(DeviceTrace, RaisedInterruptsAreRecorded) {
    static CPUState cpu;
    guest_harness_boot(&cpu, 0x80010000);
    device_trace_reset();
    // Armed after the boot, so interrupts raised while booting can't take the place of the one
    // under test.
    device_trace_arm(1);
    psx_irq_raise(2, 0x1234);
    device_trace_arm(0);
    DeviceTraceRecord r;
    ASSERT_EQ(device_trace_get(&r, 1), 1u);
    EXPECT_EQ(r.source, 2u);
    EXPECT_EQ(r.value, 0x1234u);
}

}  // namespace
