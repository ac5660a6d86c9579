// The interpreter's widescreen site tests on the real machine: configured sites by segment
// alias, cull-keep words, automatic BLTZ detection, negated margins, the backdrop idiom and the
// scan caches' generation check.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_ws.h"
#include "gpu/gpu_ws_interp.h"
#include "core/memory.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu/gpu_ws_sites.h"
#include "harness/guest_harness.h"

namespace {

// The encoders below build MIPS instruction words by hand, so each test can place a tiny guest
// program in RAM. A word of 0 is SLL r0, r0, 0, which does nothing and fills the delay slot after
// the final jump.
constexpr uint32_t kNop = 0;
// The mask keeps a negative immediate inside its 16 bits: -16 becomes 0xFFF0. Without it the sign
// bits would overwrite the opcode and register fields.
uint32_t i_type(uint32_t op, uint32_t rt, uint32_t rs, int imm) {
    return op << 26 | rs << 21 | rt << 16 | (static_cast<uint32_t>(imm) & 0xFFFF);
}
uint32_t slti(uint32_t rt, uint32_t rs, int imm) { return i_type(0x0A, rt, rs, imm); }
uint32_t addiu(uint32_t rt, uint32_t rs, int imm) { return i_type(0x09, rt, rs, imm); }
uint32_t lui(uint32_t rt, int imm) { return i_type(0x0F, rt, 0, imm); }
uint32_t ori(uint32_t rt, uint32_t rs, int imm) { return i_type(0x0D, rt, rs, imm); }
uint32_t lh(uint32_t rt, uint32_t rs, int imm) { return i_type(0x21, rt, rs, imm); }
// Opcode 1 picks its branch by the rt field, and 0 there means BLTZ. The offset counts words from
// the delay slot, so bltz(4, 2) at 0x80040400 goes to 0x80040404 + 8 = 0x8004040C.
uint32_t bltz(uint32_t rs, int off) { return i_type(0x01, 0, rs, off); }
// Arguments come in assembler order (rd, rs, rt), not in the order of the bit fields. Shifts take
// their source in rt and leave rs at 0.
uint32_t special(uint32_t rd, uint32_t rs, uint32_t rt, uint32_t funct, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t jr(uint32_t rs) { return special(0, rs, 0, 8); }

class WsInterp : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        guest_harness_boot(&cpu, 0x80010000);
        reset_ws();
    }
    void TearDown() override { reset_ws(); }
    // These settings live outside the fixture, so they are cleared before and after every test;
    // otherwise a site left by one test would still apply to the next program placed at that
    // address.
    static void reset_ws() {
        gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
        gpu_ws_set_negsub_cull_sites(nullptr, 0);
        gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
    // The 4:3 width of 320 grows to 426 at 16:9, and half of the 106 extra columns gives the
    // margin of 53 that the expected values below are worked out from.
    static void stretch() {
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 1);
        ASSERT_EQ(psx_ws_x_margin(), 53);
    }
    // The mask drops the segment bits and aligns to a word, so 0x80040000 lands at RAM offset
    // 0x40000. Marking the range tells the interpreter that these bytes are code.
    static void code(uint32_t addr, std::initializer_list<uint32_t> words) {
        uint8_t* p = memory_get_ram_ptr() + (addr & 0x1FFFFC);
        for (uint32_t w : words) std::memcpy(p, &w, 4), p += 4;
        dirty_ram_mark_executable_range(addr & 0x1FFFFC, static_cast<uint32_t>(words.size() * 4));
    }
    // Each program ends with jr(0), a jump to pc 0 that ends the dispatch. Registers keep their
    // values between runs, so a test must set again whatever it checks.
    void run(uint32_t pc) { ASSERT_EQ(dirty_ram_dispatch(&cpu, pc, 0), 1); }
};

TEST_F(WsInterp, SltiSiteByAnyAlias) {
    stretch();
    code(0x80040000, {slti(8, 4, 320), jr(0), kNop});
    cpu.r[4] = 340;
    run(0x00040000);
    EXPECT_EQ(cpu.r[8], 0u) << "not a site: the game's compare";
    const uint32_t site[1] = {0x80040000};
    gpu_ws_set_explicit_cull_sites(nullptr, 0, site, 1, nullptr, 0);
    for (uint32_t pc : {0x00040000u, 0x80040000u, 0xA0040000u}) {
        // 7 is a value SLTI cannot produce, so a 1 left over from the previous alias cannot pass
        // for a result.
        cpu.r[8] = 7;
        run(pc);
        EXPECT_EQ(cpu.r[8], 1u) << std::hex << pc << ": 340 < 320 + 53";
    }
    // The site stays configured here; only the margin goes away, so 340 < 320 is false again.
    gpu_ws_configure(4, 3, 0, 0, 0);
    run(0x00040000);
    EXPECT_EQ(cpu.r[8], 0u) << "widescreen off";
}

TEST_F(WsInterp, BadSitesAreIgnoredAndCounted) {
    stretch();
    // The count is compared with this starting value because reset_ws does not clear it.
    const uint32_t before = gpu_ws_sites_ignored();
    // An SLTI site that holds an ADDIU, and a site in unmapped memory.
    code(0x80040080, {addiu(8, 4, 320), jr(0), kNop});
    const uint32_t sites[2] = {0x80040080, 0x80F00000};
    // Only the unmapped address is counted at this point. The ADDIU mismatch shows up when the
    // instruction runs, and the second run below must not count it again.
    gpu_ws_set_explicit_cull_sites(nullptr, 0, sites, 2, nullptr, 0);
    EXPECT_EQ(gpu_ws_sites_ignored(), before + 1) << "the unmapped site";
    EXPECT_FALSE(psx_ws_is_cull_slti_site(0x80F00000));
    cpu.r[4] = 10;
    run(0x80040080);
    EXPECT_EQ(cpu.r[8], 330u) << "the ADDIU runs unwidened";
    run(0x80040080);
    EXPECT_EQ(gpu_ws_sites_ignored(), before + 2) << "reported once";
}

TEST_F(WsInterp, CullKeepNeedsTheExactWord) {
    stretch();
    const uint32_t insn = slti(8, 4, 320);
    code(0x80040100, {insn, jr(0), kNop});
    cpu.r[4] = 0;  // the game keeps (1); the site forces 0
    const uint32_t addr[1] = {0x80040100};
    const int32_t keep[1] = {0};
    // insn + 1 is the same SLTI with 321 as its immediate. It differs from the word in RAM, so the
    // real compare 0 < 320 gives 1; with the exact word the site forces 0.
    for (uint32_t expected : {insn + 1, insn}) {
        const uint32_t exp[1] = {expected};
        gpu_ws_set_cull_keep_sites(addr, exp, keep, 1);
        run(0x80040100);
        EXPECT_EQ(cpu.r[8], expected == insn ? 0u : 1u) << std::hex << expected;
    }
}

TEST_F(WsInterp, NegsubOnlyWithZeroRs) {
    stretch();
    // The first word is SUBU r8 = r0 - r4, a plain negation, and the second is SUB r9 = r5 - r4.
    // Both are listed as sites, but only the negation may take the margin.
    code(0x80040200, {special(8, 0, 4, 0x23), special(9, 5, 4, 0x22), jr(0), kNop});
    const uint32_t sites[2] = {0x80040200, 0x80040204};
    gpu_ws_set_negsub_cull_sites(sites, 2);
    cpu.r[4] = 10;
    cpu.r[5] = 100;
    run(0x80040200);
    EXPECT_EQ(static_cast<int32_t>(cpu.r[8]), -63) << "-(53 + 10)";
    EXPECT_EQ(cpu.r[9], 90u) << "SUB with rs != 0 computes rs - rt";
}

TEST_F(WsInterp, AutomaticBltzAndRescanOnCodeChange) {
    stretch();
    // bltz a0 -> out; slti v0,a0,320 (slot); t1 = 1 (not taken); out: slti v0,a1,241; jr
    code(0x80040400, {bltz(4, 2), slti(2, 4, 320), addiu(9, 0, 1), slti(2, 5, 241), jr(0), kNop});
    cpu.r[4] = static_cast<uint32_t>(-40);
    cpu.r[9] = 0;
    run(0x80040400);
    EXPECT_EQ(cpu.r[9], 0u) << "automatic cull off: -40 < 0 branches";
    // With automatic hooks on, the branch is taken only beyond the margin: -40 + 53 = 13 is not
    // negative, so execution falls through and sets r9.
    gpu_ws_set_auto_hooks(1, 0);
    run(0x80040400);
    EXPECT_EQ(cpu.r[9], 1u) << "-40 is inside the widened left edge";
    EXPECT_EQ(ws_cull_site(0x80040404), 1);
    cpu.r[4] = 340;
    run(0x80040400);
    EXPECT_EQ(cpu.r[2], 1u) << "the width compare in the slot is found by the window scan";

    // The height compare goes away: cached until the code generation moves.
    const uint32_t other = slti(2, 5, 100);
    // The word is changed behind the interpreter's back, without code() marking it, so the code
    // generation stays put and the cached answer of 1 must survive.
    std::memcpy(memory_get_ram_ptr() + 0x4040C, &other, 4);
    EXPECT_EQ(ws_cull_site(0x80040404), 1);
    // Raising the generation by hand makes the next query scan again. The width compare with 320
    // is still there, but without a height compare the answer is 0.
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(ws_cull_site(0x80040404), 0);
    cpu.r[4] = static_cast<uint32_t>(-40);
    cpu.r[9] = 0;
    run(0x80040400);
    EXPECT_EQ(cpu.r[9], 0u) << "no screen cull in the window any more";
}

TEST_F(WsInterp, BackdropIdiom) {
    struct Case {
        const char* name;
        int add, sra;
        int move_kind, add_kind;
    } cases[] = {
        {"negative add", -16, 5, 2, 1},
        {"positive add", 16, 5, 1, 2},
        {"SRA by 4 is no idiom", -16, 4, 0, 0},
    };
    // Multiplying by 0x66666667 and keeping the high word scales by 0.4; SRA by 5 then makes it a
    // division by 80, while SRA by 4 would divide by 40.
    for (const Case& c : cases) {
        const uint32_t base = 0x80041000;
        code(base, {lui(9, 0x6666), ori(9, 9, 0x6667), lh(8, 4, 0x176), special(0, 8, 9, 0x18), special(10, 0, 0, 0x10),
                    special(11, 0, 10, 3, static_cast<uint32_t>(c.sra)), special(12, 11, 0, 0x21), addiu(13, 12, c.add),
                    jr(0), kNop});
        uint32_t value = 0;
        // Offset 24 is the ADDU that copies the quotient and 28 the ADDIU that adds to it. Kind 1
        // falls on whichever gives the smaller number and kind 2 on the larger, so the sign of the
        // addend swaps them. The value is its size without sign, 16 both times.
        EXPECT_EQ(psx_ws_backdrop_kind_at(10, base & 0x1FFFFF, (base & 0x1FFFFF) + 24, &value), c.move_kind) << c.name;
        if (c.move_kind) {
            EXPECT_EQ(value, 16u) << c.name;
        }
        EXPECT_EQ(psx_ws_backdrop_kind_at(10, base & 0x1FFFFF, (base & 0x1FFFFF) + 28, &value), c.add_kind) << c.name;
    }
}

}  // namespace
