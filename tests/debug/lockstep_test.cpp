// The load/store trace, block and function lockstep against deliberately wrong compiled code,
// the shard shadow protocol, the dispatch-site counters and the boundary probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "debug_test_util.h"
#include "harness/guest_harness.h"
#include "host_frame.h"

using namespace debug_test;

namespace {

// The guest function the compiled stand-in claims to be: *a0 += 1.
constexpr uint32_t kEntry = 0x80030000;
constexpr uint32_t kData = 0x80104000;
constexpr uint32_t kReturn = 0x80010000;
const uint32_t kIncrement[] = {
    0x8C880000,  // lw    t0, 0(a0)
    0x25080001,  // addiu t0, t0, 1
    0xAC880000,  // sw    t0, 0(a0)
    0x03E00008,  // jr    ra
    0x00000000,  // nop
};

// A wrong store adds 2 instead of 1, which spoils both t0 and the stored word. A wrong register
// leaves memory right and changes only r9, which the guest function never touches.
enum Fault { kCorrect, kWrongStore, kWrongRegister };

// Compiled code keeping the contract: a function-lockstep entry, a leader, bus accesses, the exit.
void compiled_increment(CPUState* cpu, Fault fault) {
    // The entry has to be announced before the first bus access and the exit after the last one,
    // so that the segment holds the function's whole trace.
    ls_func_enter(kEntry, 1);
    // Leaders are named by their offset in RAM: 0x80030000 becomes 0x30000.
    ls_at_leader(kEntry & 0x1FFFFF, cpu);
    uint32_t t0 = cpu->read32(cpu->r[4]);
    t0 += fault == kWrongStore ? 2 : 1;
    cpu->r[8] = t0;
    cpu->write32(cpu->r[4], t0);
    // Done after the store, so the accesses agree with the replay and only the comparison of
    // registers can find the fault.
    if (fault == kWrongRegister) cpu->r[9] = 0xBAD;
    cpu->pc = cpu->r[31];
    ls_func_exit(kEntry, cpu, 1);
}

// The same as one block between two leaders (block lockstep).
void compiled_block(CPUState* cpu, Fault fault) {
    // The first leader opens the block and the next one closes it. The leader at the return
    // address also opens a block of its own, which the next leader to come closes.
    ls_at_leader(kEntry & 0x1FFFFF, cpu);
    uint32_t t0 = cpu->read32(cpu->r[4]);
    t0 += fault == kWrongStore ? 2 : 1;
    cpu->r[8] = t0;
    cpu->write32(cpu->r[4], t0);
    cpu->pc = cpu->r[31];
    ls_at_leader(kReturn & 0x1FFFFF, cpu);
}

// Each test starts with the guest function in RAM, a0 pointing at a word of 41 and ra at the
// return address. The lockstep and shadow states are global, so they are reset on both sides of a
// test.
class Lockstep : public InFolder {
protected:
    void SetUp() override {
        InFolder::SetUp();
        guest_harness_boot(&cpu, kReturn);
        // Copied straight into RAM, where the replay finds the function; the mask turns the guest
        // address into an offset within 2 MiB.
        std::memcpy(memory_get_ram_ptr() + (kEntry & 0x1FFFFF), kIncrement, sizeof kIncrement);
        dirty_ram_mark_executable_range(kEntry & 0x1FFFFF, sizeof kIncrement);
        // One correct increment gives 42 (0x2A) and a wrong store 43 (0x2B), the two values that
        // the divergence reports are compared with.
        const uint32_t value = 41;
        std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFF), &value, 4);
        cpu.r[4] = kData;
        cpu.r[31] = kReturn;
        ls_shadow_reset_for_tests();
        ls_lockstep_reset_for_tests();
        // Frame 0 lies inside the window of 0 to 100 that the tests set.
        s_frame_count = 0;
    }
    void TearDown() override {
        ls_shadow_reset_for_tests();
        ls_lockstep_reset_for_tests();
        InFolder::TearDown();
    }
    // Writes the current report to a file and evaluates the expression over it. Each call fetches
    // the report anew, so results before and after a step can be compared.
    std::string func_json(const std::string& expr) {
        static char buf[8192];
        ls_get_func_json(buf, sizeof buf);
        disc_fixture::write_text(dir / "func.json", buf);
        return json_expr(dir / "func.json", expr);
    }
    std::string block_json(const std::string& expr) {
        static char buf[8192];
        ls_get_diverge_json(buf, sizeof buf);
        disc_fixture::write_text(dir / "block.json", buf);
        return json_expr(dir / "block.json", expr);
    }
    uint32_t data() { return guest_harness_ram_word(kData); }
    CPUState cpu{};
};

// The load agrees at 0x29, so the first difference is the store: the interpreter expects 0x2A and
// the compiled code wrote 0x2B. The trace lists the compiled side's accesses.
TEST_F(Lockstep, FunctionLockstepFindsAWrongStore) {
    ls_func_set_window(0, 100);
    compiled_increment(&cpu, kWrongStore);
    EXPECT_EQ(data(), 43u) << "the compiled code's write reached memory; the replay wrote nothing";
    EXPECT_EQ(func_json("d['found'], d['kind'], d['entry'], d['addr'], d['interp_expected'], d['compiled_actual'], "
                        "d['trace'], d['trace_ops'], d['segments_checked']"),
              "1 write-val 0x80030000 0x80104000 0x0000002A 0x0000002B ['R4:80104000=00000029', "
              "'W4:80104000=0000002B'] 2 1");
}

// Both accesses match here, so the segment is compared up to its end, where r9 holds 0xBAD against
// the interpreter's 0.
TEST_F(Lockstep, FunctionLockstepFindsAWrongRegister) {
    ls_func_set_window(0, 100);
    compiled_increment(&cpu, kWrongRegister);
    EXPECT_EQ(func_json("d['found'], d['kind'], d['reg'], d['interp_expected'], d['compiled_actual'], d['pc']"),
              "1 gpr 9 0x00000000 0x00000BAD 0x80010000");
}

// Of the three calls, the one at frame 200 is skipped, while the record-only one at frame 5 still
// counts as checked, hence 2 and 1. The compiled code runs all three times, so the word goes from
// 41 to 44.
TEST_F(Lockstep, FunctionLockstepPassesCorrectCodeAndCountsSkips) {
    ls_func_set_window(0, 100);
    compiled_increment(&cpu, kCorrect);
    EXPECT_EQ(func_json("d['found'], d['kind'], d['segments_checked']"), "0 none 1");
    s_frame_count = 200;  // outside the window
    compiled_increment(&cpu, kCorrect);
    ls_func_set_record_only(1);
    s_frame_count = 5;
    compiled_increment(&cpu, kCorrect);
    EXPECT_EQ(func_json("d['segments_checked'], d['skipped_disabled'], d['window']"), "2 1 [0, 100]");
    EXPECT_EQ(data(), 44u);
}

TEST_F(Lockstep, BlockLockstepFindsAWrongStoreAndStops) {
    ls_set_window(0, 100);
    compiled_block(&cpu, kWrongStore);
    EXPECT_EQ(block_json("d['found'], d['kind'], d['block'], d['interp_expected'], d['compiled_actual'], "
                         "d['blocks_checked'], d['div_idx']"),
              "1 write-val 0x00030000 0x0000002A 0x0000002B 1 2");
    // Even correct code is no longer counted after a divergence, so the first report stays as it
    // was.
    compiled_block(&cpu, kCorrect);  // stopped at the first divergence
    EXPECT_EQ(block_json("d['blocks_checked']"), "1");
}

TEST_F(Lockstep, BlockLockstepPassesCorrectCodeAndRecordOnlyCounts) {
    ls_set_window(0, 100);
    compiled_block(&cpu, kCorrect);
    EXPECT_EQ(block_json("d['found'], d['blocks_checked']"), "0 1");
    ls_set_record_only(1);
    // Nothing is compared in record-only mode, so this wrong store goes unreported. The count
    // rises by two: the block left open at the return address closes at this call's first leader,
    // then the call's own block closes.
    compiled_block(&cpu, kWrongStore);
    EXPECT_EQ(block_json("d['found'], d['blocks_checked']"), "0 3") << "the block at the return address counted too";
}

TEST_F(Lockstep, ShadowProtocol) {
    // A recording is begun, fed through the hooks and ended, then replayed against the same hooks.
    // The return values tell whether each stage was accepted.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "one owner at a time";
    ls_read_hook(kData, 4, 0x29);
    uint32_t n = 0;
    int saw = -1;
    ASSERT_EQ(ls_shadow_record_end(&n, &saw), 1);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(saw, 0);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    // The recorded access was 4 bytes wide, so this one does not match, and the hook returns 0
    // instead of the recorded 0x29 or the value passed in.
    EXPECT_EQ(ls_read_hook(kData, 2, 0x1234), 0u) << "a 2-byte read against a recorded 4-byte read";
    // The count starts at 9 so that the 0 expected below must have been written by the call. It is
    // 0 because the mismatch came at the very first access.
    uint32_t ops = 9, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, &pc, &addr, &expected, &actual), 0);
    EXPECT_EQ(ops, 0u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(addr, kData);
    // Exactly 65,536 accesses fit; one more overflows.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (int i = 0; i < 65536; ++i) ls_write_hook(kData, 4, static_cast<uint32_t>(i));
    EXPECT_EQ(ls_shadow_record_end(&n, nullptr), 1);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // The last write does not fit. The count stays at 65536 and the end returns 0, so only the
    // return value tells an overflow from a recording that is exactly full.
    for (int i = 0; i < 65537; ++i) ls_write_hook(kData, 4, static_cast<uint32_t>(i));
    EXPECT_EQ(ls_shadow_record_end(&n, nullptr), 0);
    EXPECT_EQ(n, 65536u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0) << "nothing to replay after an overflow";
    // A replay that runs past the recording.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // One write is recorded and two are replayed: the first matches, and the second has no
    // recorded access left to match, so the replay fails.
    ls_write_hook(kData, 4, 1);
    ls_shadow_record_end(nullptr, nullptr);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    ls_write_hook(kData, 4, 1);
    ls_write_hook(kData, 4, 1);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
}

// The leader leaves a block recording open, and no second leader closes it. The shadow must be
// refused meanwhile; the fixture's reset ends the recording.
TEST_F(Lockstep, ShadowWaitsForABlockRecording) {
    ls_set_window(0, 100);
    ls_at_leader(kEntry & 0x1FFFFF, &cpu);
    EXPECT_EQ(g_ls_mode, 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
}

// Uses no fixture, so it resets the probe itself at both ends and puts the process number in its
// file name to keep parallel runs apart.
TEST(DispatchSites, CountsPerFrameAndTheirJson) {
    ls_probe_reset_for_tests();
    const uint64_t saved = s_frame_count;
    // Three counts in frame 1, five in frame 2 and one in frame 3. The maximum is 5, and the
    // history holds frames 1 and 2 only, because frame 3 is still open and shows as the current
    // one.
    for (uint32_t f : {1u, 1u, 1u, 2u, 2u, 2u, 2u, 2u, 3u}) {
        s_frame_count = f;
        dirty_ram_site_count(&g_site_dd954);
    }
    s_frame_count = saved;
    char buf[8192];
    // The result is a run of members ending in a comma and a newline, not a whole object. The test
    // cuts those two characters and adds braces to make it parse.
    const int n = dirty_ram_re954_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string text(buf, static_cast<size_t>(n));
    ASSERT_EQ(text.substr(text.size() - 2), ",\n");
    const fs::path f = fs::temp_directory_path() / ("kv_sites-" + std::to_string(getpid()) + ".json");
    disc_fixture::write_text(f, "{" + text.substr(0, text.size() - 2) + "}");
    // The cycle figures are read back from the same file and put into the expected text, so the
    // test requires them to be there but not to have particular values.
    EXPECT_EQ(json_expr(f, "list(d), d['dispatch_8001A954']"),
              "['reentry_interp_8001A954', 'dispatch_8001A954', 'dispatch_80046264'] {'max_per_frame': 5, "
              "'cur_frame': 3, 'cur_count': 1, 'history': [{'f': 1, 'n': 3, 'cyc': " +
                  json_expr(f, "d['dispatch_8001A954']['history'][0]['cyc']") +
                  "}, {'f': 2, 'n': 5, 'cyc': " + json_expr(f, "d['dispatch_8001A954']['history'][1]['cyc']") +
                  "}]}");
    // A site that was never counted keeps 0xFFFFFFFF as its frame, which no frame counted here
    // equals.
    EXPECT_EQ(json_expr(f, "d['dispatch_80046264']['cur_frame']"), "4294967295");
    fs::remove(f);
    ls_probe_reset_for_tests();
}

class BoundaryProbe : public InFolder {
protected:
    void SetUp() override {
        InFolder::SetUp();
        ls_probe_reset_for_tests();
    }
    void TearDown() override {
        ls_probe_reset_for_tests();
        InFolder::TearDown();
    }
};

TEST_F(BoundaryProbe, WatchList) {
    dirty_ram_xprobe_watch_set("0x8001A954, 0x80046264");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(0, &a), 1);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &b), 1);
    EXPECT_EQ(a, 0x0001A954u);
    EXPECT_EQ(b, 0x00046264u);
    // Each call replaces the list instead of adding to it, so the two earlier addresses are gone.
    // 010 is read as octal 8, and the 7 after the junk is never reached.
    dirty_ram_xprobe_watch_set("010;\t12 ,0x10 junk 7");
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 3) << "octal, decimal, hex; parsing stops at the junk";
    dirty_ram_xprobe_watch_get(0, &a);
    EXPECT_EQ(a, 8u);
    // Forty addresses are offered and 32 kept, so 31 is the last valid index; 32 and -1 are both
    // refused.
    std::string many;
    for (int i = 1; i <= 40; ++i) many += std::to_string(i) + " ";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(32, &a), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, &a), 0);
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
}

// The word in a0, 0x1234, is there to be found again in the detail. Two calls are noted but only
// one target is on the watch list, so the watched section has one entry.
TEST_F(BoundaryProbe, JsonPushesTheOpenFrameEachTime) {
    static CPUState cpu;
    cpu.r[4] = 0x1234;
    dirty_ram_xprobe_watch_set("0x8001A954");
    dirty_ram_xprobe_call_note(&cpu, 0x8001A954, 0x80010008, 0);
    dirty_ram_xprobe_call_note(&cpu, 0x80020000, 0x80010010, 0);  // not watched
    static char buf[1 << 20];
    // The second call overwrites the first one's text, yet its summary has two rows, because
    // producing the report has itself added a row each time.
    for (int i = 0; i < 2; ++i) dirty_ram_xprobe_json(buf, sizeof buf);
    disc_fixture::write_text("x.json", buf);
    EXPECT_EQ(json_expr("x.json", "len(d['summary']), d['summary'][0]['cr'], d['summary'][0]['a954'], "
                                  "len(d['watched']), d['detail'][0]['ds'], d['detail'][0]['op'], d['detail'][0]['site'], "
                                  "d['watched'][0]['op']"),
              "2 1 1 1 0x00001234 ? 20 RES");
}

TEST_F(BoundaryProbe, TripHaltsAtTheCrossingPastTheThreshold) {
    // The body runs in a child process, so the armed probe and the exit do not touch the other
    // tests. The threshold is 3: three crossings pass whichever way the last argument points, and
    // the fourth must end the process with code 1 before exit(0) is reached.
    EXPECT_EXIT(
        {
            static CPUState cpu;
            dirty_ram_xprobe_arm(3, 0, 0);
            dirty_ram_xprobe_watch_set("0x8001A954");
            for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&cpu, 0x8001A954, 0, i & 1);
            std::fprintf(stderr, "three crossings pass\n");
            dirty_ram_xprobe_call_note(&cpu, 0x8001A954, 0, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "three crossings pass\n.*xprobe: interp<->compiled boundary onset trip");
}

}  // namespace
