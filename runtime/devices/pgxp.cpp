// PGXP: precise 16.16 screen coordinates carried beside guest registers and memory words.
#include "devices/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "devices/gte.h"


namespace {

struct PgxpRecord {
    int32_t x;       // low half, 16.16
    int32_t y;       // high half, 16.16
    int16_t z;       // depth, 0 when unknown
    uint16_t flags;  // FLAG_X, FLAG_Y, FLAG_Z
    uint32_t value;  // the word this record describes
    // A record counts only while this equals s_gen, so raising s_gen drops every table at once
    // without touching memory. new_timeline skips 0, which makes zeroed memory and gen = 0 mean
    // dead.
    uint32_t gen;
};
// The RAM table holds 0x80000 of these, so 20 bytes each comes to 10 MiB.
static_assert(sizeof(PgxpRecord) == 20);

constexpr uint16_t FLAG_X = 1, FLAG_Y = 2, FLAG_Z = 4;
// 0x80000 words of 4 bytes cover 2 MiB. It must stay a power of two, because memory_record folds
// mirrors with kRamRecords - 1.
constexpr uint32_t kRamRecords = 0x80000;
// HI and LO sit behind the 32 general registers in s_gpr.
constexpr uint32_t kHi = 32, kLo = 33;

PgxpRecord* s_ram = nullptr;      // one per word of main RAM (mirrors share)
PgxpRecord s_scratch[256];        // scratchpad
PgxpRecord s_gpr[34];             // r0-r31, HI, LO
PgxpRecord s_gte[32];             // GTE data registers
bool s_enabled = false;
// Nesting depth of pgxp_suppress_begin calls; the hooks stay off while it is above 0.
uint32_t s_suppress = 0;
// Remembers an invalidation asked for during suppression, which pgxp_suppress_end then carries out
// once.
bool s_deferred_invalidate = false;
// Gates sums, differences, 16-bit shifts, HI/LO moves and the joining of halves. Plain register
// moves, LUI, loads and stores carry records without it.
bool s_cpu_mode = false;
// Largest accepted fraction above the integer pixel; a negative value turns that test off.
float s_tolerance = 0.5f;
// Starts at 1 so that the zero-initialised tables begin dead.
uint32_t s_gen = 1;
PgxpStats s_stats = {};

inline bool live(const PgxpRecord& r) { return r.gen == s_gen; }
inline PgxpRecord empty_record(uint32_t w) { return PgxpRecord{0, 0, 0, 0, w, s_gen}; }
// The recorded half must still equal that of w, which turns away a record left behind when a
// register changed without its hook. The halves are judged apart: a record of 0x00500020 against w
// = 0x00600020 is usable for x but not for y.
inline bool low_usable(const PgxpRecord& r, uint32_t w) {
    return live(r) && (r.flags & FLAG_X) && ((r.value ^ w) & 0xFFFF) == 0;
}
inline bool high_usable(const PgxpRecord& r, uint32_t w) {
    return live(r) && (r.flags & FLAG_Y) && ((r.value ^ w) >> 16) == 0;
}
// A copy carried over to word w keeps only the halves that still match.
inline PgxpRecord revalidated(PgxpRecord r, uint32_t w) {
    // Losing either half drops the depth too, since it was recorded for the pair.
    if ((r.flags & FLAG_X) && ((r.value ^ w) & 0xFFFF)) r.flags &= ~(FLAG_X | FLAG_Z);
    if ((r.flags & FLAG_Y) && ((r.value ^ w) >> 16)) r.flags &= ~(FLAG_Y | FLAG_Z);
    r.value = w;
    return r;
}
// The integer half as 16.16 with no fraction: the low half of 0x0050FFFE becomes 0xFFFE0000, which
// is -2.0.
inline int32_t exact_low(uint32_t w) { return static_cast<int32_t>(w << 16); }
inline int32_t exact_high(uint32_t w) { return static_cast<int32_t>(w & 0xFFFF0000u); }
// Goes through unsigned because signed overflow is undefined, while guest arithmetic wraps.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Record of a RAM or scratchpad word; null for anything else.
inline PgxpRecord* memory_record(uint32_t address) {
    // Tests only physical address bits 23 to 28, so the cached and uncached segments reach the
    // same record. The index mask folds mirrors: 0x80200004 and 0x80000004 both give record 1.
    // Without the RAM table the result is null.
    if ((address & 0x1F800000u) == 0) return s_ram ? &s_ram[(address >> 2) & (kRamRecords - 1)] : nullptr;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(address >> 2) & 0xFF];
    return nullptr;
}

// Invalidates every record by moving to a new generation. Under suppression the request is only
// noted.
void new_timeline() {
    if (s_suppress) {
        s_deferred_invalidate = true;
        return;
    }
    // After a wrap, very old records could match a reused generation, so all tables are zeroed and
    // counting restarts at 1.
    if (++s_gen == 0) {
        if (s_ram) std::memset(s_ram, 0, sizeof(PgxpRecord) * kRamRecords);
        std::memset(s_scratch, 0, sizeof(s_scratch));
        std::memset(s_gpr, 0, sizeof(s_gpr));
        std::memset(s_gte, 0, sizeof(s_gte));
        s_gen = 1;
    }
}

// Copy of src carried to word w when src is live, else an empty record.
inline PgxpRecord carry(const PgxpRecord& src, uint32_t w) { return live(src) ? revalidated(src, w) : empty_record(w); }

// Contribution of one operand to a coordinate sum: its precise half when usable, else the exact integer.
inline int32_t part_x(const PgxpRecord* r, uint32_t v) { return r && low_usable(*r, v) ? r->x : exact_low(v); }
inline int32_t part_y(const PgxpRecord* r, uint32_t v) { return r && high_usable(*r, v) ? r->y : exact_high(v); }
inline bool any_usable(const PgxpRecord* r, uint32_t v) { return r && (low_usable(*r, v) || high_usable(*r, v)); }

// Every path that gets past the r0 test gives the destination a record of result, so the
// overwritten register never keeps its old one.
void alu_immediate(uint32_t op, uint32_t rs, uint32_t rt, uint32_t insn, uint32_t result, uint32_t a) {
    if (rt == 0) return;
    PgxpRecord& dst = s_gpr[rt];
    // Copied by value because rt may be the same register as rs, and dst is written before src is
    // last used.
    const PgxpRecord src = s_gpr[rs];
    const uint32_t imm = insn & 0xFFFF;
    switch (op) {
    case 0x08: case 0x09: {  // ADDI, ADDIU
        // Adding 0 is a register move, so the whole record goes along, depth included.
        if (imm == 0) {
            dst = (rs != 0) ? carry(src, result) : empty_record(result);
            return;
        }
        const int32_t simm = static_cast<int16_t>(imm);
        // A carry or borrow out of the low half would alter y as well, so such sums are refused.
        // With a = 0x00500010, adding -4 gives 12 and passes; adding -0x20 gives -16 and fails, as
        // the real result 0x004FFFF0 has borrowed from the upper half.
        const int32_t low_sum = static_cast<int32_t>(a & 0xFFFF) + simm;
        if (s_cpu_mode && rs != 0 && low_sum >= 0 && low_sum <= 0xFFFF &&
            (result & 0xFFFF) == static_cast<uint32_t>(low_sum) && result == a + static_cast<uint32_t>(simm) &&
            any_usable(&src, a)) {
            // One usable half is enough, because part_x and part_y fill in the exact integer for
            // the other. The sum carries no depth.
            dst = PgxpRecord{wrap_add(part_x(&src, a), static_cast<int32_t>(static_cast<uint32_t>(simm) << 16)),
                             part_y(&src, a), 0, FLAG_X | FLAG_Y, result, s_gen};
        } else {
            dst = empty_record(result);
        }
        return;
    }
    case 0x0D:  // ORI
        // ORI with 0 is also a move, but it takes over only the halves that still match and leaves
        // the depth behind.
        if (imm == 0) {
            dst = empty_record(result);
            if (rs == 0 || !live(src)) return;
            if (high_usable(src, a)) { dst.y = src.y; dst.flags |= FLAG_Y; }
            if (low_usable(src, a)) { dst.x = src.x; dst.flags |= FLAG_X; }
            return;
        }
        // Building a constant or a coordinate pair: the low half is exactly the immediate.
        if (!s_cpu_mode || (a & 0xFFFF) != 0) {
            dst = empty_record(result);
            return;
        }
        dst = empty_record(result);
        dst.x = static_cast<int32_t>(imm << 16);
        dst.flags = FLAG_X;
        // LUI 0x0050 followed by ORI 0x0020 ends here with y = 80.0 from the LUI record and x =
        // 32.0 from the immediate. If y is not usable, the record keeps FLAG_X alone.
        if (rs != 0 && high_usable(src, a)) {
            dst.y = src.y;
            dst.flags = FLAG_X | FLAG_Y;
        }
        return;
    case 0x0F:  // LUI
        // Both halves are exact: the lower one is 0 by definition of LUI, so x = 0 is a known
        // value and not a gap.
        dst = PgxpRecord{0, exact_high(result), 0, FLAG_X | FLAG_Y, result, s_gen};
        return;
    default:
        dst = empty_record(result);
        return;
    }
}

void alu_register(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t funct = insn & 0x3F;
    switch (funct) {
    // Handled before the rd test below, because these two name their destination by funct and
    // leave the rd field 0.
    case 0x11: case 0x13: {  // MTHI, MTLO
        PgxpRecord& dst = s_gpr[funct == 0x11 ? kHi : kLo];
        dst = (s_cpu_mode && rs != 0) ? carry(s_gpr[rs], a) : empty_record(a);
        return;
    }
    default: break;
    }
    if (rd == 0) return;
    PgxpRecord& dst = s_gpr[rd];
    switch (funct) {
    case 0x10: case 0x12:  // MFHI, MFLO
        dst = s_cpu_mode ? carry(s_gpr[funct == 0x10 ? kHi : kLo], result) : empty_record(result);
        return;
    case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {  // shifts
        // For shifts the first operand a is the rt value and b is the amount of the variable
        // forms, whose funct has bit 2 set.
        const uint32_t amount = (funct & 4) ? (b & 31) : ((insn >> 6) & 31);
        // Only a shift by exactly 16 moves one coordinate whole into the place of the other; any
        // other amount mixes them.
        if (!s_cpu_mode || rt == 0 || amount != 16 || !live(s_gpr[rt])) {
            dst = empty_record(result);
            return;
        }
        // Halves that no longer match are dropped in the source register's own record as well. The
        // copy is taken afterwards, so rd may equal rt.
        s_gpr[rt] = revalidated(s_gpr[rt], a);
        const PgxpRecord src = s_gpr[rt];
        dst = empty_record(result);
        if ((funct & 3) == 0) {  // left: low half becomes exactly 0
            // Shifting 0x00500020 left by 16 gives 0x00200000: y takes the old precise x, and x is
            // an exact 0.
            if (src.flags & FLAG_X) { dst.y = src.x; dst.flags |= FLAG_Y; }
            dst.flags |= FLAG_X;
        } else {  // right: the high half moves down
            if (src.flags & FLAG_Y) { dst.x = src.y; dst.flags |= FLAG_X; }
            // The upper half of the result is pure sign or zero fill, so it is exact. An
            // arithmetic shift of 0xFFFE0020 gives 0xFFFFFFFE: x takes the old y near -2 and y is
            // -1.0.
            dst.y = exact_high(result);
            dst.flags |= FLAG_Y;
        }
        return;
    }
    case 0x20: case 0x21: case 0x25:  // ADD, ADDU, OR
        // With register 0 as one operand these are moves and carry the record in either mode.
        if (rt == 0) {
            dst = rs != 0 ? carry(s_gpr[rs], result) : empty_record(result);
            return;
        }
        if (rs == 0) {
            dst = carry(s_gpr[rt], result);
            return;
        }
        // OR makes no carries, so it leaves the switch and is treated half by half below.
        if (funct == 0x25) break;
        {
            const PgxpRecord ra = s_gpr[rs], rb = s_gpr[rt];
            // As for immediates, a carry into the upper half would make the separate sums disagree
            // with the result. Adding 4 to a low half of 0xFFFE is refused for that reason, though
            // as signed numbers it is only -2 + 4.
            const uint32_t low_sum = (a & 0xFFFF) + (b & 0xFFFF);
            if (s_cpu_mode && low_sum <= 0xFFFF && (result & 0xFFFF) == low_sum && result == a + b &&
                (any_usable(&ra, a) || any_usable(&rb, b))) {
                dst = PgxpRecord{wrap_add(part_x(&ra, a), part_x(&rb, b)), wrap_add(part_y(&ra, a), part_y(&rb, b)),
                                 0, FLAG_X | FLAG_Y, result, s_gen};
            } else {
                dst = empty_record(result);
            }
        }
        return;
    case 0x22: case 0x23: {  // SUB, SUBU; register 0 is the value 0 without a record
        const PgxpRecord* ra = rs != 0 ? &s_gpr[rs] : nullptr;
        const PgxpRecord* rb = rt != 0 ? &s_gpr[rt] : nullptr;
        // Copies are needed because rd may name an operand. The pointers stay null for register 0,
        // so its parts come out as an exact 0.
        const PgxpRecord ca = ra ? *ra : PgxpRecord{}, cb = rb ? *rb : PgxpRecord{};
        const PgxpRecord* pa = ra ? &ca : nullptr;
        const PgxpRecord* pb = rb ? &cb : nullptr;
        // The low half of a must be at least that of b, otherwise the subtraction borrows from y.
        if (s_cpu_mode && (a & 0xFFFF) >= (b & 0xFFFF) && (result & 0xFFFF) == (a & 0xFFFF) - (b & 0xFFFF) &&
            result == a - b && (any_usable(pa, a) || any_usable(pb, b))) {
            dst = PgxpRecord{wrap_sub(part_x(pa, a), part_x(pb, b)), wrap_sub(part_y(pa, a), part_y(pb, b)), 0,
                             FLAG_X | FLAG_Y, result, s_gen};
        } else {
            dst = empty_record(result);
        }
        return;
    }
    default:
        dst = empty_record(result);
        return;
    }
    // OR of two registers with disjoint bits: each half comes from one operand.
    if (!s_cpu_mode || (a & b) != 0) {
        dst = empty_record(result);
        return;
    }
    // Copied before dst is overwritten, since rd may be either operand. In the common packing a =
    // 0x00500000 and b = 0x00000020, y comes from rs and x from rt.
    const PgxpRecord ra = s_gpr[rs], rb = s_gpr[rt];
    dst = empty_record(result);
    const bool low_from_rt = (a & 0xFFFF) == 0;
    const PgxpRecord& lsrc = low_from_rt ? rb : ra;
    const uint32_t lval = low_from_rt ? b : a;
    if (low_usable(lsrc, lval)) {
        dst.x = lsrc.x;
        dst.flags |= FLAG_X;
    } else if ((result & 0xFFFF) == 0) {
        // A half that is 0 in the result needs no source: the empty record already holds 0, which
        // is exact. The upper half is treated the same way below.
        dst.flags |= FLAG_X;
    }
    const bool high_from_rs = a > 0xFFFF;
    const PgxpRecord& hsrc = high_from_rs ? ra : rb;
    const uint32_t hval = high_from_rs ? a : b;
    if (high_usable(hsrc, hval)) {
        dst.y = hsrc.y;
        dst.flags |= FLAG_Y;
    } else if (result <= 0xFFFF) {
        dst.flags |= FLAG_Y;
    }
}

}  // namespace

// ---- hooks ----

void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t rt = (insn >> 16) & 31;
    if (rt == 0) return;
    const uint32_t op = insn >> 26;
    PgxpRecord& dst = s_gpr[rt];
    const PgxpRecord* mem = memory_record(address);
    switch (op) {
    case 0x23:  // LW
        // Carrying against the loaded value drops any half of the memory record that no longer
        // matches the word.
        dst = mem ? carry(*mem, value) : empty_record(value);
        return;
    case 0x21: case 0x25: {  // LH, LHU: the upper half is the exact extension
        // Starts with y alone known: LH of 0xFFFE loads 0xFFFFFFFE, so y is -1.0. x is added only
        // if the memory record holds a matching half.
        dst = PgxpRecord{0, exact_high(value), 0, FLAG_Y, value, s_gen};
        if (!mem || !live(*mem)) return;
        const uint32_t half = value & 0xFFFF;
        // The upper halfword of the little-endian word holds y, but it lands in the register's low
        // half and so becomes x.
        if (address & 2) {
            if ((mem->flags & FLAG_Y) && (mem->value >> 16) == half) {
                dst.x = mem->y;
                dst.flags = FLAG_X | FLAG_Y;
            }
        } else if ((mem->flags & FLAG_X) && (mem->value & 0xFFFF) == half) {
            dst.x = mem->x;
            dst.flags = FLAG_X | FLAG_Y;
        }
        return;
    }
    default:  // LB, LBU, LWL, LWR
        // Bytes and partial words never make up a whole coordinate, so only the value is recorded.
        dst = empty_record(value);
        return;
    }
}

void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    PgxpRecord* mem = memory_record(address);
    if (!mem) return;
    const uint32_t rt = (insn >> 16) & 31;
    const uint32_t op = insn >> 26;
    switch (op) {
    case 0x2B:  // SW
        *mem = (rt != 0) ? carry(s_gpr[rt], value) : empty_record(value);
        return;
    case 0x29: {  // SH
        const bool high = (address & 2) != 0;
        const uint32_t half = value & 0xFFFF;
        // A dead record says nothing about the other half, so that half is entered as 0 with no
        // flag. Two SH stores, one for each half, can thus build a full vertex record.
        if (!live(*mem)) {
            *mem = PgxpRecord{0, 0, 0, 0, high ? half << 16 : half, s_gen};
        } else {
            mem->value = high ? ((mem->value & 0xFFFFu) | (half << 16)) : ((mem->value & 0xFFFF0000u) | half);
            mem->flags &= static_cast<uint16_t>(~((high ? FLAG_Y : FLAG_X) | FLAG_Z));
        }
        mem->z = 0;
        const PgxpRecord& src = s_gpr[rt];
        // SH stores the register's low half, so the source is its x even when the address selects
        // y.
        if (rt != 0 && live(src) && (src.flags & FLAG_X) && (src.value & 0xFFFF) == half) {
            if (high) { mem->y = src.x; mem->flags |= FLAG_Y; }
            else { mem->x = src.x; mem->flags |= FLAG_X; }
        }
        return;
    }
    case 0x28: {  // SB
        // A dead record stays dead, as one byte is not enough to describe the word.
        if (!live(*mem)) return;
        // An offset of 2 gives a shift of 16: the byte replaces the low byte of y, and FLAG_Y is
        // dropped together with the depth.
        const uint32_t shift = (address & 3) * 8;
        mem->value = (mem->value & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
        mem->flags &= static_cast<uint16_t>(~(((address & 2) ? FLAG_Y : FLAG_X) | FLAG_Z));
        mem->z = 0;
        return;
    }
    case 0x2A: case 0x2E:  // SWL, SWR
        // How many bytes change depends on the address, so the record is dropped instead of
        // merged.
        mem->gen = 0;
        return;
    default: return;
    }
}

void psx_pgxp_alu(CPUState*, uint32_t insn, uint32_t result, uint32_t operand1, uint32_t operand2) {
    if (!g_pgxp_active) return;
    const uint32_t op = insn >> 26;
    if (op == 0) {
        alu_register(insn, result, operand1, operand2);
    } else if (op >= 0x08 && op <= 0x0F) {
        // The immediate is taken from insn, so operand2 has no use here.
        alu_immediate(op, (insn >> 21) & 31, (insn >> 16) & 31, insn, result, operand1);
    }
}

// Products and quotients get a record of the value only, so a later MFHI or MFLO brings no
// precision along.
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t hi, uint32_t lo) {
    if (!g_pgxp_active) return;
    s_gpr[kHi] = empty_record(hi);
    s_gpr[kLo] = empty_record(lo);
}

// Takes the value before the address, the reverse of the load and store hooks.
void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    const uint32_t op = insn >> 26;
    const uint32_t rt = (insn >> 16) & 31;
    // For LWC2 and SWC2 the rt field names a GTE data register, so 0 is a real register here and
    // gets no special case.
    if (op == 0x32) {  // LWC2
        const PgxpRecord* mem = memory_record(address);
        s_gte[rt] = mem ? carry(*mem, value) : empty_record(value);
        return;
    }
    if (op == 0x3A) {  // SWC2
        if (PgxpRecord* mem = memory_record(address)) *mem = carry(s_gte[rt], value);
        return;
    }
    // Bit 25 marks a GTE operation as opposed to a register move.
    if (op != 0x12 || (insn & (1u << 25))) return;  // commands carry nothing
    const uint32_t rd = (insn >> 11) & 31;
    switch ((insn >> 21) & 31) {
    case 0:  // MFC2
        if (rt != 0) s_gpr[rt] = carry(s_gte[rd], value);
        return;
    case 2:  // CFC2
        if (rt != 0) s_gpr[rt] = empty_record(value);
        return;
    case 4:  // MTC2
        // Register 0 has no record worth carrying, so moving it enters a plain value.
        s_gte[rd] = (rt != 0) ? carry(s_gpr[rt], value) : empty_record(value);
        return;
    default: return;  // CTC2
    }
}

const PgxpHooks pgxp_hooks_table = {.load = psx_pgxp_load,
                                    .store = psx_pgxp_store,
                                    .alu = psx_pgxp_alu,
                                    .muldiv = psx_pgxp_muldiv,
                                    .cop2 = psx_pgxp_cop2};

// ---- GTE side ----

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t depth, uint32_t sxy2) {
    if (!g_pgxp_active) return;
    // Registers 12 to 14 form the three-entry screen queue: the oldest falls out, and 15 repeats
    // the newest.
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    s_gte[14] = PgxpRecord{x, y, static_cast<int16_t>(depth),
                           static_cast<uint16_t>(depth ? (FLAG_X | FLAG_Y | FLAG_Z) : (FLAG_X | FLAG_Y)), sxy2, s_gen};
    s_gte[15] = s_gte[14];
    ++s_stats.produced;
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
    // Looks at the suppression depth and not at g_pgxp_active, so it also runs while PGXP is
    // disabled.
    if (s_suppress || reg >= 32) return;
    s_gte[reg] = empty_record(value);
}

// Copies the record without comparing values. The caller must have stored that same register; a
// lookup with a different word later fails on the value. A dead source leaves the memory record as
// it was.
void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_pgxp_active || reg >= 32) return;
    PgxpRecord* mem = memory_record(address);
    if (!mem || !live(s_gte[reg])) return;
    *mem = s_gte[reg];
    ++s_stats.swc2_stores;
}

// Index 0 to 3 selects GTE registers 12 to 15. With check at 0 the word is ignored. On failure the
// outputs are left untouched.
int pgxp_get_gte_sxy_checked(int index, uint32_t word, int check, int32_t* x, int32_t* y) {
    if (index < 0 || index > 3) return 0;
    const PgxpRecord& r = s_gte[12 + index];
    if (!live(r) || (r.flags & (FLAG_X | FLAG_Y)) != (FLAG_X | FLAG_Y)) return 0;
    if (check && r.value != word) return 0;
    if (x) *x = r.x;
    if (y) *y = r.y;
    return 1;
}

int pgxp_get_gte_sxy(int index, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(index, 0, 0, x, y); }

// ---- GPU side ----

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* px, int32_t* py,
                            int16_t* depth) {
    // Returns 2 for a memory record, 1 for the lookup by word and 0 for the native integers. Each
    // call adds to exactly one of dataflow_hit, fallback_hit and native, so those three add up to
    // lookups.
    ++s_stats.lookups;
    int result = 0;
    int32_t cx = 0, cy = 0;
    int16_t cz = 0;
    // 0xFFFFFFFF means that no source address is known; only the lookup by word is left then.
    if (s_enabled && address != 0xFFFFFFFFu) {
        const PgxpRecord* mem = memory_record(address);
        if (mem && live(*mem) && (mem->flags & (FLAG_X | FLAG_Y))) {
            if (mem->value == word && (mem->flags & (FLAG_X | FLAG_Y)) == (FLAG_X | FLAG_Y)) {
                cx = mem->x;
                cy = mem->y;
                cz = (mem->flags & FLAG_Z) ? mem->z : 0;
                result = 2;
            } else {
                ++s_stats.value_mismatch;
            }
        }
    }
    // This match rests on the packed word alone. It also follows a value mismatch, so one call can
    // count both.
    if (result == 0 && gte_geometry_correction_lookup(word, &cx, &cy)) result = 1;

    if (result != 0) {
        // The shift rounds down, so the candidate must lie within the pixel the GPU would draw:
        // 0x00208000 (32.5) is accepted for x = 32 and refused for 33.
        if ((cx >> 16) != x || (cy >> 16) != y) {
            ++s_stats.trunc_reject;
            result = 0;
        } else if (s_tolerance >= 0.0f) {
            // The integer parts are equal by now, so both differences lie in 0 to just under 1 and
            // only the upper bound needs a test. At a tolerance of 0.5, 32.5 passes and 32.75 does
            // not; one coordinate over the limit rejects both.
            const float fx = static_cast<float>(cx - static_cast<int32_t>(static_cast<uint32_t>(x) << 16)) / 65536.0f;
            const float fy = static_cast<float>(cy - static_cast<int32_t>(static_cast<uint32_t>(y) << 16)) / 65536.0f;
            if (fx > s_tolerance || fy > s_tolerance) {
                ++s_stats.tolerance_reject;
                result = 0;
            }
        }
    }
    // A rejected candidate ends here too, so the outputs are set on every path.
    if (result == 0) {
        ++s_stats.native;
        if (px) *px = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
        if (py) *py = static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
        if (depth) *depth = 0;
        return 0;
    }
    if (result == 2) ++s_stats.dataflow_hit;
    else ++s_stats.fallback_hit;
    if (cz != 0) ++s_stats.w_valid;
    if (px) *px = cx;
    if (py) *py = cy;
    if (depth) *depth = cz;
    return result;
}

// Has no lookup by word and counts no statistics. It returns 1 only with a nonzero depth, yet x
// and y are already filled in when a full record merely lacks one.
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int16_t* depth) {
    if (!s_enabled) return 0;
    const PgxpRecord* mem = memory_record(address);
    if (!mem || !live(*mem) || mem->value != word || (mem->flags & (FLAG_X | FLAG_Y)) != (FLAG_X | FLAG_Y)) return 0;
    const int16_t z = (mem->flags & FLAG_Z) ? mem->z : 0;
    if (x) *x = mem->x;
    if (y) *y = mem->y;
    if (depth) *depth = z;
    return (mem->flags & FLAG_Z) && z != 0 ? 1 : 0;
}

// ---- control ----

void pgxp_set_enabled(int flag) {
    bool next;
    if (!flag) {
        if (!s_enabled) return;
        next = false;
    } else {
        if (s_ram && s_enabled) return;
        // Zeroed memory has generation 0, so the new table starts dead. Disabling keeps the table
        // for the next time.
        if (!s_ram) s_ram = static_cast<PgxpRecord*>(std::calloc(kRamRecords, sizeof(PgxpRecord)));
        next = s_ram != nullptr;
        // A failed allocation while disabled changes nothing.
        if (!next && !s_enabled) return;
    }
    s_enabled = next;
    // The new state must not take effect within a suppressed stretch; pgxp_suppress_end catches up
    // on both the invalidation and the active flag.
    if (s_suppress) {
        s_deferred_invalidate = true;
        g_pgxp_active = false;
    } else {
        // No hook ran while disabled, so older records may no longer describe registers or memory.
        new_timeline();
        g_pgxp_active = s_enabled;
    }
}

bool pgxp_enabled() { return s_enabled; }
void pgxp_invalidate_all() { new_timeline(); }

void pgxp_suppress_begin() {
    ++s_suppress;
    g_pgxp_active = false;
}

void pgxp_suppress_end() {
    // An end without a begin is ignored, so the depth cannot wrap below 0.
    if (s_suppress == 0) return;
    if (--s_suppress != 0) return;
    // Must run after the depth has reached 0, or new_timeline would only defer again. Without a
    // request, records from before the pause stay live.
    if (s_deferred_invalidate) {
        s_deferred_invalidate = false;
        new_timeline();
    }
    g_pgxp_active = s_enabled;
}

bool pgxp_set_cpu_mode(int flag) { return s_cpu_mode = flag != 0; }
bool pgxp_cpu_mode() { return s_cpu_mode; }
float pgxp_set_tolerance(float tolerance) { return s_tolerance = tolerance; }
float pgxp_tolerance() { return s_tolerance; }

void pgxp_get_stats(PgxpStats* out) {
    if (out) *out = s_stats;
}

bool pgxp_test_active() { return g_pgxp_active; }
uint32_t pgxp_test_suppress_depth() { return s_suppress; }
uint32_t pgxp_test_generation() { return s_gen; }
// Setting 0xFFFFFFFF makes the next undeferred invalidation take the wrap branch.
void pgxp_test_set_generation(uint32_t generation) { s_gen = generation; }

// A live_flag of 0 stores generation 0 and so seeds a dead record.
void pgxp_test_seed_gte_sxy(int index, uint32_t value, int32_t x, int32_t y, int16_t depth, int live_flag) {
    if (index < 0 || index > 3) return;
    s_gte[12 + index] = PgxpRecord{x, y, depth,
                                   static_cast<uint16_t>(depth ? (FLAG_X | FLAG_Y | FLAG_Z) : (FLAG_X | FLAG_Y)),
                                   value, live_flag ? s_gen : 0};
}

void pgxp_test_get_gte_sxy(int index, uint32_t* value, int32_t* x, int32_t* y, int16_t* depth, int* live_out) {
    if (index < 0 || index > 3) return;
    const PgxpRecord& r = s_gte[12 + index];
    if (value) *value = r.value;
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (depth) *depth = r.z;
    // The fields above are copied even from a dead record; only this output tells whether they
    // count.
    if (live_out) *live_out = live(r) && (r.flags & (FLAG_X | FLAG_Y)) ? 1 : 0;
}
