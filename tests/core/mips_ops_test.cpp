/*
 * Checks the MIPS arithmetic helpers as plain functions, without a machine fixture: multiply and
 * divide results, multiply latency, overflow detection, unaligned load and store merges, and the
 * status register's mode stack. Most tests walk a table of inputs with worked-out results and
 * print the row's name or offset on failure. The values sit at the edges, where signed and
 * unsigned handling or a shift by one byte would differ.
 */
#include "core/mips_ops.h"

#include <gtest/gtest.h>

namespace {

TEST(MipsOps, MultiplyAndDivideResults) {
    // For divisions hi is the remainder and lo the quotient. The remainder takes the dividend's
    // sign, so -7 / 2 gives -3 and -1. Division by zero does not trap: hi keeps the dividend, and
    // lo is -1 for a non-negative signed dividend and 1 for a negative one.
    struct Case {
        const char* name;
        MipsHiLo (*op)(uint32_t, uint32_t);
        uint32_t rs, rt, hi, lo;
    } cases[] = {
        {"mult of two negatives", mips_mult, 0xFFFFFFFE, 0xFFFFFFFD, 0, 6},
        {"mult sign-extends into hi", mips_mult, 0xFFFFFFFF, 2, 0xFFFFFFFF, 0xFFFFFFFE},
        {"multu takes both as unsigned", mips_multu, 0xFFFFFFFF, 2, 1, 0xFFFFFFFE},
        {"div truncates toward zero", mips_div, static_cast<uint32_t>(-7), 2, static_cast<uint32_t>(-1),
         static_cast<uint32_t>(-3)},
        {"div by zero of a positive", mips_div, 5, 0, 5, 0xFFFFFFFF},
        {"div by zero of a negative", mips_div, 0xFFFFFFFB, 0, 0xFFFFFFFB, 1},
        {"div of the most negative by -1", mips_div, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
        {"divu by zero", mips_divu, 0x80000000, 0, 0x80000000, 0xFFFFFFFF},
        {"divu takes both as unsigned", mips_divu, 0xFFFFFFFF, 0x10, 0xF, 0x0FFFFFFF},
    };
    for (const Case& c : cases) {
        const MipsHiLo r = c.op(c.rs, c.rt);
        EXPECT_EQ(r.hi, c.hi) << c.name;
        EXPECT_EQ(r.lo, c.lo) << c.name;
    }
}

TEST(MipsOps, MultiplyLatencyFollowsTheSizeOfRs) {
    // The checked values fit three steps: up to 11 significant bits cost 7, up to 20 cost 10, and
    // more cost 14. 0xFFFFF800 is therefore cheap as a signed operand but costs 14 as an unsigned
    // one.
    EXPECT_EQ(mips_mult_latency_s(0x7FF), 7u);
    EXPECT_EQ(mips_mult_latency_s(0xFFFFF800), 7u);  // small negative: sign bits folded away
    EXPECT_EQ(mips_mult_latency_s(0x80000), 10u);
    EXPECT_EQ(mips_mult_latency_s(0x80000000), 14u);
    EXPECT_EQ(mips_mult_latency_u(0xFFFFF800), 14u);
    EXPECT_EQ(mips_mult_latency_u(0xFFFFF), 10u);
    EXPECT_EQ(kMipsDivLatency, 37u);
}

TEST(MipsOps, TrappingAddAndSubtract) {
    // The result is examined only after calls that report no overflow.
    uint32_t v = 0;
    EXPECT_FALSE(mips_add_overflows(0x7FFFFFFE, 1, &v));
    EXPECT_EQ(v, 0x7FFFFFFFu);
    EXPECT_TRUE(mips_add_overflows(0x7FFFFFFF, 1, &v));
    EXPECT_TRUE(mips_add_overflows(0x80000000, 0xFFFFFFFF, &v));
    EXPECT_FALSE(mips_add_overflows(0xFFFFFFFF, 0xFFFFFFFF, &v));
    EXPECT_EQ(v, 0xFFFFFFFEu);
    EXPECT_TRUE(mips_sub_overflows(0x80000000, 1, &v));
    // Negating the most negative value would need +2^31, which does not fit, while 0 - 0x7FFFFFFF
    // still does.
    EXPECT_TRUE(mips_sub_overflows(0, 0x80000000, &v));
    EXPECT_FALSE(mips_sub_overflows(0, 0x7FFFFFFF, &v));
    EXPECT_EQ(v, 0x80000001u);
}

TEST(MipsOps, UnalignedMergesAtEveryByteOffset) {
    // Memory word 0x44332211 (bytes 11 22 33 44), register 0xAABBCCDD.
    const uint32_t word = 0x44332211, reg = 0xAABBCCDD;
    // At offset 1, lwl moves bytes 11 22 to the top of the register, giving 0x2211CCDD, and lwr
    // moves 22 33 44 to the bottom, giving 0xAA443322. The store columns merge in the other
    // direction, keeping the memory bytes that the register does not cover.
    struct Case {
        uint32_t k, lwl, lwr, swl, swr;
    } cases[] = {
        {0, 0x11BBCCDD, 0x44332211, 0x443322AA, 0xAABBCCDD},
        {1, 0x2211CCDD, 0xAA443322, 0x4433AABB, 0xBBCCDD11},
        {2, 0x332211DD, 0xAABB4433, 0x44AABBCC, 0xCCDD2211},
        {3, 0x44332211, 0xAABBCC44, 0xAABBCCDD, 0xDD332211},
    };
    for (const Case& c : cases) {
        const uint32_t addr = 0x80001000 + c.k;
        EXPECT_EQ(mips_lwl(reg, word, addr), c.lwl) << c.k;
        EXPECT_EQ(mips_lwr(reg, word, addr), c.lwr) << c.k;
        EXPECT_EQ(mips_swl(word, reg, addr), c.swl) << c.k;
        EXPECT_EQ(mips_swr(word, reg, addr), c.swr) << c.k;
    }
}

// The status register's mode stack: only bits 5:0 move, everything above (BEV, IM, ISC) stays.
TEST(MipsOps, StatusModeStackPushAndPops) {
    // In the second row the low six bits are 11 10 01, from the old pair to the current one. A
    // push shifts them to 10 01 00, which is 0x24. RFE copies the pairs down and keeps the old
    // one, giving 11 11 10 or 0x3E, while the context pop clears the old pair, giving 0x0E.
    struct Case {
        const char* name;
        uint32_t sr, push, rfe, context;
    } cases[] = {
        {"user mode, interrupts on", 0x00400403, 0x0040040C, 0x00400400, 0x00400400},
        {"three distinct pairs", 0x1000FF39, 0x1000FF24, 0x1000FF3E, 0x1000FF0E},
        {"old pair set only", 0x00000030, 0x00000000, 0x0000003C, 0x0000000C},
        {"all ones", 0xFFFFFFFF, 0xFFFFFFFC, 0xFFFFFFFF, 0xFFFFFFCF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mips_sr_exception_push(c.sr), c.push) << c.name;
        EXPECT_EQ(mips_sr_rfe_pop(c.sr), c.rfe) << c.name;
        EXPECT_EQ(mips_sr_context_pop(c.sr), c.context) << c.name;
    }
    // An RFE undoes an exception entry's push of the two newer pairs.
    for (uint32_t sr = 0; sr < 64; ++sr) EXPECT_EQ(mips_sr_rfe_pop(mips_sr_exception_push(sr)) & 0xF, sr & 0xF) << sr;
}

}  // namespace
