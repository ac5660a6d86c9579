// Guest programs assembled from guest/tests/core, run headless through the interpreter.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/exceptions.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "exec_test_util.h"

namespace {

// Runs guest programs on the harness and judges them mostly by the words they leave in RAM from
// kRes upwards. run_program handles a plain run from executable name to result, after which a test
// reads back its words, host counters or cycle total. Trap programs go through run_trap, which
// puts a selector in the word at kRes before starting the guest. Traps that end the process run
// inside a death test, so only the forked child exits and the parent checks its exit code, output
// or crash file.
constexpr uint32_t kRes = 0x80100000;
constexpr uint64_t kBudget = 20'000'000;

GuestRun run_program(const char* name, CPUState* cpu) {
    return guest_harness_run_exe_cpu(guest_harness_exe_path(name), kBudget, cpu);
}

TEST(GuestPrograms, CpuOpsLeaveTheExpectedWords) {
    CPUState cpu{};
    const GuestRun r = run_program("cpu_ops", &cpu);
    ASSERT_TRUE(r.returned);
    ASSERT_TRUE(r.done);
    // The position in this table is the position in guest memory, so inserting a value shifts
    // every later check. Division and multiply pairs list LO first, then HI: -3 * 0x40000001 is
    // 0xFFFFFFFF3FFFFFFD, giving 0x3FFFFFFD and 0xFFFFFFFF.
    const uint32_t want[] = {
        5050, 6765,                          // loop sum, fib(20) through JAL/JR
        0x80000000, 0,                       // DIV 0x80000000 / -1
        1, 0xFFFFFFF9,                       // DIV -7 / 0
        0xFFFFFFFF, 7,                       // DIV 7 / 0
        0xFFFFFFFF, 0xFFFFFFF0,              // DIVU by 0
        0x3FFFFFFD, 0xFFFFFFFF,              // MULT -3 * 0x40000001
        1, 0xFFFFFFFE,                       // MULTU -1 * -1
        0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211,  // LWL offsets 0-3
        0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44,  // LWR offsets 0-3
        0x55443322,                                      // LWL/LWR pair at src+1
        0xAABBCC11, 0xAABB1122, 0xAA112233, 0x11223344,  // SWL offsets 0-3
        0x11223344, 0x223344DD, 0x3344CCDD, 0x44BBCCDD,  // SWR offsets 0-3
        0xD4C3B2A1, 0xFEDC1234, 0xFE60,                  // byte, half stores, narrow loads
        0x0FFFFF80,                                      // shifts, logic, set-less-than
    };
    for (uint32_t i = 0; i < sizeof want / sizeof want[0]; ++i)
        EXPECT_EQ(guest_harness_ram_word(kRes + 4 * i), want[i]) << "word " << i;
}

TEST(GuestPrograms, TwoRunsEndOnTheSameCycle) {
    CPUState a{}, b{};
    const GuestRun r1 = run_program("cpu_ops", &a);
    const GuestRun r2 = run_program("cpu_ops", &b);
    ASSERT_TRUE(r1.returned && r2.returned);
    EXPECT_EQ(r1.cycles, r2.cycles);
    // Equal counts would also hold if neither run did anything, so a floor is checked as well.
    EXPECT_GT(r1.cycles, 1000u);
}

TEST(GuestPrograms, MisalignedAccessesRaiseAddressErrors) {
    CPUState cpu{};
    const GuestRun r = run_program("exc_align", &cpu);
    ASSERT_TRUE(r.returned);
    // The fault records below mean something only if the handler ran three times, so a wrong count
    // stops the test here.
    ASSERT_EQ(guest_harness_ram_word(kRes + 68), 3u) << "handler runs";
    struct {
        uint32_t cause, badvaddr;
    } want[] = {{4 << 2, 0x80100101}, {5 << 2, 0x80100102}, {4 << 2, 0x80100103}};  // LW AdEL, SW AdES, LH AdEL
    // Records are 16 bytes apart, with cause at +0, EPC at +4 and bad address at +8. The second
    // and third EPC are therefore at kRes + 20 and kRes + 36.
    const uint32_t first_epc = guest_harness_ram_word(kRes + 4);
    for (int i = 0; i < 3; ++i) {
        // The mask keeps the exception code in bits 2 to 6 and drops pending-interrupt and
        // branch-delay bits.
        EXPECT_EQ(guest_harness_ram_word(kRes + 16 * i) & 0x7C, want[i].cause) << i;
        EXPECT_EQ(guest_harness_ram_word(kRes + 16 * i + 8), want[i].badvaddr) << i;
    }
    // EPC is the faulting instruction: each fault is two instructions (li) after the previous one.
    EXPECT_EQ(guest_harness_ram_word(kRes + 20), first_epc + 12);
    EXPECT_EQ(guest_harness_ram_word(kRes + 36), first_epc + 24);
    EXPECT_EQ(guest_harness_ram_word(kRes + 64), 0x5A5Au);
    EXPECT_EQ(guest_harness_ram_word(kRes + 72) & 0x3F, 0u) << "RFE popped every push";
}

TEST(GuestPrograms, TimerInterruptsAreCountedWithRegistersIntact) {
    CPUState cpu{};
    // The delivery counter is a running total for the process, so the test compares the difference
    // across one run.
    const uint64_t before = g_irq_deliver_count;
    const GuestRun r = run_program("irq_timer", &cpu);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(guest_harness_ram_word(kRes), 20u);
    // Each register has its own pattern, so a swapped register shows up as well as a clobbered
    // one.
    const uint32_t regs[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(guest_harness_ram_word(kRes + 4 + 4 * i), regs[i]) << "s" << i + 1;
    EXPECT_GT(guest_harness_ram_word(kRes + 28), 20u) << "the loop counter kept counting";
    EXPECT_EQ(guest_harness_ram_word(kRes + 32), 20u);
    EXPECT_EQ(g_irq_deliver_count - before, 20u);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    CPUState again{};
    // Interrupt timing must repeat too: a second run has to end on the same cycle as the first.
    EXPECT_EQ(run_program("irq_timer", &again).cycles, r.cycles);
}

TEST(GuestPrograms, OrderingTableClearedAndWalked) {
    CPUState cpu{};
    const GuestRun r = run_program("dma_ot", &cpu);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(guest_harness_ram_word(kRes + 0), 0x00FFFFFFu);          // end marker at the bottom
    EXPECT_EQ(guest_harness_ram_word(kRes + 4), 0x001200F8u);          // top entry links downwards
    // Bits 18 and 22 enable channels 2 and 6 and bit 23 is the master enable. Their flags sit at
    // bits 26 and 30, and bit 31 is the master flag.
    EXPECT_EQ(guest_harness_ram_word(kRes + 8), 0xC4C40000u);          // flags 2 and 6, master flag
    EXPECT_EQ(guest_harness_ram_word(kRes + 12) & 0x8, 0x8u);          // IRQ 3 raised
    EXPECT_EQ(guest_harness_ram_word(kRes + 16), 0x00FFFFFFu);         // D2_MADR after the walk
    EXPECT_GT(guest_harness_ram_word(kRes + 20), 1u);                  // the walk took time
}

class GuestThreads : public ::testing::TestWithParam<const char*> {};

TEST_P(GuestThreads, PingPongThroughChangeThread) {
    setenv("PSX_HLE_SCHEDULER", GetParam(), 1);
    CPUState cpu{};
    const GuestRun r = run_program("threads", &cpu);
    // Unset before the first assertion, because a failing ASSERT leaves the function and would
    // leak the setting into later tests.
    unsetenv("PSX_HLE_SCHEDULER");
    ASSERT_TRUE(r.done);
    EXPECT_EQ(guest_harness_ram_word(kRes + 0), 10u);
    EXPECT_EQ(guest_harness_ram_word(kRes + 4), 0xA5A5A5A5u);
    EXPECT_EQ(guest_harness_ram_word(kRes + 8), 10u);
    EXPECT_EQ(guest_harness_ram_word(kRes + 12), 0x5A5A5A5Au);
}

INSTANTIATE_TEST_SUITE_P(Schedulers, GuestThreads, ::testing::Values("1", "0"));

// ---- traps: each ends the run through the fatal path ----

void run_trap(int which, const char* fail_fast) {
    // Nothing here undoes this setting. The one caller that passes a value runs in a death test,
    // so the change ends with the child.
    if (fail_fast) setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", fail_fast, 1);
    static CPUState cpu{};
    const std::string exe = guest_harness_exe_path("traps");
    // The entry address is known only after loading, so a first boot and load obtain it. The
    // second boot uses it and the image is loaded again.
    guest_harness_boot(&cpu, 0);
    const uint32_t entry = guest_harness_load_exe(&cpu, exe);
    guest_harness_boot(&cpu, entry);
    guest_harness_load_exe(&cpu, exe);
    const uint32_t sel = static_cast<uint32_t>(which);
    // This is the RAM offset of kRes. The selector is written after the last boot and load so that
    // neither can overwrite it.
    std::memcpy(memory_get_ram_ptr() + 0x100000, &sel, 4);
    guest_harness_run(&cpu, kBudget);
}

struct TrapCase {
    int which;
    const char* crash;  // regex of the crash line
};

class GuestTraps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(GuestTraps, WritesTheCrashLineAndExitsWithOne) {
    const TrapCase c = GetParam();
    // Made in the parent so that both processes know the path. Only the child changes into it, and
    // exit code 3 marks a failure to do so.
    const std::string dir = exec_crash_dir();
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::exit(3);
            run_trap(c.which, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(exec_read_crash(dir), ::testing::ContainsRegex(c.crash));
}

// The PC patterns fix only the upper half, 0x8001, so code may move within the guest program
// without breaking them.
INSTANTIATE_TEST_SUITE_P(
    Traps, GuestTraps,
    ::testing::Values(TrapCase{1, "^BREAK @ PC=0x8001[0-9A-F]{4}, code=0x48C00\n$"},
                      TrapCase{2, "^SYSCALL 0 with no handler @ PC=0x8001[0-9A-F]{4}\n$"},
                      TrapCase{3, "^FAIL-FAST unknown dispatch: addr=0x1F801000 phys=0x1F801000 ra=0x[0-9A-F]{8} "
                                  "a0=0x[0-9A-F]{8} a1=0x[0-9A-F]{8} .* see psx_last_run_report.json\n"
                                  "\\(recompiler discovery gap: .*PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                                  "instead\\)\n"}));

// The run must come back for the child to reach its own exit, where 7 means the expected reason
// and 8 any other.
TEST(GuestTrapsSurvive, UnknownDispatchContinuesWhenFailFastIsOff) {
    EXPECT_EXIT(
        {
            run_trap(3, "0");
            std::exit(g_pc0_reason == 4 ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(GuestTrapsRecursion, RunawayRecursionHitsTheGuard) {
    EXPECT_EXIT(run_trap(4, nullptr), ::testing::ExitedWithCode(1),
                "dispatch recursion guard tripped .* runaway self-call \\(see dispatch_depth \\+ dirty_block cycle "
                "for the recursing PC\\)");
}

TEST(GuestTrapsUnsupported, UnsupportedInstructionEndsTheCall) {
    // This trap returns to its caller, so it runs in the test process and the statistics can be
    // read directly.
    run_trap(5, nullptr);
    EXPECT_STREQ(g_dirty_interp_stats.last_unsupported.reason, "primary opcode");
    EXPECT_EQ(g_dirty_interp_stats.last_unsupported.insn, 0x4C000000u);
    EXPECT_GE(g_dirty_interp_stats.last_unsupported.insns, 1u);
}

}  // namespace
