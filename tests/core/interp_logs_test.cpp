// The interpreter's last-record logs: nothing recorded until armed; block entries, transfers and
// words as they ran; the freeze trigger; and a logged run leaves the same machine as a plain one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "exec_test_util.h"

namespace {

constexpr uint32_t kNop = 0;
uint32_t addiu(uint32_t rt, uint32_t rs, int imm) { return 0x24000000 | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
uint32_t jr(uint32_t rs) { return (rs << 21) | 8; }
uint32_t beq(uint32_t rs, uint32_t rt, int off) { return 0x10000000 | (rs << 21) | (rt << 16) | (off & 0xFFFF); }
uint32_t bne(uint32_t rs, uint32_t rt, int off) { return 0x14000000 | (rs << 21) | (rt << 16) | (off & 0xFFFF); }

constexpr uint32_t kBase = 0x80040000, kBack = 0x80040100;
constexpr uint32_t kS0 = 16, kT0 = 8, kA0 = 4, kSp = 29, kRa = 31;

class InterpLogs : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        // s0 += 5; a branch over one word (its slot sets t0); a0 = 0x44; jr ra with s0 += 1 in
        // its slot. The run ends at ra, which the dispatch waits for.
        code(kBase, {addiu(kS0, kS0, 5), beq(0, 0, 2), addiu(kT0, 0, 7), kNop, addiu(kA0, 0, 0x44), jr(kRa),
                     addiu(kS0, kS0, 1), kNop});
        code(kBack, {jr(0), kNop});
        cpu.r[kS0] = 0x100;
        cpu.r[kSp] = 0x801FFF00;
        cpu.r[kRa] = kBack;
    }
    void TearDown() override {
        dirty_ram_logs_disarm(kDirtyLogBlock | kDirtyLogWords);
        g_insn_freeze_addr = g_insn_freeze_count = 0;
        g_insn_freeze_nth = 1;
        g_insn_log_frozen = 0;
    }
    void run_once(uint32_t a0) {
        cpu.r[kA0] = a0;
        cpu.r[kRa] = kBack;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kBase, kBack), 1);
        ASSERT_EQ(cpu.pc, kBack);
    }
    static uint64_t block_seq() { return g_dirty_interp_stats.block_log_seq; }
    static uint64_t flow_seq() { return g_dirty_interp_stats.flow_log_seq; }
    static uint64_t insn_seq() { return g_dirty_interp_stats.insn_log_seq; }
};

TEST_F(InterpLogs, NothingIsRecordedUntilArmedAndBlocksAloneLeaveWordsAlone) {
    const uint64_t b = block_seq(), f = flow_seq(), i = insn_seq();
    run_once(1);
    EXPECT_EQ(block_seq(), b);
    EXPECT_EQ(flow_seq(), f);
    EXPECT_EQ(insn_seq(), i);
    dirty_ram_logs_arm(kDirtyLogBlock);
    run_once(2);
    EXPECT_EQ(block_seq(), b + 1);
    EXPECT_EQ(g_dirty_interp_stats.block_log.a0, 2u);
    EXPECT_EQ(flow_seq(), f) << "transfers and words need their own arming";
    EXPECT_EQ(insn_seq(), i);
}

TEST_F(InterpLogs, EntriesTransfersAndWordsAreRecordedAsTheyRan) {
    dirty_ram_logs_arm(kDirtyLogBlock | kDirtyLogWords);
    const uint64_t b = block_seq(), f = flow_seq(), i = insn_seq();
    const uint64_t frames = s_frame_count;
    s_frame_count = 0x1234500000007ull;
    run_once(0x99);
    s_frame_count = frames;

    const DirtyRamBlockLogRecord& blk = g_dirty_interp_stats.block_log;
    EXPECT_EQ(block_seq(), b + 1);
    EXPECT_EQ(blk.seq, b);
    EXPECT_EQ(blk.target, kBase);
    EXPECT_EQ(blk.a0, 0x99u) << "registers at entry";
    EXPECT_EQ(blk.ra, kBack);
    EXPECT_EQ(blk.sp, 0x801FFF00u);
    EXPECT_EQ(blk.frame, 7u) << "the frame counter's low word";

    // Two transfers (the branch, the return); four words, each branch with its slot.
    EXPECT_EQ(flow_seq(), f + 2);
    const DirtyRamFlowLogRecord& fl = g_dirty_interp_stats.flow_log;
    EXPECT_EQ(fl.seq, f + 1);
    EXPECT_EQ(fl.pc, kBase + 0x14);
    EXPECT_EQ(fl.target, kBack);
    EXPECT_EQ(fl.a0, 0x44u);

    EXPECT_EQ(insn_seq(), i + 4);
    const DirtyRamInsnLogRecord& in = g_dirty_interp_stats.insn_log;
    EXPECT_EQ(in.seq, i + 3);
    EXPECT_EQ(in.pc, kBase + 0x14);
    EXPECT_EQ(in.insn, jr(kRa));
    EXPECT_EQ(in.next_pc, kBack);
    EXPECT_EQ(in.target, kBack);
    EXPECT_EQ(in.transferred, 1);
    EXPECT_EQ(in.before_s0, 0x105u);
    EXPECT_EQ(in.after_s0, 0x106u) << "the slot ran with its branch";
    EXPECT_EQ(in.t0, 7u);
    EXPECT_EQ(in.frame, 7u);
}

TEST_F(InterpLogs, TheNthDispatchToTheFreezeAddressStopsTheInstructionLogOnly) {
    dirty_ram_logs_arm(kDirtyLogBlock | kDirtyLogWords);
    g_insn_freeze_addr = kBase & 0x1FFFFFFF;
    g_insn_freeze_nth = 2;
    run_once(1);
    EXPECT_EQ(g_insn_freeze_count, 1u);
    EXPECT_EQ(g_insn_log_frozen, 0);
    const DirtyRamInsnLogRecord held = g_dirty_interp_stats.insn_log;
    const uint64_t i = insn_seq(), f = flow_seq();
    run_once(2);
    run_once(3);
    EXPECT_EQ(g_insn_freeze_count, 3u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    EXPECT_EQ(insn_seq(), i) << "frozen from the second dispatch on";
    EXPECT_EQ(std::memcmp(&held, &g_dirty_interp_stats.insn_log, sizeof held), 0);
    EXPECT_EQ(flow_seq(), f + 4) << "transfers are still recorded";
    EXPECT_EQ(g_dirty_interp_stats.block_log.a0, 3u);
    // Other addresses do not count.
    code(0x80041000, {jr(kRa), kNop});
    cpu.r[kRa] = kBack;
    dirty_ram_dispatch(&cpu, 0x80041000, kBack);
    EXPECT_EQ(g_insn_freeze_count, 3u);
}

// A precise slice offered to native code runs words in the interpreter too: its entry, words and
// transfer are logged as a dispatch's are, and an armed transfer watch sees the transfer.
TEST_F(InterpLogs, APreciseSliceLogsItsEntryWordsAndTransfer) {
    dirty_ram_logs_arm(kDirtyLogBlock | kDirtyLogWords);
    const int saved = g_psx_precise_slice;
    g_psx_precise_slice = 1;
    const uint64_t b = block_seq(), f = flow_seq(), i = insn_seq();
    cpu.r[kA0] = 0x31;
    static uint32_t s_watched;
    const CoreTraceHooks hooks = g_core_trace;
    g_core_trace.transfer_watch = [](uint32_t target, const CPUState*) {
        s_watched = target;
        return 0;
    };
    g_transfer_watch_armed = 1;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kBase, 0, 1), 1);
    g_transfer_watch_armed = 0;
    g_core_trace = hooks;
    g_psx_precise_slice = saved;
    EXPECT_EQ(s_watched, kBase + 0x10);
    EXPECT_EQ(cpu.pc, kBase + 0x10) << "the slice ends at the branch's target";
    EXPECT_EQ(block_seq(), b + 1);
    EXPECT_EQ(g_dirty_interp_stats.block_log.target, kBase);
    EXPECT_EQ(g_dirty_interp_stats.block_log.a0, 0x31u);
    EXPECT_EQ(insn_seq(), i + 2) << "s0 += 5, then the branch with its slot";
    EXPECT_EQ(g_dirty_interp_stats.insn_log.pc, kBase + 4);
    EXPECT_EQ(g_dirty_interp_stats.insn_log.t0, 7u);
    EXPECT_EQ(flow_seq(), f + 1);
    EXPECT_EQ(g_dirty_interp_stats.flow_log.pc, kBase + 4);
    EXPECT_EQ(g_dirty_interp_stats.flow_log.target, kBase + 0x10);
}

// Breaks and probes see every transfer the interpreter takes while armed, including the branches
// its fast loop keeps to itself (a hot loop in RAM above 64 KiB), and none while disarmed.
TEST_F(InterpLogs, ArmedTransferWatchSeesEveryLoopBranch) {
    constexpr uint32_t kLoop = 0x80042000;
    constexpr int kRounds = 3000;
    // t0 counts down; each round branches back to the loop head.
    code(kLoop, {addiu(kT0, kT0, -1), addiu(kS0, kS0, 1), bne(kT0, 0, -3), kNop, jr(kRa), kNop});
    static uint32_t s_hits, s_calls;
    const CoreTraceHooks saved = g_core_trace;
    g_core_trace.transfer_watch = [](uint32_t target, const CPUState*) {
        ++s_calls;
        if (target == kLoop) ++s_hits;
        return 0;
    };
    const auto rounds = [&](int armed) {
        s_hits = s_calls = 0;
        g_transfer_watch_armed = armed;
        cpu.r[kT0] = kRounds;
        cpu.r[kRa] = kBack;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kLoop, kBack), 1);
        EXPECT_EQ(cpu.pc, kBack);
        EXPECT_EQ(cpu.r[kT0], 0u);
        g_transfer_watch_armed = 0;
    };
    rounds(0);
    EXPECT_EQ(s_calls, 0u) << "nothing reported while disarmed";
    rounds(1);
    g_core_trace = saved;
    EXPECT_EQ(s_hits, uint32_t(kRounds - 1)) << "every branch back to the loop head";
}

// A guest program with interrupts, self-written code and misaligned accesses, run with every log
// armed and without: the same machine and the same count of interpreted words.
TEST(InterpLogsGuest, ALoggedRunLeavesTheSameMachine) {
    struct Outcome {
        GuestRun run;
        CPUState cpu;
        std::vector<uint8_t> ram;
        uint64_t insns;
    };
    const auto go = [](bool logged) {
        if (logged) dirty_ram_logs_arm(kDirtyLogBlock | kDirtyLogWords);
        Outcome o{};
        const uint64_t insns0 = g_dirty_interp_stats.insns_run;
        o.run = guest_harness_run_exe_cpu(guest_harness_exe_path("block_edges"), 40'000'000, &o.cpu);
        dirty_ram_logs_disarm(kDirtyLogBlock | kDirtyLogWords);
        o.insns = g_dirty_interp_stats.insns_run - insns0;
        o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + kRamSize);
        return o;
    };
    const Outcome plain = go(false);
    const uint64_t words0 = g_dirty_interp_stats.insn_log_seq;
    const Outcome logged = go(true);
    ASSERT_TRUE(plain.run.returned);
    EXPECT_EQ(plain.run.cycles, logged.run.cycles);
    EXPECT_EQ(plain.insns, logged.insns);
    EXPECT_TRUE(plain.ram == logged.ram) << "RAM differs";
    EXPECT_EQ(std::memcmp(plain.cpu.r, logged.cpu.r, sizeof plain.cpu.r), 0);
    EXPECT_EQ(plain.cpu.pc, logged.cpu.pc);
    EXPECT_GT(g_dirty_interp_stats.insn_log_seq - words0, logged.insns / 2) << "most words recorded";
}

}  // namespace
