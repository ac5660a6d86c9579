// PGXP: precise coordinates carried through COP2 moves, registers and memory.
#include <gtest/gtest.h>

#include <map>

#include "gte_test_util.h"

namespace {

// The mask keeps a sign-extended immediate from spilling into the register fields.
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// The major opcode is 0 and the operation sits in the low six bits.
constexpr uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}

// Executes the few instructions the tests need and reports them to the hooks as the interpreter does.
struct MiniMachine {
    CPUState cpu{};
    std::map<uint32_t, uint32_t> mem;  // by physical word address

    // Masking drops the segment bits and the byte offset, so 0x80001000 and 0xA0001000 share one
    // word, as the mirror check needs. A word not written before reads 0.
    uint32_t& word(uint32_t addr) { return mem[addr & 0x1FFFFFFCu]; }
    uint32_t& r(uint32_t n) { return cpu.r[n]; }

    // The load pattern used below: fetch, write the register unless it is r0, then tell the hook.
    // The hook runs even for r0 and receives the full address with its segment bits.
    void lw(uint32_t rt, uint32_t addr) {
        const uint32_t v = word(addr);
        if (rt) r(rt) = v;
        psx_pgxp_load(&cpu, I(0x23, 0, rt, 0), addr, v);
    }
    // An address with bit 1 set selects the high half: (addr & 2) * 8 is a shift of 16. The opcode
    // differs for the signed and unsigned forms because the hook decodes the instruction word.
    void lh(uint32_t rt, uint32_t addr, bool sign = true) {
        const uint32_t h = (word(addr) >> ((addr & 2) * 8)) & 0xFFFF;
        const uint32_t v = sign ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h))) : h;
        if (rt) r(rt) = v;
        psx_pgxp_load(&cpu, I(sign ? 0x21 : 0x25, 0, rt, 0), addr, v);
    }
    void lb(uint32_t rt, uint32_t addr) {
        const uint32_t v = (word(addr) >> ((addr & 3) * 8)) & 0xFF;
        if (rt) r(rt) = v;
        psx_pgxp_load(&cpu, I(0x24, 0, rt, 0), addr, v);
    }
    void sw(uint32_t rt, uint32_t addr) {
        word(addr) = r(rt);
        psx_pgxp_store(&cpu, I(0x2B, 0, rt, 0), addr, r(rt));
    }
    // Merges one half into the existing word. At kAddr + 2 the shift is 16, so the low half stays.
    // The hook is given only the 16 bits stored.
    void sh(uint32_t rt, uint32_t addr) {
        const uint32_t shift = (addr & 2) * 8;
        word(addr) = (word(addr) & ~(0xFFFFu << shift)) | ((r(rt) & 0xFFFF) << shift);
        psx_pgxp_store(&cpu, I(0x29, 0, rt, 0), addr, r(rt) & 0xFFFF);
    }
    void sb(uint32_t rt, uint32_t addr) {
        const uint32_t shift = (addr & 3) * 8;
        word(addr) = (word(addr) & ~(0xFFu << shift)) | ((r(rt) & 0xFF) << shift);
        psx_pgxp_store(&cpu, I(0x28, 0, rt, 0), addr, r(rt) & 0xFF);
    }
    // Reports the store without changing memory; the test using it only needs to see what happens
    // to the record.
    void swl(uint32_t rt, uint32_t addr) { psx_pgxp_store(&cpu, I(0x2A, 0, rt, 0), addr, r(rt)); }
    // The source is read before the target is written, since the two may be the same register, as
    // in addiu(8, 8, 1). The hook gets this old value as its operand.
    void addiu(uint32_t rt, uint32_t rs, int16_t imm) {
        const uint32_t a = r(rs), res = a + static_cast<uint32_t>(static_cast<int32_t>(imm));
        if (rt) r(rt) = res;
        psx_pgxp_alu(&cpu, I(0x09, rs, rt, static_cast<uint16_t>(imm)), res, a, static_cast<uint32_t>(imm));
    }
    void ori(uint32_t rt, uint32_t rs, uint16_t imm) {
        const uint32_t a = r(rs), res = a | imm;
        if (rt) r(rt) = res;
        psx_pgxp_alu(&cpu, I(0x0D, rs, rt, imm), res, a, imm);
    }
    void lui(uint32_t rt, uint16_t imm) {
        const uint32_t res = static_cast<uint32_t>(imm) << 16;
        if (rt) r(rt) = res;
        psx_pgxp_alu(&cpu, I(0x0F, 0, rt, imm), res, 0, 0);
    }
    void andi(uint32_t rt, uint32_t rs, uint16_t imm) {
        const uint32_t a = r(rs), res = a & imm;
        if (rt) r(rt) = res;
        psx_pgxp_alu(&cpu, I(0x0C, rs, rt, imm), res, a, imm);
    }
    // The caller computes the result from the registers as they are before the call. Both operands
    // are copied here before rd changes, so the hook sees true inputs even when rd is also a
    // source.
    void rtype(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t res) {
        const uint32_t a = r(rs), b = r(rt);
        if (rd) r(rd) = res;
        psx_pgxp_alu(&cpu, R(funct, rs, rt, rd), res, a, b);
    }
    void addu(uint32_t rd, uint32_t rs, uint32_t rt) { rtype(0x21, rd, rs, rt, r(rs) + r(rt)); }
    void subu(uint32_t rd, uint32_t rs, uint32_t rt) { rtype(0x23, rd, rs, rt, r(rs) - r(rt)); }
    void or_(uint32_t rd, uint32_t rs, uint32_t rt) { rtype(0x25, rd, rs, rt, r(rs) | r(rt)); }
    // funct 0 shifts left, 2 shifts right with zeroes and anything else shifts right with the
    // sign. The amount goes to the hook in place of a second operand and must be below 32.
    void shift(uint32_t funct, uint32_t rd, uint32_t rt, uint32_t sa) {
        const uint32_t a = r(rt);
        uint32_t res = funct == 0 ? a << sa : funct == 2 ? a >> sa : static_cast<uint32_t>(static_cast<int32_t>(a) >> sa);
        if (rd) r(rd) = res;
        psx_pgxp_alu(&cpu, R(funct, 0, rt, rd, sa), res, a, sa);
    }
    void mthi(uint32_t rs) {
        cpu.hi = r(rs);
        psx_pgxp_alu(&cpu, R(0x11, rs, 0, 0), cpu.hi, cpu.hi, 0);
    }
    void mfhi(uint32_t rd) {
        if (rd) r(rd) = cpu.hi;
        psx_pgxp_alu(&cpu, R(0x10, 0, 0, rd), cpu.hi, cpu.hi, 0);
    }
    // A signed 32 by 32 multiply; the 64-bit product is split between HI and LO before the hook is
    // told.
    void mult(uint32_t rs, uint32_t rt) {
        const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r(rs))) * static_cast<int32_t>(r(rt));
        cpu.hi = static_cast<uint32_t>(p >> 32);
        cpu.lo = static_cast<uint32_t>(p);
        psx_pgxp_muldiv(&cpu, R(0x18, rs, rt, 0), cpu.hi, cpu.lo);
    }
    // The COP2 moves differ in the field at bit 21: 0 here, 2 for CFC2 (0x48400000) and 4 for MTC2
    // (0x48800000). Only the memory forms below have a real address to pass.
    void mfc2(uint32_t rt, uint32_t rd) {
        const uint32_t v = gte_read_data(&cpu, rd);
        if (rt) r(rt) = v;
        psx_pgxp_cop2(&cpu, 0x48000000u | (rt << 16) | (rd << 11), v, 0);
    }
    void cfc2(uint32_t rt, uint32_t rd) {
        const uint32_t v = gte_read_ctrl(&cpu, rd);
        if (rt) r(rt) = v;
        psx_pgxp_cop2(&cpu, 0x48400000u | (rt << 16) | (rd << 11), v, 0);
    }
    void mtc2(uint32_t rt, uint32_t rd) {
        gte_write_data(&cpu, rd, r(rt));
        psx_pgxp_cop2(&cpu, 0x48800000u | (rt << 16) | (rd << 11), r(rt), 0);
    }
    // rt names a COP2 register here, not a CPU register, so register 0 is a normal target.
    void lwc2(uint32_t rt, uint32_t addr) {
        const uint32_t v = word(addr);
        gte_write_data(&cpu, rt, v);
        psx_pgxp_cop2(&cpu, I(0x32, 0, rt, 0), v, addr);
    }
    // Three steps in this order: the plain word goes to memory, the geometry side notes the
    // precise store, then the PGXP hook is told. Both are given the same address.
    void swc2(uint32_t rt, uint32_t addr) {
        const uint32_t v = gte_read_data(&cpu, rt);
        word(addr) = v;
        gte_precision_store_word(addr, rt);
        psx_pgxp_cop2(&cpu, I(0x3A, 0, rt, 0), v, addr);
    }
    // Identity camera at depth 3000 with H 1000: n = 1/3, so (100, 100) lands on (193.33, 153.33).
    void project(int vx = 100, int vy = 100) {
        setup_identity_camera(cpu, 3000);
        // The vertex has z = 0, so the whole depth of 3000 comes from the camera. The offset 100 /
        // 3 = 33.33 is added to the screen centre (160, 120). The tests then read the projected
        // point from data register 14.
        set_data(cpu, {{0, pack_xy(vx, vy)}, {1, 0}});
        gte_execute(&cpu, 0x0080001);
    }
};

// Result 2 means a record that followed the data, 1 the geometry cache and 0 the plain integer
// coordinates. x and y are 16.16 fixed point; z stays 0 unless the lookup supplies a depth.
struct Precise {
    int result;
    int32_t x, y;
    int16_t z;
};
// The counters are not assumed to start at 0: tests take one snapshot before and compare
// differences.
PgxpStats stats() {
    PgxpStats st{};
    pgxp_get_stats(&st);
    return st;
}

// Passes the address, the word found there and its signed halves (x low, y high), which are the
// coordinates to fall back on when no record fits.
Precise query(uint32_t addr, uint32_t word) {
    Precise p{};
    p.result = pgxp_get_precise_vertex(addr, word, static_cast<int16_t>(word), static_cast<int16_t>(word >> 16), &p.x,
                                       &p.y, &p.z);
    return p;
}

constexpr uint32_t kAddr = 0x80001000;
// A true third would be 65536 / 3 = 21845, outside the margin of 2 used in the tests, so they
// check the GTE's own quotient and not an exact division.
constexpr int32_t kThird = 21812;  // fraction of 100/3 in 16.16, as the divide gives it

// The tracked state is global, so it is reset on both sides of each test; PGXP is switched on
// after the reset and would otherwise leak into other suites.
class Pgxp : public ::testing::Test {
protected:
    void SetUp() override {
        reset_gte_world();
        pgxp_set_enabled(1);
    }
    void TearDown() override { reset_gte_world(); }
    MiniMachine m;
};

TEST_F(Pgxp, ProjectionSurvivesMfc2AndSw) {
    const PgxpStats before = stats();
    m.project();
    m.mfc2(8, 14);
    m.sw(8, kAddr);
    const Precise p = query(kAddr, m.r(8));
    ASSERT_EQ(p.result, 2);
    EXPECT_EQ(p.x >> 16, 193);
    EXPECT_EQ(p.y >> 16, 153);
    EXPECT_NEAR(p.x & 0xFFFF, kThird, 2);
    EXPECT_NEAR(p.y & 0xFFFF, kThird, 2);
    EXPECT_EQ(p.z, 3000);
    // Taken before the further queries below, so exactly one lookup lies between the two
    // snapshots.
    PgxpStats st = stats();
    EXPECT_EQ(st.lookups - before.lookups, 1u);
    EXPECT_EQ(st.dataflow_hit - before.dataflow_hit, 1u);
    EXPECT_EQ(st.w_valid - before.w_valid, 1u);
    EXPECT_EQ(st.produced - before.produced, 1u);

    // The same through SWC2 into scratchpad, and back through LW at a KSEG1 mirror of RAM.
    m.swc2(14, 0x1F800010);
    EXPECT_EQ(query(0x1F800010, m.r(8)).result, 2);
    EXPECT_EQ(query(0xA0001000, m.r(8)).result, 2) << "mirrors share records";
    // The record has to travel from scratchpad into a CPU register and out again to a new address.
    m.lw(9, 0x1F800010);
    m.sw(9, 0x80002000);
    EXPECT_EQ(query(0x80002000, m.r(9)).result, 2);
    EXPECT_EQ(stats().swc2_stores - before.swc2_stores, 1u);
}

TEST_F(Pgxp, ArithmeticWithoutCpuModeLosesPrecision) {
    // Turns on the cache that the second half of this test falls back on.
    gte_geometry_correction_set(1);
    m.project();
    m.mfc2(8, 14);
    m.addiu(8, 8, 1);
    m.sw(8, kAddr);
    EXPECT_EQ(query(kAddr, m.r(8)).result, 0) << "x+1 was never projected";
    // The register holds the projected word again, but its record is gone for good. The value
    // alone is enough for the geometry cache, which returns the fraction but no depth.
    m.addiu(8, 8, -1);
    m.sw(8, kAddr);
    const Precise p = query(kAddr, m.r(8));
    EXPECT_EQ(p.result, 1) << "falls back to the geometry cache";
    EXPECT_EQ(p.z, 0);
    EXPECT_NEAR(p.x & 0xFFFF, kThird, 2);
}

TEST_F(Pgxp, CpuModeFollowsCoordinateArithmetic) {
    pgxp_set_cpu_mode(1);
    m.project();
    m.mfc2(8, 14);
    m.addiu(9, 8, 5);  // x + 5
    m.sw(9, kAddr);
    Precise p = query(kAddr, m.r(9));
    ASSERT_EQ(p.result, 2);
    // 193 + 5; the fraction is carried along unchanged and y is not touched.
    EXPECT_EQ(p.x >> 16, 198);
    EXPECT_NEAR(p.x & 0xFFFF, kThird, 2);
    EXPECT_EQ(p.y >> 16, 153);

    // Split into halves and rebuild: SRL 16 and SLL 16 move the precise halves.
    m.shift(0x02, 10, 8, 16);  // y in the low half
    m.shift(0x00, 11, 10, 16); // back to the high half, low half exactly 0
    m.andi(12, 8, 0xFFFF);     // loses its record
    m.or_(13, 11, 12);
    m.sw(13, kAddr);
    p = query(kAddr, m.r(13));
    // The rebuilt word has the right integer value, but a lookup needs both halves precise, and
    // ANDI left the x half without a record.
    EXPECT_EQ(p.result, 0) << "the x half came through ANDI";
    // Stores the shifted word alone to look at its halves: y kept its fraction, x became an exact
    // 0.
    m.sw(11, kAddr);
    int32_t x = 0, y = 0;
    pgxp_load_precise_word(kAddr, m.r(11), &x, &y, nullptr);
    EXPECT_EQ(x, 0);
    EXPECT_NEAR(y & 0xFFFF, kThird, 2);

    // ADDU of a precise word and an integer offset word.
    m.lui(14, 2);
    m.ori(14, 14, 3);  // (3, 2)
    m.addu(15, 8, 14);
    m.sw(15, kAddr);
    // Halves add separately: 193 + 3 = 196 and 153 + 2 = 155. No carry passes from x to y here.
    p = query(kAddr, m.r(15));
    ASSERT_EQ(p.result, 2);
    EXPECT_EQ(p.x >> 16, 196);
    EXPECT_EQ(p.y >> 16, 155);
    // Subtracting the same offsets leads back to the original point with its record still alive.
    m.subu(16, 15, 14);
    m.sw(16, kAddr);
    p = query(kAddr, m.r(16));
    ASSERT_EQ(p.result, 2);
    EXPECT_EQ(p.x >> 16, 193);

    // HI as a spill slot; multiply empties it.
    m.mthi(8);
    m.mfhi(17);
    m.sw(17, kAddr);
    EXPECT_EQ(query(kAddr, m.r(17)).result, 2);
    // The product overwrites HI, and with it the saved coordinate. The following pair then moves a
    // plain zero through HI.
    m.mult(8, 8);
    m.mthi(0);
    m.mfhi(18);
    EXPECT_EQ(m.r(18), 0u);
}

TEST_F(Pgxp, PlainMovesNeedNoCpuMode) {
    m.project();
    m.mfc2(8, 14);
    // Adding or ORing zero leaves the value alone, which is how compilers copy registers. Four
    // such copies in a row must keep the record even with CPU mode off.
    m.addu(9, 8, 0);  // move
    m.or_(10, 0, 9);  // move
    m.addiu(11, 10, 0);
    m.ori(12, 11, 0);
    m.sw(12, kAddr);
    EXPECT_EQ(query(kAddr, m.r(12)).result, 2);
    m.mthi(12);  // needs CPU mode
    m.mfhi(13);
    m.sw(13, kAddr);
    // Outside CPU mode a trip through HI drops the record, although the value itself arrives
    // intact.
    EXPECT_EQ(query(kAddr, m.r(13)).result, 0);
}

TEST_F(Pgxp, PartialStoresAndLoads) {
    m.project();
    m.mfc2(8, 14);
    // SH of a precise low half into the high half of another word makes its y precise.
    m.r(9) = 0;
    m.sw(9, kAddr);  // empty record, value 0
    // Takes the x half, 193.33, and puts it where the word's y belongs; the low half of the target
    // is still without precision.
    m.sh(8, kAddr + 2);
    m.lh(10, kAddr + 2);
    m.sw(10, 0x80003000);
    int32_t x = 0, y = 0;
    pgxp_load_precise_word(0x80003000, m.r(10), &x, &y, nullptr);
    EXPECT_EQ(x >> 16, 193) << "LH of the high half gives x = the word's y";
    EXPECT_NEAR(x & 0xFFFF, kThird, 2);
    // The loaded half fills the register by sign extension, so the upper half is an exact 0.
    EXPECT_EQ(y, 0);
    // SB into the low half keeps y and clears x.
    m.sh(8, kAddr);  // low half precise too
    x = y = 0;
    // Both halves are precise but come from two separate stores, and the call returns 0. An intact
    // projected word returns 1 along with its depth, as the control test below shows.
    ASSERT_EQ(pgxp_load_precise_word(kAddr, m.word(kAddr), &x, &y, nullptr), 0);
    EXPECT_EQ(x >> 16, 193);
    EXPECT_EQ(y >> 16, 193);
    m.r(11) = 0x7F;
    m.sb(11, kAddr);
    // The byte store hit only the low half, so the high half must still load with its fraction.
    m.lh(12, kAddr + 2);
    m.sw(12, 0x80003004);
    x = 0;
    pgxp_load_precise_word(0x80003004, m.r(12), &x, nullptr, nullptr);
    EXPECT_EQ(x >> 16, 193) << "high half still precise";
    m.lh(13, kAddr);
    m.sw(13, 0x80003008);
    // A marker value: for a half without a record the output is left as the caller set it.
    x = 12345;
    pgxp_load_precise_word(0x80003008, m.r(13), &x, nullptr, nullptr);
    EXPECT_EQ(x, 12345) << "low half no longer precise";
    // LB gives nothing; SWL kills the word.
    m.lb(14, kAddr + 2);
    m.sw(14, 0x8000300C);
    EXPECT_EQ(query(0x8000300C, m.r(14)).result, 0);
    // Puts a live record back first, since otherwise there would be nothing for SWL to destroy.
    m.sw(8, kAddr);
    m.swl(8, kAddr);
    EXPECT_EQ(query(kAddr, m.r(8)).result, 0);
}

TEST_F(Pgxp, LuiIsExact) {
    m.lui(8, 0x1234);
    m.sw(8, kAddr);
    // Start at -1 so that both outputs must be written. A loaded constant has no fraction, so each
    // half is exact without any projection.
    int32_t x = -1, y = -1;
    pgxp_load_precise_word(kAddr, 0x12340000, &x, &y, nullptr);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0x1234 << 16);
}

TEST_F(Pgxp, Cop2RoundTrip) {
    m.project();
    m.swc2(14, kAddr);       // precise word in memory
    m.lwc2(0, kAddr);        // into VXY0: record follows
    m.mfc2(8, 0);
    m.sw(8, 0x80002000);
    EXPECT_EQ(query(0x80002000, m.r(8)).result, 2);
    m.mtc2(8, 12);           // into SXY0
    m.mfc2(9, 12);
    m.sw(9, 0x80002004);
    EXPECT_EQ(query(0x80002004, m.r(9)).result, 2);
    // A control register carries no record, so the lookup finds only the integer word.
    m.cfc2(10, 0);
    m.sw(10, 0x80002008);
    EXPECT_EQ(query(0x80002008, m.r(10)).result, 0);
    // Writing SXYP empties SXY2 and SXYP but does not shift the precise FIFO.
    m.project();
    m.r(11) = pack_xy(5, 5);
    m.mtc2(11, 15);
    uint32_t value;
    int live;
    // Index 2 is SXY2 and 3 is SXYP. The integer value follows the write even though the record is
    // no longer live.
    pgxp_test_get_gte_sxy(2, &value, nullptr, nullptr, nullptr, &live);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(value, pack_xy(5, 5));
    pgxp_test_get_gte_sxy(3, nullptr, nullptr, nullptr, nullptr, &live);
    EXPECT_EQ(live, 0);
}

TEST_F(Pgxp, ToleranceAndTruncation) {
    const uint32_t word = pack_xy(10, 20);
    m.r(8) = word;
    m.sw(8, kAddr);  // empty record
    // SWC2 stores what the register really holds, so it must contain the same word as the seeded
    // record; otherwise the lookup would fail on the value before reaching the tolerance.
    gte_write_data(&m.cpu, 14, word);
    const PgxpStats before = stats();
    // The fraction is the low 16 bits: 0x4000 is 0.25, 0xC000 is 0.75 and 0x8001 lies just above
    // one half. Both axes are tested, and the whole part must match regardless of the tolerance.
    struct {
        float tol;
        int32_t x, y;
        int expect;
        const char* why;
    } const cases[] = {
        {0.5f, (10 << 16) | 0x4000, 20 << 16, 2, "0.25 within 0.5"},
        {0.5f, (10 << 16) | 0xC000, 20 << 16, 0, "0.75 beyond 0.5"},
        {-1.0f, (10 << 16) | 0xC000, 20 << 16, 2, "negative tolerance accepts any fraction"},
        {-1.0f, 11 << 16, 20 << 16, 0, "integer part differs"},
        {0.5f, 10 << 16, (20 << 16) | 0x8001, 0, "y fraction beyond"},
    };
    for (const auto& c : cases) {
        pgxp_set_tolerance(c.tol);
        // Plants the record for SXY2 by hand, then the store moves it to memory, where the
        // tolerance is applied at lookup.
        pgxp_test_seed_gte_sxy(2, word, c.x, c.y, 0, 1);
        m.swc2(14, kAddr);
        const Precise p = query(kAddr, word);
        EXPECT_EQ(p.result, c.expect) << c.why;
        if (p.result == 0) {
            // A refused record must not leak: the caller gets the integer coordinates in 16.16
            // form.
            EXPECT_EQ(p.x, 10 << 16) << c.why;
            EXPECT_EQ(p.y, 20 << 16) << c.why;
        }
    }
    PgxpStats st = stats();
    // The 0.75 and 0x8001 cases count here, the 11 against 10 case as truncation; these three are
    // also the native results.
    EXPECT_EQ(st.tolerance_reject - before.tolerance_reject, 2u);
    EXPECT_EQ(st.trunc_reject - before.trunc_reject, 1u);
    EXPECT_EQ(st.native - before.native, 3u);
    EXPECT_EQ(query(0xFFFFFFFF, word).result, 0) << "unknown address";
    EXPECT_EQ(query(kAddr, word + 1).result, 0) << "other word";
    // Only the changed word counts as a mismatch; an untracked address has no stored value to
    // differ from.
    EXPECT_EQ(stats().value_mismatch - st.value_mismatch, 1u);
}

TEST_F(Pgxp, EnableAndGenerations) {
    const uint32_t gen = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), gen) << "enabling twice changes nothing";
    m.project();
    m.swc2(14, kAddr);
    pgxp_set_enabled(0);
    EXPECT_FALSE(pgxp_test_active());
    EXPECT_EQ(query(kAddr, m.word(kAddr)).result, 0) << "disabled";
    pgxp_set_enabled(1);
    EXPECT_EQ(query(kAddr, m.word(kAddr)).result, 0) << "re-enabling kills every record";
    // Switching off and on moved the generation by two in all. Records carry the generation they
    // were made in, so the old ones no longer match.
    EXPECT_EQ(pgxp_test_generation(), gen + 2);

    // Hooks are inert while inactive.
    pgxp_set_enabled(0);
    // Projected while inactive, so the register holds the right integers but no record, and the
    // store after enabling has nothing to pass on.
    m.project();
    pgxp_set_enabled(1);
    m.swc2(14, kAddr);
    EXPECT_EQ(query(kAddr, m.word(kAddr)).result, 0);
}

TEST_F(Pgxp, GenerationWrapClearsEverything) {
    // The highest value, so that the next invalidation wraps.
    pgxp_test_set_generation(0xFFFFFFFF);
    m.project();
    m.swc2(14, kAddr);
    ASSERT_EQ(query(kAddr, m.word(kAddr)).result, 2);
    pgxp_invalidate_all();
    // The count continues at 1; 0 is skipped.
    EXPECT_EQ(pgxp_test_generation(), 1u);
    // Goes back to the generation the old records were made in. If the wrap had only changed the
    // number, they would match again now.
    pgxp_test_set_generation(0xFFFFFFFF);
    EXPECT_EQ(query(kAddr, m.word(kAddr)).result, 0) << "old records must not come back";
    int live = 1;
    pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &live);
    EXPECT_EQ(live, 0);
}

TEST_F(Pgxp, SuppressionDefersAndProtects) {
    m.project();
    const uint32_t gen = pgxp_test_generation();
    pgxp_suppress_begin();
    // Suppression nests: two begins need two ends before tracking resumes.
    pgxp_suppress_begin();
    EXPECT_FALSE(pgxp_test_active());
    pgxp_invalidate_all();
    // The invalidation is remembered and not lost; it takes effect once, when the outermost end is
    // reached.
    EXPECT_EQ(pgxp_test_generation(), gen);
    gte_write_data(&m.cpu, 12, 0x12345678);  // SXY0 write while suppressed
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_suppress_depth(), 1u);
    EXPECT_EQ(pgxp_test_generation(), gen);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_TRUE(pgxp_test_active());
    pgxp_suppress_end();  // at depth 0: nothing
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);

    // SXY0 write while suppressed leaves the record; outside it empties it.
    pgxp_test_seed_gte_sxy(0, 1, 2 << 16, 3 << 16, 0, 1);
    pgxp_suppress_begin();
    gte_write_data(&m.cpu, 12, 0x12345678);
    pgxp_suppress_end();
    uint32_t value = 0;
    int live = 0;
    pgxp_test_get_gte_sxy(0, &value, nullptr, nullptr, nullptr, &live);
    // The seeded value 1 is still there: a write under suppression changes the GTE register but
    // not the tracked copy.
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(live, 1);
    gte_write_data(&m.cpu, 12, 0x12345678);
    pgxp_test_get_gte_sxy(0, &value, nullptr, nullptr, nullptr, &live);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(live, 0);
}

TEST_F(Pgxp, ControlSettersAndUntrackedAddresses) {
    // Any non-zero argument counts as on.
    EXPECT_TRUE(pgxp_set_cpu_mode(5));
    EXPECT_TRUE(pgxp_cpu_mode());
    EXPECT_FLOAT_EQ(pgxp_set_tolerance(0.25f), 0.25f);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.25f);
    pgxp_get_stats(nullptr);
    // Valid indexes run from 0 to 3, and null outputs are accepted.
    EXPECT_EQ(pgxp_get_gte_sxy(4, nullptr, nullptr), 0);
    pgxp_test_seed_gte_sxy(9, 0, 0, 0, 0, 1);  // ignored
    m.project();
    int32_t x = 0, y = 0;
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 1);
    EXPECT_EQ(x >> 16, 193);
    m.swc2(14, 0x1F801810);  // I/O: no record
    EXPECT_EQ(query(0x1F801810, m.word(0x1F801810)).result, 0);
    m.swc2(14, 0x80001000);
    int16_t z = 0;
    // Each output is optional, so the depth can be read alone.
    EXPECT_EQ(pgxp_load_precise_word(0x80001000, m.word(0x80001000), nullptr, nullptr, &z), 1);
    EXPECT_EQ(z, 3000);
    uint16_t uz = 0;
    // The GTE-side function reads the same record; only the type of the depth differs.
    EXPECT_EQ(gte_precision_load_word(0x80001000, m.word(0x80001000), nullptr, nullptr, &uz), 1);
    EXPECT_EQ(uz, 3000);
}

TEST_F(Pgxp, TextureCorrectionKeepsPgxpOn) {
    // Geometry and texture correction each need PGXP. It stays on while either is set and goes off
    // with the last one, whatever the fixture enabled directly.
    gte_geometry_correction_set(0);
    EXPECT_FALSE(pgxp_enabled());
    gpu_texture_correction_set(1);
    EXPECT_TRUE(pgxp_enabled());
    gte_geometry_correction_set(0);
    EXPECT_TRUE(pgxp_enabled()) << "texture correction still needs it";
    gpu_texture_correction_set(0);
    EXPECT_FALSE(pgxp_enabled());
}

}  // namespace
