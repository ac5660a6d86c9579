// Generated code from a small test ROM, run against a recording runtime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bios/bios_codegen.h"
#include "bios/openbios_backend.h"
#include "fakes/bios_fake_runtime.h"

// Each name carries the physical address of the function's entry. The cont function is a second
// way into 1FC00400, at the virtual address where its call returns.
void OpenBIOS_func_1FC00000(CPUState* cpu);
void OpenBIOS_func_1FC00200(CPUState* cpu);
void OpenBIOS_func_1FC00280(CPUState* cpu);
void OpenBIOS_func_1FC00300(CPUState* cpu);
void OpenBIOS_func_1FC00380(CPUState* cpu);
void OpenBIOS_func_1FC00400(CPUState* cpu);
void OpenBIOS_func_1FC00400_cont_BFC00408(CPUState* cpu);
void OpenBIOS_func_1FC00480(CPUState* cpu);
void OpenBIOS_func_1FC00500(CPUState* cpu);
void OpenBIOS_func_1FC00580(CPUState* cpu);
void OpenBIOS_func_1FC00600(CPUState* cpu);
void OpenBIOS_func_1FC00680(CPUState* cpu);
void OpenBIOS_func_1FC00700(CPUState* cpu);
void OpenBIOS_func_1FC00780(CPUState* cpu);

namespace {

using bios_fake::g_log;

struct Codegen : ::testing::Test {
    CPUState cpu{};
    void SetUp() override { bios_fake::reset(cpu); }
    // Looks for an exact line anywhere in the log, so it says nothing about order; tests that
    // depend on order compare the whole log or its end.
    bool logged(const std::string& line) const {
        for (const auto& l : g_log)
            if (l == line) return true;
        return false;
    }
};

TEST_F(Codegen, ResetEntryMatchesTheWorkedExample) {
    // The steps of the words in a row within a cache line, up to and including a store's, are
    // taken as one run before the store.
    std::vector<std::string> want = {"fetch BFC00000", "step 100 +3", "write32 1F801010 0013243F pc=BFC0000C",
                                     "fetch BFC00010", "step 1 +3", "write32 1F801060 00000B88 pc=BFC0001C"};
    // Five full 16-byte lines without a store, 0xBFC00020 to 0xBFC00060, each giving one fetch and
    // one step for its four words.
    for (uint32_t line = 0xBFC00020; line <= 0xBFC00060; line += 16) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "fetch %08X", line);
        want.push_back(buf);
        want.push_back("step 1 +3");
    }
    for (const char* s : {"fetch BFC00070", "step 0 +1", "flush", "check BFC001AC", "exit"}) want.push_back(s);

    OpenBIOS_func_1FC00000(&cpu);
    // Comparing the whole log also fails on an extra, missing or reordered runtime call.
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(cpu.pc, 0xBFC001ACu);
    EXPECT_EQ(cpu.r[8], 0xB88u);
    EXPECT_EQ(cpu.r[1], 0x1F800000u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x1FC00000u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

// Negative a0 separates the signed from the unsigned forms: r12 (signed less-than) is 1 where r13
// (unsigned) is 0, and a right shift by 4 gives 0xF8000001 in r14 but 0x08000001 in r15. The
// variable count 35 acts as 3, so r17 is 0xF0000002. In r21 the result is a0 minus 0x8000.
TEST_F(Codegen, AluAndShifts) {
    cpu.r[4] = 0x80000010;  // a0
    cpu.r[5] = 0x00000003;  // a1
    cpu.r[6] = 35;          // a2: variable shifts use the low 5 bits
    cpu.r[31] = 0x80010000;
    OpenBIOS_func_1FC00200(&cpu);
    const struct {
        int reg;
        uint32_t want;
    } cases[] = {
        {2, 0x80000013}, {3, 0x8000000D}, {8, 0x00000000}, {9, 0x80000013}, {10, 0x80000013},
        {11, 0x7FFFFFEC}, {12, 1}, {13, 0}, {14, 0xF8000001}, {15, 0x08000001},
        {16, 0x00000080}, {17, 0xF0000002}, {18, 1}, {19, 1}, {20, 0x80008011},
        {21, 0x7FFF8010}, {22, 0x80000000},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu.r[c.reg], c.want) << "r" << c.reg;
    EXPECT_EQ(cpu.pc, 0x80010000u);
}

// The signed quotient and remainder of a0 by a1 come back in r2 and r3, the unsigned ones of a2 by
// a3 in r8 and r9. Division by zero and INT_MIN / -1 are undefined in C++, so the generated code
// needs set answers for them: -5 / 0 leaves 1 for a negative dividend, 5 / 0 leaves 0xFFFFFFFF,
// and both keep the dividend as remainder.
TEST_F(Codegen, DivideAndMultiplyCorners) {
    const struct {
        const char* name;
        uint32_t a0, a1, a2, a3;
        uint32_t lo, hi, ulo, uhi;
    } cases[] = {
        {"int_min_by_minus_one", 0x80000000, 0xFFFFFFFF, 7, 0, 0x80000000, 0, 0xFFFFFFFF, 7},
        {"negative_by_zero", 0xFFFFFFFB, 0, 7, 2, 1, 0xFFFFFFFB, 3, 1},
        {"positive_by_zero", 5, 0, 0xFFFFFFFF, 0x10, 0xFFFFFFFF, 5, 0x0FFFFFFF, 0xF},
        {"truncates_toward_zero", 0xFFFFFFF9, 2, 9, 4, 0xFFFFFFFD, 0xFFFFFFFF, 2, 1},
    };
    for (const auto& c : cases) {
        bios_fake::reset(cpu);
        cpu.r[4] = c.a0, cpu.r[5] = c.a1, cpu.r[6] = c.a2, cpu.r[7] = c.a3;
        OpenBIOS_func_1FC00280(&cpu);
        EXPECT_EQ(cpu.r[2], c.lo) << c.name;
        EXPECT_EQ(cpu.r[3], c.hi) << c.name;
        EXPECT_EQ(cpu.r[8], c.ulo) << c.name;
        EXPECT_EQ(cpu.r[9], c.uhi) << c.name;
        // The casts through int32_t sign-extend before the 64-bit product. For 0xFFFFFFF9 times 2
        // the signed high word is 0xFFFFFFFF (-14), the unsigned one is 1.
        const uint64_t s = (uint64_t)((int64_t)(int32_t)c.a0 * (int32_t)c.a1);
        const uint64_t u = (uint64_t)c.a0 * c.a1;
        EXPECT_EQ(cpu.r[10], (uint32_t)s) << c.name;
        EXPECT_EQ(cpu.r[11], (uint32_t)(s >> 32)) << c.name;
        EXPECT_EQ(cpu.r[12], (uint32_t)u) << c.name;
        EXPECT_EQ(cpu.r[13], (uint32_t)(u >> 32)) << c.name;
    }
    // The reset in the loop clears the log, so these lines come from the last case.
    EXPECT_TRUE(logged("muldiv_set 37"));
    EXPECT_TRUE(logged("muldiv_set 9"));  // MULT takes the signed latency of rs
    EXPECT_TRUE(logged("muldiv_set 8"));  // MULTU the unsigned one
    EXPECT_TRUE(logged("muldiv_stall"));
}

// r2 gets the full unaligned word from an lwl and lwr pair, while r3 and r8 each get one half of
// the pair merged into 0xAABBCCDD, which shows the bytes that must survive.
TEST_F(Codegen, LwlLwrMergeAtEveryOffset) {
    const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (uint32_t off = 0; off < 4; ++off) {
        bios_fake::reset(cpu);
        std::memcpy(&bios_fake::g_ram[0x1000], bytes, 8);
        cpu.r[4] = 0x80001000 + off;
        cpu.r[5] = 0xAABBCCDD;
        OpenBIOS_func_1FC00300(&cpu);
        uint32_t whole;
        std::memcpy(&whole, bytes + off, 4);
        EXPECT_EQ(cpu.r[2], whole) << "unaligned word at offset " << off;
        const uint32_t w = bios_fake::read32(0x1000);
        // At offset 1, w is 0x44332211, sl is 16 and sr is 8: lwl gives 0x2211CCDD and lwr gives
        // 0xAA443322. Both shifts stay within 0 to 24, so they are defined.
        const uint32_t sl = (3 - off) * 8, sr = off * 8;
        EXPECT_EQ(cpu.r[3], (0xAABBCCDDu & ~(0xFFFFFFFFu << sl)) | (w << sl)) << "lwl at " << off;
        EXPECT_EQ(cpu.r[8], (0xAABBCCDDu & ~(0xFFFFFFFFu >> sr)) | (w >> sr)) << "lwr at " << off;
    }
    // From the last round, at offset 3: address 0x80001003 is rounded down to its word for the
    // load.
    EXPECT_TRUE(logged("load32 80001000 rt=2 mask=10"));
}

// The delay slot adds 1 to a0, and the first two cases turn on that. With 4 and 5 the operands
// differ before the slot but match after it; with 4 and 4 it is the other way round. A compare
// made too late would pick the wrong successor in both.
TEST_F(Codegen, BranchComparesOperandsFromBeforeItsDelaySlot) {
    const struct {
        uint32_t a0, a1, v0;
        const char* successor;
    } cases[] = {{4, 5, 2, "check BFC00394"}, {4, 4, 1, "check BFC00388"}, {5, 4, 2, "check BFC00394"}};
    for (const auto& c : cases) {
        bios_fake::reset(cpu);
        cpu.r[4] = c.a0, cpu.r[5] = c.a1;
        OpenBIOS_func_1FC00380(&cpu);
        EXPECT_EQ(cpu.r[2], c.v0) << c.a0 << "," << c.a1;
        EXPECT_EQ(cpu.r[4], c.a0 + 1);
        EXPECT_TRUE(logged(c.successor));
    }
}

TEST_F(Codegen, CallLeavesWithTargetAndLinkThenResumes) {
    cpu.r[4] = 1;
    OpenBIOS_func_1FC00400(&cpu);
    EXPECT_EQ(cpu.pc, 0xBFC00180u);
    // The link is the call's address plus 8, past the call and its delay slot. The slot has
    // already run, as a0 going from 1 to 2 shows, while v0 is still 0 because the code after the
    // call has not.
    EXPECT_EQ(cpu.r[31], 0xBFC00408u);
    EXPECT_EQ(cpu.r[4], 2u);
    EXPECT_TRUE(logged("check BFC00180"));
    EXPECT_EQ(cpu.r[2], 0u);

    // Cleared so that the first entry checked below belongs to the resumed half.
    g_log.clear();
    cpu.r[31] = 0x80020000;
    OpenBIOS_func_1FC00400_cont_BFC00408(&cpu);
    EXPECT_EQ(cpu.r[2], 0x55u);
    EXPECT_EQ(cpu.pc, 0x80020000u);
    EXPECT_EQ(g_log.front(), "fetch BFC00408");

    bios_fake::reset(cpu);  // a resume key naming no resume point starts at the top
    cpu.pc = 0xBFC00123;
    OpenBIOS_func_1FC00400(&cpu);
    EXPECT_EQ(cpu.pc, 0xBFC00180u);
}

TEST_F(Codegen, RfePopsTheInterruptStackInTheDelaySlotOfJrK0) {
    cpu.r[4] = 0x0000003C;  // KUo IEo KUp IEp set, KUc IEc clear
    cpu.r[26] = 0x80030100;
    OpenBIOS_func_1FC00480(&cpu);
    // The pop copies bits 5 to 2 into bits 3 to 0 and leaves bits 5 and 4 as they were: 0x3C
    // becomes 0x3F.
    EXPECT_EQ(cpu.cop0[12], 0x0000003Fu);
    EXPECT_EQ(cpu.pc, 0x80030100u);
    const std::vector<std::string> tail = {"rfe_escape", "flush", "check 80030100", "exit"};
    EXPECT_EQ(std::vector<std::string>(g_log.end() - 4, g_log.end()), tail);
}

// With the handler result at 0 the body goes on after the syscall, sets v0 to 7 and returns
// through ra. With 1 it leaves at once, so v0 keeps its reset value 0.
TEST_F(Codegen, SyscallContinuesOrLeaves) {
    cpu.r[31] = 0x80040000;
    OpenBIOS_func_1FC00500(&cpu);
    EXPECT_TRUE(logged("syscall pc=BFC00500"));
    EXPECT_EQ(cpu.r[2], 7u);
    EXPECT_EQ(cpu.pc, 0x80040000u);

    bios_fake::reset(cpu);
    bios_fake::g_syscall_result = 1;
    OpenBIOS_func_1FC00500(&cpu);
    EXPECT_EQ(cpu.r[2], 0u);
    EXPECT_EQ(g_log.back(), "exit");
}

TEST_F(Codegen, TrapsEndTheFunction) {
    // 0x7FFFFFFF + 1 overflows as a signed sum, so the trap must come before v0 is written.
    cpu.r[4] = 0x7FFFFFFF, cpu.r[5] = 1, cpu.r[2] = 0x1234;
    OpenBIOS_func_1FC00580(&cpu);
    EXPECT_TRUE(logged("overflow pc=BFC00580"));
    EXPECT_EQ(cpu.r[2], 0x1234u);  // not written
    EXPECT_EQ(g_log.back(), "exit");

    bios_fake::reset(cpu);
    cpu.r[4] = 0x80001002;
    OpenBIOS_func_1FC00600(&cpu);
    EXPECT_TRUE(logged("unaligned 80001002 pc=BFC00600"));
    EXPECT_EQ(cpu.pc, 0u);

    bios_fake::reset(cpu);
    // The first access is now aligned and passes, so the trap has to name the second instruction's
    // pc.
    cpu.r[4] = 0x80001000, cpu.r[6] = 0x80001001;
    OpenBIOS_func_1FC00600(&cpu);
    EXPECT_TRUE(logged("unaligned 80001001 pc=BFC00604"));

    bios_fake::reset(cpu);
    OpenBIOS_func_1FC00700(&cpu);
    EXPECT_EQ(g_log, (std::vector<std::string>{"fetch BFC00700", "step 0", "break 01C00 pc=BFC00700", "exit"}));
}

// The bytes 0x80 and 0xFF read as a byte give 0xFFFFFF80 signed and 0x80 unsigned, and as a
// little-endian halfword 0xFFFFFF80 and 0xFF80. The byte store keeps only the low 8 bits of 0x1A5.
TEST_F(Codegen, LoadsExtendAndStoresRecordTheirPc) {
    bios_fake::g_ram[0x2000] = 0x80;
    bios_fake::g_ram[0x2001] = 0xFF;
    cpu.r[4] = 0x80002000, cpu.r[5] = 0x1A5;
    OpenBIOS_func_1FC00680(&cpu);
    EXPECT_EQ(cpu.r[2], 0xFFFFFF80u);
    EXPECT_EQ(cpu.r[3], 0x80u);
    EXPECT_EQ(cpu.r[8], 0xFFFFFF80u);
    EXPECT_EQ(cpu.r[9], 0xFF80u);
    EXPECT_TRUE(logged("write8 80002004 A5 pc=BFC00690"));
}

TEST_F(Codegen, RegistersHeldInLocalsCrossCallsOutOfTheBody) {
    // The body keeps guest registers in locals: a call out of it must find what the body wrote,
    // and the body must use what the call changed.
    static CPUState* seen_cpu;
    static uint32_t seen_a0;
    // Static variables, since the hook below captures nothing and still has to reach the CPU
    // state.
    seen_cpu = &cpu;
    seen_a0 = 0;
    cpu.write32 = [](uint32_t, uint32_t v) {
        // The stored value is a0 after its increment. 0xDEAD marks a store made while cpu.r[4]
        // still held the old 41.
        seen_a0 = seen_cpu->r[4] == v ? v : 0xDEAD;
        seen_cpu->r[6] = 100;
    };
    cpu.r[4] = 41, cpu.r[5] = 0x1F801000, cpu.r[6] = 5, cpu.r[31] = 0x80050000;
    OpenBIOS_func_1FC00780(&cpu);
    EXPECT_EQ(seen_a0, 42u);
    // 42 + 100, using the r6 set by the hook; a stale local copy of 5 would give 47.
    EXPECT_EQ(cpu.r[2], 142u);
    EXPECT_EQ(cpu.r[4], 42u);
    EXPECT_EQ(cpu.r[6], 100u);
    EXPECT_EQ(cpu.pc, 0x80050000u);
}

// Strictly rising keys also rule out duplicates. The lookup is a plain scan, so it does not rely
// on the order tested before it.
TEST_F(Codegen, TablesListEveryEntryInKeyOrder) {
    ASSERT_GT(OpenBIOS_dispatch_table_count, 10u);
    for (uint32_t i = 1; i < OpenBIOS_dispatch_table_count; ++i)
        EXPECT_LT(OpenBIOS_dispatch_table[i - 1].key, OpenBIOS_dispatch_table[i].key);
    auto find = [](uint32_t key) -> PsxCompiledFn {
        for (uint32_t i = 0; i < OpenBIOS_dispatch_table_count; ++i)
            if (OpenBIOS_dispatch_table[i].key == key) return OpenBIOS_dispatch_table[i].fn;
        return nullptr;
    };
    EXPECT_EQ(find(0x1FC00000), &OpenBIOS_func_1FC00000);
    // A resume point has its own key, the physical form of the address the call links to.
    EXPECT_EQ(find(0x1FC00408), &OpenBIOS_func_1FC00400_cont_BFC00408);
    EXPECT_NE(find(0x1FC001AC), nullptr);  // the reset code's jump target
    EXPECT_EQ(OpenBIOS_psx_bios_backend.image, &OpenBIOS_psx_bios_image);
    EXPECT_STREQ(OpenBIOS_psx_bios_image.image_id, "OPENBIOS");
    EXPECT_EQ(OpenBIOS_psx_bios_image.shell_entry_phys, 0x30000u);
    EXPECT_EQ(OpenBIOS_psx_bios_image.size, 524288u);
}

}  // namespace
