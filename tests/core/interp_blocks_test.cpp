// The interpreter's straight blocks against the same programs run word by word: both must leave
// the same machine behind (cycles, RAM, registers and load shadows, counts, executed words).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec_test_util.h"

namespace {

constexpr uint32_t kRes = 0x80100000;

struct Outcome {
    GuestRun run;
    CPUState cpu;
    std::vector<uint8_t> ram;
    uint64_t insns, stores;
    std::vector<uint32_t> executed;
};

Outcome run_with_blocks(const char* name, bool blocks) {
    dirty_ram_interp_set_blocks_for_tests(blocks);
    Outcome o{};
    const uint64_t insns0 = g_dirty_interp_stats.insns_run, stores0 = g_guest_store_count;
    o.run = guest_harness_run_exe_cpu(guest_harness_exe_path(name), 40'000'000, &o.cpu);
    dirty_ram_interp_set_blocks_for_tests(1);
    o.insns = g_dirty_interp_stats.insns_run - insns0;
    o.stores = g_guest_store_count - stores0;
    o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + kRamSize);
    o.executed.assign(std::begin(g_dirty_ram_exec_pc_bitmap), std::end(g_dirty_ram_exec_pc_bitmap));
    o.executed.insert(o.executed.end(), std::begin(g_dirty_ram_exec_page_bitmap), std::end(g_dirty_ram_exec_page_bitmap));
    return o;
}

void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.run.done, b.run.done);
    EXPECT_EQ(a.run.returned, b.run.returned);
    EXPECT_EQ(a.run.cycles, b.run.cycles);
    EXPECT_EQ(a.insns, b.insns);
    EXPECT_EQ(a.stores, b.stores);
    EXPECT_TRUE(a.ram == b.ram) << "RAM differs";
    EXPECT_TRUE(a.executed == b.executed) << "executed words differ";
    EXPECT_EQ(0, std::memcmp(a.cpu.r, b.cpu.r, sizeof a.cpu.r));
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(a.cpu.hi, b.cpu.hi);
    EXPECT_EQ(a.cpu.lo, b.cpu.lo);
    EXPECT_EQ(0, std::memcmp(a.cpu.cop0, b.cpu.cop0, sizeof a.cpu.cop0));
    EXPECT_EQ(0, std::memcmp(a.cpu.reg_delay, b.cpu.reg_delay, sizeof a.cpu.reg_delay));
    EXPECT_EQ(a.cpu.delay_index, b.cpu.delay_index);
    EXPECT_EQ(a.cpu.last_load_reg, b.cpu.last_load_reg);
    EXPECT_EQ(a.cpu.pending_load_reg, b.cpu.pending_load_reg);
    EXPECT_EQ(a.cpu.pending_load_delay, b.cpu.pending_load_delay);
    EXPECT_EQ(a.cpu.muldiv_ready, b.cpu.muldiv_ready);
}

TEST(InterpBlocks, EdgesRunAsTheirWordsOneByOne) {
    const Outcome blocks = run_with_blocks("block_edges", true);
    ASSERT_TRUE(blocks.run.returned);
    EXPECT_GT(guest_harness_ram_word(kRes), 10u) << "timer interrupts taken";
    EXPECT_EQ(guest_harness_ram_word(kRes + 4), 12u + 47u)
        << "misaligned stores, one every 256 iterations, and loads, one every 64";
    EXPECT_EQ(guest_harness_ram_word(kRes + 12), 188484u) << "each iteration runs the immediate it wrote";
    EXPECT_EQ(guest_harness_ram_word(kRes + 16), 3000u);
    EXPECT_EQ(guest_harness_ram_word(kRes + 24), 3000u);
    const Outcome words = run_with_blocks("block_edges", false);
    expect_same(blocks, words);
}

// Two blocks entered in turn whose addresses differ by 16 KiB keep their slots: each is decoded
// once, not once per round (20,000 rounds).
TEST(InterpBlocks, BlocksSixteenKibApartAreDecodedOnce) {
    const uint64_t decodes0 = g_dirty_interp_stats.block_decodes;
    const Outcome blocks = run_with_blocks("block_alias", true);
    ASSERT_TRUE(blocks.run.returned);
    EXPECT_LT(g_dirty_interp_stats.block_decodes - decodes0, 100u);
    EXPECT_EQ(guest_harness_ram_word(kRes + 4), guest_harness_ram_word(kRes) << 1);
    const Outcome words = run_with_blocks("block_alias", false);
    expect_same(blocks, words);
}

// With idle skip on every interrupt check notes the idle detector. The fast loop takes those
// checks after its branches, and the narrow loads, HI/LO and GTE words it runs through the run
// loop's step, without starting over, and after a branch whose slot it ran itself; the run loop
// word by word (the word log armed) must come to the same machine, with the same skips of the
// same length. Idle skip off as well: then the checks take the quiet path.
TEST(InterpBlocks, IdleNotesAndNarrowWordsLeaveWhatTheRunLoopLeaves) {
    const int idle0 = g_idle_skip_enabled;
    // Besides the machine, what the checks leave for the next one: their counts, the last
    // check's place and cycle, and the idle detector's note.
    struct Idle {
        Outcome o;
        uint64_t skips, skipped, checks, quiet, polls_due, last_check_cycle;
        uint32_t last_check_pc;
        PsxIdleNote note;
    };
    const auto run = [](bool idle, bool fast, bool blocks) {
        g_idle_skip_enabled = idle;
        if (!fast) dirty_ram_logs_arm(kDirtyLogWords);
        const uint64_t skips0 = g_idle_skip_count, skipped0 = g_idle_skip_cycles;
        const uint64_t checks0 = g_irq_path_entry, quiet0 = g_irq_path_fast_none;
        g_irq_fast_maintenance = 0;  // each run from the same place in the polls' period
        Idle r{run_with_blocks("idle_words", blocks), 0, 0, 0, 0, 0, 0, 0, {}};
        dirty_ram_logs_disarm(kDirtyLogWords);
        r.skips = g_idle_skip_count - skips0;
        r.skipped = g_idle_skip_cycles - skipped0;
        r.checks = g_irq_path_entry - checks0;
        r.quiet = g_irq_path_fast_none - quiet0;
        r.polls_due = g_irq_fast_maintenance;
        r.last_check_pc = g_irq_last_check_pc;
        r.last_check_cycle = g_irq_last_check_cycle;
        r.note = g_idle_note;
        EXPECT_TRUE(r.o.run.returned);
        EXPECT_EQ(guest_harness_ram_word(kRes + 4), 2000u);
        EXPECT_EQ(guest_harness_ram_word(kRes + 12), 1984000u) << "each round runs the immediate last written";
        EXPECT_GE(guest_harness_ram_word(kRes), 9u) << "interrupts taken";
        EXPECT_GT(guest_harness_ram_word(kRes + 16), 0u) << "the countdown was interrupted";
        return r;
    };
    for (const bool idle : {true, false}) {
        SCOPED_TRACE(idle ? "idle skip on" : "idle skip off");
        const Idle words = run(idle, false, true);
        if (idle) {
            EXPECT_GT(words.skips, 1u) << "both polls are skipped";
        }
        for (const bool blocks : {true, false}) {
            SCOPED_TRACE(blocks ? "blocks" : "word by word in the fast loop");
            const Idle fast = run(idle, true, blocks);
            expect_same(fast.o, words.o);
            EXPECT_EQ(fast.skips, words.skips);
            EXPECT_EQ(fast.skipped, words.skipped);
            EXPECT_EQ(fast.checks, words.checks);
            EXPECT_EQ(fast.quiet, words.quiet);
            EXPECT_EQ(fast.polls_due, words.polls_due);
            EXPECT_EQ(fast.last_check_pc, words.last_check_pc);
            EXPECT_EQ(fast.last_check_cycle, words.last_check_cycle);
            EXPECT_EQ(fast.note.pc, words.note.pc);
            EXPECT_EQ(fast.note.streak, words.note.streak);
            EXPECT_EQ(fast.note.quantum, words.note.quantum);
            EXPECT_EQ(fast.note.last_cycle, words.note.last_cycle);
            EXPECT_EQ(fast.note.have_snap, words.note.have_snap);
        }
    }
    g_idle_skip_enabled = idle0;
}

TEST(InterpBlocks, GuestProgramsRunAsTheirWordsOneByOne) {
    for (const char* name : {"loop_bench", "irq_timer", "cpu_ops", "exc_align", "dma_ot", "threads", "hello"}) {
        SCOPED_TRACE(name);
        const Outcome blocks = run_with_blocks(name, true);
        const Outcome words = run_with_blocks(name, false);
        ASSERT_TRUE(blocks.run.done);
        expect_same(blocks, words);
    }
}

}  // namespace
