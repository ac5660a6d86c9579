// Widescreen site tests of interpreted RAM code: the instructions that the configuration names
// (or that the automatic detection recognises) get the widened results compiled code gets. The
// interpreter reaches these through core's WsInterpHooks (core/dirty_ram_ws.h).
#include "gpu/gpu_ws_interp.h"

#include <algorithm>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_ws.h"
#include "core/memory.h"
#include "core/mips_ops.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"

// Written together by backdrop_exec after a hit whose signed low half of r23 lies in 1 to 256.
// Each such hit overwrites the pair, so they describe the latest one.
uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;

namespace {

constexpr uint32_t kRamBytes = 0x200000;

// One slot of a direct-mapped cache. An entry counts only while its PC, the code generation and
// the instruction word at that PC all still match, so nothing has to be flushed when RAM code is
// replaced.
struct CacheEntry {
    uint32_t pc, gen, word;
    int8_t result;
    int16_t value;
};
// Three tables, because one PC can have a different answer to each question. A slot is chosen by
// the word address modulo 8192, so two PCs 32 KB apart evict each other.
CacheEntry s_cull_cache[8192];
CacheEntry s_branch_cache[8192];
CacheEntry s_backdrop_cache[8192];

// Assembles the word from bytes, lowest first, as the guest stores it, whatever the host's byte
// order. The caller must keep off + 4 within kRamBytes; there is no check here.
uint32_t ram_word_at(uint32_t off) {
    const uint8_t* p = g_psx_ram + off;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The RAM words around pc: start = off - 512 (0 near the bottom), end = off + tail (RAM end at
// most). Returns the count; *index is pc's position, *base the first word's RAM offset.
int window(uint32_t pc, uint32_t tail, uint32_t* words, int* index, uint32_t* base) {
    // Drops the segment bits, so 0x80010000 and 0xA0010000 give the same offset. With a tail of
    // 512 that PC yields the words from 0xFE00 up to 0x10200: 256 words, with the PC at index 128.
    const uint32_t off = pc & 0x1FFFFFFF;
    const uint32_t start = off <= 512 ? 0 : off - 512;
    uint32_t end = off + tail;
    if (end > kRamBytes) end = kRamBytes;
    int n = 0;
    for (uint32_t a = start; a + 4 <= end; a += 4) words[n++] = ram_word_at(a);
    if (index) *index = off <= 512 ? static_cast<int>(off / 4) : 128;
    if (base) *base = start;
    return n;
}

// Compares only the word at pc itself, although the cached answers depend on up to 128 words on
// either side; a change in those neighbours is noticed through g_dirty_ram_code_gen. The returned
// pointer is good until the slot is filled again.
CacheEntry* cached(CacheEntry* table, uint32_t pc) {
    CacheEntry& e = table[(pc >> 2) & 0x1FFF];
    const uint32_t off = pc & 0x1FFFFFFF;
    // Must come before the comparison below, which would otherwise read past the end of RAM. A PC
    // outside RAM therefore misses each time and is worked out again.
    if (off + 4 > kRamBytes) return nullptr;
    if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == ram_word_at(off)) return &e;
    return nullptr;
}

void fill(CacheEntry* table, uint32_t pc, int result, int value) {
    const uint32_t off = pc & 0x1FFFFFFF;
    CacheEntry& e = table[(pc >> 2) & 0x1FFF];
    e = CacheEntry{pc, g_dirty_ram_code_gen, off + 4 <= kRamBytes ? ram_word_at(off) : 0, static_cast<int8_t>(result),
                   static_cast<int16_t>(value)};
}

// Backdrop idiom: kind and value of the instruction at pc (0 = none), cached.
int backdrop_kind(uint32_t pc, uint32_t* value) {
    if (const CacheEntry* e = cached(s_backdrop_cache, pc)) {
        *value = static_cast<uint32_t>(e->value);
        return e->result;
    }
    // A tail of 516 bytes gives at most 257 words, one more after the PC than the cull window has.
    // Only the count and base are passed on, since the matcher reads the words from RAM itself.
    uint32_t words[258], base;
    const int n = window(pc, 516, words, nullptr, &base);
    *value = 0;
    const int kind = psx_ws_backdrop_kind_at(n, base, pc & 0x1FFFFFFF, value);
    fill(s_backdrop_cache, pc, kind, static_cast<int>(*value));
    return kind;
}

// The backdrop idiom at an ADDI/ADDIU/ADDU/OR: 1 when it replaced the instruction.
int backdrop_exec(CPUState* cpu, uint32_t pc, uint32_t insn) {
    // Works out the operand the instruction would have produced, lets psx_ws_backdrop_value adjust
    // it for the edge in question, and stores that in the instruction's own destination. A kind of
    // 0 returns before any register is touched.
    uint32_t value;
    const int kind = backdrop_kind(pc, &value);
    if (kind == 0) return 0;
    uint32_t* r = cpu->r;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    uint32_t operand, dest;
    if (op != 0) {
        operand = r[rs] + sext16(insn);
        dest = rt;
    } else {
        // No addition is needed for ADDU and OR: the matcher records these only as moves, with
        // exactly one source being register 0, so the other source is the whole operand.
        operand = rt ? r[rt] : r[rs];
        dest = rd;
    }
    g_ws_bd_from_interp = 1;
    const int32_t result = psx_ws_backdrop_value(static_cast<int32_t>(operand), kind == 2, static_cast<int32_t>(value));
    r[dest] = static_cast<uint32_t>(result);
    // Register 0 must read as zero on MIPS, and the destination field may name it.
    r[0] = 0;
    const int32_t s7 = static_cast<int16_t>(r[23]);
    // The upper half of this word is the halfword at 0x1F800176, which fits the 0x176 load offset
    // the matcher looks for; the shift by 16 below extracts it with its sign.
    const uint32_t w = cpu->read32(0x1F800174);
    const uint32_t b_addr = r[16] + 3;
    // Fetches one byte through an aligned word read: if r16 is a multiple of 4, r16 + 3 selects
    // the top byte with a shift of 24.
    const uint32_t b = (cpu->read32(b_addr & ~3u) >> (8 * (b_addr & 3))) & 0xFF;
    psx_ws_backdrop_ring_note(pc, kind, static_cast<int>(value), static_cast<int32_t>(operand), result, s7,
                              static_cast<int32_t>(w) >> 16, static_cast<int>(b), r[20], r[16]);
    // The range check bounds the table index before guest memory is read through it. With 2 in
    // r23, the word at r20 + 8 is added to r20 + 1024 to give the upper address.
    if (s7 >= 1 && s7 <= 256) {
        g_ws_backdrop_hi = r[20] + 1024 + cpu->read32(r[20] + 4u * static_cast<uint32_t>(s7));
        g_ws_backdrop_lo = r[20];
    }
    return 1;
}

}  // namespace

// The answer belongs to the surroundings, not to the instruction: it is true when a width compare
// and a height compare both occur within about 128 words of pc. Callers check the instruction's
// own immediate first, which is much cheaper than a scan.
int ws_cull_site(uint32_t pc) {
    if (const CacheEntry* e = cached(s_cull_cache, pc)) return e->result;
    uint32_t words[257];
    const int n = window(pc, 512, words, nullptr, nullptr);
    const int result = psx_ws_func_has_screen_cull(words, n);
    fill(s_cull_cache, pc, result, 0);
    return result;
}

// Returns 1 when the destination register already holds the widened result, and 0 with all
// registers unchanged when the instruction should run normally. Named sites are tried before
// automatic culling within each opcode, and the first match wins.
int gpu_ws_interp_alu(CPUState* cpu, uint32_t pc, uint32_t insn) {
    uint32_t* r = cpu->r;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t imm = insn & 0xFFFF, simm = sext16(insn);
    // The bit filter folds addresses, so a set bit may belong to a site some multiple of 16 KB
    // away. That is why the branches below still ask their exact lists.
    const bool site = ws_site_bit(pc);
    if (site) psx_ws_site_check(pc, insn);
    // The mask 0x3B ignores bit 2 of the function code, so one compare accepts both ADDU (0x21)
    // and OR (0x25). Bit 1 of g_ws_interp_auto stands for the automatic backdrop, bit 0 for
    // automatic culling.
    if ((op == 0x08 || op == 0x09 || (op == 0 && ((insn & 0x3B) == 0x21))) && (g_ws_interp_auto & 2) &&
        psx_ws_backdrop_preload() && backdrop_exec(cpu, pc, insn))
        return 1;
    if (!site && !(g_ws_interp_auto & 1)) return 0;
    int v;
    switch (op) {
    case 0x08: case 0x09: {  // ADDI, ADDIU
        if (!site) return 0;
        uint32_t angle;
        // An angle site takes its result from the immediate alone and does not read rs. A bias
        // site keeps the addition and adds the margin to it, wrapping without an overflow trap.
        if (psx_ws_angle_site(pc, insn, &angle)) {
            r[rt] = angle;
        } else if (psx_ws_is_cull_bias_site(pc)) {
            r[rt] = r[rs] + simm + static_cast<uint32_t>(psx_ws_activation_margin());
        } else {
            return 0;
        }
        break;
    }
    case 0x0A: {  // SLTI
        const int32_t a = static_cast<int32_t>(r[rs]);
        // The game's own result is computed first because the cone and keep tests need it: they
        // hand it back when there is no margin.
        const int c = a < static_cast<int32_t>(simm);
        if (site && (psx_ws_aspect_cone_site(cpu, pc, insn, c, &v) || psx_ws_cull_keep_site(pc, insn, c, &v)))
            r[rt] = static_cast<uint32_t>(v);
        else if (site && psx_ws_is_cull_depth_site(pc))
            r[rt] = a < psx_ws_depth_bound(static_cast<int32_t>(simm));
        else if (site && psx_ws_is_cull_slti_lower_site(pc))
            r[rt] = static_cast<uint32_t>(psx_ws_cull_slti_lower(a, static_cast<int32_t>(imm)));
        else if ((site && psx_ws_is_cull_slti_site(pc)) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc)))
            r[rt] = static_cast<uint32_t>(psx_ws_cull_slti(a, static_cast<int32_t>(simm)));
        else
            return 0;
        break;
    }
    case 0x0B: {  // SLTIU
        // Here both sides are unsigned. A range site grows by twice the margin because its input
        // is expected to be biased already: with a margin of 53, x from -53 to 372 becomes 0 to
        // 425, and the limit 320 becomes 426.
        const int c = r[rs] < simm;
        if (site && psx_ws_cull_keep_site(pc, insn, c, &v))
            r[rt] = static_cast<uint32_t>(v);
        else if (site && psx_ws_is_cull_depth_site(pc))
            r[rt] = r[rs] < static_cast<uint32_t>(psx_ws_depth_bound(static_cast<int32_t>(simm)));
        else if (site && psx_ws_is_cull_vxrange_site(pc))
            r[rt] = static_cast<uint32_t>(psx_ws_cull_vxrange(static_cast<int32_t>(r[rs]), static_cast<int32_t>(imm)));
        else if (site && psx_ws_is_cull_range_site(pc))
            r[rt] = r[rs] < simm + 2u * static_cast<uint32_t>(psx_ws_activation_margin());
        else if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))
            r[rt] = static_cast<uint32_t>(psx_ws_cull_sltiu(static_cast<int32_t>(r[rs]), static_cast<int32_t>(simm)));
        else
            return 0;
        break;
    }
    case 0x0F:  // LUI
        if (!site || !psx_ws_is_signed_x_bound_site(pc, insn)) return 0;
        r[rt] = static_cast<uint32_t>(psx_ws_player_x_bound(static_cast<int32_t>(imm << 16)));
        break;
    case 0x00: {
        if (!site) return 0;
        const uint32_t f = insn & 63;
        if (f == 0x2A) {  // SLT
            const int c = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]);
            if (!psx_ws_aspect_cone_site(cpu, pc, insn, c, &v) && !psx_ws_cull_keep_site(pc, insn, c, &v)) return 0;
            r[rd] = static_cast<uint32_t>(v);
        } else if (f == 0x2B) {  // SLTU
            if (!psx_ws_cull_keep_site(pc, insn, r[rs] < r[rt], &v)) return 0;
            r[rd] = static_cast<uint32_t>(v);
        } else if ((f == 0x22 || f == 0x23) && rs == 0 && psx_ws_is_cull_negsub_site(pc)) {  // SUB, SUBU
            // Widens a negated bound: with a margin of 53 and 160 in rt the result is -213 instead
            // of -160. The 64-bit sum keeps the negation defined for the extreme values of rt.
            r[rd] = static_cast<uint32_t>(-(static_cast<int64_t>(psx_ws_x_margin()) + static_cast<int32_t>(r[rt])));
        } else {
            return 0;
        }
        break;
    }
    default: return 0;
    }
    r[0] = 0;
    return 1;
}

// Expects the load to have finished, since it rewrites the loaded value in place. A PC on both
// lists gets the plane treatment only.
void gpu_ws_interp_after_lw(CPUState* cpu, uint32_t pc, uint32_t insn) {
    uint32_t& dst = cpu->r[(insn >> 16) & 31];
    if (psx_ws_is_cull_plane_nx_site(pc))
        dst = static_cast<uint32_t>(psx_ws_plane_nx(static_cast<int32_t>(dst)));
    else if (psx_ws_is_cull_xclip_load_site(pc))
        dst = static_cast<uint32_t>(psx_ws_xclip_bound(static_cast<int32_t>(dst)));
    cpu->r[0] = 0;
}

// The halfword is sign-extended before the call so that positions left of zero stay negative, and
// cut back to 16 bits for the store. At other PCs the value passes through with its upper bits
// intact.
uint32_t gpu_ws_interp_sh_value(uint32_t pc, uint32_t value) {
    if (!psx_ws_is_backdrop_site(pc)) return value;
    return static_cast<uint32_t>(psx_ws_backdrop_x(static_cast<int16_t>(value))) & 0xFFFF;
}

// Decides the branch rather than changing a register. At a recognised cull branch the threshold
// moves from 0 to minus the margin, so with 53 a value of -20 no longer branches.
bool gpu_ws_interp_bltz_taken(CPUState* cpu, uint32_t pc, uint32_t insn) {
    const int32_t v = static_cast<int32_t>(cpu->r[(insn >> 21) & 31]);
    if (!psx_ws_auto_cull_on()) return v < 0;
    int flag;
    if (const CacheEntry* e = cached(s_branch_cache, pc)) {
        flag = e->result;
    } else {
        uint32_t words[257];
        int index;
        const int n = window(pc, 512, words, &index, nullptr);
        // Both tests must agree: the window needs a width and a height compare, and the branch
        // itself must sit in a known pattern. This depends on the position in the window, hence a
        // cache apart from ws_cull_site's.
        flag = psx_ws_func_has_screen_cull(words, n) && psx_ws_cull_bltz_at(words, n, index) ? 1 : 0;
        fill(s_branch_cache, pc, flag, 0);
    }
    return flag ? psx_ws_cull_bltz(v) != 0 : v < 0;
}

// ---------------------------------------------------------------------------------------------
// Backdrop idiom matcher: a divide by 10 through MULT 0x66666667 of a half-word at 0x176, an
// SRA by 5 of its high word, then a move and an add of a constant: the move and the add mark
// the two edges of a background span.

namespace {

struct BdEntry {
    uint32_t off, kind, value;
};

bool special(uint32_t w, uint32_t funct) { return (w >> 26) == 0 && (w & 63) == funct; }
uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
// Primary opcodes 1 to 7 hold the MIPS conditional branches, J and JAL; the register jumps JR and
// JALR have opcode 0 and are tested separately.
bool branch_like(uint32_t w) { return (w >> 26) >= 1 && (w >> 26) <= 7; }
bool jump_reg(uint32_t w) { return special(w, 8) || special(w, 9); }

// The first entry for an offset wins, so a later multiply cannot change the kind of an instruction
// already claimed. Entries beyond 32 are dropped.
void add_entry(BdEntry* t, int* n, uint32_t off, uint32_t kind, uint32_t value) {
    if (*n >= 32) return;
    for (int i = 0; i < *n; i++)
        if (t[i].off == off) return;
    t[(*n)++] = BdEntry{off, kind, value};
}

// Tests whether the MULT at index j multiplies the constant in X by the loaded halfword in Y. The
// 32 words before it must hold the LUI, the ORI and the load, in whatever order; then the quotient
// is followed forward.
bool try_pair(const uint32_t* w, int n, int j, uint32_t X, uint32_t Y, uint32_t base, BdEntry* t, int* tn) {
    bool lui = false, ori = false, lh = false;
    for (int i = j > 32 ? j - 32 : 0; i < j; i++) {
        const uint32_t x = w[i], op = x >> 26;
        if (op == 0x0F && f_rt(x) == X && (x & 0xFFFF) == 0x6666) lui = true;
        if (op == 0x0D && f_rs(x) == X && f_rt(x) == X && (x & 0xFFFF) == 0x6667) ori = true;
        if ((op == 0x21 || op == 0x25) && f_rt(x) == Y && (x & 0xFFFF) == 0x0176) lh = true;
    }
    if (!lui || !ori || !lh) return false;
    int H = -1, m = -1;
    for (int i = j + 1; i < std::min(n, j + 17) && m < 0; i++) {
        const uint32_t x = w[i];
        if (special(x, 0x10)) {
            H = static_cast<int>(f_rd(x));
            continue;
        }
        if (branch_like(x) || jump_reg(x)) break;
        // The high word of the product is about 0.4 of the input and the shift by 5 divides that
        // by 32: an input of 800 gives 320, then 10.
        if (H >= 0 && special(x, 3) && f_rt(x) == static_cast<uint32_t>(H) && ((x >> 6) & 31) == 5) m = i;
    }
    if (m < 0) return false;
    uint32_t Q = f_rd(w[m]);
    const int limit = std::min(n, m + 9);
    if (m + 1 >= limit) return false;
    int move_off = -1, add_off = -1, M = -1;
    int32_t imm = 0;
    for (int i = m + 1; i < limit && (move_off < 0 || add_off < 0); i++) {
        const uint32_t x = w[i], rs = f_rs(x), rt = f_rt(x);
        const bool addu = special(x, 0x21), orr = special(x, 0x25);
        // A move is an ADDU or OR with exactly one zero register and the quotient as the other.
        // Its destination is remembered in M, because the constant may be added to the copy
        // instead.
        if ((addu || orr) && ((rs == 0) != (rt == 0)) && (rs == Q || rt == Q)) {
            if (move_off < 0) {
                move_off = i;
                M = static_cast<int>(f_rd(x));
            }
            continue;
        }
        // A sign correction or another sum rewrites the quotient into a new register, so the
        // search goes on with that destination.
        if (((addu && rs && rt) || special(x, 0x23)) && (rs == Q || rt == Q)) {
            Q = f_rd(x);
            continue;
        }
        const uint32_t op = x >> 26;
        if ((op == 0x08 || op == 0x09) && (rs == Q || (M >= 0 && rs == static_cast<uint32_t>(M))) && add_off < 0) {
            add_off = i;
            imm = static_cast<int16_t>(x & 0xFFFF);
        }
    }
    if (move_off < 0 || add_off < 0 || imm == 0) return false;
    const uint32_t value = static_cast<uint32_t>(imm < 0 ? -imm : imm);
    // The sign tells which edge is which. With a quotient of 100 and an immediate of -32, the add
    // gives 68 and gets kind 1, the move keeps 100 and gets kind 2; both carry the value 32.
    add_entry(t, tn, base + 4u * move_off, imm < 0 ? 2 : 1, value);
    add_entry(t, tn, base + 4u * add_off, imm < 0 ? 1 : 2, value);
    return true;
}

}  // namespace

int psx_ws_backdrop_kind_at(int n, uint32_t base, uint32_t key, uint32_t* value) {
    uint32_t words[258];
    n = std::clamp(n, 0, 258);
    for (int i = 0; i < n; i++) words[i] = base + 4u * i + 4 <= kRamBytes ? ram_word_at(base + 4u * i) : 0;
    BdEntry table[32];
    int tn = 0;
    for (int j = 0; j < n; j++) {
        const uint32_t x = words[j];
        // Accepts MULT only, and skips a register multiplied by itself, which cannot be constant
        // times input. The operands may come in either order, so the second order is tried when
        // the first fails.
        if ((x & 0xFC00003F) != 0x18 || f_rs(x) == f_rt(x)) continue;
        if (!try_pair(words, n, j, f_rs(x), f_rt(x), base, table, &tn)) try_pair(words, n, j, f_rt(x), f_rs(x), base, table, &tn);
    }
    for (int i = 0; i < tn; i++)
        if (table[i].off == key) {
            // The output is written only on a match; a caller that needs a defined value otherwise
            // has to preset it, as backdrop_kind does.
            if (value) *value = table[i].value;
            return static_cast<int>(table[i].kind);
        }
    return 0;
}

void gpu_ws_interp_register() {
    g_ws_interp_hooks = {.alu = gpu_ws_interp_alu,
                         .after_lw = gpu_ws_interp_after_lw,
                         .sh_value = gpu_ws_interp_sh_value,
                         .bltz_taken = gpu_ws_interp_bltz_taken};
}
