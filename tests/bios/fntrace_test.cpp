// The per-dispatch hook: neighbour calls, rings, bail notices, game-start detection and
// function-trace arming.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/fntrace.h"
#include "core/psx_cycles.h"
#include "fakes/bios_hle_fake_neighbours.h"

// Drives the hook that runs on each dispatch and checks what it passes on and what it remembers. A
// test sets registers, guest words and counters, calls dispatch, then reads the rings or the call
// counts kept by the fake neighbours. The hook holds state between dispatches, such as the last
// stack region, the bail count already seen, the armed targets and whether the game has started,
// so the fixture resets it and makes one priming dispatch first. The rings keep counting across
// dispatches, so tests read seq before acting and compare against it.
extern int g_insn_log_frozen;  // defined with the hook
extern uint64_t g_psx_bail_flattened;
extern uint32_t g_debug_current_func_addr;
// Counts in 64 bits, while the trace records and parity_host_frame give its low 32 bits.
extern uint64_t s_frame_count;

namespace {

class FnTrace : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        bios_hle_fake_reset(cpu);
        // Zero means that no game entry is known; the call also clears the started state left by
        // an earlier test.
        fntrace_set_game_range(0);
        fntrace_set_game_code_linked(0);
        fntrace_arm_clear();
        fntrace_clear();
        // Must be zeroed before the priming dispatch, which makes the hook remember this value.
        // Otherwise a count left by an earlier test could show up as a new bail.
        g_psx_bail_flattened = 0;
        cpu.r[29] = 0x801FFE00;
        dispatch(0x80010000);  // the stack region is known from here on; bail count seen
        // Drops what the priming dispatch left in the fakes, so tests can expect exact call
        // counts. The stack pointer is set again because the reset is handed cpu.
        bios_hle_fake_reset(cpu);
        cpu.r[29] = 0x801FFE00;
    }
    void dispatch(uint32_t target) { fntrace_record(&cpu, target); }
    // Sums three counters that game start raises by one each, so 3 means one start and 6 would
    // mean two.
    int started_effects() {
        return g_hle_fake.scratch_clears + g_hle_fake.cdrom_notices + g_hle_fake.captures;
    }
};

TEST_F(FnTrace, NoEntryKnownNeverStartsTheGame) {
    // Address 0 is in the list because an unknown entry is stored as 0 and must not match a
    // dispatch to 0.
    for (uint32_t pc : {0x80010000u, 0x0u, 0xBFC00000u, 0x80030000u}) dispatch(pc);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    EXPECT_EQ(started_effects(), 0);
}

TEST_F(FnTrace, EntryMatchesInEverySegmentAndStartsOnce) {
    // The entry is set once as 0x80010000 and reached by its three address forms, so the segment
    // bits must not count. The next word and an unrelated address must not start the game.
    for (uint32_t pc : {0x80010000u, 0x00010000u, 0xA0010000u}) {
        bios_hle_fake_reset(cpu);
        fntrace_set_game_range(0x80010000);
        dispatch(0x80010004);
        dispatch(0x00020000);
        ASSERT_EQ(fntrace_is_game_started(), 0) << std::hex << pc;
        // A non-zero word in low memory shows that game start clears it.
        bios_hle_fake_set_word(0x4, 0x12345678);
        dispatch(pc);
        EXPECT_EQ(fntrace_is_game_started(), 1) << std::hex << pc;
        EXPECT_EQ(g_hle_fake.scratch_clears, 1);
        EXPECT_EQ(bios_hle_fake_word(0x4), 0u);
        EXPECT_EQ(g_hle_fake.cdrom_notices, 1);
        EXPECT_EQ(g_hle_fake.captures, 1);
        dispatch(pc);
        EXPECT_EQ(started_effects(), 3) << "once per run";
    }
}

TEST_F(FnTrace, GameStartLeavesGamePagesDirtyWithoutCompiledGameCode) {
    // No game code in this executable: clearing the image baseline would turn every game PC
    // into an unknown dispatch. With game code linked the baseline is cleared.
    fntrace_set_game_range(0x80010000);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(g_hle_fake.baseline_clears, 0);

    fntrace_set_game_code_linked(1);
    // Setting the range again makes a second start possible in the same test; without it the mark
    // below would do nothing.
    fntrace_set_game_range(0x80010000);
    fntrace_maybe_mark_game_started(&cpu, 0x00010000);
    EXPECT_EQ(g_hle_fake.baseline_clears, 1);
}

// A registered text image is not enough: 0x80012000 is not the entry, and with no game code linked
// the address counts neither as game text nor as fit to run natively.
TEST_F(FnTrace, TextImageAloneDoesNotStartTheGameWithoutGameCode) {
    g_hle_fake.text_image_registered = 1;
    fntrace_set_game_range(0x80010000);
    dispatch(0x80012000);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    EXPECT_EQ(psx_game_address_in_text(0x80012000), 0);
    EXPECT_EQ(psx_game_text_native_ok(0x80012000), 0);
    EXPECT_EQ(psx_game_text_native_ok_full(), 0);
}

TEST_F(FnTrace, MarkGameStartedIsUnconditionalButOnce) {
    // No entry has been set, so this start does not depend on any address. The second call must
    // leave the effects at 3.
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(started_effects(), 3);
    fntrace_set_game_range(0x80010000);
    EXPECT_EQ(fntrace_is_game_started(), 0) << "setting the range starts over";
}

TEST_F(FnTrace, EveryDispatchReachesModAndTranslationHooksAndTheTail) {
    const uint64_t tail0 = g_disp_tail.seq;
    psx_cycle_count = 5000;
    for (uint32_t i = 0; i < 130; ++i) {
        cpu.r[31] = 0x80001000 + i;
        dispatch(0x80020000 + 4 * i);
    }
    EXPECT_EQ(g_hle_fake.mod_calls, 130);
    EXPECT_EQ(g_hle_fake.xlate_calls, 130);
    ASSERT_EQ(g_disp_tail.seq, tail0 + 130);
    // seq is the number of the next record, so the newest one is at seq - 1. It belongs to i =
    // 129, with target 0x80020204 and ra 0x80001081.
    const DispatchTailRecord& r = g_disp_tail.at(g_disp_tail.seq - 1);
    EXPECT_EQ(r.target, 0x80020000u + 4 * 129);
    EXPECT_EQ(r.ra, 0x80001000u + 129);
    EXPECT_EQ(r.sp, 0x801FFE00u);
    EXPECT_EQ(r.cycle, 5000u);
}

TEST_F(FnTrace, StackRegionChangesAreRecorded) {
    bios_hle_fake_set_word(0x108, 0x80007000);
    bios_hle_fake_set_word(0x7000, 0xA0008000);
    // More than 32 bits on purpose: the record must hold the low half, 7.
    s_frame_count = 0x100000007ull;
    cpu.r[29] = 0x1F8003F0;  // scratchpad stack, then back: the region change is at 0x801FFE00
    dispatch(0x80020000);
    cpu.r[29] = 0x801FFE00;
    dispatch(0x80020000);
    const uint64_t n = g_spdom_ring.seq;
    // A region is the upper 16 bits of sp: 0x801F0010 and 0x801FFE00 share 0x801F, so nothing is
    // recorded. The remembered sp stays at 0x801FFE00 as well, which prev_sp shows below.
    cpu.r[29] = 0x801F0010;  // same 64 KiB region as 0x801FFE00
    dispatch(0x80020000);
    EXPECT_EQ(g_spdom_ring.seq, n);
    cpu.r[29] = 0x8000DFF0;
    cpu.r[31] = 0x80021234;
    psx_cycle_count = 777;
    dispatch(0x80030000);
    ASSERT_EQ(g_spdom_ring.seq, n + 1);
    const SpDomainRecord& r = g_spdom_ring.at(n);
    EXPECT_EQ(r.seq, n);
    EXPECT_EQ(r.cycle, 777u);
    EXPECT_EQ(r.prev_sp, 0x801FFE00u) << "the sp of the last region change, not of the last dispatch";
    EXPECT_EQ(r.new_sp, 0x8000DFF0u);
    EXPECT_EQ(r.target, 0x80030000u);
    EXPECT_EQ(r.ra, 0x80021234u);
    EXPECT_EQ(r.tcb, 0xA0008000u);
    EXPECT_EQ(r.frame, 7u);

    // A pointer at 0x108 outside RAM is not followed (no device register is read).
    bios_hle_fake_set_word(0x108, 0x1F801800);
    cpu.r[29] = 0x801FFE00;
    dispatch(0x80020000);
    EXPECT_EQ(g_spdom_ring.at(n + 1).tcb, 0u);
    EXPECT_EQ(g_hle_fake.mmio_reads, 0u);

    // From a stack pointer of 0 (as at start) a change is remembered, not recorded.
    cpu.r[29] = 0;
    dispatch(0x80020000);
    // Read after the move to 0, so that whatever that move recorded is not counted.
    const uint64_t m = g_spdom_ring.seq;
    cpu.r[29] = 0x8000DFF0;
    dispatch(0x80020000);
    EXPECT_EQ(g_spdom_ring.seq, m);
    cpu.r[29] = 0x801FFE00;
    dispatch(0x80020000);
    EXPECT_EQ(g_spdom_ring.seq, m + 1);
    // The unrecorded change was remembered, so the next record starts from it.
    EXPECT_EQ(g_spdom_ring.at(m).prev_sp, 0x8000DFF0u);
}

TEST_F(FnTrace, FlattenedBailsReachTheLedgerOnce) {
    g_debug_current_func_addr = 0x1FC01234;
    cpu.r[31] = 0x80040000;
    dispatch(0x80050000);
    EXPECT_TRUE(g_hle_fake.bail_records.empty());
    // The hook compares this counter with the value it saw last. One step up gives one ledger
    // entry at the next dispatch, and the dispatch after that finds no difference.
    g_psx_bail_flattened += 1;
    dispatch(0x80050000);
    dispatch(0x80050004);
    ASSERT_EQ(g_hle_fake.bail_records.size(), 1u);
    // The function that was running, sp, the target of the dispatch that noticed the bail, and ra.
    const std::vector<uint32_t> want = {0x1FC01234, 0x801FFE00, 0x80050000, 0x80040000};
    EXPECT_EQ(g_hle_fake.bail_records[0], want);
}

TEST_F(FnTrace, ParityTraceGetsDispatchesOnlyWhileArmed) {
    dispatch(0x80050000);
    EXPECT_TRUE(g_hle_fake.parity_records.empty());
    g_hle_fake.parity_armed = 1;
    bios_hle_fake_set_word(0x108, 0x80007000);
    cpu.r[31] = 0x80040000;
    dispatch(0x80050000);
    ASSERT_EQ(g_hle_fake.parity_records.size(), 1u);
    // The last value is the word placed at 0x108, which the trace obtains through the reader it is
    // given.
    const std::vector<uint32_t> want = {0, 0x80050000, 0x80040000, 0x801FFE00, 0x80050000, 0x80007000};
    EXPECT_EQ(g_hle_fake.parity_records[0], want) << "kind 0, target as pc and arg, reads through the CPU";
    s_frame_count = 0x200000009ull;
    psx_cycle_count = 42;
    EXPECT_EQ(parity_host_frame(), 9u);
    EXPECT_EQ(parity_host_cycle(), 42u);
}

TEST_F(FnTrace, ArmedTargetsAreRecordedWithTheirArguments) {
    fntrace_arm(0x80050000);
    const uint64_t n = g_fntrace_ring.seq;
    s_frame_count = 3;
    // Each register holds 0x100 plus its own number, so a field filled from the wrong register
    // shows: a0 is r4 and reads 0x104, s3 is r19 and reads 0x113.
    for (int i = 0; i < 32; ++i) cpu.r[i] = 0x100 + i;
    cpu.r[29] = 0x801FFE00;
    dispatch(0x80050000);
    dispatch(0x00050000);  // exact compare: another address form is another target
    dispatch(0x80060000);
    ASSERT_EQ(g_fntrace_ring.seq, n + 1);
    const FnTraceRecord& r = g_fntrace_ring.at(n);
    EXPECT_EQ(r.frame, 3u);
    EXPECT_EQ(r.target, 0x80050000u);
    EXPECT_EQ(r.ra, 0x100u + 31);
    EXPECT_EQ(r.a0, 0x104u);
    EXPECT_EQ(r.a1, 0x105u);
    EXPECT_EQ(r.a2, 0x106u);
    EXPECT_EQ(r.a3, 0x107u);
    EXPECT_EQ(r.s3, 0x100u + 19);
    EXPECT_EQ(r.sp, 0x801FFE00u);

    // Only the count goes back to 0; the stored records are not wiped, so the old position can
    // still be read.
    fntrace_clear();
    EXPECT_EQ(g_fntrace_ring.seq, 0u);
    EXPECT_EQ(g_fntrace_ring.at(n).target, 0x80050000u) << "records stay";
}

TEST_F(FnTrace, RecordAllStopsAfterTheDispatchThatFreezesTheLog) {
    fntrace_arm(-1);
    const uint64_t n = g_fntrace_ring.seq;
    dispatch(0x80050000);
    dispatch(0x80000000);  // first 64 bytes: freezes the instruction log, still recorded
    EXPECT_EQ(g_insn_log_frozen, 1);
    // While the log is frozen, record-all adds nothing, so this dispatch and the next leave the
    // count at n + 2. Recording goes on once the flag is cleared by hand.
    dispatch(0x80050000);
    dispatch(0xA000003C);
    EXPECT_EQ(g_fntrace_ring.seq, n + 2);
    EXPECT_EQ(g_fntrace_ring.at(n + 1).target, 0x80000000u);
    g_insn_log_frozen = 0;
    dispatch(0x80000040);
    EXPECT_EQ(g_insn_log_frozen, 0) << "0x40 is past the first 64 bytes";
    EXPECT_EQ(g_fntrace_ring.seq, n + 3);
}

TEST_F(FnTrace, ArmingList) {
    fntrace_arm(0x80050000);
    fntrace_arm(0x80050000);
    fntrace_arm(0x80060000);
    fntrace_arm(0x80070000);
    // The repeated address is stored once, which leaves three entries; an index past the end reads
    // as 0.
    EXPECT_EQ(fntrace_arm_count(), 3);
    EXPECT_EQ(fntrace_arm_get(1), 0x80060000u);
    EXPECT_EQ(fntrace_arm_get(5), 0u);
    for (uint32_t i = 0; i < 40; ++i) fntrace_arm(static_cast<int>(0x80100000 + 4 * i));
    EXPECT_EQ(fntrace_arm_count(), kFnTraceMaxArmed) << "33rd and later ignored";
    // Three entries were there already, so the new ones start at index 3 and the last slot, 31,
    // holds i = 28, that is 0x80100070.
    EXPECT_EQ(fntrace_arm_get(31), 0x80100000u + 4 * 28);
    // A target of 0 is not armed but empties the list.
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0);
    fntrace_arm(-1);
    const uint64_t n = g_fntrace_ring.seq;
    dispatch(0x80090000);
    EXPECT_EQ(g_fntrace_ring.seq, n + 1);
    fntrace_arm_clear();
    dispatch(0x80090000);
    EXPECT_EQ(g_fntrace_ring.seq, n + 1) << "clear also ends record-all";
}

TEST_F(FnTrace, ArmingFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* value;
        int record_all;
        // Commas, semicolons and white space separate words. Numbers take their base from the
        // prefix, so 010 is 8, and words that are not numbers are passed over.
        std::vector<uint32_t> targets;
    } cases[] = {
        {"all, hex, junk word, decimal", "all,0x80010000;junk 1234", 1, {0x80010000, 1234}},
        {"ALL in capitals, tabs and newlines", "ALL\t0x80020000\r\n010", 1, {0x80020000, 8}},
        {"ALL glued to more letters is a word", "allow 0x10", 0, {0x10}},
        {"minus one records all", "-1", 1, {}},
        {"all-ones records all", "0xFFFFFFFF", 1, {}},
        {"zero clears what came before", "0x10 0 0x20", 0, {0x20}},
        {"numbers with trailing letters count", "0x30zz,0x40", 0, {0x30, 0x40}},
        {"empty", "", 0, {}},
    };
    for (const Case& c : cases) {
        // Needed per row because arming from the environment adds to the list that is already
        // there.
        fntrace_arm_clear();
        setenv("KESTROVAN_TEST_FNTRACE_ARM", c.value, 1);
        fntrace_arm_from_env("KESTROVAN_TEST_FNTRACE_ARM");
        ASSERT_EQ(fntrace_arm_count(), static_cast<int>(c.targets.size())) << c.name;
        for (size_t i = 0; i < c.targets.size(); ++i) EXPECT_EQ(fntrace_arm_get(i), c.targets[i]) << c.name;
        const uint64_t n = g_fntrace_ring.seq;
        // This address is in no row's list, so it is recorded only if record-all is on.
        dispatch(0x80777770);
        EXPECT_EQ(g_fntrace_ring.seq - n, static_cast<uint64_t>(c.record_all)) << c.name;
    }
    fntrace_arm_clear();
    fntrace_arm(0x50);
    unsetenv("KESTROVAN_TEST_FNTRACE_ARM");
    fntrace_arm_from_env("KESTROVAN_TEST_FNTRACE_ARM");
    EXPECT_EQ(fntrace_arm_count(), 1) << "an unset variable changes nothing";
    fntrace_arm_clear();
}

}  // namespace
