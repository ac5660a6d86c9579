/*
 * Checks how many cycles timed loads, multiply/divide waits and GTE commands charge, and what
 * delay state they leave behind. Most tests run an operation inside cost(), which takes the
 * difference of now() around it, and then look at the cpu fields that the next operation will
 * consult. Those fields and the global cycle count carry over from call to call, so the order of
 * the expectations within a test matters. quiet() clears the load state where a case must not
 * depend on the one before it.
 */
#include <cstdlib>

#include "core_test_machine.h"

namespace {

class TimedLoads : public CoreMachine {
protected:
    void SetUp() override {
        CoreMachine::SetUp();
        // Written after the base set-up; several load tests below expect this word back.
        psx_write_word(0x80001000, 0x11223344);
    }
    // Cycles charged by one operation.
    template <typename F>
    uint64_t cost(F&& f) {
        uint64_t t0 = now();
        f();
        return now() - t0;
    }
    // A fresh instruction stream: no shadow, no pending load.
    void quiet() {
        for (uint8_t& d : cpu.reg_delay) d = 0;
        cpu.delay_index = 0;
        // Registers run from 0 to 31, so 32 stands for none. With last_load_reg at 32 the next
        // load counts as following a non-load and pays the extra 2.
        cpu.pending_load_reg = 32;
        cpu.last_load_reg = 32;
    }
    // Charges one instruction; regs is a mask of the registers it names, and the default names
    // none.
    uint64_t step(uint32_t regs = 0) {
        return cost([&] { psx_cyc_step(&cpu, regs); });
    }
};

constexpr uint32_t R(int n) { return 1u << n; }

TEST_F(TimedLoads, FastRamLoadReturnsTheWordAndShadowsSevenInstructionsAsSpecified) {
    uint32_t v = 0;
    // The first load after a non-load pays its step, 5 and 2 more.
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&cpu, 0x80001000, 2, R(4)); }), 1u + 7u);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(step(R(6)), 1u);  // delay slot
    // The five free steps equal the 5 cycles the load paid for RAM: the waiting is charged up
    // front and then credited to instructions that do not need r2.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(R(6) | R(7)), 0u) << i;  // in the shadow
    EXPECT_EQ(step(R(6)), 1u);  // shadow used up
}

TEST_F(TimedLoads, NamingTheLoadedRegisterRunsFreeAndEndsTheShadow) {
    (void)psx_cyc_load_word(&cpu, 0x80001000, 2, R(4));
    EXPECT_EQ(step(), 1u);        // delay slot
    // Only one of the five credits is used; the other four are dropped, so the next step pays
    // again.
    EXPECT_EQ(step(R(2)), 0u);    // names r2: free, ends the shadow
    EXPECT_EQ(step(), 1u);
    EXPECT_EQ(step(), 1u);
}

TEST_F(TimedLoads, BackToBackLoadsCancelTheFirstShadow) {
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_word(&cpu, 0x80001000, 2, R(4)); }), 8u);
    // 1 + 5: the extra 2 is left out because the instruction before it was a load.
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_word(&cpu, 0x80001004, 3, R(4)); }), 6u);
    // r2 gets no credit at all, since the second load replaced it as the pending one before any
    // step ran.
    EXPECT_EQ(cpu.reg_delay[2], 0);
    EXPECT_EQ(cpu.pending_load_reg, 3);
    EXPECT_EQ(cpu.last_load_reg, 2);
}

TEST_F(TimedLoads, HalfAndByteLoadsZeroExtend) {
    psx_write_word(0x80001008, 0x8081F0F1);
    // Little-endian: the upper half of 0x8081F0F1 sits at offset 2. Its top bit is set, yet bits
    // 16 to 31 of the result stay clear.
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0x8000100A, 2, R(4)), 0x8081u);
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80001008, 2, R(4)), 0xF1u);
    // 0xA0001008 and 0x00001008 are other views of the same RAM word as 0x80001008.
    EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0xA0001008, 2, R(4)), 0x8081F0F1u);
    EXPECT_EQ(psx_cyc_load_half_slow(&cpu, 0x00001008, 2, R(4)), 0xF0F1u);
}

TEST_F(TimedLoads, RegionCostsByWidth) {
    struct Case {
        const char* what;
        int width;
        uint32_t addr, cost;  // region cost, without the step and the +2
    } cases[] = {
        {"SPU word", 4, 0x1F801C00, 38},       {"SPU half", 2, 0x1F801C02, 18},
        {"CD-ROM word", 4, 0x1F801800, 26},    {"CD-ROM half", 2, 0x1F801800, 14},
        {"CD-ROM byte", 1, 0x1F801800, 8},     {"GPUSTAT", 4, 0x1F801814, 3},
        {"MDEC", 4, 0x1F801824, 3},            {"I_STAT", 4, 0x1F801070, 3},
        {"root counter", 2, 0x1F801100, 3},    {"DMA", 4, 0x1F8010F0, 3},
        {"memory control", 4, 0x1F801020, 3},  {"memory control end", 4, 0x1F801024, 2},
        {"RAM_SIZE", 4, 0x1F801060, 2},        {"SIO", 1, 0x1F801040, 3},
        {"BIOS ROM", 4, 0xBFC00000, 2},        {"expansion", 4, 0x1F000000, 2},
        {"RAM by byte", 1, 0x80001000, 5},     {"RAM slow word", 4, 0xA0001000, 5},
        {"cache control", 4, 0xFFFE0130, 2},   {"mod GPU-DMA window", 4, 0x80F00000, 2},
        {"above the window", 4, 0x1F803000, 2},
    };
    // Each total is the step, the region cost and the 2 for following a non-load: an SPU word
    // costs 1 + 38 + 2 = 41.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quiet();  // the previous instruction is not a load: +2
        uint64_t t = cost([&] {
            if (c.width == 4) (void)psx_cyc_load_word_slow(&cpu, c.addr, 2, R(4));
            if (c.width == 2) (void)psx_cyc_load_half_slow(&cpu, c.addr, 2, R(4));
            if (c.width == 1) (void)psx_cyc_load_byte(&cpu, c.addr, 2, R(4));
        });
        EXPECT_EQ(t, 1u + c.cost + 2u);
        // Only the region cost is kept for the shadow; the step and the extra 2 are never given
        // back.
        EXPECT_EQ(cpu.pending_load_delay, c.cost);
        EXPECT_EQ(cpu.pending_load_reg, 2);
    }
}

TEST_F(TimedLoads, ScratchpadLoadsAreFreeAndLeaveNoShadow) {
    psx_write_word(0x1F800010, 0xABCD0123);
    uint32_t v = 0;
    // Just the step: even the 2 for following a non-load is not charged.
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&cpu, 0x1F800010, 2, R(4)); }), 1u);
    EXPECT_EQ(v, 0xABCD0123u);
    EXPECT_EQ(cpu.pending_load_delay, 0u);
    EXPECT_EQ(step(), 1u);
    EXPECT_EQ(cpu.reg_delay[2], 0);
    EXPECT_EQ(step(), 1u);
}

TEST_F(TimedLoads, MmioWaitOffGivesEveryRegisterTheFlatCost) {
    setenv("PSX_MMIO_WAIT", "0", 1);
    // The setting is cached, and -1 makes the next load consult the environment again, so this
    // must come after setenv.
    g_psx_mmio_wait = -1;
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_word_slow(&cpu, 0x1F801C00, 2, R(4)); }), 1u + 2u + 2u);
    // The SPU load just before makes this a load after a load, so the extra 2 is gone.
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_byte(&cpu, 0x1F801800, 3, R(4)); }), 1u + 2u);
}

TEST_F(TimedLoads, LoadDelayOffMakesLoadsUntimedReads) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    g_psx_load_delay = -1;
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&cpu, 0x80001000, 2, R(4)); }), 0u);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_byte(&cpu, 0x1F801C00, 2, R(4)); }), 0u);
    // Still none: an untimed load leaves nothing for later instructions to wait on or run free
    // under.
    EXPECT_EQ(cpu.pending_load_reg, 32);
    EXPECT_EQ(step(), 1u);  // instructions still charge
    EXPECT_EQ(psx_load_delay_enabled(), 0);
}

TEST_F(TimedLoads, PollProofAddsCyclesToGeneralRamLoadsOnly) {
    g_psx_poll_proof = 3;
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_byte(&cpu, 0x80001000, 2, R(4)); }), 1u + 7u + 3u);
    // The plain word load of RAM gets no added cycles, and it follows a load: 6 in all.
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_word(&cpu, 0x80001000, 3, R(4)); }), 1u + 5u);
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_word_slow(&cpu, 0xBFC00000, 4, R(4)); }), 1u + 2u);
}

TEST_F(TimedLoads, TimingOnlyChargesWithoutReading) {
    // The same 29 cycles as a real CD-ROM word load, and r2 becomes pending in the same way.
    EXPECT_EQ(cost([&] { (void)psx_cyc_load_word_timing_only(&cpu, 0x1F801800, 2, R(4)); }), 1u + 26u + 2u);
    EXPECT_EQ(cpu.pending_load_reg, 2);
}

TEST_F(TimedLoads, Lwc2CostsOneLessAndLeavesNoPendingRegister) {
    uint32_t v = 0;
    quiet();
    // No step is charged here, and RAM counts 4 instead of 5; the 2 for following a non-load still
    // applies.
    EXPECT_EQ(cost([&] { v = psx_cyc_lwc2_read(&cpu, 0x80001000); }), 4u + 2u);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(cpu.pending_load_reg, 32);
    EXPECT_EQ(cpu.pending_load_delay, 4u);
    EXPECT_EQ(cost([&] { (void)psx_cyc_lwc2_read(&cpu, 0x1F800000); }), 0u);
    // 38 - 1 for the SPU, plus the 2 again, although the calls before this one were reads too.
    EXPECT_EQ(cost([&] { (void)psx_cyc_lwc2_read(&cpu, 0x1F801C00); }), 37u + 2u);
}

// Values up to 0x7FF take 7, up to 0xFFFFF take 10 and larger ones 14. The signed form first
// complements a negative operand, which is why the two columns differ for 0xFFFFFFFF.
TEST(MultLatency, ByOperandMagnitude) {
    struct Case {
        uint32_t x, s, u;
    } cases[] = {
        {0xFFFFFFFF, 7, 14},  // -1: magnitude 0
        {0, 7, 7},
        {0x7FF, 7, 7},
        {0x800, 10, 10},
        {0xFFFFF, 10, 10},
        {0x100000, 14, 14},
        {0xFFFFF800, 7, 14},  // -0x800: one's complement 0x7FF
        {0x80000000, 14, 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mult_latency_s(c.x), c.s) << std::hex << c.x;
        EXPECT_EQ(psx_mult_latency_u(c.x), c.u) << std::hex << c.x;
    }
}

TEST_F(TimedLoads, MuldivStallAbsorbsOneCycleAndChargesTheRest) {
    psx_muldiv_set(&cpu, 1);
    // A single remaining cycle is free, but two remaining cycles are both charged, as the next
    // case shows.
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);
    EXPECT_EQ(cpu.muldiv_ready, psx_cycle_count);
    psx_muldiv_set(&cpu, 2);
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 2u);
    psx_muldiv_set(&cpu, 37);
    cpu.delay_index = 5;
    cpu.reg_delay[5] = 40;
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 37u);
    // Cycles spent stalling also use up the shadow of the register at delay_index: 40 - 37 = 3.
    EXPECT_EQ(cpu.reg_delay[5], 3);
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);  // ready now
}

// HI/LO and GTE waits run on the whole clock: cycles still in the batch count, so a wait is the
// same whether or not the caller folded its batch into the counter in between (the interpreter
// and compiled code fold at different places).
TEST_F(TimedLoads, HiLoAndGteWaitsCountTheCyclesInTheBatch) {
    struct Case {
        const char* name;
        bool fold_before_set, fold_before_wait;
    } cases[] = {{"batch pending throughout", false, false},
                 {"folded after the command", false, true},
                 {"folded before the command", true, false}};
    ++g_psx_cyc_bb_defer;  // charges stay in the batch, as inside a compiled body
    for (const Case& c : cases) {
        // These 3 cycles come before the command and must not shorten its wait: 10 - 4 = 6 in each
        // case. A deadline taken from the folded counter alone would, in the second case, see 3 +
        // 4 = 7 cycles pass and wait only 3.
        psx_cyc_charge(3);
        if (c.fold_before_set) psx_cyc_batch_flush();
        psx_muldiv_set(&cpu, 10);
        psx_cyc_charge(4);
        if (c.fold_before_wait) psx_cyc_batch_flush();
        EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 6u) << c.name;

        // No earlier GTE command may still be running, because psx_gte_set would wait for it and
        // spoil the count.
        psx_gte_stall(&cpu);
        psx_cyc_charge(3);
        if (c.fold_before_set) psx_cyc_batch_flush();
        psx_gte_set(&cpu, 10);
        psx_cyc_charge(4);
        if (c.fold_before_wait) psx_cyc_batch_flush();
        EXPECT_EQ(cost([&] { psx_gte_stall(&cpu); }), 6u) << c.name;
    }
    // Undoes the increment above, and the flush then folds what is left in the batch into the
    // counter.
    --g_psx_cyc_bb_defer;
    psx_cyc_batch_flush();
}

TEST_F(TimedLoads, GteLatencyTableAndStalls) {
    EXPECT_EQ(psx_gte_cmd_latency(0x4A180001), 14u);  // RTPS
    EXPECT_EQ(psx_gte_cmd_latency(0x4A280030), 22u);  // RTPT
    EXPECT_EQ(psx_gte_cmd_latency(0x4A00003F), 38u);  // NCCT
    EXPECT_EQ(psx_gte_cmd_latency(0x4A000016), 43u);  // NCDT
    // A command without a latency of its own gives 0.
    EXPECT_EQ(psx_gte_cmd_latency(0x4A000002), 0u);
    EXPECT_EQ(psx_gte_set(&cpu, 22), psx_cycle_count + 22);
    // No cycles have passed since the first command, so the whole 22 are charged before the new
    // one starts.
    EXPECT_EQ(cost([&] { psx_gte_set(&cpu, 5); }), 22u);  // waits for the previous command
    EXPECT_EQ(cost([&] { psx_gte_read(&cpu, 9); }), 5u);
    // A GTE read leaves its destination pending like a load, with the cycles it waited as the
    // delay; once the unit is idle that delay is 0.
    EXPECT_EQ(cpu.pending_load_reg, 9);
    EXPECT_EQ(cpu.pending_load_delay, 5u);
    EXPECT_EQ(psx_gte_stall(&cpu), 0u);
    psx_gte_read(&cpu, 10);
    EXPECT_EQ(cpu.pending_load_delay, 0u);
}

}  // namespace
