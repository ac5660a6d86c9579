// Register moves: what MTC2/CTC2 store and what MFC2/CFC2 read back.
#include <gtest/gtest.h>

#include "gte_test_util.h"

namespace {

// Register moves reach global precision state as well as the CPUState, so the world is reset
// before each test although cpu itself starts zeroed.
class GteRegisters : public ::testing::Test {
protected:
    void SetUp() override { reset_gte_world(); }
    CPUState cpu{};
};

// One write and one read. The two register numbers differ where a write shows up elsewhere: LZCS
// (30) sets LZCR (31), and IRGB (28) feeds IR1 to IR3 (9 to 11) and ORGB (29).
struct MoveCase {
    const char* name;
    bool ctrl;
    uint32_t reg, value;
    uint32_t read_reg, expect;
};

TEST_F(GteRegisters, WriteThenReadTable) {
    // LZCR counts the leading bits equal to bit 31, so 0xFFFF0000 gives 16 and 0x40000000 gives 1.
    // An IRGB write turns each 5-bit field into field * 0x80, so 31 becomes 0xF80. Reading goes
    // back by IR >> 7, held to 0..31: 0x1000 gives 32 and is cut to 31, 0x100 gives 2, 0x7F gives
    // 0, and a negative IR gives 0.
    const MoveCase cases[] = {
        {"VZ0 zero-extends", false, 1, 0xFFFF8000, 1, 0x00008000},
        {"VZ2 zero-extends", false, 5, 0x12345678, 5, 0x00005678},
        {"VXY0 raw", false, 0, 0xDEADBEEF, 0, 0xDEADBEEF},
        {"RGBC raw", false, 6, 0x80FF1020, 6, 0x80FF1020},
        {"OTZ zero-extends", false, 7, 0xFFFFFFFF, 7, 0x0000FFFF},
        {"IR0 sign-extends", false, 8, 0x00018000, 8, 0xFFFF8000},
        {"IR1 sign-extends", false, 9, 0x00018000, 9, 0xFFFF8000},
        {"IR3 positive", false, 11, 0xABCD1234, 11, 0x00001234},
        {"SZ3 zero-extends", false, 19, 0xFFFF1234, 19, 0x00001234},
        {"RGB1 raw", false, 21, 0x11223344, 21, 0x11223344},
        {"RES1 keeps nothing", false, 23, 0x12345678, 23, 0},
        {"MAC0 raw", false, 24, 0x80000001, 24, 0x80000001},
        {"data reg 32 reads 0", false, 32, 0x1234, 32, 0},
        {"data reg 255 reads 0", false, 255, 0x1234, 255, 0},
        {"LZCS 0", false, 30, 0x00000000, 31, 32},
        {"LZCS all ones", false, 30, 0xFFFFFFFF, 31, 32},
        {"LZCS 1", false, 30, 0x00000001, 31, 31},
        {"LZCS 0x40000000", false, 30, 0x40000000, 31, 1},
        {"LZCS 0x80000000", false, 30, 0x80000000, 31, 1},
        {"LZCS 0xFFFF0000", false, 30, 0xFFFF0000, 31, 16},
        {"LZCS 0x0000FFFF", false, 30, 0x0000FFFF, 31, 16},
        {"LZCS read back raw", false, 30, 0xFFFF0000, 30, 0xFFFF0000},
        {"IRGB 0x7FFF reads IRGB", false, 28, 0xFFFFFFFF, 28, 0x7FFF},
        {"IRGB 0x7FFF reads ORGB", false, 28, 0x7FFF, 29, 0x7FFF},
        {"IRGB sets IR1", false, 28, 0x7FFF, 9, 0xF80},
        {"IRGB sets IR2", false, 28, 0x03E0, 10, 0xF80},
        {"IRGB sets IR3", false, 28, 0x7C00, 11, 0xF80},
        {"IR1 0x1000 gives red 31", false, 9, 0x1000, 29, 31},
        {"IR1 -5 gives red 0", false, 9, 0xFFFFFFFB, 29, 0},
        {"IR2 0x100 gives green 2", false, 10, 0x100, 29, 2 << 5},
        {"IR3 0x7F gives blue 0", false, 11, 0x7F, 28, 0},
        {"RT11RT12 raw", true, 0, 0x87654321, 0, 0x87654321},
        {"RT33 zero-extends", true, 4, 0xFFFF8000, 4, 0x00008000},
        {"L33 zero-extends", true, 12, 0xFFFFFFFF, 12, 0x0000FFFF},
        {"LB3 zero-extends", true, 20, 0x12348765, 20, 0x00008765},
        {"H zero-extends", true, 26, 0xFFFF, 26, 0x0000FFFF},
        {"DQA sign-extends", true, 27, 0x8000, 27, 0xFFFF8000},
        {"ZSF3 sign-extends", true, 29, 0x0001FFFF, 29, 0xFFFFFFFF},
        {"ZSF4 sign-extends", true, 30, 0x00007FFF, 30, 0x00007FFF},
        {"TRX raw", true, 5, 0x80000000, 5, 0x80000000},
        {"DQB raw", true, 28, 0xFEDCBA98, 28, 0xFEDCBA98},
        {"FLAG keeps bits 12-30", true, 31, 0xFFFFFFFF, 31, 0x7FFFF000},
        {"FLAG drops bits 0-11", true, 31, 0x00000FFF, 31, 0},
        {"FLAG bit 31 not computed", true, 31, 0x00400000, 31, 0x00400000},
        {"ctrl reg 32 reads 0", true, 32, 0x1234, 32, 0},
    };
    for (const auto& c : cases) {
        // A new CPU for each row keeps rows apart. The colour reads combine IR1 to IR3, so an IR2
        // left by one row would add green bits to the next row's expected value.
        CPUState fresh{};
        if (c.ctrl) {
            gte_write_ctrl(&fresh, c.reg, c.value);
            EXPECT_EQ(gte_read_ctrl(&fresh, c.read_reg), c.expect) << c.name;
        } else {
            gte_write_data(&fresh, c.reg, c.value);
            EXPECT_EQ(gte_read_data(&fresh, c.read_reg), c.expect) << c.name;
        }
    }
}

TEST_F(GteRegisters, DroppedWritesRecomputeFromSources) {
    set_data(cpu, {{9, 0x0800}, {10, 0x0100}, {11, 0x0000}, {30, 0x00F00000}});
    const uint32_t orgb = gte_read_data(&cpu, 29);
    // Red is 0x800 >> 7 = 16 and green is 0x100 >> 7 = 2; IR3 is zero, so blue adds nothing.
    EXPECT_EQ(orgb, 16u | (2u << 5));
    gte_write_data(&cpu, 29, 0x7FFF);  // ORGB: value dropped
    EXPECT_EQ(gte_read_data(&cpu, 29), orgb);
    // The backing word is checked too, because code that reads gte_data directly must also find
    // the derived value and not the 0x7FFF that was written.
    EXPECT_EQ(cpu.gte_data[29], orgb);
    // A write to ORGB leaves IR1 alone, unlike a write to IRGB, which would have replaced it with
    // 0xF80.
    EXPECT_EQ(gte_read_data(&cpu, 9), 0x800u);
    gte_write_data(&cpu, 31, 5);  // LZCR: value dropped
    // 0x00F00000 has eight zero bits before its first one, so the count is 8 whatever was written.
    EXPECT_EQ(gte_read_data(&cpu, 31), 8u);
    EXPECT_EQ(cpu.gte_data[31], 8u);
}

TEST_F(GteRegisters, ScreenFifo) {
    set_data(cpu, {{12, pack_xy(1, 2)}, {13, pack_xy(3, 4)}, {14, pack_xy(5, 6)}});
    EXPECT_EQ(gte_read_data(&cpu, 15), pack_xy(5, 6)) << "SXYP reads SXY2";
    // Register 15 is the push port: SXY1 moves to SXY0, SXY2 moves to SXY1, and the new word
    // becomes SXY2. The old SXY0, (1, 2), is lost.
    gte_write_data(&cpu, 15, pack_xy(7, 8));
    EXPECT_EQ(gte_read_data(&cpu, 12), pack_xy(3, 4));
    EXPECT_EQ(gte_read_data(&cpu, 13), pack_xy(5, 6));
    EXPECT_EQ(gte_read_data(&cpu, 14), pack_xy(7, 8));
    EXPECT_EQ(gte_read_data(&cpu, 15), pack_xy(7, 8));
    gte_write_data(&cpu, 14, pack_xy(-9, -10));
    EXPECT_EQ(gte_read_data(&cpu, 15), pack_xy(-9, -10)) << "SXY2 write moves SXYP";
    EXPECT_EQ(gte_read_data(&cpu, 13), pack_xy(5, 6)) << "SXY2 write does not push";
}

TEST_F(GteRegisters, WritesCanonicaliseRawWordsFirst) {
    // Compiled code or a state load may leave raw values in the backing words.
    cpu.gte_data[1] = 0xFFFF1234;
    cpu.gte_data[9] = 0x00018000;
    cpu.gte_data[15] = 0xDEADBEEF;
    cpu.gte_data[23] = 77;
    cpu.gte_data[30] = 1;
    cpu.gte_data[31] = 0;
    cpu.gte_ctrl[26] = 0xABCD0100;
    cpu.gte_ctrl[27] = 0x0000FFFF;
    cpu.gte_ctrl[31] = 0xFFFFFFFF;  // FLAG is left as stored
    // A write to an unrelated register is enough to bring the other words into canonical form, so
    // later direct readers of the arrays see what a register read would return.
    gte_write_data(&cpu, 0, 0);
    EXPECT_EQ(cpu.gte_data[1], 0x1234u);
    EXPECT_EQ(cpu.gte_data[9], 0xFFFF8000u);
    // SXYP mirrors SXY2, which is still zero here, so the stray word is replaced and not pushed
    // into the FIFO.
    EXPECT_EQ(cpu.gte_data[15], cpu.gte_data[14]);
    EXPECT_EQ(cpu.gte_data[23], 0u);
    // IR1 is now negative and gives red 0, and IR2 and IR3 are zero, so the packed colour is 0.
    EXPECT_EQ(cpu.gte_data[28], 0u);
    // Recomputed from LZCS, which holds 1: 31 leading zeros.
    EXPECT_EQ(cpu.gte_data[31], 31u);
    EXPECT_EQ(cpu.gte_ctrl[26], 0x0100u);
    EXPECT_EQ(cpu.gte_ctrl[27], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_ctrl[31], 0xFFFFFFFFu);
    EXPECT_EQ(gte_read_ctrl(&cpu, 31), 0xFFFFFFFFu);
}

TEST_F(GteRegisters, CanonicaliseAfterStateLoadStartsNewTimeline) {
    pgxp_set_enabled(1);
    // Both generations are read before the call so that one step can be seen in each. Precision
    // records made before a state load describe values that the load has replaced, so they must
    // not match afterwards.
    const uint32_t gen = pgxp_test_generation();
    const uint32_t geom_gen = Kestrovan::GTE::gte_geometry_test_generation();
    cpu.gte_ctrl[4] = 0xFFFFFFFF;
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(cpu.gte_ctrl[4], 0xFFFFu);
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_EQ(Kestrovan::GTE::gte_geometry_test_generation(), geom_gen + 1);
}

TEST_F(GteRegisters, OutOfRangeWritesAreIgnored) {
    CPUState before = cpu;
    gte_write_data(&cpu, 32, 0xFFFFFFFF);
    gte_write_ctrl(&cpu, 40, 0xFFFFFFFF);
    // The zeroed state has LZCR 0, while LZCS 0 calls for 32. Comparing the whole arrays therefore
    // also shows that an ignored write does not run the canonicalising step.
    EXPECT_EQ(0, memcmp(before.gte_data, cpu.gte_data, sizeof cpu.gte_data));
    EXPECT_EQ(0, memcmp(before.gte_ctrl, cpu.gte_ctrl, sizeof cpu.gte_ctrl));
}

}  // namespace
