#pragma once
// The interpreter's decoded-code caches: words decoded for the fast loop, straight runs of ALU
// words and straight-line blocks, and how the fast loop runs them.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/dirty_ram_interp_ops.h"

namespace dirty_interp {
// A RAM word decoded for the fast loop. Valid while raw equals the word in RAM, which one
// compare checks, so code changes (self-modifying code included) need no invalidation.
struct FastDecoded {
    uint32_t raw;
    uint8_t kind, a, b, c, d;
    uint8_t no_run;  // an ALU word whose run was one word long when last decoded
};
static_assert((kAluFuncts & 1) && (kSpecialRoles[0] & 8) == 0, "word 0 decodes to all zeros");
extern FastDecoded g_fast_decoded[kRamSize / 4];

KV_INLINE FastDecoded& fast_decode(uint32_t pc, uint32_t insn) {
    FastDecoded& e = g_fast_decoded[(pc & 0x1FFFFC) >> 2];
    if (__builtin_expect(e.raw != insn, 0)) {
        const StepRegs g = step_regs_of(insn);
        e = {insn, static_cast<uint8_t>(fast_kind(insn)), static_cast<uint8_t>(g.a), static_cast<uint8_t>(g.b),
             static_cast<uint8_t>(g.c), static_cast<uint8_t>(g.d), 0};
    }
    return e;
}

// A straight run of ALU words, decoded once: each word's op, and what the run's steps do to the
// load shadows. Valid while the words in RAM equal raw, which every use compares, so stores
// into code need no invalidation.
constexpr uint32_t kRunMax = 16, kRunSlots = 4096;
enum : uint8_t {
    kRunNop, kRunSll, kRunSrl, kRunSra, kRunSllv, kRunSrlv, kRunSrav, kRunAddu, kRunSubu, kRunAnd, kRunOr,
    kRunXor, kRunNor, kRunSlt, kRunSltu, kRunAddiu, kRunSlti, kRunSltiu, kRunAndi, kRunOri, kRunXori, kRunLui
};
struct AluRun {
    uint32_t pc, len;  // pc 0: empty
    uint32_t raw[kRunMax];
    PsxStepRun steps;
    uint8_t op[kRunMax];
    uint32_t exec_word, exec_lo, exec_hi;  // executed bits; exec_lo 0: no bitmap for this address
};
extern AluRun g_alu_runs[kRunSlots];

uint8_t run_op_of(uint32_t insn);
// Decodes the run of ALU words from pc (pc's word is one), up to the end of pc's page.
const AluRun& alu_run_decode(uint32_t pc);

// One ALU word of a run (plain mode: no PGXP).
KV_INLINE void run_op(uint32_t* r, uint8_t op, uint32_t insn) {
    const uint32_t rs = r[(insn >> 21) & 31], rt = r[(insn >> 16) & 31];
    const uint32_t rd = (insn >> 11) & 31, it = (insn >> 16) & 31, sa = (insn >> 6) & 31;
    const uint32_t imm = insn & 0xFFFF, simm = sext16(insn);
    switch (op) {
    case kRunNop: break;
    case kRunSll: r[rd] = rt << sa; break;
    case kRunSrl: r[rd] = rt >> sa; break;
    case kRunSra: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(rt) >> sa); break;
    case kRunSllv: r[rd] = rt << (rs & 31); break;
    case kRunSrlv: r[rd] = rt >> (rs & 31); break;
    case kRunSrav: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(rt) >> (rs & 31)); break;
    case kRunAddu: r[rd] = rs + rt; break;
    case kRunSubu: r[rd] = rs - rt; break;
    case kRunAnd: r[rd] = rs & rt; break;
    case kRunOr: r[rd] = rs | rt; break;
    case kRunXor: r[rd] = rs ^ rt; break;
    case kRunNor: r[rd] = ~(rs | rt); break;
    case kRunSlt: r[rd] = static_cast<int32_t>(rs) < static_cast<int32_t>(rt); break;
    case kRunSltu: r[rd] = rs < rt; break;
    case kRunAddiu: r[it] = rs + simm; break;
    case kRunSlti: r[it] = static_cast<int32_t>(rs) < static_cast<int32_t>(simm); break;
    case kRunSltiu: r[it] = rs < simm; break;
    case kRunAndi: r[it] = rs & imm; break;
    case kRunOri: r[it] = rs | imm; break;
    case kRunXori: r[it] = rs ^ imm; break;
    default: r[it] = imm << 16; break;  // LUI
    }
}

// Runs the whole ALU run at pc (word insn) as one block when that is exactly what the words one
// by one would do: no load pending, the run ends below lim and the guard, every word unchanged and in the
// icache, and the cycles its steps charge (one per word outside the load shadow) reach no
// device service. Returns the words run (0: none, the per-word path goes on).
KV_INLINE uint32_t alu_block(CPUState* cpu, uint32_t pc, uint32_t insn, uint64_t lim, uint32_t count, uint64_t& cyc,
                             uint64_t due) {
    const AluRun* run = &g_alu_runs[(pc >> 2) & (kRunSlots - 1)];
    if (__builtin_expect(run->pc != pc || run->raw[0] != insn, 0)) run = &alu_run_decode(pc);
    const uint32_t n = run->len;
    if (pc + 4ull * n >= lim || count + n >= kGuardInsns) return 0;
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) return 0;
    for (uint32_t j = 1; j < n; ++j) {
        const uint32_t at = pc + 4 * j;
        if (g_psx_icache_tv[(at >> 2) & 0x3FF] != at) return 0;
        if (run->raw[j] != ram_word(at)) {
            alu_run_decode(pc);  // a later word changed: the next use sees the new run
            return 0;
        }
    }
    // The steps: each takes a shadow cycle while the shadow lasts and no step has named the
    // register it shadows, else charges a cycle; the first charged cycle adds the batch too.
    const uint32_t used = psx_cyc_run_shadow_used(cpu, run->steps), charged = n - used;
    if (charged) {
        const uint32_t b = g_psx_cyc_batch;
        if (cyc + b + charged >= due || b + charged < b) return 0;
        if (b) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
        }
        cyc += b + charged;
    }
    psx_cyc_run_apply(cpu, used, run->steps);
    // The executed bits: the run's words share a page, so at most two bitmap words.
    const uint32_t lo = run->exec_lo, hi = run->exec_hi;
    uint32_t* const w = &g_dirty_ram_exec_pc_bitmap[run->exec_word];
    if (lo && ((w[0] & lo) != lo || (hi && (w[1] & hi) != hi))) {
        w[0] |= lo;
        if (hi) w[1] |= hi;
        g_dirty_ram_exec_page_bitmap[run->exec_word >> 10] |= 1u << ((run->exec_word >> 5) & 31);
    }
    uint32_t* const r = cpu->r;
    for (uint32_t j = 0; j < n; ++j) run_op(r, run->op[j], run->raw[j]);
    return n;
}

// A straight-line block for the fast loop: ALU words, LW and SW, up to and including a plain
// branch with an ALU word in its delay slot, all on one page. Decoded once; every use compares
// the words with RAM and checks their icache tags, so stores into code need no invalidation.
// Each word keeps its own step and the cycle it charges, so device service and the load
// shadows fall exactly where the words one by one put them; the block only saves the fetch,
// decode, icache, bound and executed-bit work per word.
// One slot per word of a 64 KiB window: with 8 KiB, two hot loops 16 KiB apart (the demo's
// main loop and its drawing code) evicted each other on every call, a million decodes a run.
constexpr uint32_t kBlockMax = 24, kBlockSlots = 16384;
// A block word's op: the run ops of ALU words, then these.
// The branches: BEQ .. BGEZ and J carry their target in imm.
enum : uint8_t { kBlkLw = kRunLui + 1, kBlkSw, kBlkBeq, kBlkBne, kBlkBlez, kBlkBgtz, kBlkBltz, kBlkBgez, kBlkJ, kBlkJr };
struct BlockWord {
    uint8_t op;
    uint8_t lite;          // the step of the word before began with no load pending (see block_step)
    uint8_t a, b, c, d;    // the step's registers; with lite, r0 and none become a named one
    uint8_t dst, s1, s2;   // operands: rd or rt, rs, rt
    uint8_t clear;         // lite: the step names a register other than r0
    uint8_t seg;           // 1 + the index of the segment that begins here, 0: none
    uint32_t imm;          // sa, the extended immediate, or LUI's value
};
// Words in a row, the first finding no load pending, whose steps are taken as one when no device
// service falls inside them. A word LW joins with the word after it (its delay slot), which
// must be no load; past the first LW the steps depend on nothing the segment finds, so they
// are resolved when decoding.
constexpr uint32_t kBlockSegs = 4, kSegWrites = 16;
struct BlockSeg {
    PsxStepRun steps;  // the steps up to and including the first LW's (all of them when none)
    uint8_t len;
    uint8_t nlw;       // LW words in the segment
    // No LW: the registers the steps name; up to 8 are listed in named.
    // With LW: the shadows the steps leave, entry named[x] set to value[x] (entry 32 included
    // unless keep32: then it takes the pending delay the segment found).
    uint8_t nnamed;
    uint8_t named[kSegWrites];
    uint8_t value[kSegWrites];
    uint8_t keep32;
    uint8_t charge;        // with LW: the cycles charged when the first steps find no shadow
    uint8_t end_index;     // with LW: delay_index and last_load_reg the steps leave
    uint8_t end_last;
};
// A power of two in size: the slot of a pc is a shift, not a multiply (looked up twice a block).
struct alignas(1024) Block {
    uint64_t checked;  // g_block_session when the words and tags were found unchanged and executed
    // g_block_session when a calm branch found pc dirty code the run loop leaves to the fast
    // loop (dirty, no overlay candidate), with lim_off its page end clamped by the stop address,
    // less pc: both hold for the session, in which only blocks ran.
    uint64_t target_ok;
    uint32_t pc;
    uint8_t len;       // 0: no block at pc
    uint8_t branch;    // 1: the last two words are a branch and its delay slot
    uint8_t span;      // bytes from pc to the last word the run loop checks against its lim
    uint16_t lim_off;
    // Packed behind the header: the decoded words (at a fixed place: every run reads them), the
    // words as in RAM (the first one even with len 0), the segments. The demo's blocks are short,
    // so a block runs from the few lines its lookup brings in; the table is mostly untouched.
    alignas(4) unsigned char body[kBlockMax * (4 + sizeof(BlockWord)) + kBlockSegs * sizeof(BlockSeg)];

    uint32_t raw(uint32_t j) const {
        uint32_t w;
        std::memcpy(&w, body + sizeof(BlockWord) * len + 4 * j, 4);
        return w;
    }
    const BlockWord* words() const { return std::launder(reinterpret_cast<const BlockWord*>(body)); }
    const BlockSeg* segs() const {
        return std::launder(reinterpret_cast<const BlockSeg*>(body + (4 + sizeof(BlockWord)) * len));
    }
};
static_assert(sizeof(BlockWord) == 16 && alignof(BlockWord) == 4 && alignof(BlockSeg) == 4 && sizeof(Block) == 1024,
              "packed body layout");
extern Block g_blocks[kBlockSlots];
// Moves on whenever RAM code or icache tags may have changed: every call out of the fast loop
// (device service, a store or load the bus handles, a word run word by word, the run loop).
// A block checked in the current session needs no new compare: in between only the fast loop's
// own words ran, whose stores went straight to pages without executed words.
extern uint64_t g_block_session;
// Off in tests only: the fast loop runs word by word.
extern bool g_blocks_on;

// One ALU word of a block, from its decoded operands.
KV_INLINE void block_alu(uint32_t* r, const BlockWord& d) {
    const uint32_t a = r[d.s1], b = r[d.s2], imm = d.imm;
    uint32_t& o = r[d.dst];
    switch (d.op) {
    case kRunNop: break;
    case kRunSll: o = b << imm; break;
    case kRunSrl: o = b >> imm; break;
    case kRunSra: o = static_cast<uint32_t>(static_cast<int32_t>(b) >> imm); break;
    case kRunSllv: o = b << (a & 31); break;
    case kRunSrlv: o = b >> (a & 31); break;
    case kRunSrav: o = static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31)); break;
    case kRunAddu: o = a + b; break;
    case kRunSubu: o = a - b; break;
    case kRunAnd: o = a & b; break;
    case kRunOr: o = a | b; break;
    case kRunXor: o = a ^ b; break;
    case kRunNor: o = ~(a | b); break;
    case kRunSlt: o = static_cast<int32_t>(a) < static_cast<int32_t>(b); break;
    case kRunSltu: o = a < b; break;
    case kRunAddiu: o = a + imm; break;
    case kRunSlti: o = static_cast<int32_t>(a) < static_cast<int32_t>(imm); break;
    case kRunSltiu: o = a < imm; break;
    case kRunAndi: o = a & imm; break;
    case kRunOri: o = a | imm; break;
    case kRunXori: o = a ^ imm; break;
    default: o = imm; break;  // LUI
    }
}

// Whether the branch word d is taken (J and JR always).
KV_INLINE bool block_branch_taken(const uint32_t* r, const BlockWord& d) {
    const uint32_t a = r[d.s1], b = r[d.s2];
    switch (d.op) {
    case kBlkBeq: return a == b;
    case kBlkBne: return a != b;
    case kBlkBlez: return static_cast<int32_t>(a) <= 0;
    case kBlkBgtz: return static_cast<int32_t>(a) > 0;
    case kBlkBltz: return static_cast<int32_t>(a) < 0;
    case kBlkBgez: return static_cast<int32_t>(a) >= 0;
    default: return true;
    }
}

Block& block_decode(uint32_t pc, uint32_t insn);

// The step of one block word: the load shadow or one cycle (batch folded in) from the local
// counter; false when the cycle reached device service, which ran through the usual helper.
KV_INLINE bool block_step(CPUState* cpu, const BlockWord& d, uint64_t& cyc, uint64_t due) {
    bool quiet = true;
    uint8_t* const delay = cpu->reg_delay;
    uint8_t& shadow = delay[cpu->delay_index];
    if (shadow) {
        --shadow;
    } else {
        const uint32_t b = g_psx_cyc_batch;
        if (cyc + b + 1 < due) {
            cyc += b + 1;
            if (b) {
                g_psx_cyc_batch = 0;
                g_psx_cyc_batch_limit = 0;
            }
        } else {
            psx_cycle_count = cyc;
            psx_advance_cycles(1);
            cyc = psx_cycle_count;
            quiet = false;
        }
    }
    if (d.lite) {  // no load pending: only the named registers' shadows end
        if (d.clear) {
            delay[d.a] = 0;
            delay[d.b] = 0;
            delay[d.c] = 0;
            delay[d.d] = 0;
        }
    } else {
        interp_step<true>(cpu, d.a, d.b, d.c, d.d);
    }
    return quiet;
}

// The operations of a block segment's words j.. j+n-1 (their steps are the caller's): returns
// the index of the first word that needs the bus or the word-by-word path (a load or store off
// plain RAM or misaligned, a misaligned jump), or j + n. Loads: the caller found the load
// switches fit for the fast path. A segment with the branch sets cpu->pc (the branch ran when
// the whole segment did). Each word jumps straight to the next word's operation (labels as
// values: no loop test and no range check per word), which keeps the function out of line.
uint32_t block_seg_ops(CPUState* cpu, const Block& bk, uint32_t j, uint32_t n, uint64_t insns);

// Runs the block at pc (word insn) from its first word. Stops before a word that needs the
// per-word path (misaligned access, a load or store off plain RAM, a misaligned jump) and after
// a word whose step reached device service. Returns the words run; *branched: the block's
// branch and its delay slot ran and cpu->pc holds the next PC.
KV_INLINE uint32_t block_run(CPUState* cpu, uint32_t pc, uint64_t lim, uint32_t count, uint64_t& cyc, uint64_t due,
                             bool lw_ok, uint64_t& insns, bool& branched, bool& calm) {
    Block* bk = &g_blocks[(pc >> 2) & (kBlockSlots - 1)];
    bool mark = false;  // some word's executed bit is clear: each word sets its own as it runs
    if (bk->pc != pc || bk->checked != g_block_session) {
        const uint32_t insn = ram_word(pc);
        if (__builtin_expect(bk->pc != pc || bk->raw(0) != insn, 0)) bk = &block_decode(pc, insn);
        // The last word the run loop would check against lim: the branch runs without that check
        // (the guard count is checked for all of them).
        const uint32_t len = bk->len;
        if (len < 2 || count + len + 2 >= kGuardInsns || pc + bk->span >= lim) return 0;
        // Every word in the icache (the tag index wraps for a block across the cache's end) and
        // unchanged in RAM. Blocks are short: one pass without early exits beats library compares.
        const uint32_t line = (pc >> 2) & 0x3FF;
        const uint8_t* const words = g_psx_ram + (pc & 0x1FFFFC);
        const uint8_t* const raw = bk->body + sizeof(BlockWord) * len;
        uint32_t tag_diff = 0, ram_diff = 0, j = 0;
#if defined(__SSE2__)
        if (line + len <= 1024) {  // four words at a time while the tag index does not wrap
            __m128i tags = _mm_setzero_si128(), ram = _mm_setzero_si128();
            __m128i at = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(pc)), _mm_setr_epi32(0, 4, 8, 12));
            for (; j + 4 <= len; j += 4) {
                const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&g_psx_icache_tv[line + j]));
                tags = _mm_or_si128(tags, _mm_xor_si128(tv, at));
                at = _mm_add_epi32(at, _mm_set1_epi32(16));
                ram = _mm_or_si128(ram, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * j)),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 4 * j))));
            }
            tag_diff = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(tags, _mm_setzero_si128())) ^ 0xFFFF);
            ram_diff = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(ram, _mm_setzero_si128())) ^ 0xFFFF);
        }
#endif
        for (; j < len; ++j) {
            uint32_t w, r;
            std::memcpy(&w, words + 4 * j, 4);
            std::memcpy(&r, raw + 4 * j, 4);
            tag_diff |= g_psx_icache_tv[(line + j) & 0x3FF] ^ (pc + 4 * j);  // a hit's tag is its address
            ram_diff |= w ^ r;
        }
        if (tag_diff) return 0;
        if (ram_diff) {
            block_decode(pc, insn);  // a later word changed: the next use sees the new block
            return 0;
        }
        // Executed bits are cleared only by stores the bus handles: within the session they stay.
        // The words share a page, so they take at most two bitmap words.
        const uint64_t m = ((1ull << len) - 1) << ((pc >> 2) & 31);
        const uint32_t lo = static_cast<uint32_t>(m), hi = static_cast<uint32_t>(m >> 32);
        const uint32_t* const ew = &g_dirty_ram_exec_pc_bitmap[(pc & 0x1FFFFFFF) >> 7];
        mark = (ew[0] & lo) != lo || (hi && (ew[1] & hi) != hi);
        if (!mark) bk->checked = g_block_session;
    } else if (count + bk->len + 2 >= kGuardInsns || pc + bk->span >= lim) {
        return 0;  // checked in this session: its length is at least 2
    }
    const uint32_t len = bk->len;
    const BlockWord* const w = bk->words();
    uint32_t* const r = cpu->r;
    for (uint32_t j = 0; j < len; ++j) {
        const BlockWord& d = w[j];
        const uint32_t at = pc + 4 * j;
        if (d.seg && !mark && (j || cpu->pending_load_reg == 32)) {
            const BlockSeg& sg = bk->segs()[d.seg - 1];
            uint8_t* const delay = cpu->reg_delay;
            const uint32_t used = psx_cyc_run_shadow_used(cpu, sg.steps);
            const uint32_t charged = (sg.nlw ? sg.charge : sg.len) - used;
            const uint32_t b = g_psx_cyc_batch;
            // With a load: its charges take the batch's usual path, and the slot after it finds
            // no shadow at entry 0 (as the decoding assumed).
            if ((charged == 0 || cyc + b + charged < due) && (sg.nlw == 0 || (lw_ok & (delay[0] == 0)))) {
                const uint32_t split = block_seg_ops(cpu, *bk, j, sg.len, insns);
                if (split != j + sg.len) {
                    // A word the bus must see: the steps of the words before it one by one
                    // (they reach no device service), then it runs word by word.
                    for (uint32_t k = j; k < split; ++k) {
                        const BlockWord& kd = w[k];
                        if (kd.op != kBlkLw) {
                            block_step(cpu, kd, cyc, due);
                            continue;
                        }
                        psx_cycle_count = cyc;
                        psx_cyc_load_fast_timing(cpu, kd.dst, 1u << kd.s1);
                        cyc = psx_cycle_count;
                    }
                    return split;
                }
                const uint8_t* const nm = sg.named;
                if (sg.nlw == 0) {
                    // psx_cyc_run_apply, with the named registers' shadows cleared by eight stores.
                    delay[cpu->delay_index] = static_cast<uint8_t>(delay[cpu->delay_index] - used);
                    switch (sg.nnamed) {
                    default: psx_cyc_clear_named(cpu, sg.steps.named); break;
                    case 8: delay[nm[7]] = 0; [[fallthrough]];
                    case 7: delay[nm[6]] = 0; [[fallthrough]];
                    case 6: delay[nm[5]] = 0; [[fallthrough]];
                    case 5: delay[nm[4]] = 0; [[fallthrough]];
                    case 4: delay[nm[3]] = 0; [[fallthrough]];
                    case 3: delay[nm[2]] = 0; [[fallthrough]];
                    case 2: delay[nm[1]] = 0; [[fallthrough]];
                    case 1: delay[nm[0]] = 0; [[fallthrough]];
                    case 0: break;
                    }
                    delay[32] = static_cast<uint8_t>(cpu->pending_load_delay);
                    cpu->last_load_reg = 32;
                    if (charged) {
                        cyc += b + charged;
                        if (b) {
                            g_psx_cyc_batch = 0;
                            g_psx_cyc_batch_limit = 0;
                        }
                    }
                } else {
                    // The first load ends the shadow found; the rest was resolved when decoding.
                    // The slot after a load always charges its cycle, which adds the batch.
                    const uint8_t found = static_cast<uint8_t>(cpu->pending_load_delay);
                    delay[cpu->delay_index] = 0;
                    const uint8_t* const v = sg.value;
                    switch (sg.nnamed) {
                    default: [[fallthrough]];
                    case 16: delay[nm[15]] = v[15]; [[fallthrough]];
                    case 15: delay[nm[14]] = v[14]; [[fallthrough]];
                    case 14: delay[nm[13]] = v[13]; [[fallthrough]];
                    case 13: delay[nm[12]] = v[12]; [[fallthrough]];
                    case 12: delay[nm[11]] = v[11]; [[fallthrough]];
                    case 11: delay[nm[10]] = v[10]; [[fallthrough]];
                    case 10: delay[nm[9]] = v[9]; [[fallthrough]];
                    case 9: delay[nm[8]] = v[8]; [[fallthrough]];
                    case 8: delay[nm[7]] = v[7]; [[fallthrough]];
                    case 7: delay[nm[6]] = v[6]; [[fallthrough]];
                    case 6: delay[nm[5]] = v[5]; [[fallthrough]];
                    case 5: delay[nm[4]] = v[4]; [[fallthrough]];
                    case 4: delay[nm[3]] = v[3]; [[fallthrough]];
                    case 3: delay[nm[2]] = v[2]; [[fallthrough]];
                    case 2: delay[nm[1]] = v[1]; [[fallthrough]];
                    case 1: delay[nm[0]] = v[0]; [[fallthrough]];
                    case 0: break;
                    }
                    if (sg.keep32) delay[32] = found;
                    cpu->pending_load_delay = 5;
                    cpu->delay_index = sg.end_index;
                    cpu->last_load_reg = sg.end_last;
                    cyc += b + charged;
                    g_psx_cyc_batch = 0;
                    g_psx_cyc_batch_limit = 0;
                }
                if (j + sg.len == len && bk->branch) {
                    branched = true;
                    return len;
                }
                j += sg.len - 1;
                continue;
            }
        }
        if (d.op < kBlkLw) {
            if (mark) mark_executed(at);
            const bool quiet = block_step(cpu, d, cyc, due);
            block_alu(r, d);
            if (!quiet) {
                calm = false;
                return j + 1;
            }
            continue;
        }
        if (d.op == kBlkLw) {
            const uint32_t rs = d.s1, rt = d.dst, addr = r[rs] + d.imm;
            if ((addr & 3) || !psx_cyc_fast_ram_ok(addr)) return j;
            if (mark) mark_executed(at);
            psx_cycle_count = cyc;
            g_dirty_interp_stats.insns_run = insns + j;
            psx_cyc_load_fast_timing(cpu, rt, 1u << rs);
            uint32_t v;
            std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 4);
            r[rt] = v;
            r[0] = 0;
            if (psx_cycle_count != cyc || psx_next_service_cycle != due) {  // the charge went the long way
                cyc = psx_cycle_count;
                insns = g_dirty_interp_stats.insns_run - j;
                calm = false;
                return j + 1;
            }
            continue;
        }
        if (d.op == kBlkSw) {
            const uint32_t addr = r[d.s1] + d.imm;
            if (addr & 3) return j;
            if (mark) mark_executed(at);
            const bool quiet = block_step(cpu, d, cyc, due);
            const uint32_t v = r[d.s2];
            g_dirty_interp_stats.insns_run = insns + j;  // counted where the word-by-word path counts a store
            g_debug_last_store_pc = at;
            if (quiet && psx_store_direct_ok<4>(cpu, addr, kRamStoreHookWriteTrace)) {
                psx_store_traced<4>(addr, v);
                ++g_guest_store_count;
                std::memcpy(g_psx_ram + (addr & 0x1FFFFF), &v, 4);
                continue;
            }
            // A store the bus must see (it may change code, devices or the mode): the usual path.
            psx_cycle_count = cyc;
            psx_store_word(cpu, addr, v);
            cyc = psx_cycle_count;
            insns = g_dirty_interp_stats.insns_run - j;
            calm = false;
            return j + 1;
        }
        // The branch, then its delay slot.
        const uint32_t nx = at + 4, target = d.op == kBlkJr ? r[d.s1] : d.imm;
        if (target & 3) return j;  // JR only: the others' targets are aligned
        const bool taken = block_branch_taken(r, d);
        if (mark) mark_executed(at);
        const bool quiet = block_step(cpu, d, cyc, due);
        const BlockWord& sd = w[j + 1];
        if (quiet) {
            if (mark) mark_executed(nx);
            calm = block_step(cpu, sd, cyc, due);
            block_alu(r, sd);
        } else {
            calm = false;  // device service ran: the slot is fetched anew, as the word-by-word path does
            psx_cycle_count = cyc;
            g_dirty_interp_stats.insns_run = insns + j + 1;
            exec_delay_slot(cpu, nx);
            cyc = psx_cycle_count;
            insns = g_dirty_interp_stats.insns_run - len;  // the caller counts the block's words
        }
        cpu->pc = taken ? target : at + 8;
        branched = true;
        return len;
    }
    return len;
}

}  // namespace dirty_interp
