// The event ring, the latency ring, the memory-card rings and the empty starvation ring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/event_ring.h"
#include "debug/latency_ring.h"
#include "debug/starvation_ring.h"
#include "debug_test_util.h"
#include "harness/guest_harness.h"

using namespace debug_test;

namespace {

// ---- event ring ----

class EventRing : public InFolder {
protected:
    void SetUp() override {
        InFolder::SetUp();
        // The ring outlives a single test, so each test empties it and its sequence numbers start
        // again at 0.
        event_ring_clear();
    }
};

TEST_F(EventRing, WrapKeepsTheNewest65536FromTheRightSequence) {
    // 70000 - 65536 = 4464 events are overwritten, so the oldest one left has seq 4464 and aux
    // 0x1170, the same number in hex.
    for (int i = 0; i < 70000; ++i) event_ring_record_aux(EVENT_ENQ, static_cast<uint8_t>(i), static_cast<uint32_t>(i));
    EXPECT_EQ(event_ring_dump_file("ring.json"), 65536);
    EXPECT_EQ(json_expr("ring.json", "len(d), d[0]['seq'], d[0]['aux'], d[-1]['seq'], d[0]['kind'], d[0]['mode']"),
              "65536 4464 0x00001170 69999 ENQ STATIC");
    // A dump doesn't consume the ring, so the second one writes the same 65536 events.
    EXPECT_EQ(event_ring_dump_file(nullptr), 65536) << "the default name";
    EXPECT_TRUE(fs::exists("event_ring.json"));
}

TEST_F(EventRing, EmptyDumps) {
    EXPECT_EQ(event_ring_dump_file("empty.json"), 0);
    EXPECT_EQ(read_text("empty.json"), "[]\n");
    char buf[256];
    // The return value is the text length without the terminating zero: 23 characters for the
    // empty object.
    EXPECT_EQ(event_ring_dump_json(buf, sizeof buf, 10), 23);
    EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");
    // A file that can't be opened gives -1, distinct from the 0 of an empty ring, and the missing
    // folders aren't created.
    EXPECT_EQ(event_ring_dump_file("no/such/folder/x.json"), -1);
    EXPECT_FALSE(fs::exists("no"));
}

TEST_F(EventRing, JsonDumpWindowAndBufferLimit) {
    for (int i = 0; i < 300; ++i) event_ring_record(EVENT_IRQ_DELIVER, 1);
    // An unknown kind is still stored and takes a sequence number; it's printed as NONE.
    event_ring_record(11, 1);  // no such kind
    // The detail is one byte, so 300 becomes 300 - 256 = 44.
    event_ring_record_aux(EVENT_DMA_KICK, static_cast<uint8_t>(300), 5);
    static char big[1 << 20];
    // A count of 0 gives the last 256 events here: with 302 recorded, the window starts at seq 302
    // - 256 = 46.
    const int n = event_ring_dump_json(big, sizeof big, 0);
    EXPECT_EQ(n, static_cast<int>(std::strlen(big)));
    fs::path f = dir / "dump.json";
    disc_fixture::write_text(f, big);
    EXPECT_EQ(json_expr(f, "d['total'], len(d['events']), d['events'][0]['seq'], d['events'][-2]['kind'], "
                           "d['events'][-1]['detail']"),
              "302 256 46 NONE 44");
    char small[1000];
    // Fifty events don't fit in this buffer. The dump stops adding entries once the text reaches
    // 400 bytes, which leaves room in the 1000 for the entry that crosses the mark and for the
    // closing brackets.
    const int len = event_ring_dump_json(small, sizeof small, 50);
    disc_fixture::write_text(f, small);
    EXPECT_NE(json_expr(f, "len(d['events'])"), "") << "closed and valid";
    const std::string text(small, static_cast<size_t>(len));
    // The position of the last ",{" equals the length of the text before the final entry was
    // added.
    EXPECT_LT(text.rfind(",{"), 400u) << "the text was below 400 before the last entry";
    // The 2 taken off is the closing "]}", written after the last entry.
    EXPECT_GE(text.size() - 2, 400u) << "and the last entry took it to 400 or more";
}

// ---- latency ring ----

uint64_t s_clock;
// Time moves only when a test adds to s_clock, so the figures can be compared exactly.
uint64_t fake_clock() { return s_clock; }

class LatencyRing : public ::testing::Test {
protected:
    void SetUp() override {
        latency_ring_reset_for_tests();
        latency_ring_set_clock_for_tests(fake_clock, 1000000);  // one tick per microsecond
        s_clock = 1000;
    }
    void TearDown() override { latency_ring_set_clock_for_tests(nullptr, 0); }
    // One frame: input at the current clock, paced +100, swap +300..+350 when presented; period 16,667.
    static void frame(bool presented) {
        latency_ring_frame_begin();
        s_clock += 100;
        latency_ring_mark(LATENCY_PACED);
        if (presented) {
            s_clock += 200;
            latency_ring_mark(LATENCY_SWAP_BEGIN);
            s_clock += 50;
            latency_ring_mark(LATENCY_SWAP_END);
            // Tops the frame up to 16,667 after the 100 + 200 + 50 already spent, so presented and
            // unpresented frames have the same period.
            s_clock += 16667 - 350;
        } else {
            s_clock += 16667 - 100;
        }
    }
    static std::string summary(int window) {
        static char buf[4096];
        latency_ring_summary_json(buf, sizeof buf, window);
        // The static buffer is copied into the returned string, so a later call doesn't change an
        // earlier result.
        return buf;
    }
};

TEST_F(LatencyRing, BeforeTheFirstFrameNothingIsStamped) {
    latency_ring_mark(LATENCY_PACED);
    // With no frame begun there is no entry to stamp, so neither call may create one; the summary
    // stays at zero frames.
    latency_ring_restamp_input();
    EXPECT_EQ(summary(0),
              "{\"backend\":\"?\",\"present_mode\":1,\"frames\":0,"
              "\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
              "\"input_to_swap\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
              "\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
              "\"input_to_paced\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,"
              "\"n\":0}}");
}

TEST_F(LatencyRing, WindowUsesThePredecessorAndSkipsUnpresentedFrames) {
    // Even frames are presented, so half of the 240 in the window, 120, have swap times. The
    // period needs no swap and still counts 240.
    for (int i = 0; i < 5000; ++i) frame(i % 2 == 0);
    latency_ring_set_backend("software");
    latency_ring_set_present_mode(0);
    const std::string s = summary(240);
    EXPECT_NE(s.find("\"backend\":\"software\",\"present_mode\":0,\"frames\":5000,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":16667.0,\"min_us\":16667.0,\"max_us\":16667.0,\"p50_us\":16667.0,"
                     "\"p95_us\":16667.0,\"n\":240}"),
              std::string::npos)
        << "frames 4760-4999, with 4759 as the predecessor of 4760: " << s;
    EXPECT_NE(s.find("\"swap_block\":{\"mean_us\":50.0,\"min_us\":50.0,\"max_us\":50.0,\"p50_us\":50.0,\"p95_us\":50.0,"
                     "\"n\":120}"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":100.0"), std::string::npos);
}

TEST_F(LatencyRing, RawTimelineStartsAtTheOldestFrameStillHeld) {
    // Odd frames are presented here. The oldest frame held is 5000 - 4096 = 904, an even one, so
    // its swap time prints as -1.
    for (int i = 0; i < 5000; ++i) frame(i % 2 == 1);
    static char buf[1 << 20];
    latency_ring_dump_json(buf, sizeof buf, 10000);
    fs::path f = fs::temp_directory_path() / ("kv_latency_raw-" + std::to_string(getpid()) + ".json");
    disc_fixture::write_text(f, buf);
    // Times are relative to the oldest frame's input: frame 905 begins at 16667, is paced at 16767
    // and ends its swap at 16667 + 350 = 17017.
    EXPECT_EQ(json_expr(f, "len(d), d[0]['f'], d[0]['input'], d[0]['swap_begin'], d[1]['input'], d[1]['paced'], "
                           "d[1]['swap_end']"),
              "4096 904 0.0 -1.0 16667.0 16767.0 17017.0");
    char small[16 * 1024];
    // When the buffer is too small the newest frames are cut, not the oldest, and the array is
    // still closed so that it parses.
    latency_ring_dump_json(small, sizeof small, 10000);
    disc_fixture::write_text(f, small);
    EXPECT_EQ(json_expr(f, "d[0]['f'], len(d) < 200"), "904 True");
    fs::remove(f);
}

TEST_F(LatencyRing, PercentilesAndBackendName) {
    // Frame periods 1..20 ms: p95 of 20 samples is the largest.
    for (int i = 1; i <= 21; ++i) {
        // A period needs two begins, so 21 begins give 20 periods and the last 21 ms step goes
        // unmeasured. In the sorted list p50 takes index 10, which is 11 ms, and p95 index 19,
        // which is 20 ms.
        latency_ring_frame_begin();
        s_clock += static_cast<uint64_t>(i) * 1000;
    }
    const std::string s = summary(21);
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":10500.0,\"min_us\":1000.0,\"max_us\":20000.0,\"p50_us\":11000.0,"
                     "\"p95_us\":20000.0,\"n\":20}"),
              std::string::npos)
        << s;
    // Drops the frames but keeps the fake clock, which the next loop goes on using.
    latency_ring_reset_for_tests();
    for (int i = 1; i <= 3; ++i) {
        latency_ring_frame_begin();
        s_clock += static_cast<uint64_t>(i) * 1000;
    }
    EXPECT_NE(summary(3).find("\"p50_us\":2000.0"), std::string::npos) << "p50 of two samples is the larger";
    // The name is cut to its first 15 characters.
    latency_ring_set_backend("abcdefghijklmnopqrst");
    EXPECT_NE(summary(1).find("\"backend\":\"abcdefghijklmno\""), std::string::npos);
    // A null name leaves the previous one in place.
    latency_ring_set_backend(nullptr);
    EXPECT_NE(summary(1).find("\"backend\":\"abcdefghijklmno\""), std::string::npos);
}

// ---- memory-card rings ----

TEST(CardReadSummary, KeepsTheFirst32UntilReset) {
    card_read_summary_reset();
    uint8_t data[128];
    for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i + 1);
    // The 33rd record is dropped because a full table keeps its oldest entries, unlike the rings
    // that overwrite them.
    for (int i = 0; i < 33; ++i) card_read_summary_record(1, 'R', static_cast<uint16_t>(i), 0x5A, 127, data);
    const CardReadSummaryEntry* e = nullptr;
    EXPECT_EQ(card_read_summary_get(&e), 32u);
    EXPECT_EQ(e[31].sector, 31);
    EXPECT_EQ(e[31].seq, 31u);
    EXPECT_EQ(e[0].head[15], 16);
    // The destination goes to the latest recorded entry, number 31. The pointer fetched earlier
    // shows the change because it points at the live table.
    card_read_summary_set_dest(0x80100000);
    EXPECT_EQ(e[31].dest, 0x80100000u);
    card_read_summary_record(0, 'R', 99, 0, 0, nullptr);
    EXPECT_EQ(card_read_summary_get(nullptr), 32u);
    card_read_summary_reset();
    // This reuses slot 0, which held the bytes 1, 2, 3 and so on, so a record without data has to
    // clear the head.
    card_read_summary_record(0, 'R', 7, 0, 0, nullptr);
    EXPECT_EQ(card_read_summary_get(&e), 1u);
    EXPECT_EQ(e[0].seq, 0u);
    EXPECT_EQ(e[0].head[0], 0) << "no data: zeros";
}

TEST(CardDataWrites, OneShotWatchAndRingLimits) {
    card_data_writes_reset();
    EXPECT_EQ(g_psx_ram_store_hooks & kRamStoreHookCardData, 0u);
    card_data_writes_arm(0x41, 11, 5, 1);
    EXPECT_NE(g_psx_ram_store_hooks & kRamStoreHookCardData, 0u) << "armed: RAM stores take the full path";
    // The armed byte is compared with the low byte of the stored value. 0x42 isn't 0x41, so the
    // watch stays armed.
    EXPECT_EQ(card_data_writes_check(0x100, 0x12345642, 4), 0);
    // The low byte matches whatever the store width, and the entry keeps the whole word, not just
    // the byte.
    EXPECT_EQ(card_data_writes_check(0x104, 0x12345641, 4), 1);
    EXPECT_EQ(card_data_writes_check(0x108, 0x41, 1), 0) << "disarmed after the catch";
    EXPECT_EQ(g_psx_ram_store_hooks & kRamStoreHookCardData, 0u);
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    EXPECT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(ring[0].value, 0x12345641u);
    EXPECT_EQ(ring[0].width, 4);
    EXPECT_EQ(ring[0].addr, 0x104u);
    EXPECT_EQ(ring[0].state, 11);
    card_data_writes_arm(0x10, 10, 1, 0);
    card_data_writes_arm(0x10, 12, 2, 1);  // the second arming's tags win
    EXPECT_EQ(card_data_writes_check(0x200, 0xFF10, 2), 1);
    EXPECT_EQ(ring[1].state, 12);
    EXPECT_EQ(ring[1].slot, 1);
    // Two catches are already in the ring, so starting at 2 brings the total to 5000. Each pass
    // arms again because a catch disarms the watch.
    for (int i = 2; i < 5000; ++i) {
        card_data_writes_arm(0x7, 10, 0, 0);
        card_data_writes_check(static_cast<uint32_t>(i), 7, 1);
    }
    EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 4096u);
    EXPECT_EQ(total, 5000u);
    // The head is the next slot to write, 5000 - 4096 = 904; once the ring has wrapped, that slot
    // holds the oldest entry, seq 904.
    EXPECT_EQ(head, 5000u % 4096u);
    EXPECT_EQ(ring[head].seq, 5000u - 4096u) << "the oldest valid entry sits at the head";
    card_data_writes_arm(0x7, 10, 0, 0);
    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_check(0, 7, 1), 0) << "a reset disarms";
}

TEST(CardDataWrites, GuestStoresReachTheWatchThroughTheBus) {
    static CPUState cpu;
    guest_harness_boot(&cpu, 0x80010000);
    card_data_writes_reset();
    card_data_writes_arm(0x9C, 11, 3, 0);
    // The store uses a KSEG0 address, but the ring records the RAM offset: 0x80104000 becomes
    // 0x104000.
    psx_store_byte(&cpu, 0x80104000, 0x9C);  // the inline store path of compiled code
    const CardDataWriteEntry* ring = nullptr;
    EXPECT_EQ(card_data_writes_get(&ring, nullptr, nullptr), 1u);
    EXPECT_EQ(ring[0].addr, 0x104000u);
    EXPECT_EQ(ring[0].width, 1);
    card_data_writes_reset();
}

TEST(StarvationRing, IsEmpty) {
    starvation_ring_record(1, 2, 3, 4, 5, 1);
    starvation_watchdog_heartbeat();
    starvation_watchdog_check();
    StarvationRecord r{};
    // A marker value: get must return 0 and leave the caller's record untouched, even after the
    // record and watchdog calls above.
    r.kind = 77;
    EXPECT_EQ(starvation_ring_total(), 0u);
    EXPECT_EQ(starvation_ring_get(0, &r), 0);
    EXPECT_EQ(r.kind, 77u);
}

}  // namespace
