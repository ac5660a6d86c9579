// Guards, exception delivery, the interpreter, DMA and the scheduler on the harness machine.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/dma.h"
#include "core/dma_debug.h"
#include "core/dma_gpu_ll.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "exec_test_util.h"
#include "gpu/gpu.h"

namespace {

// MIPS encodings used by the cases.
constexpr uint32_t kNop = 0;
// The encoders take operands in assembly order, destination first. For sw the first operand is the
// register being stored.
uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000 | (rt << 16) | (imm & 0xFFFF); }
// Masking the immediate stops a negative value from spilling into the register fields: -1 becomes
// 0xFFFF.
uint32_t addiu(uint32_t rt, uint32_t rs, int imm) { return 0x24000000 | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21; }
uint32_t lw(uint32_t rt, uint32_t rs, int off) { return 0x8C000000 | (rs << 21) | (rt << 16) | (off & 0xFFFF); }
uint32_t sw(uint32_t rt, uint32_t rs, int off) { return 0xAC000000 | (rs << 21) | (rt << 16) | (off & 0xFFFF); }
// The cases use jr(0) as their end marker, since a jump to address zero ends the dispatch with pc
// at 0.
uint32_t jr(uint32_t rs) { return (rs << 21) | 8; }
// The offset counts instructions from the delay slot, so -1 branches back to the branch itself.
uint32_t beq(uint32_t rs, uint32_t rt, int off) { return 0x10000000 | (rs << 21) | (rt << 16) | (off & 0xFFFF); }
uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000 | (rt << 16) | (rd << 11); }
constexpr uint32_t kRfe = 0x42000010;

// ---- code-modification guards ----

using Guards = ExecMachine;

// Pages are 4 KiB, so 0x8000 belongs to page 8 and bit 8 of the bitmap. Address 0x20000 is page
// 32, the first bit of bitmap word 1, which must stay clear.
TEST_F(Guards, LowStoresDirtyTheirPageOnceAndBumpTheGeneration) {
    const uint32_t gen = g_dirty_ram_code_gen;
    psx_write_byte(0x80008000, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_TRUE((dirty_ram_get_bitmap() >> 8) & 1);
    psx_write_word(0x80008010, 2);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "same page: no second bump";
    psx_write_word(0x80020000, 3);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0u) << "stores above 64 KiB never dirty a page";
}

TEST_F(Guards, DirtyAnswersFollowTheRegionBounds) {
    struct Case {
        uint32_t addr;
        // The first two addresses count as dirty without being marked, while 0x200000 is the first
        // byte past the 2 MiB of RAM.
        int dirty;
    } cases[] = {{0x98000, 1}, {0x1FFFFC, 1}, {0x40000, 0}, {0x8000, 0}, {0x200000, 0}};
    for (const Case& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty) << std::hex << c.addr;
    dirty_ram_mark_executable_range(0x40000, 4);
    // Marking four bytes dirties the whole page, up to its last word at 0x40FFC.
    EXPECT_EQ(dirty_ram_is_dirty(0x40FFC), 1);
    // The text start is a global, so it is saved here and put back after the check.
    const uint32_t lo = g_text_image_lo;
    g_text_image_lo = 0x20000;
    EXPECT_EQ(dirty_ram_is_dirty(0x12000), 1) << "between 64 KiB and the text start";
    g_text_image_lo = lo;
}

TEST_F(Guards, MarkingTheLastPagesStopsAtPage511) {
    const uint32_t gen = g_dirty_ram_code_gen;
    // The range runs one page past the end of RAM. Page 511 is bit 31 of word 15, as 15 * 32 + 31
    // = 511, and the generation rises once for the whole call.
    dirty_ram_mark_executable_range(0x1FF000, 0x2000);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    dirty_ram_mark_executable_range(0x100000, 0);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "an empty range changes nothing";
}

TEST_F(Guards, StoresClearTheExecutedWordsOfTheirPage) {
    code(0x80030000, {kNop, jr(0)});
    dirty_ram_dispatch(&cpu, 0x80030000, 0);
    // One 32-bit entry covers 128 bytes, or 32 instructions, hence the shift by 7. Bits 0 and 1
    // stand for the no-op and the jump.
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x30000 >> 7] & 3, 3u);
    EXPECT_TRUE(g_dirty_ram_dispatch_pc_bitmap[0x30000 >> 7] & 1);
    // The store hits neither executed word, only their page, which shows that clearing works on
    // whole pages.
    psx_write_word(0x80030800, 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x30000 >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x30000 >> 7], 0u);
}

const PsxBiosImage kBlessImage = {0x500, 0x600, 0x1000, 0, 0, 0x80000, 0, 0, "", "BLESS", 0};
// The two bodies meet at 0x540, so the store to 0x510 in the test below touches only the first.
const PsxBiosKernelBody kBlessBodies[] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x580}};

TEST_F(Guards, KernelBlessVerifiesRefusesAndReverifies) {
    // The dispatch functions are borrowed from the backend active at this moment, so this must be
    // initialised before psx_bios_activate replaces it. Being static, it outlives the test body,
    // since only its address is handed over.
    static const PsxBiosBackend backend = {&kBlessImage, psx_bios_active->dispatch, psx_bios_active->dispatch_call,
                                           kBlessBodies, 2};
    psx_bios_activate(&backend);
    psx_kernel_bless_reset_for_boot();
    // The harness ROM is zero there, and so is RAM.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x504), 0) << "not an entry key";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x700), 0) << "outside the window";
    psx_write_byte(0x80000510, 0x55);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1) << "other bodies stay blessed";
    // Putting the old byte back makes the body dispatchable again: the answer follows the present
    // contents, not the fact that a store once happened.
    psx_write_byte(0x80000510, 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    uint64_t stats[6];
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[0], 2u);
    EXPECT_EQ(stats[1], 2u);
}

TEST_F(Guards, KernelBlessSwitchedOffRefusesEverything) {
    static const PsxBiosBackend backend = {&kBlessImage, psx_bios_active->dispatch, psx_bios_active->dispatch_call,
                                           kBlessBodies, 2};
    psx_bios_activate(&backend);
    psx_kernel_bless_reset_for_boot();
    setenv("PSX_KERNEL_BLESS", "0", 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    // The reset between the two settings makes the next query start again from the boot state.
    psx_kernel_bless_reset_for_boot();
    setenv("PSX_KERNEL_BLESS", "", 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1) << "an empty value leaves bless on";
    unsetenv("PSX_KERNEL_BLESS");
}

TEST_F(Guards, TextRangesOfLengthZeroAreRefused) {
    static uint8_t image[0x1000];
    dirty_ram_register_text_image(0x50000, image, sizeof image);
    // Ranges are pairs of address and length, and the second argument of the check counts pairs,
    // not words.
    const uint32_t bad[] = {0x80050000, 0};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(bad, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 1u);
    const uint32_t good[] = {0x80050000, 0x100};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(good, 1), 1);
    // The changed byte lies 0x10 into the range of 0x100 bytes. The mismatch record then holds its
    // physical address, 0x50010, and the 7 found in RAM.
    psx_write_byte(0x80050010, 7);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(good, 1), 0);
    uint64_t n = 0;
    uint32_t last[5];
    dirty_ram_text_exact_mismatch_stats(&n, last);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(last[2], 0x50010u);
    EXPECT_EQ(last[3], 7u);
}

// ---- the interpreter ----

using Interp = ExecMachine;

TEST_F(Interp, KernelFormDelaysLoadsButRamAboveDoesNot) {
    // t0 = 0x1111; lw t0 <- 0x2222 from a0; t1 = t0 (old); t2 = t0 (new); jr zero
    const std::initializer_list<uint32_t> prog = {lw(8, 4, 0), addu(9, 8, 0), addu(10, 8, 0), jr(0), kNop};
    // The two bases lie on either side of 0x80010000, where the interpreter changes form.
    // Registers are set again in each pass because the program overwrites r8.
    for (uint32_t base : {0x80002000u, 0x80040000u}) {
        code(base, prog);
        psx_write_word(0x80100000, 0x2222);
        cpu.r[4] = 0x80100000;
        cpu.r[8] = 0x1111;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, base, 0), 1);
        const bool kernel = base < 0x80010000;
        EXPECT_EQ(cpu.r[9], kernel ? 0x1111u : 0x2222u) << std::hex << base;
        EXPECT_EQ(cpu.r[10], 0x2222u);
        EXPECT_EQ(cpu.r[8], 0x2222u) << "visible when the run ends";
    }
}

// The branch at 0x80003000 goes to its delay slot plus two instructions, 0x8000300C. The kernel
// form stops with pc there and r9 still 0, while the chained form runs the addiu and goes on to
// the final jump.
TEST_F(Interp, KernelFormEndsAtTheFirstBranchChainedFormKeepsGoing) {
    code(0x80003000, {beq(0, 0, 2), kNop, kNop, addiu(9, 0, 1), jr(0), kNop});
    cpu.r[9] = 0;
    dirty_ram_dispatch(&cpu, 0x80003000, 0);
    EXPECT_EQ(cpu.pc, 0x8000300Cu);
    EXPECT_EQ(cpu.r[9], 0u);
    code(0x80043000, {beq(0, 0, 2), kNop, kNop, addiu(9, 0, 1), jr(0), kNop});
    dirty_ram_dispatch(&cpu, 0x80043000, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.r[9], 1u);
}

TEST_F(Interp, TightLoopYieldsAtTheInstructionGuard) {
    code(0x80050000, {beq(0, 0, -1), kNop});
    const uint64_t yields = g_dirty_interp_stats.guard_yields;
    // A run cut short by the guard still counts as handled, and pc stays on the loop so that a
    // later dispatch can resume it.
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80050000, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80050000u);
    EXPECT_STREQ(g_dirty_interp_stats.last_unsupported.reason, "instruction guard");
    EXPECT_EQ(g_dirty_interp_stats.guard_yields, yields + 1);
    // The table is keyed by physical address, without the 0x80000000 segment bits.
    const DirtyRamPcEntry* e = dirty_ram_pc_table_find(0x50000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->insns, 1000000u);
}

TEST_F(Interp, UnsupportedInstructionsAreReportedWithTheirReason) {
    // Each word fails at a different decoding step: function field, REGIMM rt field, COP0
    // operation, COP2 operation and primary opcode.
    struct Case {
        uint32_t insn;
        const char* reason;
    } cases[] = {{0x0000000A, "SPECIAL funct"}, {0x04020000, "REGIMM rt"}, {0x42000001, "COP0 op"},
                 {0x48200000, "COP2 op"},        {0x4C000000, "primary opcode"}};
    for (const Case& c : cases) {
        code(0x80060000, {c.insn, jr(0), kNop});
        EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80060000, 0), 0) << "entry unsupported: not handled";
        // With two no-ops in front, the call has already done work when it meets the bad word. It
        // therefore reports 1, ends with pc 0 and counts the two instructions before it.
        code(0x80060000, {kNop, kNop, c.insn, jr(0), kNop});
        EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80060000, 0), 1);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_STREQ(g_dirty_interp_stats.last_unsupported.reason, c.reason);
        EXPECT_EQ(g_dirty_interp_stats.last_unsupported.insns, 2u);
    }
}

TEST_F(Interp, StoresIntoARunningLoopChangeTheWordsItRunsNext) {
    // Three passes over a run of ALU words; the first pass stores a new word over one of them
    // (the first or a later one): passes two and three run the new word.
    const auto bne = [](uint32_t rs, uint32_t rt, int off) {
        return 0x14000000 | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(off) & 0xFFFF);
    };
    for (const uint32_t slot : {0u, 1u}) {
        const uint32_t base = 0x80074000;
        // The bne is the sixth word, so -6 counted from its delay slot leads back to the first.
        // The store comes after the three counters, so the first pass still runs the old words.
        code(base, {addiu(9, 9, 1), addiu(10, 10, 1), addiu(11, 11, 1), sw(12, 16, static_cast<int>(4 * slot)),
                    addiu(13, 13, -1), bne(13, 0, -6), kNop, jr(0), kNop});
        cpu.r[9] = cpu.r[10] = cpu.r[11] = 0;
        // The new word adds 100 to the same register. It gains 1 in the first pass and 100 in each
        // of the other two, making 201.
        cpu.r[12] = addiu(9 + slot, 9 + slot, 100);
        cpu.r[13] = 3;
        cpu.r[16] = base;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, base, 0), 1);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(cpu.r[9 + slot], 201u) << "slot " << slot;
        // 10 - slot picks the counter that was not patched: r10 for slot 0 and r9 for slot 1.
        EXPECT_EQ(cpu.r[10 - slot], 3u) << "slot " << slot;
        EXPECT_EQ(cpu.r[11], 3u) << "slot " << slot;
    }
}

TEST_F(Interp, BranchInADelaySlotIsRefusedButTheBranchJumps) {
    // The first branch leads to the fifth word, the jr. Had the second one been taken, pc would
    // not have ended at 0.
    code(0x80070000, {beq(0, 0, 3), beq(0, 0, 7), kNop, kNop, jr(0), kNop});
    dirty_ram_dispatch(&cpu, 0x80070000, 0);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(cpu.pc, 0u) << "the first branch went to jr zero";
}

TEST_F(Interp, MisalignedJumpRaisesAdelWithoutTheDelaySlot) {
    psx_write_word(0x80000080, jr(0));  // RAM vector: end there
    // With SR zero the boot-vector bit is clear, so the exception goes to the RAM vector prepared
    // above.
    cpu.cop0[COP0_SR] = 0;
    cpu.r[8] = 0x80071002;
    code(0x80071000, {jr(8), addiu(9, 0, 5), kNop});
    cpu.r[9] = 0;
    dirty_ram_dispatch(&cpu, 0x80071000, 0);
    // EPC names the jump itself, while BADVADDR holds the target whose low bits are wrong.
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80071000u);
    EXPECT_EQ(cpu.cop0[COP0_BADVADDR], 0x80071002u);
    EXPECT_EQ((cpu.cop0[COP0_CAUSE] >> 2) & 31, 4u);
    // The delay slot would have put 5 here.
    EXPECT_EQ(cpu.r[9], 0u);
}

TEST_F(Interp, RecursionLimitFloorsAt32) {
    // Reset before the variable is set, and again at the end, so that neither an older limit nor
    // this one carries over between tests.
    dirty_ram_interp_reset_for_tests();
    setenv("PSX_RECURSION_LIMIT", "10", 1);
    code(0x80072000, {jr(0), kNop});
    g_psx_dispatch_depth = 32;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80072000, 0), 1) << "32 is not above the floored limit";
    // The depth is set by hand instead of by recursing. A limit of 10 is raised to 32, so 33 is
    // the first depth that trips the guard.
    g_psx_dispatch_depth = 33;
    EXPECT_EXIT(dirty_ram_dispatch(&cpu, 0x80072000, 0), ::testing::ExitedWithCode(1),
                "dispatch recursion guard tripped");
    g_psx_dispatch_depth = 0;
    unsetenv("PSX_RECURSION_LIMIT");
    dirty_ram_interp_reset_for_tests();
}

TEST_F(Interp, SentinelOutsideAHandlerEndsWithPcZero) {
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kPsxExceptionSentinel, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
}

// ---- exception delivery ----

class Exceptions : public ExecMachine {
protected:
    // RAM vector to a handler at 0x80050000; handler words given by the test.
    void handler(std::initializer_list<uint32_t> words) {
        // The stub builds the handler address in k0 from 0x8005 << 16, so k0 is lost before the
        // handler's first word runs.
        psx_write_word(0x80000080, lui(26, 0x8005));
        psx_write_word(0x80000084, addiu(26, 26, 0));
        psx_write_word(0x80000088, jr(26));
        psx_write_word(0x8000008C, kNop);
        code(0x80050000, words);
        // Bit 0 enables interrupts and bit 10 unmasks the hardware line. Bit 4 of i_mask below
        // lets timer 0 through.
        cpu.cop0[COP0_SR] = 0x401;
        i_mask = 0x10;
    }
};

TEST_F(Exceptions, DeliveryRunsTheHandlerAndRestoresRegisters) {
    // The handler spoils r2 on purpose, then jumps to EPC with RFE in the delay slot. Seeing
    // 0x1234 afterwards proves that delivery restored the register.
    handler({mfc0(26, 14), addiu(2, 0, 0x77), jr(26), kRfe});
    cpu.r[2] = 0x1234;
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    const uint64_t before = g_irq_deliver_count;
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(g_irq_deliver_count, before + 1);
    EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80040000u);
    EXPECT_EQ(cpu.r[2], 0x1234u) << "mode 1, RFE back to EPC: registers restored";
    EXPECT_EQ(cpu.r[26], 0x80040000u & 0) << "k0 restored too";
    // Entry shifts the low six bits of SR left by two, from 1 to 4, and RFE shifts them back to 1.
    EXPECT_EQ(cpu.cop0[COP0_SR] & 0x3F, 1u) << "interrupt stack popped";
    EXPECT_EQ(psx_get_in_exception(), 0u);
    const IrqCtxRecord& rec = g_irqctx_ring.newest();
    EXPECT_EQ(rec.exit_reason, 1u);
    EXPECT_EQ(rec.restored, 1u);
}

TEST_F(Exceptions, RecordCarriesTheGameWordOnlyWithTheGameHooks) {
    for (bool hooks : {true, false}) {
        SetUp();  // a fresh machine with every hook registered
        if (!hooks) g_irqctx_game_word = nullptr;
        handler({mfc0(26, 14), kNop, jr(26), kRfe});
        psx_write_word(0x80079D44, 0xABCD1234);
        // The sequence number before delivery is the position of the next record. Checking that it
        // grew by exactly one makes the lookup below valid.
        const uint64_t seq = g_irqctx_ring.seq;
        psx_irq_raise(PSX_IRQ_TIMER0, 0);
        psx_check_interrupts_at(&cpu, 0x80040000);
        ASSERT_EQ(g_irqctx_ring.seq, seq + 1);
        EXPECT_EQ(g_irqctx_ring.at(seq).d44, hooks ? 0xABCD1234u : 0u);
    }
}

TEST_F(Exceptions, UnacknowledgedInterruptCoolsDownFor8192Cycles) {
    // This handler leaves i_stat alone, so the interrupt is still pending when it returns and only
    // the cool-down holds it back.
    handler({mfc0(26, 14), kNop, jr(26), kRfe});
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&cpu, 0x80040000);
    const uint64_t n = g_irq_deliver_count;
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(psx_exception_last_decision(), 0x202);
    // 8100 cycles fall short of 8192, and the further 200 bring the total to 8300, past the limit.
    psx_advance_cycles(8100);
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(g_irq_deliver_count, n);
    psx_advance_cycles(200);
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(g_irq_deliver_count, n + 1);
}

TEST_F(Exceptions, AcknowledgedInterruptCoolsDownFor128Cycles) {
    // Writing zero to 0x1F801070 clears the pending bits, which is what selects the short
    // cool-down. The second interrupt has to be raised anew.
    handler({lui(27, 0x1F80), sw(0, 27, 0x1070), mfc0(26, 14), jr(26), kRfe});
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(i_stat & 0x10, 0u);
    const uint64_t n = g_irq_deliver_count;
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(psx_exception_last_decision(), 0x202);
    psx_advance_cycles(130);
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(g_irq_deliver_count, n + 1);
}

TEST_F(Exceptions, NoResumePcUsesTheSentinel) {
    handler({mfc0(26, 14), kNop, jr(26), kRfe});
    // Filled with ones beforehand, so that reading zero afterwards proves the word was written
    // during delivery.
    psx_write_word(kPsxExceptionSentinel, 0xFFFFFFFF);
    cpu.r[3] = 0xABCD;
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts(&cpu);
    EXPECT_EQ(cpu.cop0[COP0_EPC], kPsxExceptionSentinel);
    EXPECT_EQ(ram(kPsxExceptionSentinel), 0u) << "a no-op was written there first";
    EXPECT_EQ(cpu.r[3], 0xABCDu);
    const IrqCtxRecord& rec = g_irqctx_ring.newest();
    // The exit reason differs from the 1 of a return to a real resume address, yet the registers
    // are restored all the same.
    EXPECT_EQ(rec.exit_reason, 3u);
    EXPECT_EQ(rec.restored, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(Exceptions, SoftwareInterruptWithInterruptsOffIsRefused) {
    handler({mfc0(26, 14), kNop, jr(26), kRfe});
    cpu.cop0[COP0_SR] = 0x100;        // SW0 unmasked, IEc clear
    cpu.cop0[COP0_CAUSE] |= 0x100;
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(psx_exception_last_decision(), 0x203);
    // The same software request stays pending. Only the enable bit changes, from 0x100 to 0x101,
    // and that alone lets delivery happen.
    cpu.cop0[COP0_SR] = 0x101;
    const uint64_t n = g_irq_deliver_count;
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(g_irq_deliver_count, n + 1) << "software interrupt with IEc set is taken";
}

TEST_F(Exceptions, MaskedByIm2WaitsOnTheFastPath) {
    handler({mfc0(26, 14), kNop, jr(26), kRfe});
    // Interrupts are enabled but bit 10 is clear, so the raised timer stays pending and the
    // delivery count must not move.
    cpu.cop0[COP0_SR] = 0x001;
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    const uint64_t n = g_irq_deliver_count;
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(g_irq_deliver_count, n);
}

TEST_F(Exceptions, BevSetVectorsIntoRomWithoutTouchingK0) {
    handler({mfc0(26, 14), kNop, jr(26), kRfe});
    // Bit 22 selects the boot vectors. The handler is still reached, because the ROM passes
    // control on to the RAM stub.
    cpu.cop0[COP0_SR] = 0x400401;  // the harness ROM at 0xBFC00180 jumps to the RAM vector
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    const uint64_t n = g_irq_deliver_count;
    psx_check_interrupts_at(&cpu, 0x80040000);
    EXPECT_EQ(g_irq_deliver_count, n + 1);
    EXPECT_EQ(psx_get_in_exception(), 0u);
}

// ---- DMA ----

class Dma : public ExecMachine {
protected:
    // The overload with a value writes a device register and the one without reads it. Writing a
    // channel control register with its busy bit set starts the transfer, so address and count
    // must be written first.
    static void reg(uint32_t addr, uint32_t v) { psx_write_word(addr, v); }
    static uint32_t reg(uint32_t addr) { return psx_read_word(addr); }
};

TEST_F(Dma, OrderingTableClearWritesLinksDownwards) {
    // Each channel has four bits in this register, with its enable in the top one: bit 27 for
    // channel 6, bit 19 for channel 4 and bit 11 for channel 2.
    reg(0x1F8010F0, 0x08000000 | 0x07654321);
    reg(0x1F8010E0, 0x100010);
    reg(0x1F8010E4, 4);
    reg(0x1F8010E8, 0x11000002);
    // Each word links to the address four bytes below its own, so 0x100010 holds 0x10000C. The
    // fourth and last holds the end marker.
    const uint32_t want[] = {0x10000C, 0x100008, 0x100004, 0xFFFFFF};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ram(0x100010 - 4 * i), want[i]) << i;
    EXPECT_EQ(reg(0x1F8010E0), 0x100010u) << "MADR unchanged";
    EXPECT_EQ(reg(0x1F8010E8) & 0x11000000, 0u);
}

TEST_F(Dma, DicrRaisesTheInterruptOnTheEdgeOnly) {
    reg(0x1F8010F4, 0x8000);  // force bit
    EXPECT_EQ(i_stat & 8, 8u);
    EXPECT_EQ(reg(0x1F8010F4) >> 31, 1u);
    // Cleared by hand so that a second raise would be visible.
    i_stat = 0;
    reg(0x1F8010F4, 0x8000);
    EXPECT_EQ(i_stat & 8, 0u) << "master flag already set: no new edge";
    reg(0x1F8010F4, 0x80000000);
    EXPECT_EQ(reg(0x1F8010F4), 0u) << "bit 31 is computed, never stored";
}

TEST_F(Dma, FlagsClearWhenWrittenWithOne) {
    reg(0x1F8010F0, 0x08000000 | 0x07654321);
    reg(0x1F8010F4, 0x00C00000);
    reg(0x1F8010E0, 0x100010);
    reg(0x1F8010E4, 1);
    reg(0x1F8010E8, 0x11000002);
    EXPECT_EQ(reg(0x1F8010F4), 0xC0C00000u);
    // Writing one to bit 30 clears the channel 6 flag, while the enables in bits 22 and 23 are
    // written back as they were. With no flag left, the master bit drops too.
    reg(0x1F8010F4, 0x40C00000);
    EXPECT_EQ(reg(0x1F8010F4), 0x00C00000u);
}

TEST_F(Dma, SpuTransferCompletes48CyclesPerWordLater) {
    reg(0x1F8010F0, 0x00080000 | 0x07654321);
    reg(0x1F8010F4, 0x00900000);
    reg(0x1F8010C0, 0x100000);
    reg(0x1F8010C4, 16);
    reg(0x1F8010C8, 0x01000001);
    // The address already stands 16 words, or 0x40 bytes, further on although the channel is still
    // busy.
    EXPECT_EQ(reg(0x1F8010C0), 0x100040u);
    // 16 words at 48 cycles make 768, so the transfer is busy after 760 cycles and finished after
    // 780.
    psx_advance_cycles(760);
    EXPECT_NE(reg(0x1F8010C8) & 0x01000000, 0u);
    psx_advance_cycles(20);
    EXPECT_EQ(reg(0x1F8010C8) & 0x01000000, 0u);
    EXPECT_EQ(reg(0x1F8010F4) & 0x10000000, 0x10000000u);
}

TEST_F(Dma, APendingCompletionCarriedByASnapshotStillLands) {
    reg(0x1F8010F0, 0x00080000 | 0x07654321);
    reg(0x1F8010F4, 0x00900000);
    reg(0x1F8010C0, 0x100000);
    reg(0x1F8010C4, 2);
    reg(0x1F8010C8, 0x01000001);  // completes 96 cycles on
    std::vector<uint8_t> saved(dma_snapshot_bytes());
    dma_snapshot_write(saved.data());
    // The live transfer is run to its end first, so the busy state seen after the restore can come
    // only from the snapshot.
    psx_advance_cycles(200);
    ASSERT_EQ(reg(0x1F8010C8) & 0x01000000, 0u);

    ASSERT_EQ(dma_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
    EXPECT_EQ(reg(0x1F8010F4) & 0x10000000, 0u);
    // The restored transfer has its full 96 cycles left: still busy after 90, finished after 100.
    psx_advance_cycles(90);
    EXPECT_NE(reg(0x1F8010C8) & 0x01000000, 0u);
    psx_advance_cycles(10);
    EXPECT_EQ(reg(0x1F8010C8) & 0x01000000, 0u) << "the restored transfer never completed";
    EXPECT_EQ(reg(0x1F8010F4) & 0x10000000, 0x10000000u);
}

TEST_F(Dma, GpuBlockWithZeroCountCompletesAtOnce) {
    reg(0x1F8010F0, 0x00000800 | 0x07654321);
    reg(0x1F8010A0, 0x100003);
    reg(0x1F8010A4, 0x00000010);  // BS 16, BA 0
    reg(0x1F8010A8, 0x01000201);
    EXPECT_EQ(reg(0x1F8010A8) & 0x01000000, 0u);
    // The low two bits of the address are dropped, so 0x100003 reads back as 0x100000.
    EXPECT_EQ(reg(0x1F8010A0), 0x100000u);
}

TEST_F(Dma, InsaneLengthStopsTheRun) {
    reg(0x1F8010F0, 0x00080000 | 0x07654321);
    // Block size and block count are both 0xFFFF, and their product is 0xFFFE0001 words.
    reg(0x1F8010C4, 0xFFFFFFFF);
    EXPECT_EXIT(reg(0x1F8010C8, 0x01000201), ::testing::ExitedWithCode(1),
                "DMA ch4 insane transfer length 0xFFFE0001 words \\(MADR=0x00000000 BCR=0xFFFFFFFF "
                "CHCR=0x01000201\\)");
}

TEST_F(Dma, SnapshotIs253BytesAndRoundTrips) {
    EXPECT_EQ(dma_snapshot_bytes(), 253u);
    reg(0x1F801080, 0x1234);
    reg(0x1F8010F0, 0x0FEDCBA9);
    std::vector<uint8_t> buf(253);
    dma_snapshot_write(buf.data());
    // Resets the registers, so the values checked below must come from the buffer. A buffer one
    // byte short is refused first.
    dma_init();
    EXPECT_EQ(dma_snapshot_read(buf.data(), 252), 0);
    EXPECT_EQ(dma_snapshot_read(buf.data(), 253), 1);
    EXPECT_EQ(reg(0x1F801080), 0x1234u);
    EXPECT_EQ(reg(0x1F8010F0), 0x0FEDCBA9u);
    buf[147] = 7;  // walker state out of range
    buf[0] = 0x78;  // channel 0 MADR, read before the walker
    EXPECT_EQ(dma_snapshot_read(buf.data(), 253), 0);
    // The changed byte is the lowest of the little-endian address, turning 0x1234 into 0x1278. A
    // refused snapshot can thus leave the device partly overwritten.
    EXPECT_EQ(reg(0x1F801080), 0x1278u);  // the fields before the refused walker stay restored
}

TEST_F(Dma, StateReportShowsTheWalkInProgress) {
    psx_write_word(0x80100000, 0x02FFFFFF);  // one node of two words
    reg(0x1F8010F0, 0x00000800 | 0x07654321);
    reg(0x1F8010A0, 0x100000);
    reg(0x1F8010A8, 0x01000401);
    DmaStateReport rep;
    dma_debug_get_state(&rep);
    EXPECT_EQ(rep.ch[2].active, 1u);
    DmaTraceRecord* ring = nullptr;
    const uint64_t n = dma_debug_get_trace(&ring);
    ASSERT_GE(n, 1u);
    // The count is a running total and the ring holds 16384 records, so masking n - 1 finds the
    // newest one.
    EXPECT_EQ(ring[(n - 1) & 16383].kind, kDmaTraceStart);
    psx_advance_cycles(10);
    EXPECT_EQ(reg(0x1F8010A0), 0xFFFFFFu);
}

// ---- linked-list walker with recording operations ----

struct WalkLog {
    std::vector<uint32_t> emitted;
    // aborted starts at -1 to tell a walk that has not completed from one that completed with 0 or
    // 1. begin_verdict is what the walker is told at the start of a node, with 0 refusing it.
    int completes = 0, aborted = -1, begin_verdict = 1;
    std::vector<uint32_t> mem = std::vector<uint32_t>(64, 0);
};

const GpuLlOps kLogOps = {
    nullptr,
    [](void* c, uint32_t a) { return static_cast<WalkLog*>(c)->mem[(a / 4) & 63]; },
    nullptr,
    [](void* c, uint32_t, uint32_t) { return static_cast<WalkLog*>(c)->begin_verdict; },
    [](void* c, uint32_t, uint32_t w) { static_cast<WalkLog*>(c)->emitted.push_back(w); },
    [](void* c, int ab) {
        ++static_cast<WalkLog*>(c)->completes;
        static_cast<WalkLog*>(c)->aborted = ab;
    },
};

TEST(GpuListWalk, EmptyEndNodeCompletesAfterOneCycle) {
    WalkLog log;
    log.mem[0] = 0x00FFFFFF;
    GpuListWalker w;
    dma_gpu_ll_start(&w, 0, 16);
    dma_gpu_ll_advance(&w, 1, &kLogOps, &log);
    EXPECT_EQ(log.completes, 1);
    EXPECT_EQ(log.aborted, 0);
    EXPECT_EQ(w.ot_rank, 0);
}

// The header takes one cycle and each data word another, so two words finish on the third.
TEST(GpuListWalk, TwoWordNodeCompletesOnTheThirdCycle) {
    WalkLog log;
    log.mem[0] = 0x02FFFFFF;
    log.mem[1] = 0xA;
    log.mem[2] = 0xB;
    GpuListWalker w;
    dma_gpu_ll_start(&w, 0, 16);
    for (int c = 1; c <= 2; ++c) {
        dma_gpu_ll_advance(&w, 1, &kLogOps, &log);
        EXPECT_EQ(log.completes, 0) << c;
    }
    dma_gpu_ll_advance(&w, 1, &kLogOps, &log);
    EXPECT_EQ(log.completes, 1);
    EXPECT_EQ(log.emitted, (std::vector<uint32_t>{0xA, 0xB}));
}

TEST(GpuListWalk, LoopAbortsAtTheNodeLimitAndRefusedNodesStillTakeTime) {
    WalkLog log;
    log.mem[0] = 0x01000000;  // one word, links to itself
    log.begin_verdict = 0;
    GpuListWalker w;
    dma_gpu_ll_start(&w, 0, 8);
    // A node of header and one word takes two cycles, so the limit of eight nodes is reached after
    // 16. At 15 the walk is still running, and words has counted headers as well as data.
    dma_gpu_ll_advance(&w, 15, &kLogOps, &log);
    EXPECT_EQ(log.completes, 0);
    EXPECT_EQ(w.words, 15u);
    dma_gpu_ll_advance(&w, 10, &kLogOps, &log);
    EXPECT_EQ(log.completes, 1);
    EXPECT_EQ(log.aborted, 1);
    EXPECT_TRUE(log.emitted.empty());
    GpuListWalker idle;
    dma_gpu_ll_start(&idle, 0, 8);
    // A pending wait uses up cycles before any node is read: 5 less 3 leaves 2.
    idle.wait = 5;
    dma_gpu_ll_advance(&idle, 3, &kLogOps, &log);
    EXPECT_EQ(idle.wait, 2u);
}

// ---- scheduler ----

TEST(Scheduler, FiberStackSizeRules) {
    struct Case {
        const char* value;
        uint32_t kb;
    } cases[] = {{nullptr, 1024}, {"", 1024}, {"100", 256}, {"255", 256}, {"300", 300}};
    // Values below 256 are raised to 256, larger ones are kept, and an unset variable gives 1024.
    for (const Case& c : cases) {
        if (c.value)
            setenv("PSX_FIBER_STACK_KB", c.value, 1);
        else
            unsetenv("PSX_FIBER_STACK_KB");
        // Without this reset an answer from the previous case could be carried into the next.
        psx_scheduler_reset_for_tests();
        EXPECT_EQ(psx_fiber_stack_kb(), c.kb) << (c.value ? c.value : "unset");
    }
    unsetenv("PSX_FIBER_STACK_KB");
    psx_scheduler_reset_for_tests();
}

TEST(Scheduler, DefaultChoiceIsFixedAtTheFirstQuery) {
    unsetenv("PSX_HLE_SCHEDULER");
    psx_scheduler_reset_for_tests();
    EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
    // The query above has already settled the choice, so a default given afterwards has no effect.
    psx_hle_scheduler_set_default(0);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
    psx_scheduler_reset_for_tests();
}

TEST(Scheduler, LobbyRequestOutsideTheLoopOnlySetsTheFlag) {
    psx_scheduler_reset_for_tests();
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    // The request flag outlives the test, so it is cleared for those that follow.
    psx_clear_return_to_lobby();
}

TEST(Scheduler, ResumeAtZeroIsFatal) {
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x00000000");
}

class SchedulerEscapes : public ExecMachine {};

TEST_F(SchedulerEscapes, ResumeAtAndFatalEscapes) {
    // A program that spins; a vblank escapes with code 2 to an exit routine, which returns to pc 0.
    code(0x80040000, {beq(0, 0, -1), kNop});
    code(0x80041000, {addiu(9, 0, 42), jr(0), kNop});
    cpu.pc = 0x80040000;
    // The spinning program cannot end by itself. The callback moves execution to 0x80041000, which
    // sets r9 to 42 and jumps to zero for a normal end.
    gpu_set_vblank_callback([] { psx_scheduler_escape(2, 0, 0x80041000); });
    psx_scheduler_run(&cpu);
    // The callback stays registered until replaced and would otherwise fire in later runs.
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(cpu.r[9], 42u);
    EXPECT_EQ(g_sched_escape.code, 3u) << "normal end";
    cpu.pc = 0x80040000;
    // Registered in the parent and inherited by the forked child, so it has to be removed here as
    // well.
    gpu_set_vblank_callback([] { psx_scheduler_escape(5, 0, 0); });
    EXPECT_EXIT(psx_scheduler_run(&cpu), ::testing::ExitedWithCode(1), "scheduler: structured FATAL escape");
    gpu_set_vblank_callback(nullptr);
}

TEST_F(SchedulerEscapes, SentinelInATcbIsFatal) {
    // Builds the pointer chain from low memory through 0x80101000 to the thread block at
    // 0x80102000, whose word at +136 holds the resume address.
    psx_write_word(0x80000108, 0x80101000);
    psx_write_word(0x80101000, 0x80102000);
    psx_write_word(0x80102000 + 136, kPsxExceptionSentinel);
    EXPECT_EXIT(psx_restore_context_from_tcb(&cpu, 0x80102000), ::testing::ExitedWithCode(1), "");
}

TEST_F(SchedulerEscapes, SaveNeverWritesK0AndRestoreSetsIt) {
    // Each register gets a value that shows its number. Register i is stored at 8 + 4 * i, so r1
    // lands at +12, r31 at +132 and k0 would land at +112.
    for (uint32_t i = 1; i < 32; ++i) cpu.r[i] = 0x100 + i;
    psx_write_word(0x80102000 + 112, 0xCAFE);
    psx_save_context_to_tcb(&cpu, 0x80102000, 0x80040000);
    EXPECT_EQ(ram(0x80102000 + 112), 0xCAFEu);
    EXPECT_EQ(ram(0x80102000 + 12), 0x101u);
    EXPECT_EQ(ram(0x80102000 + 132), 0x11Fu);
    cpu.r[26] = 0;
    EXPECT_EQ(psx_restore_context_from_tcb(&cpu, 0x80102000), 0x80040000u);
    // k0 receives the resume address, not the 0xCAFE lying in its slot.
    EXPECT_EQ(cpu.r[26], 0x80040000u);
}

// ---- traps called directly ----

TEST(TrapsDirect, OverflowAndMisalignedReportsWriteTheCrashFile) {
    const std::string dir = exec_crash_dir();
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::exit(3);
            CPUState cpu{};
            guest_harness_boot(&cpu, 0x80010000);
            cpu.pc = 0x80012340;
            psx_arith_overflow(&cpu);
        },
        ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80012340");
    EXPECT_EQ(exec_read_crash(dir), "OVERFLOW @ PC=0x80012340\n");
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::exit(3);
            CPUState cpu{};
            guest_harness_boot(&cpu, 0x80010000);
            psx_unaligned_access(&cpu, 0x80001235, 0x80012340);
        },
        ::testing::ExitedWithCode(1), "");
    // The same folder is used for both reports, so finding this line at the start shows that the
    // earlier report was replaced, not appended to.
    EXPECT_THAT(exec_read_crash(dir), ::testing::StartsWith("ADEL: addr=0x80001235 PC=0x80012340 ra=0x00000000"));
}

TEST(TrapsDirect, SyscallCriticalSections) {
    CPUState cpu{};
    guest_harness_boot(&cpu, 0x80010000);
    // Entering the critical section returns 1 because interrupts were on, and clears only bit 0.
    // Leaving it sets both bit 0 and bit 10, even from an SR of zero.
    cpu.cop0[COP0_SR] = 0x401;
    cpu.r[4] = 1;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.r[2], 1u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x400u);
    cpu.cop0[COP0_SR] = 0;
    cpu.r[4] = 2;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.r[2], 0u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x401u);
}

TEST(TrapsDirect, UnknownDispatchFollowsStubs) {
    CPUState cpu{};
    guest_harness_boot(&cpu, 0x80010000);
    psx_write_word(0x80060000, lui(2, 0x8001));
    // The immediate is sign-extended, so the stub computes 0x80010000 - 0x2000 = 0x8000E000.
    psx_write_word(0x80060004, addiu(2, 2, -0x2000));
    psx_write_word(0x80060008, jr(2));
    psx_unknown_dispatch(&cpu, 0x80060000, 0x60000);
    EXPECT_EQ(cpu.pc, 0x8000E000u);
    psx_write_word(0xA0061000, 0x08004000);  // j 0x00010000 keeps the stub's top bits
    psx_unknown_dispatch(&cpu, 0xA0061000, 0x61000);
    EXPECT_EQ(cpu.pc, 0xA0010000u);
    // A value other than zero is put here first, so that the zero checked below must have been
    // written by the call.
    cpu.pc = 5;
    psx_unknown_dispatch(&cpu, 0x80000E10, 0xE10);
    EXPECT_EQ(cpu.pc, 0u);
}

}  // namespace
