// Decoding of the interpreter's code caches, and the threaded executor of block segments.
#include "core/dirty_ram_interp_blocks.h"

#include <new>

namespace dirty_interp {
FastDecoded g_fast_decoded[kRamSize / 4];
AluRun g_alu_runs[kRunSlots];
Block g_blocks[kBlockSlots];
uint64_t g_block_session = 1;
bool g_blocks_on = true;

uint8_t run_op_of(uint32_t insn) {
    const uint32_t op = insn >> 26;
    if (((op == 0 ? insn >> 11 : insn >> 16) & 31) == 0) return kRunNop;  // writes r0 only
    if (op == 0) {
        switch (insn & 63) {
        case 0x00: return kRunSll;
        case 0x02: return kRunSrl;
        case 0x03: return kRunSra;
        case 0x04: return kRunSllv;
        case 0x06: return kRunSrlv;
        case 0x07: return kRunSrav;
        case 0x20: case 0x21: return kRunAddu;
        case 0x22: case 0x23: return kRunSubu;
        case 0x24: return kRunAnd;
        case 0x25: return kRunOr;
        case 0x26: return kRunXor;
        case 0x27: return kRunNor;
        case 0x2A: return kRunSlt;
        default: return kRunSltu;
        }
    }
    static constexpr uint8_t kImm[8] = {kRunAddiu, kRunAddiu, kRunSlti, kRunSltiu, kRunAndi, kRunOri, kRunXori, kRunLui};
    return kImm[op & 7];
}

// Decodes the run of ALU words from pc (pc's word is one), up to the end of pc's page.
const AluRun& alu_run_decode(uint32_t pc) {
    AluRun& e = g_alu_runs[(pc >> 2) & (kRunSlots - 1)];
    e.pc = pc;
    psx_step_run_begin(e.steps);
    uint32_t j = 0;
    for (; j < kRunMax; ++j) {
        const uint32_t at = pc + 4 * j;
        if (j && (at & 0xFFF) == 0) break;
        const uint32_t w = ram_word(at);
        if (fast_kind(w) != kKindAlu) break;
        const StepRegs g = step_regs_of(w);
        psx_step_run_add(e.steps, j, (1u << g.a) | (1u << g.b) | (1u << g.c) | (1u << g.d));
        e.raw[j] = w;
        e.op[j] = run_op_of(w);
    }
    e.len = j;
    psx_step_run_end(e.steps, j);
    e.exec_lo = e.exec_hi = 0;
    e.exec_word = (pc & 0x1FFFFFFF) >> 7;
    if ((pc & 0x1FE00003) == 0) {
        const uint64_t m = ((1ull << j) - 1) << ((pc >> 2) & 31);
        e.exec_lo = static_cast<uint32_t>(m);
        e.exec_hi = static_cast<uint32_t>(m >> 32);
    }
    return e;
}

BlockWord block_word_of(uint32_t insn, uint8_t op) {
    const StepRegs g = step_regs_of(insn);
    const uint32_t major = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    BlockWord d{op, 0, static_cast<uint8_t>(g.a), static_cast<uint8_t>(g.b), static_cast<uint8_t>(g.c),
                static_cast<uint8_t>(g.d), static_cast<uint8_t>(rt), static_cast<uint8_t>(rs),
                static_cast<uint8_t>(rt), 0, 0, sext16(insn)};
    if (op >= kBlkLw) return d;
    if (major == 0) {
        d.dst = static_cast<uint8_t>((insn >> 11) & 31);
        d.imm = (insn >> 6) & 31;
    } else if (major >= 0x0C && major <= 0x0E) {
        d.imm = insn & 0xFFFF;
    } else if (major == 0x0F) {
        d.imm = insn << 16;
    }
    return d;
}

KV_INLINE uint32_t block_word_regs(const BlockWord& d) {
    return d.op == kBlkLw ? 1u << d.s1 : (1u << d.a) | (1u << d.b) | (1u << d.c) | (1u << d.d);
}

// A block as decoded, before it is packed into its slot.
struct BlockDraft {
    uint32_t len, branch, nseg;
    uint32_t raw[kBlockMax];
    BlockWord w[kBlockMax];
    BlockSeg seg[kBlockSegs];
};

// The segment of words i..k-1 of bk; false when its shadows are too many to list.
bool seg_build(const BlockDraft& bk, BlockSeg& sg, uint32_t i, uint32_t k) {
    uint32_t first = i;  // the first LW, or k
    while (first < k && bk.w[first].op != kBlkLw) ++first;
    const uint32_t n0 = first < k ? first + 1 - i : k - i;
    psx_step_run_begin(sg.steps);
    for (uint32_t x = i; x < i + n0; ++x) psx_step_run_add(sg.steps, x - i, block_word_regs(bk.w[x]));
    psx_step_run_end(sg.steps, n0);
    sg.len = static_cast<uint8_t>(k - i);
    sg.nlw = 0;
    sg.keep32 = 0;
    if (first == k) {
        sg.nnamed = static_cast<uint8_t>(__builtin_popcount(sg.steps.named));
        uint32_t m = sg.steps.named, x = 0;
        for (; m && x < 8; m &= m - 1) sg.named[x++] = static_cast<uint8_t>(__builtin_ctz(m));
        return true;
    }
    // The steps run on a scratch state from no load pending, no shadow at delay_index 0 and the
    // other shadows marked: what they charge then, less the shadow the first steps take (the
    // first LW ends it), is what they charge; the marked entries they rewrite, and the index
    // and last load they leave, do not depend on what the segment finds.
    constexpr uint8_t kUntouched = 0xAA, kFoundDelay = 0xBB;
    static CPUState scratch;
    std::memset(scratch.reg_delay, kUntouched, sizeof scratch.reg_delay);
    scratch.reg_delay[0] = 0;
    scratch.delay_index = 0;
    scratch.last_load_reg = scratch.pending_load_reg = 32;
    scratch.pending_load_delay = kFoundDelay;
    uint32_t charged = 0;
    for (uint32_t x = i; x < k; ++x) {
        const BlockWord& d = bk.w[x];
        if (d.op == kBlkLw) {  // psx_cyc_load_fast_timing, its charges counted
            ++sg.nlw;
            const uint8_t p = psx_cyc_load_begin_t<true>(&scratch, d.dst, 1u << d.s1, true, charged);
            scratch.pending_load_delay = 5;
            charged += p == 32 ? 7u : 5u;
            scratch.pending_load_reg = d.dst;
        } else {
            charged += psx_cyc_step_book(&scratch, block_word_regs(d));
        }
    }
    uint32_t nw = 0;
    for (uint32_t e = 1; e <= 32; ++e) {
        const uint8_t v = scratch.reg_delay[e];
        if (v == kUntouched) continue;
        if (e == 32 && v == kFoundDelay) {
            sg.keep32 = 1;
            continue;
        }
        if (nw == kSegWrites) return false;
        sg.named[nw] = static_cast<uint8_t>(e);
        sg.value[nw++] = v;
    }
    if (scratch.reg_delay[0] != 0 || scratch.pending_load_reg != 32 || charged > 255) return false;
    sg.nnamed = static_cast<uint8_t>(nw);
    sg.charge = static_cast<uint8_t>(charged);
    sg.end_index = scratch.delay_index;
    sg.end_last = scratch.last_load_reg;
    return true;
}

// A branch word at address at (a plain branch: fast_kind says so).
BlockWord block_branch_of(uint32_t insn, uint32_t at) {
    const uint32_t op = insn >> 26, nx = at + 4;
    static constexpr uint8_t kCond[4] = {kBlkBeq, kBlkBne, kBlkBlez, kBlkBgtz};
    uint8_t bop = kCond[op & 3];
    if (op == 0)
        bop = kBlkJr;
    else if (op == 2)
        bop = kBlkJ;
    else if (op == 1)
        bop = ((insn >> 16) & 1) ? kBlkBgez : kBlkBltz;
    BlockWord d = block_word_of(insn, bop);
    d.imm = op == 2 ? ((insn & 0x03FFFFFF) << 2) | (nx & 0xF0000000u) : nx + (sext16(insn) << 2);
    return d;
}

Block& block_decode(uint32_t pc, uint32_t insn) {
    Block& slot = g_blocks[(pc >> 2) & (kBlockSlots - 1)];
    ++g_dirty_interp_stats.block_decodes;
    slot.pc = pc;
    slot.len = slot.branch = slot.span = 0;
    slot.checked = slot.target_ok = 0;
    std::memcpy(slot.body, &insn, 4);
    if ((pc & 0x1FFF0000) == 0 || (pc & 0x1FE00003) != 0) return slot;  // kernel words or outside RAM
    static BlockDraft bk;
    bk.branch = 0;
    uint32_t j = 0;
    for (; j < kBlockMax; ++j) {
        const uint32_t at = pc + 4 * j;
        if (j && (at & 0xFFF) == 0) break;
        const uint32_t w = ram_word(at);
        const uint32_t kind = fast_kind(w);
        if (kind == kKindOther) break;
        if (kind == kKindBranch) {
            // The delay slot must be an ALU word on the same page, and there must be room for it.
            const uint32_t slot_at = at + 4;
            if ((slot_at & 0xFFF) == 0 || j + 1 >= kBlockMax) break;
            const uint32_t delay_word = ram_word(slot_at);
            if (fast_kind(delay_word) != kKindAlu) break;
            bk.raw[j] = w;
            bk.raw[j + 1] = delay_word;
            bk.w[j] = block_branch_of(w, at);
            bk.w[j + 1] = block_word_of(delay_word, run_op_of(delay_word));
            j += 2;
            bk.branch = 1;
            break;
        }
        const uint8_t op = kind == kKindLw ? uint8_t{kBlkLw} : kind == kKindSw ? uint8_t{kBlkSw} : run_op_of(w);
        bk.raw[j] = w;
        bk.w[j] = block_word_of(w, op);
    }
    bk.len = j;
    for (uint32_t i = 0; i < j; ++i) {
        // A step whose predecessor in the block began with no load pending has nothing of the
        // pending load to commit: the predecessor wrote the same entry 32 and last load register.
        BlockWord& d = bk.w[i];
        if (i < 2 || d.op == kBlkLw || bk.w[i - 1].op == kBlkLw || bk.w[i - 2].op == kBlkLw) continue;
        d.lite = 1;
        const uint8_t any = d.a ? d.a : d.b ? d.b : d.c ? d.c : d.d;
        d.clear = any != 0;
        if (!d.a) d.a = any;
        if (!d.b) d.b = any;
        if (!d.c) d.c = any;
        if (!d.d) d.d = any;
    }
    const auto is_lw = [](uint32_t x) { return bk.w[x].op == kBlkLw; };
    // A load joins a segment with its delay slot: a word of the block that is no load, the
    // load's register not r0.
    const auto lw_joins = [&](uint32_t x) { return x + 1 < j && !is_lw(x + 1) && bk.w[x].dst != 0; };
    uint32_t nseg = 0;
    for (uint32_t i = 0; i < j && nseg < kBlockSegs;) {
        if ((i && is_lw(i - 1)) || (is_lw(i) && !lw_joins(i))) {
            ++i;
            continue;
        }
        uint32_t k = i;
        while (k < j && (!is_lw(k) || lw_joins(k))) k += is_lw(k) ? 2 : 1;
        if (k - i >= 2 && !seg_build(bk, bk.seg[nseg], i, k)) {
            uint32_t first = i;  // too many shadows to list: the words before the first load alone
            while (!is_lw(first)) ++first;
            k = first > i ? first : i + 1;
            if (k - i >= 2) seg_build(bk, bk.seg[nseg], i, k);
        }
        if (k - i >= 2) bk.w[i].seg = static_cast<uint8_t>(++nseg);
        i = k;
    }
    // Packed: the decoded words, the words as in RAM, the segments.
    slot.len = static_cast<uint8_t>(j);
    slot.branch = static_cast<uint8_t>(bk.branch);
    slot.span = static_cast<uint8_t>(4 * (j - 2 * bk.branch));
    unsigned char* p = slot.body;
    for (uint32_t i = 0; i < j; ++i, p += sizeof(BlockWord)) new (p) BlockWord(bk.w[i]);
    std::memcpy(p, bk.raw, 4 * j);
    p += 4 * j;
    for (uint32_t i = 0; i < nseg; ++i, p += sizeof(BlockSeg)) new (p) BlockSeg(bk.seg[i]);
    return slot;
}

// The operations of a block segment's words j.. j+n-1 (their steps are the caller's): returns
// the index of the first word that needs the bus or the word-by-word path (a load or store off
// plain RAM or misaligned, a misaligned jump), or j + n. Loads: the caller found the load
// switches fit for the fast path. A segment with the branch sets cpu->pc (the branch ran when
// the whole segment did). Each word jumps straight to the next word's operation (labels as
// values: no loop test and no range check per word), which keeps the function out of line.
__attribute__((noinline)) uint32_t block_seg_ops(CPUState* cpu, const Block& bk, uint32_t j, uint32_t n,
                                                 uint64_t insns) {
    static const void* const kOps[] = {&&nop,  &&sll,  &&srl,  &&sra,   &&sllv, &&srlv, &&srav, &&addu, &&subu,
                                       &&and_, &&or_,  &&xor_, &&nor,   &&slt,  &&sltu, &&addiu, &&slti, &&sltiu,
                                       &&andi, &&ori,  &&xori, &&lui,   &&lw,   &&sw,   &&beq,  &&bne,
                                       &&blez, &&bgtz, &&bltz, &&bgez,  &&j,    &&jr};
    static_assert(kBlkJr == 31, "one label per op");
    uint32_t* const r = cpu->r;
    const BlockWord* const w = bk.words();
    const BlockWord* d = &w[j];
    const BlockWord* const end = d + n;
    const BlockWord* last_mem = nullptr;
    bool taken;
#define KV_NEXT_OP()                 \
    do {                             \
        if (++d == end) goto done;   \
        goto* kOps[d->op];           \
    } while (0)
    goto* kOps[d->op];
nop: KV_NEXT_OP();
sll: r[d->dst] = r[d->s2] << d->imm; KV_NEXT_OP();
srl: r[d->dst] = r[d->s2] >> d->imm; KV_NEXT_OP();
sra: r[d->dst] = static_cast<uint32_t>(static_cast<int32_t>(r[d->s2]) >> d->imm); KV_NEXT_OP();
sllv: r[d->dst] = r[d->s2] << (r[d->s1] & 31); KV_NEXT_OP();
srlv: r[d->dst] = r[d->s2] >> (r[d->s1] & 31); KV_NEXT_OP();
srav: r[d->dst] = static_cast<uint32_t>(static_cast<int32_t>(r[d->s2]) >> (r[d->s1] & 31)); KV_NEXT_OP();
addu: r[d->dst] = r[d->s1] + r[d->s2]; KV_NEXT_OP();
subu: r[d->dst] = r[d->s1] - r[d->s2]; KV_NEXT_OP();
and_: r[d->dst] = r[d->s1] & r[d->s2]; KV_NEXT_OP();
or_: r[d->dst] = r[d->s1] | r[d->s2]; KV_NEXT_OP();
xor_: r[d->dst] = r[d->s1] ^ r[d->s2]; KV_NEXT_OP();
nor: r[d->dst] = ~(r[d->s1] | r[d->s2]); KV_NEXT_OP();
slt: r[d->dst] = static_cast<int32_t>(r[d->s1]) < static_cast<int32_t>(r[d->s2]); KV_NEXT_OP();
sltu: r[d->dst] = r[d->s1] < r[d->s2]; KV_NEXT_OP();
addiu: r[d->dst] = r[d->s1] + d->imm; KV_NEXT_OP();
slti: r[d->dst] = static_cast<int32_t>(r[d->s1]) < static_cast<int32_t>(d->imm); KV_NEXT_OP();
sltiu: r[d->dst] = r[d->s1] < d->imm; KV_NEXT_OP();
andi: r[d->dst] = r[d->s1] & d->imm; KV_NEXT_OP();
ori: r[d->dst] = r[d->s1] | d->imm; KV_NEXT_OP();
xori: r[d->dst] = r[d->s1] ^ d->imm; KV_NEXT_OP();
lui: r[d->dst] = d->imm; KV_NEXT_OP();
sw: {
    const uint32_t addr = r[d->s1] + d->imm;
    if ((addr & 3) || !psx_store_direct_ok<4>(cpu, addr, kRamStoreHookWriteTrace)) goto done;
    const uint32_t v = r[d->s2];
    g_debug_last_store_pc = bk.pc + 4 * static_cast<uint32_t>(d - w);
    psx_store_traced<4>(addr, v);
    ++g_guest_store_count;
    std::memcpy(g_psx_ram + (addr & 0x1FFFFF), &v, 4);
    last_mem = d;
    KV_NEXT_OP();
}
lw: {  // never r0 in a segment
    const uint32_t addr = r[d->s1] + d->imm;
    if ((addr & 3) | (addr >= 0xC0000000u) | ((addr & 0x1F800000u) != 0)) goto done;
    std::memcpy(&r[d->dst], g_psx_ram + (addr & 0x1FFFFF), 4);
    last_mem = d;
    KV_NEXT_OP();
}
// The branches: the condition and target before the delay slot (the next word) runs.
beq: taken = r[d->s1] == r[d->s2]; goto branch;
bne: taken = r[d->s1] != r[d->s2]; goto branch;
blez: taken = static_cast<int32_t>(r[d->s1]) <= 0; goto branch;
bgtz: taken = static_cast<int32_t>(r[d->s1]) > 0; goto branch;
bltz: taken = static_cast<int32_t>(r[d->s1]) < 0; goto branch;
bgez: taken = static_cast<int32_t>(r[d->s1]) >= 0; goto branch;
j: taken = true; goto branch;
jr: {
    const uint32_t target = r[d->s1];
    if (target & 3) goto done;
    cpu->pc = target;
    KV_NEXT_OP();
}
branch:  // the slot is the block's last word
    cpu->pc = taken ? d->imm : bk.pc + 4 * bk.len;
    KV_NEXT_OP();
#undef KV_NEXT_OP
done:
    // The count a call that unwinds the loop would find: the word-by-word path commits it at
    // every load and store.
    if (last_mem) g_dirty_interp_stats.insns_run = insns + static_cast<uint32_t>(last_mem - w);
    return static_cast<uint32_t>(d - w);
}

}  // namespace dirty_interp

void dirty_ram_interp_set_blocks_for_tests(int on) { dirty_interp::g_blocks_on = on != 0; }
