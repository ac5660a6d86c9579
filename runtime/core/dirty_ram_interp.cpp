#include "core/dirty_ram_interp.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/device_ports.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_ws.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/mips_ops.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "core/trace_hooks.h"
#include "overlay/overlay_loader.h"

uint32_t g_dirty_safe_resume_pc;
int g_cosim_dirty_pump_site;
int g_precise_mode;
RelaxedWord<int> g_exec_phase;
int g_dirty_interp_active;
int g_psx_precise_slice;

int g_unsupported_seen;
uint32_t g_unsupported_pc, g_unsupported_insn;
const char* g_unsupported_reason;
int g_nl_exit_code;

uint64_t g_dirty_ram_aborts, g_dirty_ram_insns_run, g_async_rfe_fire_count;
uint64_t g_dirty_window_dispatches, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs, g_dirty_ram_block_decodes;
uint64_t g_dirty_ram_guard_yields, g_dirty_ram_unsupported_midblock;
uint64_t g_dirty_pump_count, g_dirty_pump_max_gap_insns, g_pczero_count;
uint64_t g_sentinel_reach_dirty;
uint32_t g_dirty_interp_chain_target;
uint32_t g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn;
const char* g_dirty_ram_last_unsupported_reason;
uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
uint32_t g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns;
uint64_t g_slice_fired, g_slice_irq_taken;
uint32_t g_slice_entry_deliverable, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter;
uint32_t g_slice_exit_want, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_dispatchable;
uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_sr, g_slice_last_imask;
uint32_t g_slice_last_istat, g_slice_last_committed;
int g_pczero_latched;
uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;

#define KV_INLINE inline __attribute__((always_inline))
#define KV_INLINE_LAMBDA __attribute__((always_inline))

namespace {
constexpr uint32_t kGuardInsns = 1000000;
constexpr uint64_t kPumpGap = 4095;
constexpr uint32_t kSliceCap = 200000;
constexpr uint32_t kPcTableSize = 1u << 18;

// Register roles: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
constexpr uint8_t kSpecialRoles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kOpRoles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Load-delay latch for kernel and ROM code.
int s_ld_pend_armed, s_ld_pend_age;
uint32_t s_ld_pend_rt, s_ld_pend_val;

uint64_t s_last_dirty_irq_pump_insns;
uint32_t s_interp_entry_poll;
long s_recursion_limit = -1;
int s_recursion_fired;
int s_entry_poll = -1;
int s_precise_always = -1;
long s_precise_margin = -1;

DirtyRamPcEntry g_dirty_ram_pc_table[kPcTableSize];

KV_INLINE bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFF) == 0; }
KV_INLINE uint32_t ram_word(uint32_t pc) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (pc & 0x1FFFFC), 4);
    return w;
}
KV_INLINE bool kernel_pc(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFF;
    return (p & 0x1FFF0000) == 0 || (p >= 0x1FC00000 && p < 0x1FC80000);
}

int unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    return 1;
}

int address_error(CPUState* cpu, uint32_t pc, uint32_t bad, uint32_t code) {
    cpu->cop0[COP0_BADVADDR] = bad;
    cpu->cop0[COP0_EPC] = pc;
    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    uint32_t& sr = cpu->cop0[COP0_SR];
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3C);
    cpu->pc = (sr & 0x400000) ? 0xBFC00180 : 0x80000080;
    return 1;
}

// The interpreter's step: registers a-d (0 = none) are the named ones.
// kCharged: the caller already took the cycle or the load shadow.
template <bool kCharged = false>
KV_INLINE void interp_step(CPUState* cpu, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (!kCharged) {
        uint8_t& shadow = cpu->reg_delay[cpu->delay_index];
        if (shadow)
            --shadow;
        else if (!g_ls_replay_active)
            psx_advance_cycles(1);
    }
    // Loads before the byte stores: a byte store may alias anything and forces reloads.
    const uint8_t p = cpu->pending_load_reg, di = cpu->delay_index;
    const uint8_t pd = static_cast<uint8_t>(cpu->pending_load_delay);
    psx_cyc_clear_regs(cpu, a, b, c, d);
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    if (p != 32) {  // with no load pending both already hold what these stores would write
        cpu->delay_index = static_cast<uint8_t>(di | (p & 31));
        cpu->pending_load_reg = 32;
    }
}

// Makes a pending kernel load visible.
KV_INLINE void ld_flush(CPUState* cpu) {
    if (!s_ld_pend_armed) return;
    if (s_ld_pend_rt) cpu->r[s_ld_pend_rt] = s_ld_pend_val;
    cpu->r[0] = 0;
    s_ld_pend_armed = 0;
}

// An interrupt check made by the interpreter: resume PC and site published around it.
uint32_t irq_check_full(CPUState* cpu, uint32_t resume, int site);
KV_INLINE uint32_t irq_check(CPUState* cpu, uint32_t resume, int site) {
    // The periodic polls (save states, the self-check) need this check's resume PC and site
    // published, so the check that runs them takes the full path.
    if (psx_check_interrupts_quiet(cpu) && static_cast<uint32_t>(g_irq_fast_maintenance + 1) % 0x4000u != 0) {
        psx_check_interrupts_fast_none(cpu);  // the check could only count itself
        return resume;
    }
    return irq_check_full(cpu, resume, site);
}

uint32_t irq_check_full(CPUState* cpu, uint32_t resume, int site) {
    const uint32_t saved_pc = g_dirty_safe_resume_pc;
    const int saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    ld_flush(cpu);
    cpu->pc = resume;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
    return cpu->pc;
}

KV_INLINE int branch(CPUState* cpu, uint32_t pc, bool taken, uint32_t target) {
    exec_delay_slot(cpu, pc + 4);
    cpu->pc = taken ? target : pc + 8;
    return 1;
}

// Returns to the interpreter after a nested or native call came back (pump site 5).
int after_call_returned(CPUState* cpu, uint32_t return_pc, uint32_t* next) {
    cpu->pc = return_pc;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (!psx_interrupts_checked_at_current_cycle(return_pc)) irq_check(cpu, return_pc, 5);
    if (g_psx_call_bail) return 1;
    if (cpu->pc == 0) {
        ++g_async_rfe_fire_count;
    } else if (!same29(cpu->pc, return_pc)) {
        return 1;
    }
    cpu->pc = 0;
    *next = return_pc;
    return 0;
}

int do_call(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t target, bool is_jal, uint32_t link_rd,
            uint32_t* next) {
    if (g_precise_mode || g_ls_replay_active) {
        cpu->pc = target;
        return 1;
    }
    cpu->pc = 0;
    const uint32_t sp = cpu->r[29];
    if (overlay_loader_call_native(cpu, target)) {
        if (g_psx_call_bail) return 1;
        if (cpu->pc) return 1;
        const bool check_link = is_jal || link_rd == 0 || link_rd == 31;
        if (check_link && (cpu->r[29] != sp || !same29(cpu->r[31], pc + 8))) {
            ++g_psx_bail_first;
            g_psx_call_bail = 1;
            psx_bail_record(pc + 8, sp, cpu->r[31], cpu->r[29]);
            cpu->pc = cpu->r[31];
            return 1;
        }
        return after_call_returned(cpu, pc + 8, next);
    }
    const uint32_t off = target & 0x1FFFFFFF;
    if ((target & 0x1FFF0000) && dirty_ram_is_dirty(off)) {
        bool interpret = true;
        if (is_jal) {
            const uint32_t w = off < kRamSize ? ram_word(off) : 0xFFFFFFFFu;
            interpret = w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w);
        }
        if (interpret) {
            cpu->pc = target;
            return 1;
        }
    }
    (void)insn;
    return dispatch_nonlocal_call(cpu, target, pc + 8, next);
}

KV_INLINE void pgxp_alu(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    if (g_pgxp_active) g_cop2_ports.pgxp_alu(cpu, insn, result, a, b);
}

// Step for an instruction: its named registers from the role tables (0 = none).
struct StepRegs {
    uint32_t a, b, c, d;
};
KV_INLINE StepRegs step_regs_of(uint32_t insn) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    uint32_t roles;
    if (op == 0)
        roles = kSpecialRoles[insn & 63];
    else {
        roles = kOpRoles[op];
        if (op == 1 && (rt & 0x1E) == 16) roles |= 8;
    }
    // Branch-free: a register without a role becomes index 0, which the step leaves alone.
    return {rs & (0u - (roles & 1)), rt & (0u - ((roles >> 1) & 1)), rd & (0u - ((roles >> 2) & 1)),
            31 & (0u - ((roles >> 3) & 1))};
}
template <bool kCharged>
KV_INLINE void interp_step_insn(CPUState* cpu, uint32_t insn) {
    const StepRegs g = step_regs_of(insn);
    interp_step<kCharged>(cpu, g.a, g.b, g.c, g.d);
}

KV_INLINE int lw_op(CPUState* cpu, uint32_t pc, uint32_t insn) {
    uint32_t* r = cpu->r;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, addr = r[rs] + sext16(insn);
    if (addr & 3) return address_error(cpu, pc, addr, 4);
    r[rt] = psx_cyc_load_word(cpu, addr, rt, 1u << rs);
    r[0] = 0;
    if (g_pgxp_active) g_cop2_ports.pgxp_load(cpu, insn, addr, r[rt]);
    return 0;
}

KV_INLINE int sw_op(CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t* r = cpu->r;
    const uint32_t addr = r[(insn >> 21) & 31] + sext16(insn), v = r[(insn >> 16) & 31];
    if (addr & 3) return address_error(cpu, pc, addr, 5);
    g_debug_last_store_pc = pc;
    psx_store_word(cpu, addr, v);
    if (g_pgxp_active) g_cop2_ports.pgxp_store(cpu, insn, addr, v);
    return 0;
}

// BEQ, BNE, BLEZ, BGTZ: taken or not.
KV_INLINE bool cond_taken(const CPUState* cpu, uint32_t insn) {
    const uint32_t a = cpu->r[(insn >> 21) & 31], b = cpu->r[(insn >> 16) & 31];
    switch ((insn >> 26) & 3) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return static_cast<int32_t>(a) <= 0;
    default: return static_cast<int32_t>(a) > 0;
    }
}

// MULT, MULTU, DIV, DIVU: HI/LO and the cycle at which they are ready.
KV_INLINE int muldiv(CPUState* cpu, uint32_t insn, MipsHiLo v, uint32_t latency) {
    cpu->hi = v.hi;
    cpu->lo = v.lo;
    psx_muldiv_set(cpu, latency);
    if (g_pgxp_active) g_cop2_ports.pgxp_muldiv(cpu, insn, cpu->hi, cpu->lo);
    return 0;
}

// ALU instructions (no control transfer, never trap): one definition for every path.
KV_INLINE void alu_op(CPUState* cpu, uint32_t insn) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t imm = insn & 0xFFFF, simm = sext16(insn);
    uint32_t* r = cpu->r;
    if (op == 0) {
        const uint32_t sa = (insn >> 6) & 31;
        switch (insn & 63) {
        case 0x00: r[rd] = r[rt] << sa; pgxp_alu(cpu, insn, r[rd], r[rt], sa); break;  // SLL
        case 0x02: r[rd] = r[rt] >> sa; pgxp_alu(cpu, insn, r[rd], r[rt], sa); break;  // SRL
        case 0x03:  // SRA
            r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> sa);
            pgxp_alu(cpu, insn, r[rd], r[rt], sa);
            break;
        case 0x04: r[rd] = r[rt] << (r[rs] & 31); pgxp_alu(cpu, insn, r[rd], r[rt], r[rs]); break;  // SLLV
        case 0x06: r[rd] = r[rt] >> (r[rs] & 31); pgxp_alu(cpu, insn, r[rd], r[rt], r[rs]); break;  // SRLV
        case 0x07:  // SRAV
            r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31));
            pgxp_alu(cpu, insn, r[rd], r[rt], r[rs]);
            break;
        case 0x20: case 0x21: {  // ADD, ADDU (never traps)
            const uint32_t a = r[rs], b = r[rt];
            r[rd] = a + b;
            pgxp_alu(cpu, insn, r[rd], a, b);
            break;
        }
        case 0x22: case 0x23: {  // SUB, SUBU
            const uint32_t a = r[rs], b = r[rt];
            r[rd] = a - b;
            pgxp_alu(cpu, insn, r[rd], a, b);
            break;
        }
        case 0x24: r[rd] = r[rs] & r[rt]; break;  // AND
        case 0x25: {                               // OR
            const uint32_t a = r[rs], b = r[rt];
            r[rd] = a | b;
            pgxp_alu(cpu, insn, r[rd], a, b);
            break;
        }
        case 0x26: r[rd] = r[rs] ^ r[rt]; break;     // XOR
        case 0x27: r[rd] = ~(r[rs] | r[rt]); break;  // NOR
        case 0x2A: r[rd] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]); break;  // SLT
        case 0x2B: r[rd] = r[rs] < r[rt]; break;                                              // SLTU
        default: break;
        }
    } else {
        switch (op) {
        case 0x08: case 0x09: {  // ADDI, ADDIU (never traps)
            const uint32_t a = r[rs];
            r[rt] = a + simm;
            pgxp_alu(cpu, insn, r[rt], a, simm);
            break;
        }
        case 0x0A: r[rt] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(simm); break;  // SLTI
        case 0x0B: r[rt] = r[rs] < simm; break;                                              // SLTIU
        case 0x0C: r[rt] = r[rs] & imm; break;                                               // ANDI
        case 0x0D: {                                                                         // ORI
            const uint32_t a = r[rs];
            r[rt] = a | imm;
            pgxp_alu(cpu, insn, r[rt], a, imm);
            break;
        }
        case 0x0E: r[rt] = r[rs] ^ imm; break;                                    // XORI
        case 0x0F: r[rt] = imm << 16; pgxp_alu(cpu, insn, r[rt], 0, 0); break;  // LUI
        default: break;
        }
    }
    r[0] = 0;
}

KV_INLINE int exec_inner(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    if ((pc & 0x1FE00003) == 0) {
        const uint32_t off = pc & 0x1FFFFFFF;
        uint32_t& word = g_dirty_ram_exec_pc_bitmap[off >> 7];
        const uint32_t bit = 1u << ((off >> 2) & 31);
        if (!(word & bit)) {
            word |= bit;
            g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
        }
    }
    *next = pc + 4;
    if (!g_ls_replay_active) {
        const int ic = g_psx_icache_active;
        if (ic < 0)
            psx_icache_fetch(cpu, pc);
        else if (ic > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc)
            psx_icache_fetch_miss(cpu, pc);
    }
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    uint32_t* r = cpu->r;
    if (op < 0x20 || op > 0x26) interp_step_insn<false>(cpu, insn);
    const uint32_t simm = sext16(insn);
    if (__builtin_expect(g_ws_interp_on, 0) && ws_interp_candidate(pc, insn) && ws_interp_alu(cpu, pc, insn)) return 0;

    switch (op) {
    case 0x00: {
        switch (insn & 63) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: alu_op(cpu, insn); return 0;
        case 0x08: {  // JR
            const uint32_t target = r[rs];
            if (target & 3) return address_error(cpu, pc, target, 4);
            return branch(cpu, pc, true, target);
        }
        case 0x09: {  // JALR
            const uint32_t target = r[rs];
            if (target & 3) return address_error(cpu, pc, target, 4);
            r[rd ? rd : 31] = pc + 8;
            r[0] = 0;
            exec_delay_slot(cpu, pc + 4);
            return do_call(cpu, pc, insn, target, false, rd, next);
        }
        case 0x0C:  // SYSCALL
            cpu->pc = pc;
            psx_syscall(cpu);
            return cpu->pc ? 1 : 0;
        case 0x0D:  // BREAK
            psx_break(cpu, insn >> 6, pc);
            return 1;
        case 0x0F: return 0;  // SYNC
        case 0x10: psx_muldiv_stall(cpu); r[rd] = cpu->hi; pgxp_alu(cpu, insn, r[rd], r[rd], 0); break;  // MFHI
        case 0x11: cpu->hi = r[rs]; pgxp_alu(cpu, insn, cpu->hi, cpu->hi, 0); return 0;                  // MTHI
        case 0x12: psx_muldiv_stall(cpu); r[rd] = cpu->lo; pgxp_alu(cpu, insn, r[rd], r[rd], 0); break;  // MFLO
        case 0x13: cpu->lo = r[rs]; pgxp_alu(cpu, insn, cpu->lo, cpu->lo, 0); return 0;                  // MTLO
        case 0x18: return muldiv(cpu, insn, mips_mult(r[rs], r[rt]), psx_mult_latency_s(r[rs]));   // MULT
        case 0x19: return muldiv(cpu, insn, mips_multu(r[rs], r[rt]), psx_mult_latency_u(r[rs]));  // MULTU
        case 0x1A: return muldiv(cpu, insn, mips_div(r[rs], r[rt]), kMipsDivLatency);              // DIV
        case 0x1B: return muldiv(cpu, insn, mips_divu(r[rs], r[rt]), kMipsDivLatency);             // DIVU
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
            alu_op(cpu, insn);
            return 0;
        default: return unsupported(pc, insn, "SPECIAL funct");
        }
        r[0] = 0;
        return 0;
    }
    case 0x01: {  // REGIMM
        const bool lt = static_cast<int32_t>(r[rs]) < 0;
        switch (rt) {
        case 0:  // BLTZ
            return branch(cpu, pc, (g_ws_interp_auto & 1) ? ws_interp_bltz_taken(cpu, pc, insn) : lt, pc + 4 + (simm << 2));
        case 1: return branch(cpu, pc, !lt, pc + 4 + (simm << 2));  // BGEZ
        case 16: case 17:                                            // BLTZAL, BGEZAL
            r[31] = pc + 8;
            return branch(cpu, pc, rt == 16 ? lt : !lt, pc + 4 + (simm << 2));
        default: return unsupported(pc, insn, "REGIMM rt");
        }
    }
    case 0x02:  // J
        return branch(cpu, pc, true, ((insn & 0x03FFFFFF) << 2) | ((pc + 4) & 0xF0000000u));
    case 0x03: {  // JAL
        const uint32_t target = ((insn & 0x03FFFFFF) << 2) | ((pc + 4) & 0xF0000000u);
        r[31] = pc + 8;
        exec_delay_slot(cpu, pc + 4);
        return do_call(cpu, pc, insn, target, true, 31, next);
    }
    case 0x04: case 0x05: case 0x06: case 0x07: return branch(cpu, pc, cond_taken(cpu, insn), pc + 4 + (simm << 2));
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        alu_op(cpu, insn);
        return 0;
    case 0x10: {  // COP0
        if (rs == 0 || rs == 2) {  // MFC0, CFC0: a load with no stall
            r[rt] = cpu->cop0[rd];
            r[0] = 0;
            cpu->pending_load_reg = static_cast<uint8_t>(rt);
            cpu->pending_load_delay = 0;
            return 0;
        }
        if (rs == 4 || rs == 6) {  // MTC0, CTC0
            if (rd == COP0_CAUSE)
                cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x300u) | (r[rt] & 0x300);
            else
                cpu->cop0[rd] = r[rt];
            if (rd != COP0_SR && rd != COP0_CAUSE) return 0;
            const uint32_t sr = cpu->cop0[COP0_SR];
            if ((cpu->cop0[COP0_CAUSE] & sr & 0x300) && (sr & 1)) {
                cpu->pc = pc + 4;
                g_dirty_safe_resume_pc = pc + 4;
                psx_check_interrupts(cpu);
                g_dirty_safe_resume_pc = 0;
                return cpu->pc != pc + 4 ? 1 : 0;
            }
            return 0;
        }
        if (rs == 16 && (insn & 63) == 0x10) {  // RFE
            uint32_t& sr = cpu->cop0[COP0_SR];
            sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
            psx_rfe_mark_escape();
            return 0;
        }
        return unsupported(pc, insn, "COP0 op");
    }
    case 0x12: {  // COP2
        if (insn & (1u << 25)) {
            g_cop2_ports.execute(cpu, insn & 0x1FFFFFF);
            return 0;
        }
        uint32_t v;
        switch (rs) {
        case 0: psx_gte_read(cpu, rt); v = g_cop2_ports.read_data(cpu, rd); break;  // MFC2
        case 2: psx_gte_read(cpu, rt); v = g_cop2_ports.read_ctrl(cpu, rd); break;  // CFC2
        case 4:                                                            // MTC2
            psx_gte_stall(cpu);
            g_cop2_ports.write_data(cpu, rd, r[rt]);
            if (g_pgxp_active) g_cop2_ports.pgxp_cop2(cpu, insn, r[rt], 0);
            return 0;
        case 6: psx_gte_stall(cpu); g_cop2_ports.write_ctrl(cpu, rd, r[rt]); return 0;  // CTC2
        default: return unsupported(pc, insn, "COP2 op");
        }
        r[rt] = v;
        r[0] = 0;
        if (g_pgxp_active) g_cop2_ports.pgxp_cop2(cpu, insn, v, 0);
        return 0;
    }
    case 0x20: case 0x24: {  // LB, LBU
        const uint32_t addr = r[rs] + simm;
        const uint32_t b = psx_cyc_load_byte(cpu, addr, rt, 1u << rs) & 0xFF;
        r[rt] = op == 0x20 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b))) : b;
        r[0] = 0;
        if (g_pgxp_active) g_cop2_ports.pgxp_load(cpu, insn, addr, r[rt]);
        return 0;
    }
    case 0x21: case 0x25: {  // LH, LHU
        const uint32_t addr = r[rs] + simm;
        if (addr & 1) return address_error(cpu, pc, addr, 4);
        const uint32_t h = psx_cyc_load_half(cpu, addr, rt, 1u << rs) & 0xFFFF;
        r[rt] = op == 0x21 ? sext16(h) : h;
        r[0] = 0;
        if (g_pgxp_active) g_cop2_ports.pgxp_load(cpu, insn, addr, r[rt]);
        return 0;
    }
    case 0x23: {
        const int res = lw_op(cpu, pc, insn);
        if (__builtin_expect(g_ws_interp_on, 0) && !res && ws_site_bit(pc)) ws_interp_after_lw(cpu, pc, insn);
        return res;
    }
    case 0x22: case 0x26: {  // LWL, LWR
        const uint32_t addr = r[rs] + simm;
        const uint32_t w = psx_cyc_load_word(cpu, addr & ~3u, rt, 1u << rs);
        const uint32_t v = op == 0x22 ? mips_lwl(r[rt], w, addr) : mips_lwr(r[rt], w, addr);
        r[rt] = v;
        r[0] = 0;
        if (g_pgxp_active) g_cop2_ports.pgxp_load(cpu, insn, addr, v);
        return 0;
    }
    case 0x28: {  // SB
        const uint32_t addr = r[rs] + simm, v = r[rt] & 0xFF;
        g_debug_last_store_pc = pc;
        psx_store_byte(cpu, addr, v);
        if (g_pgxp_active) g_cop2_ports.pgxp_store(cpu, insn, addr, v);
        return 0;
    }
    case 0x29: {  // SH
        const uint32_t addr = r[rs] + simm;
        uint32_t v = r[rt] & 0xFFFF;
        if (__builtin_expect(g_ws_interp_on, 0) && ws_site_bit(pc)) v = ws_interp_sh_value(pc, v);
        if (addr & 1) return address_error(cpu, pc, addr, 5);
        g_debug_last_store_pc = pc;
        psx_store_half(cpu, addr, v);
        if (g_pgxp_active) g_cop2_ports.pgxp_store(cpu, insn, addr, v);
        return 0;
    }
    case 0x2B: return sw_op(cpu, pc, insn);
    case 0x2A: case 0x2E: {  // SWL, SWR
        const uint32_t addr = r[rs] + simm, v = r[rt];
        const uint32_t m = cpu->read32(addr & ~3u);
        const uint32_t merged = op == 0x2A ? mips_swl(m, v, addr) : mips_swr(m, v, addr);
        g_debug_last_store_pc = pc;
        psx_store_word(cpu, addr & ~3u, merged);
        if (g_pgxp_active) g_cop2_ports.pgxp_store(cpu, insn, addr, v);
        return 0;
    }
    case 0x32: {  // LWC2
        const uint32_t addr = r[rs] + simm;
        psx_gte_stall(cpu);
        const uint32_t v = psx_cyc_lwc2_read(cpu, addr);
        g_cop2_ports.write_data(cpu, rt, v);
        if (g_pgxp_active) g_cop2_ports.pgxp_cop2(cpu, insn, v, addr);
        return 0;
    }
    case 0x3A: {  // SWC2
        const uint32_t addr = r[rs] + simm;
        psx_gte_stall(cpu);
        const uint32_t v = g_cop2_ports.read_data(cpu, rt);
        g_debug_last_store_pc = pc;
        psx_store_word(cpu, addr, v);
        g_cop2_ports.precision_store_word(addr, rt);
        if (g_pgxp_active) g_cop2_ports.pgxp_cop2(cpu, insn, v, addr);
        return 0;
    }
    default: return unsupported(pc, insn, "primary opcode");
    }
    r[0] = 0;
    return 0;
}

// The kernel/ROM load-delay emulation around one instruction.
int exec_kernel(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    const uint32_t rt = (insn >> 16) & 31, op = insn >> 26;
    if (s_ld_pend_armed) {
        if (s_ld_pend_age == 1) {
            ld_flush(cpu);
        } else if ((insn & 0xEC000000) == 0x88000000 && rt == s_ld_pend_rt) {
            ld_flush(cpu);  // LWL/LWR merge with the pending half
        } else {
            s_ld_pend_age = 1;
        }
    }
    if (op >= 0x20 && op <= 0x26 && rt != 0) {
        const uint32_t old = cpu->r[rt];
        const int res = exec_inner(cpu, pc, insn, next);
        const uint32_t now = cpu->r[rt];
        if (now != old) {
            if (s_ld_pend_armed && s_ld_pend_rt != rt) ld_flush(cpu);
            cpu->r[rt] = old;
            s_ld_pend_armed = 1;
            s_ld_pend_age = 0;
            s_ld_pend_rt = rt;
            s_ld_pend_val = now;
            cpu->r[0] = 0;
        }
        return res;
    }
    return exec_inner(cpu, pc, insn, next);
}

KV_INLINE int exec_one(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    if (kernel_pc(pc)) return exec_kernel(cpu, pc, insn, next);
    return exec_inner(cpu, pc, insn, next);
}

// The exact executed bit (and page bit) of an interpreted RAM word.
KV_INLINE void mark_executed(uint32_t pc) {
    if ((pc & 0x1FE00003) == 0) {
        const uint32_t off = pc & 0x1FFFFFFF;
        uint32_t& word = g_dirty_ram_exec_pc_bitmap[off >> 7];
        const uint32_t bit = 1u << ((off >> 2) & 31);
        if (!(word & bit)) {
            word |= bit;
            g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
        }
    }
}

// kKindAlu is 0: an all-zero decoded entry is the exact decoding of the word 0 (a NOP).
enum : uint8_t { kKindAlu, kKindOther, kKindLw, kKindSw, kKindBranch };
// SLL SRL SRA SLLV SRLV SRAV, ADD..NOR (0x20-0x27), SLT, SLTU: the functs alu_op runs.
constexpr uint64_t kAluFuncts = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                (1ull << 0x07) | (0xFFull << 0x20) | (1ull << 0x2A) | (1ull << 0x2B);
KV_INLINE uint32_t fast_kind(uint32_t insn) {
    const uint32_t op = insn >> 26;
    if (op == 0) {
        const uint32_t f = insn & 63;
        return ((kAluFuncts >> f) & 1) ? kKindAlu : f == 0x08 ? kKindBranch : kKindOther;
    }
    if (op >= 0x08 && op <= 0x0F) return kKindAlu;
    if (op == 0x23) return kKindLw;
    if (op == 0x2B) return kKindSw;
    if (op == 0x02 || (op >= 0x04 && op <= 0x07) || (op == 0x01 && ((insn >> 16) & 31) <= 1)) return kKindBranch;
    return kKindOther;
}

// After an instruction that set cpu->pc (res != 0): 1 leaves the run, 0 continues at pc.
// Inline in the fast loop, where it follows every branch; out of line for the run loop.
KV_INLINE int after_transfer_inline(CPUState* cpu, uint32_t stop_pc, uint32_t count, bool kernel_form, uint32_t& pc) {
    if (g_psx_call_bail) return 1;
    if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
    const uint32_t t = cpu->pc;
    if (t == 0) return 1;
    if (!psx_interrupts_checked_at_current_cycle(t)) {
        const uint32_t left = irq_check(cpu, t, 1);
        if (g_psx_call_bail) return 1;
        if (left == 0) {
            ++g_async_rfe_fire_count;
        } else if (!same29(left, t)) {
            return 1;  // the handler moved the guest
        }
    }
    cpu->pc = t;
    psx_trace_transfer(t, cpu);
    if (kernel_form) return 1;
    const uint32_t off = t & 0x1FFFFFFF;
    if (t == stop_pc || (t & 0x1FFF0000) == 0 || !dirty_ram_is_dirty(off)) return 1;
    if (overlay_loader_is_candidate(off) && overlay_loader_dispatch(cpu, t)) {
        ++g_dirty_ram_native_handoffs;
        return 1;
    }
    if ((count & 4095) == 0) {
        if (g_core_trace.server_poll) g_core_trace.server_poll();
        if (g_core_trace.server_wait_if_paused) g_core_trace.server_wait_if_paused();
    }
    pc = t;
    return 0;
}
int after_transfer(CPUState* cpu, uint32_t stop_pc, uint32_t count, bool kernel_form, uint32_t& pc) {
    return after_transfer_inline(cpu, stop_pc, count, kernel_form, pc);
}

// A RAM word decoded for the fast loop. Valid while raw equals the word in RAM, which one
// compare checks, so code changes (self-modifying code included) need no invalidation.
struct FastDecoded {
    uint32_t raw;
    uint8_t kind, a, b, c, d;
    uint8_t no_run;  // an ALU word whose run was one word long when last decoded
};
static_assert((kAluFuncts & 1) && (kSpecialRoles[0] & 8) == 0, "word 0 decodes to all zeros");
FastDecoded s_fast_decoded[kRamSize / 4];

KV_INLINE FastDecoded& fast_decode(uint32_t pc, uint32_t insn) {
    FastDecoded& e = s_fast_decoded[(pc & 0x1FFFFC) >> 2];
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
AluRun s_alu_runs[kRunSlots];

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
    AluRun& e = s_alu_runs[(pc >> 2) & (kRunSlots - 1)];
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
    const AluRun* run = &s_alu_runs[(pc >> 2) & (kRunSlots - 1)];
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
    uint32_t raw;          // the word itself: the session's re-check reads it from the lines the run uses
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
struct alignas(64) Block {
    uint32_t pc, len;  // len 0: no block at pc
    uint32_t branch;   // 1: the last two words are a branch and its delay slot
    uint32_t span;     // bytes from pc to the last word the run loop checks against its lim
    uint32_t exec_word, exec_lo, exec_hi;  // as in AluRun
    uint64_t checked;  // s_block_session when the words and tags were found unchanged and executed
    // s_block_session when a calm branch found pc dirty code the run loop leaves to the fast
    // loop (dirty, no overlay candidate), with lim its page end clamped by the stop address:
    // both hold for the session, in which only blocks ran.
    uint64_t target_ok;
    uint64_t lim;
    // The words follow the header: a short block runs from the lines the lookup brought in.
    BlockWord w[kBlockMax];
    BlockSeg seg[kBlockSegs];
};
Block s_blocks[kBlockSlots];
// Moves on whenever RAM code or icache tags may have changed: every call out of the fast loop
// (device service, a store or load the bus handles, a word run word by word, the run loop).
// A block checked in the current session needs no new compare: in between only blocks ran,
// whose stores went to pages without executed words.
uint64_t s_block_session = 1;
bool s_blocks_on = true;

BlockWord block_word_of(uint32_t insn, uint8_t op) {
    const StepRegs g = step_regs_of(insn);
    const uint32_t major = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    BlockWord d{op, 0, static_cast<uint8_t>(g.a), static_cast<uint8_t>(g.b), static_cast<uint8_t>(g.c),
                static_cast<uint8_t>(g.d), static_cast<uint8_t>(rt), static_cast<uint8_t>(rs),
                static_cast<uint8_t>(rt), 0, 0, sext16(insn), insn};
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

KV_INLINE uint32_t block_word_regs(const BlockWord& d) {
    return d.op == kBlkLw ? 1u << d.s1 : (1u << d.a) | (1u << d.b) | (1u << d.c) | (1u << d.d);
}

// The segment of words i..k-1 of bk; false when its shadows are too many to list.
bool seg_build(const Block& bk, BlockSeg& sg, uint32_t i, uint32_t k) {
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

Block& block_decode(uint32_t pc, uint32_t insn) {
    Block& bk = s_blocks[(pc >> 2) & (kBlockSlots - 1)];
    ++g_dirty_ram_block_decodes;
    bk.pc = pc;
    bk.w[0].raw = insn;
    bk.len = bk.branch = 0;
    bk.checked = bk.target_ok = 0;
    if ((pc & 0x1FFF0000) == 0 || (pc & 0x1FE00003) != 0) return bk;  // kernel words or outside RAM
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
            const uint32_t slot = ram_word(slot_at);
            if (fast_kind(slot) != kKindAlu) break;
            bk.w[j] = block_branch_of(w, at);
            bk.w[j + 1] = block_word_of(slot, run_op_of(slot));
            j += 2;
            bk.branch = 1;
            break;
        }
        const uint8_t op = kind == kKindLw ? uint8_t{kBlkLw} : kind == kKindSw ? uint8_t{kBlkSw} : run_op_of(w);
        bk.w[j] = block_word_of(w, op);
    }
    bk.len = j;
    bk.span = 4 * (j - 2 * bk.branch);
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
    const auto is_lw = [&bk](uint32_t x) { return bk.w[x].op == kBlkLw; };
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
    bk.exec_word = (pc & 0x1FFFFFFF) >> 7;
    const uint64_t m = ((1ull << j) - 1) << ((pc >> 2) & 31);
    bk.exec_lo = static_cast<uint32_t>(m);
    bk.exec_hi = static_cast<uint32_t>(m >> 32);
    return bk;
}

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
// switches fit for the fast path. A segment with the branch sets cpu->pc and
// branched. Each word jumps straight to the next word's operation (labels as values: no loop
// test and no range check per word), which keeps the function out of line.
__attribute__((noinline)) uint32_t block_seg_ops(CPUState* cpu, const Block& bk, uint32_t j, uint32_t n,
                                                 uint64_t insns, bool& branched) {
    static const void* const kOps[] = {&&nop,  &&sll,  &&srl,  &&sra,   &&sllv, &&srlv, &&srav, &&addu, &&subu,
                                       &&and_, &&or_,  &&xor_, &&nor,   &&slt,  &&sltu, &&addiu, &&slti, &&sltiu,
                                       &&andi, &&ori,  &&xori, &&lui,   &&lw,   &&sw,   &&beq,  &&bne,
                                       &&blez, &&bgtz, &&bltz, &&bgez,  &&j,    &&jr};
    static_assert(kBlkJr == 31, "one label per op");
    uint32_t* const r = cpu->r;
    const BlockWord* d = &bk.w[j];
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
    if ((addr & 3) || !psx_store_direct_ok<4>(cpu, addr)) goto done;
    const uint32_t v = r[d->s2];
    g_debug_last_store_pc = bk.pc + 4 * static_cast<uint32_t>(d - bk.w);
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
    branched = true;
    KV_NEXT_OP();
}
branch:  // the slot is the block's last word
    cpu->pc = taken ? d->imm : bk.pc + 4 * bk.len;
    branched = true;
    KV_NEXT_OP();
#undef KV_NEXT_OP
done:
    // The count a call that unwinds the loop would find: the word-by-word path commits it at
    // every load and store.
    if (last_mem) g_dirty_ram_insns_run = insns + static_cast<uint32_t>(last_mem - bk.w);
    return static_cast<uint32_t>(d - bk.w);
}

// Runs the block at pc (word insn) from its first word. Stops before a word that needs the
// per-word path (misaligned access, a load or store off plain RAM, a misaligned jump) and after
// a word whose step reached device service. Returns the words run; *branched: the block's
// branch and its delay slot ran and cpu->pc holds the next PC.
KV_INLINE uint32_t block_run(CPUState* cpu, uint32_t pc, uint64_t lim, uint32_t count, uint64_t& cyc, uint64_t due,
                             bool lw_ok, uint64_t& insns, bool& branched, bool& calm) {
    Block* bk = &s_blocks[(pc >> 2) & (kBlockSlots - 1)];
    bool mark = false;  // some word's executed bit is clear: each word sets its own as it runs
    if (bk->pc != pc || bk->checked != s_block_session) {
        const uint32_t insn = ram_word(pc);
        if (__builtin_expect(bk->pc != pc || bk->w[0].raw != insn, 0)) bk = &block_decode(pc, insn);
        // Every word in the icache (the tag index wraps for a block across the cache's end) and
        // unchanged in RAM. Blocks are short: one pass without early exits beats library compares.
        const uint32_t len = bk->len, line = (pc >> 2) & 0x3FF;
        const uint8_t* const words = g_psx_ram + (pc & 0x1FFFFC);
        uint32_t tag_diff = 0, ram_diff = 0;
        for (uint32_t j = 0; j < len; ++j) {
            uint32_t w;
            std::memcpy(&w, words + 4 * j, 4);
            tag_diff |= g_psx_icache_tv[(line + j) & 0x3FF] ^ (pc + 4 * j);  // a hit's tag is its address
            ram_diff |= w ^ bk->w[j].raw;
        }
        if (tag_diff) return 0;
        if (ram_diff) {
            block_decode(pc, insn);  // a later word changed: the next use sees the new block
            return 0;
        }
        // Executed bits are cleared only by stores the bus handles: within the session they stay.
        const uint32_t lo = bk->exec_lo, hi = bk->exec_hi;
        const uint32_t* const ew = &g_dirty_ram_exec_pc_bitmap[bk->exec_word];
        mark = (ew[0] & lo) != lo || (hi && (ew[1] & hi) != hi);
        if (!mark) bk->checked = s_block_session;
    }
    const uint32_t len = bk->len;
    // The last word the run loop would check against lim: the branch runs without that check
    // (the guard count is checked for all of them).
    if (len < 2 || count + len + 2 >= kGuardInsns || pc + bk->span >= lim) return 0;
    uint32_t* const r = cpu->r;
    for (uint32_t j = 0; j < len; ++j) {
        const BlockWord& d = bk->w[j];
        const uint32_t at = pc + 4 * j;
        if (d.seg && !mark && (j || cpu->pending_load_reg == 32)) {
            const BlockSeg& sg = bk->seg[d.seg - 1];
            uint8_t* const delay = cpu->reg_delay;
            const uint32_t used = psx_cyc_run_shadow_used(cpu, sg.steps);
            const uint32_t charged = (sg.nlw ? sg.charge : sg.len) - used;
            const uint32_t b = g_psx_cyc_batch;
            // With a load: its charges take the batch's usual path, and the slot after it finds
            // no shadow at entry 0 (as the decoding assumed).
            if ((charged == 0 || cyc + b + charged < due) && (sg.nlw == 0 || (lw_ok & (delay[0] == 0)))) {
                const uint32_t split = block_seg_ops(cpu, *bk, j, sg.len, insns, branched);
                if (split != j + sg.len) {
                    // A word the bus must see: the steps of the words before it one by one
                    // (they reach no device service), then it runs word by word.
                    for (uint32_t k = j; k < split; ++k) {
                        const BlockWord& kd = bk->w[k];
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
                if (branched) return len;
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
            g_dirty_ram_insns_run = insns + j;
            psx_cyc_load_fast_timing(cpu, rt, 1u << rs);
            uint32_t v;
            std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 4);
            r[rt] = v;
            r[0] = 0;
            if (psx_cycle_count != cyc || psx_next_service_cycle != due) {  // the charge went the long way
                cyc = psx_cycle_count;
                insns = g_dirty_ram_insns_run - j;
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
            g_dirty_ram_insns_run = insns + j;  // counted where the word-by-word path counts a store
            g_debug_last_store_pc = at;
            if (quiet && psx_store_direct_ok<4>(cpu, addr)) {
                ++g_guest_store_count;
                std::memcpy(g_psx_ram + (addr & 0x1FFFFF), &v, 4);
                continue;
            }
            // A store the bus must see (it may change code, devices or the mode): the usual path.
            psx_cycle_count = cyc;
            psx_store_word(cpu, addr, v);
            cyc = psx_cycle_count;
            insns = g_dirty_ram_insns_run - j;
            calm = false;
            return j + 1;
        }
        // The branch, then its delay slot.
        const uint32_t nx = at + 4, target = d.op == kBlkJr ? r[d.s1] : d.imm;
        if (target & 3) return j;  // JR only: the others' targets are aligned
        const bool taken = block_branch_taken(r, d);
        if (mark) mark_executed(at);
        const bool quiet = block_step(cpu, d, cyc, due);
        const BlockWord& sd = bk->w[j + 1];
        if (quiet) {
            if (mark) mark_executed(nx);
            calm = block_step(cpu, sd, cyc, due);
            block_alu(r, sd);
        } else {
            calm = false;  // device service ran: the slot is fetched anew, as the word-by-word path does
            psx_cycle_count = cyc;
            g_dirty_ram_insns_run = insns + j + 1;
            exec_delay_slot(cpu, nx);
            cyc = psx_cycle_count;
            insns = g_dirty_ram_insns_run - len;  // the caller counts the block's words
        }
        cpu->pc = taken ? target : at + 8;
        branched = true;
        return len;
    }
    return len;
}

// The fast loop for ALU ops, LW, SW and the plain branches (J, JR, BEQ, BNE, BLEZ, BGTZ, BLTZ,
// BGEZ), in plain mode, with the counter and the instruction counts in locals (committed around
// every call). It stops before anything else, before an icache miss and before a fall-through
// the run loop must check. Returns 0 (pc not run), 1: the instruction at pc ran with *res and
// *next, and the run loop finishes it, or 2: a branch ran and the run ends.
int plain_run(CPUState* cpu, uint32_t& pc_io, uint32_t stop_pc, uint32_t& count, int* res, uint32_t* next) {
    uint32_t pc = pc_io;  // a local: no reload through the reference after guest-state stores
    // cyc is the cycle counter: committed before and reloaded after every call out.
    uint64_t cyc = psx_cycle_count, due = 0, insns = g_dirty_ram_insns_run;
    bool lw_ok = false;
    uint32_t n = count;
    // The first fall-through address the run loop must see from pc on: the end of pc's page or
    // stop_pc (lim, recomputed whenever pc leaves by a transfer), or the word that reaches the
    // guard count (n + 1 == kGuardInsns).
    const auto fall_lim = [stop_pc](uint32_t at) KV_INLINE_LAMBDA {
        const uint64_t b = (static_cast<uint64_t>(at) | 0xFFF) + 1;
        return (stop_pc & 3) == 0 && stop_pc > at && stop_pc < b ? uint64_t{stop_pc} : b;
    };
    uint64_t lim = fall_lim(pc);
    bool fresh = false;  // false: a call may have changed the mode flags and the counter
    uint32_t* const r = cpu->r;
    int out = 0;
    // What the run loop does after a branch and its delay slot (cpu->pc set), without leaving
    // the fast loop: -1 goes on at pc, else the result.
    // calm: nothing was called since the loop last read the mode flags; then a transfer that
    // needs nothing of the run loop (no bail or escape, the interrupt check finds nothing, the
    // target is dirty RAM code above 64 KiB, not native, not stop_pc, no debug poll due) keeps
    // the loop's state and the block session.
    const auto after_branch = [&](uint32_t nx, bool calm) KV_INLINE_LAMBDA -> int {
        fresh = false;
        if (g_unsupported_seen | (n + 1 >= kGuardInsns)) {
            *res = 1;
            *next = nx;
            return 1;
        }
        ++insns;
        ++n;
        psx_cycle_count = cyc;
        g_dirty_ram_insns_run = insns;  // what a call that unwinds the loop finds counted
        const uint32_t t = cpu->pc;
        // The block slot at t remembers the verdict on t for the session (stop_pc is the
        // session's): t is none of 0, stop_pc and the low 64 KiB, and is dirty code the fast loop
        // keeps.
        Block& tb = s_blocks[(t >> 2) & (kBlockSlots - 1)];
        const bool known = tb.pc == t && tb.target_ok == s_block_session;
        if (calm && ((g_psx_call_bail | g_rfe_escape_pending) == 0) & ((n & 4095) != 0) &&
            (known || ((t != 0) & (t != stop_pc) & ((t & 0x1FFF0000) != 0)))) {
            const bool checked = psx_interrupts_checked_at_current_cycle(t);
            if (checked || (psx_check_interrupts_quiet(cpu) &&
                            static_cast<uint32_t>(g_irq_fast_maintenance + 1) % 0x4000u != 0)) {
                const uint32_t off = t & 0x1FFFFFFF;
                if (known || (dirty_ram_is_dirty(off) && !overlay_loader_is_candidate(off))) {
                    if (!checked) {  // psx_check_interrupts_fast_none, its maintenance not due (above)
                        ++g_irq_path_entry;
                        ++g_irq_path_fast_none;
                        ++g_irq_fast_maintenance;
                    }
                    fresh = true;
                    pc = t;
                    if (!known) {
                        if (tb.pc != t) block_decode(t, ram_word(t));
                        tb.target_ok = s_block_session;
                        tb.lim = fall_lim(t);
                    }
                    lim = tb.lim;
                    return -1;
                }
            }
        }
        const int leave = after_transfer_inline(cpu, stop_pc, n, false, pc);
        cyc = psx_cycle_count;
        insns = g_dirty_ram_insns_run;
        if (leave) return 2;
        lim = fall_lim(pc);
        return -1;
    };
    for (;;) {
        if (!fresh) {
            ++s_block_session;
            if (((g_ls_replay_active | g_event_step_conservative | psx_in_device_service |
                  static_cast<int>(g_pgxp_active)) != 0) |
                (g_psx_icache_active <= 0))
                break;
            due = psx_next_service_cycle;
            // A load's charges go to the batch as a block step's do, and its fast path applies.
            lw_ok = ((g_ls_mode | g_ds_recording | (g_psx_load_delay ^ 1)) == 0) & (g_psx_cyc_local_acc == nullptr) &
                    (g_psx_cyc_bb_defer <= 0);
            fresh = true;
        }
        if (!g_ws_interp_on && s_blocks_on) {  // widescreen sites need the per-word path
            bool branched = false, calm = true;
            const uint32_t done = block_run(cpu, pc, lim, n, cyc, due, lw_ok, insns, branched, calm);
            if (done) {
                if (!calm) fresh = false;
                if (!branched) {
                    insns += done;
                    n += done;
                    pc += 4 * done;
                    continue;
                }
                // The branch itself is counted after its slot, as below.
                insns += done - 1;
                n += done - 2;
                pc += 4 * (done - 2);
                out = after_branch(pc + 4, calm);
                if (out >= 0) break;
                out = 0;
                continue;
            }
        }
        const uint32_t insn = ram_word(pc);
        FastDecoded& dec = fast_decode(pc, insn);
        const uint32_t kind = dec.kind;
        // Widescreen sites need the per-word path.
        if (kind == kKindAlu && !dec.no_run && cpu->pending_load_reg == 32 && !g_ws_interp_on) {
            const uint32_t done = alu_block(cpu, pc, insn, lim, n, cyc, due);
            if (done == 1) dec.no_run = 1;  // a one-word run: the per-word path is as quick
            if (done) {
                insns += done;
                n += done;
                pc += 4 * done;
                continue;
            }
        }
        if (kind == kKindOther || g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) break;
        if (__builtin_expect(g_ws_interp_on, 0) && ws_interp_candidate(pc, insn)) break;  // widescreen sites: slow path
        const uint32_t nx = pc + 4;
        // The run loop checked pc's 4 KiB page is dirty; a fall-through leaving it or reaching
        // stop_pc or the guard is left to the run loop.
        if (kind != kKindBranch && (nx >= lim || n + 1 >= kGuardInsns)) break;
        mark_executed(pc);
        if (kind != kKindLw) {  // the step: load shadow or one cycle
            uint8_t& shadow = cpu->reg_delay[cpu->delay_index];
            if (shadow) {
                --shadow;
            } else if (!psx_advance_one_local(cyc, due)) {
                psx_cycle_count = cyc;
                psx_advance_cycles(1);
                cyc = psx_cycle_count;
                fresh = false;
            }
            interp_step<true>(cpu, dec.a, dec.b, dec.c, dec.d);
        }
        if (kind == kKindAlu) {
            alu_op(cpu, insn);
        } else if (kind != kKindBranch) {
            psx_cycle_count = cyc;
            g_dirty_ram_insns_run = insns;
            const int rr = kind == kKindLw ? lw_op(cpu, pc, insn) : sw_op(cpu, pc, insn);
            cyc = psx_cycle_count;
            insns = g_dirty_ram_insns_run;
            fresh = false;
            if (rr | g_unsupported_seen) {
                *res = rr;
                *next = nx;
                out = 1;
                break;
            }
        } else {
            const uint32_t op = insn >> 26;
            bool taken = true;
            uint32_t target;
            if (op == 0) {
                target = r[(insn >> 21) & 31];
                if (target & 3) {
                    psx_cycle_count = cyc;
                    *res = address_error(cpu, pc, target, 4);
                    *next = nx;
                    out = 1;
                    break;
                }
            } else if (op == 0x02) {
                target = ((insn & 0x03FFFFFF) << 2) | (nx & 0xF0000000u);
            } else {
                target = nx + (sext16(insn) << 2);
                taken = op == 1 ? ((static_cast<int32_t>(r[(insn >> 21) & 31]) < 0) == !((insn >> 16) & 1))
                                : cond_taken(cpu, insn);
            }
            // The delay slot: an ALU op on an icache hit runs here, anything else as usual.
            const uint32_t slot = ram_word(nx);
            const FastDecoded& sd = fast_decode(nx, slot);
            if (fresh && sd.kind == kKindAlu && !kernel_pc(nx) && g_psx_icache_tv[(nx >> 2) & 0x3FF] == nx &&
                !(g_ws_interp_on && ws_interp_candidate(nx, slot))) {
                mark_executed(nx);
                uint8_t& shadow = cpu->reg_delay[cpu->delay_index];
                if (shadow) {
                    --shadow;
                } else if (!psx_advance_one_local(cyc, due)) {
                    psx_cycle_count = cyc;
                    psx_advance_cycles(1);
                    cyc = psx_cycle_count;
                }
                interp_step<true>(cpu, sd.a, sd.b, sd.c, sd.d);
                alu_op(cpu, slot);
                ++insns;
            } else {
                psx_cycle_count = cyc;
                g_dirty_ram_insns_run = insns;
                exec_delay_slot(cpu, nx);
                cyc = psx_cycle_count;
                insns = g_dirty_ram_insns_run;
            }
            cpu->pc = taken ? target : pc + 8;
            out = after_branch(nx, false);
            if (out >= 0) break;
            out = 0;
            continue;
        }
        ++insns;
        ++n;
        pc = nx;
    }
    psx_cycle_count = cyc;
    g_dirty_ram_insns_run = insns;
    count = n;
    pc_io = pc;
    return out;
}

void pc_table_note(uint32_t offset, uint32_t pc) {
    const uint32_t home = (offset * 0x9E3779B1u) & (kPcTableSize - 1);
    for (uint32_t i = 0; i < 128; ++i) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[(home + i) & (kPcTableSize - 1)];
        if (e.offset != offset && e.offset != 0) continue;
        e.offset = offset;
        ++e.entries;
        if (pc != g_dirty_interp_chain_target) ++e.fresh;
        break;
    }
    g_dirty_ram_dispatch_pc_bitmap[offset >> 7] |= 1u << ((offset >> 2) & 31);
}

void pc_table_add_insns(uint32_t offset, uint64_t n) {
    const uint32_t home = (offset * 0x9E3779B1u) & (kPcTableSize - 1);
    for (uint32_t i = 0; i < 128; ++i) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[(home + i) & (kPcTableSize - 1)];
        if (e.offset == offset) {
            e.insns += n;
            return;
        }
        if (e.offset == 0) return;
    }
}

// End of a dispatch that handled the PC: zero-PC record and the interrupt pump.
int end_dispatch(CPUState* cpu, uint32_t entry_pc, int saved_phase, int saved_active) {
    if (cpu->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = entry_pc;
            g_pczero_ra = cpu->r[31];
            g_pczero_in_exc = psx_get_in_exception();
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap > kPumpGap) {
        ++g_dirty_pump_count;
        const uint32_t resume = cpu->pc;
        irq_check(cpu, resume, 6);
        if (cpu->pc == 0 && resume) {
            ++g_async_rfe_fire_count;
            cpu->pc = resume;
        }
    }
    g_exec_phase = saved_phase;
    g_dirty_interp_active = saved_active;
    return 1;
}

// The interpreted run from entry_pc (kernel form below 64 KiB, chained form above).
void run(CPUState* cpu, uint32_t entry_pc, uint32_t stop_pc) {
    const uint32_t entry_off = entry_pc & 0x1FFFFFFF;
    const bool kernel_form = (entry_pc & 0x1FFF0000) == 0;
    uint32_t pc = entry_pc, next = 0;
    uint32_t page = entry_off >> 12;
    bool page_dirty = dirty_ram_is_dirty(entry_off);
    uint32_t count = 0;
    for (;;) {
        int res;
        uint32_t word;
        const int fast = !kernel_form && page_dirty ? plain_run(cpu, pc, stop_pc, count, &res, &next) : 0;
        if (fast == 2) break;
        page = (pc & 0x1FFFFFFF) >> 12;  // the fast loop may have branched to another dirty page
        if (fast) {
            word = ram_word(pc);
        } else {
            word = ram_word(pc);
            res = kernel_form ? exec_one(cpu, pc, word, &next) : exec_inner(cpu, pc, word, &next);
        }
        if (__builtin_expect(g_unsupported_seen, 0)) {
            if (count == 0) {
                cpu->pc = 0xFFFFFFFFu;  // signals "not handled" to the caller
                return;
            }
            g_dirty_ram_last_unsupported_entry = entry_pc;
            g_dirty_ram_last_unsupported_entry_ra = cpu->r[31];
            g_dirty_ram_last_unsupported_entry_sp = cpu->r[29];
            g_dirty_ram_last_unsupported_insns = count;
            ++g_dirty_ram_unsupported_midblock;
            g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
            g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
            g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
            cpu->pc = 0;
            ld_flush(cpu);
            return;
        }
        ++g_dirty_ram_insns_run;
        ++count;
        if ((word & 0xFFE00000) == 0x40800000 && (((word >> 11) & 31) == 12 || ((word >> 11) & 31) == 13)) {
            const uint32_t sr = cpu->cop0[COP0_SR];
            if ((cpu->cop0[COP0_CAUSE] & sr & 0x300) && (sr & 1)) {
                const uint32_t resume = next ? next : pc + 4;
                const uint32_t saved = g_dirty_safe_resume_pc;
                cpu->pc = resume;
                g_dirty_safe_resume_pc = resume;
                ld_flush(cpu);
                psx_check_interrupts(cpu);
                g_dirty_safe_resume_pc = saved;
            }
        }
        if (res) {
            if (after_transfer(cpu, stop_pc, count, kernel_form, pc)) break;
            page = (pc & 0x1FFFFFFF) >> 12;
            page_dirty = true;
        } else {
            pc = next;
            if (stop_pc && next == stop_pc) {
                cpu->pc = next;
                if (!psx_interrupts_checked_at_current_cycle(next)) irq_check(cpu, next, 2);
                break;
            }
            const uint32_t off = next & 0x1FFFFFFF;
            if ((off >> 12) != page || !page_dirty) {
                if (!dirty_ram_is_dirty(off)) {
                    cpu->pc = next;
                    if (!psx_interrupts_checked_at_current_cycle(next)) irq_check(cpu, next, 3);
                    break;
                }
                page_dirty = true;
                page = off >> 12;
            }
        }
        if (__builtin_expect(count == kGuardInsns, 0)) {
            const uint32_t at = res ? cpu->pc : next;
            g_dirty_ram_last_unsupported_pc = at;
            g_dirty_ram_last_unsupported_insn = ram_word(at);
            g_dirty_ram_last_unsupported_reason = "instruction guard";
            ++g_dirty_ram_guard_yields;
            ++g_dirty_ram_blocks_run;
            cpu->pc = at;
            pc_table_add_insns(entry_off, kGuardInsns);
            g_dirty_interp_chain_target = at;
            if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > kPumpGap) {
                irq_check(cpu, at, 4);
                if (cpu->pc == 0) {
                    ++g_async_rfe_fire_count;
                    cpu->pc = at;
                }
                g_dirty_safe_resume_pc = 0;
            }
            ld_flush(cpu);
            return;
        }
    }
    ld_flush(cpu);
    ++g_dirty_ram_blocks_run;
    pc_table_add_insns(entry_off, count);
    g_dirty_interp_chain_target = g_psx_call_bail ? 0 : cpu->pc;
}
}  // namespace

int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    return exec_inner(cpu, pc, insn, next);
}

int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) { return exec_one(cpu, pc, insn, next); }

void exec_delay_slot(CPUState* cpu, uint32_t slot_pc) {
    const uint32_t word = ram_word(slot_pc);
    const uint32_t op = word >> 26, funct = word & 63;
    if ((op >= 1 && op <= 7) || (op == 0 && (funct == 8 || funct == 9))) {
        ++g_dirty_ram_aborts;
        g_unsupported_pc = slot_pc;
        g_unsupported_insn = word;
        g_unsupported_reason = "control-transfer in delay slot";
        return;
    }
    uint32_t ignored;
    const uint32_t saved_pc = cpu->pc;
    exec_one(cpu, slot_pc, word, &ignored);
    cpu->pc = saved_pc;
    ++g_dirty_ram_insns_run;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next) {
    const int saved_phase = g_exec_phase;
    cpu->pc = 0;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_pc);
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    return after_call_returned(cpu, return_pc, next);
}

uint32_t dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (!s_ld_pend_armed) return 0;
    const uint32_t rt = s_ld_pend_rt;
    ld_flush(cpu);
    return rt;
}

void dirty_ram_ld_delay_discard() { s_ld_pend_armed = s_ld_pend_age = 0, s_ld_pend_rt = s_ld_pend_val = 0; }

int dirty_ram_word_looks_decodable(uint32_t word) {
    const uint32_t op = word >> 26;
    if (op == 0) {
        const uint32_t f = word & 63;
        return f == 0x00 || f == 0x02 || f == 0x03 || f == 0x04 || f == 0x06 || f == 0x07 || f == 0x08 ||
               f == 0x09 || f == 0x0C || f == 0x0D || (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) ||
               (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B;
    }
    if (op == 1) {
        const uint32_t rt = (word >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

uint32_t g_psx_recursion_func;
DirtyRamBlockLogRecord g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq;

int psx_exec_phase() { return g_exec_phase; }
int dirty_ram_interp_is_active() { return g_dirty_interp_active; }

int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop_pc) {
    if (s_recursion_limit < 0) {
        const long v = psx_env_int("PSX_RECURSION_LIMIT", 256);
        s_recursion_limit = v < 32 ? 32 : v;
    }
    if (!s_recursion_fired && g_psx_dispatch_depth > s_recursion_limit) {
        s_recursion_fired = 1;
        g_psx_recursion_func = pc;
        psx_fatal("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(cpu, pc);
    const int saved_phase = g_exec_phase, saved_active = g_dirty_interp_active;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    if (pc == kPsxExceptionSentinel) {
        ++g_sentinel_reach_dirty;
        const uint32_t in_exc = psx_get_in_exception();
        if (!in_exc) ++g_sentinel_reach_traps;
        cpu->pc = 0;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (in_exc) psx_exception_longjmp();
        return end_dispatch(cpu, pc, saved_phase, saved_active);
    }
    if (overlay_loader_dispatch(cpu, pc)) return end_dispatch(cpu, pc, saved_phase, saved_active);
    const uint32_t offset = pc & 0x1FFFFFFF;
    if (!dirty_ram_is_dirty(offset)) {
        g_exec_phase = saved_phase;
        g_dirty_interp_active = saved_active;
        return 0;
    }

    ++g_dirty_window_dispatches;
    g_unsupported_seen = 0;
    if (g_fntrace_hooks.mod_function_entry) g_fntrace_hooks.mod_function_entry(cpu, pc);
    pc_table_note(offset, pc);
    g_dirty_interp_chain_target = 0;

    if (s_entry_poll < 0) s_entry_poll = psx_env_default_on("PSX_DIRTY_ENTRY_POLL");
    if (s_entry_poll) {
        const uint32_t sr = cpu->cop0[COP0_SR];
        const bool deliverable = (i_stat & i_mask) && !psx_get_in_exception() && (sr & 1) && (sr & 0x400);
        if (deliverable || (++s_interp_entry_poll % 64) == 0) {
            cpu->pc = pc;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_at(cpu, pc);
            if (cpu->pc == 0) {
                cpu->pc = pc;
            } else if (!same29(cpu->pc, pc)) {
                ++g_dirty_ram_blocks_run;
                g_dirty_interp_chain_target = cpu->pc;
                ld_flush(cpu);
                return end_dispatch(cpu, pc, saved_phase, saved_active);
            }
        }
    }

    run(cpu, pc, stop_pc);
    if (cpu->pc == 0xFFFFFFFFu) {  // the entry instruction itself is unsupported
        cpu->pc = 0;
        g_exec_phase = saved_phase;
        g_dirty_interp_active = saved_active;
        return 0;
    }
    return end_dispatch(cpu, pc, saved_phase, saved_active);
}

void psx_precise_slice_init_from_env() { g_psx_precise_slice = psx_env_on_if_1("PSX_PRECISE_SLICE"); }

int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    if (s_precise_always < 0) s_precise_always = psx_env_on_if_1("PSX_PRECISE_ALWAYS");
    if (s_precise_margin < 0) {
        const long m = psx_env_int("PSX_PRECISE_MARGIN", 0);
        s_precise_margin = m < 0 ? 0 : m;
    }
    auto deliverable = [&]() {
        const uint32_t sr = cpu->cop0[COP0_SR], sw = cpu->cop0[COP0_CAUSE] & sr & 0x300;
        const bool pending = (i_stat & i_mask) || sw;
        return pending && (sr & 1) && ((sr & 0x400) || sw) && !psx_get_in_exception();
    };
    const uint32_t next_event = cycles_to_next_event();
    const uint32_t sum = block_cycles + static_cast<uint32_t>(s_precise_margin);
    const bool entry_deliverable = deliverable();
    if (!entry_deliverable && !s_precise_always && !(sum < block_cycles || sum >= next_event) && !force) return 0;

    ++g_slice_fired;
    g_slice_entry_deliverable = entry_deliverable;
    cpu->pc = block_pc;
    const int saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = g_dirty_interp_active = g_exec_phase = 1;
    g_slice_last_block = g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = ram_word(block_pc);
    g_slice_exit_pc = block_pc;
    g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_dispatchable = g_slice_exit_in_text = g_slice_exit_want = 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(block_pc & 0x1FFFFFFF);

    uint32_t pc = block_pc;
    auto take = [&](bool count_async) {
        cpu->pc = pc;
        g_slice_last_istat = i_stat;
        g_slice_last_imask = i_mask;
        g_slice_last_sr = cpu->cop0[COP0_SR];
        g_slice_last_committed = pc;
        const uint32_t left = irq_check(cpu, pc, 7);
        if (left == 0 && pc && count_async) ++g_async_rfe_fire_count;
        if (left) pc = left;
        g_dirty_safe_resume_pc = 0;
        ++g_slice_irq_taken;
    };
    uint32_t i = 0;
    for (; i < kSliceCap; ++i) {
        if (deliverable()) {
            take(true);
            g_slice_exit_reason = 1;
            g_slice_exit_want = 1;
            break;
        }
        g_unsupported_seen = 0;
        uint32_t next;
        const int res = exec_one(cpu, pc, ram_word(pc), &next);
        ++g_dirty_ram_insns_run;
        pc = res ? cpu->pc : next;
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            g_slice_exit_reason = 2;
            break;
        }
        if (deliverable()) {
            take(false);
            g_slice_exit_reason = g_psx_call_bail ? 3 : 1;
            g_slice_exit_want = 1;
            break;
        }
        cpu->pc = pc;
        if (g_psx_call_bail) {
            g_slice_exit_reason = 3;
            break;
        }
        if (res) {
            g_slice_exit_reason = 1;
            g_slice_exit_want = 1;
            break;
        }
    }
    if (i == kSliceCap && !g_slice_exit_reason) {
        g_slice_exit_reason = 4;
        g_slice_exit_iter = kSliceCap;
    } else {
        g_slice_exit_iter = i;
    }
    cpu->pc = pc;
    g_slice_exit_dispatchable = 1;
    g_slice_exit_pc = pc;
    g_slice_exit_in_text = 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(pc & 0x1FFFFFFF);
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

void dirty_ram_irq_ambient_resync_after_restore() {
    s_interp_entry_poll = 0;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

void dirty_ram_log_marker(uint32_t, uint32_t, int) {}

const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t offset) {
    const uint32_t home = (offset * 0x9E3779B1u) & (kPcTableSize - 1);
    for (uint32_t i = 0; i < 128; ++i) {
        const DirtyRamPcEntry& e = g_dirty_ram_pc_table[(home + i) & (kPcTableSize - 1)];
        if (e.offset == offset) return &e;
        if (e.offset == 0) return nullptr;
    }
    return nullptr;
}

void dirty_ram_interp_set_blocks_for_tests(int on) { s_blocks_on = on != 0; }

void dirty_ram_interp_reset_for_tests() {
    s_recursion_limit = -1;
    s_recursion_fired = 0;
    s_entry_poll = -1;
    s_precise_always = -1;
    s_precise_margin = -1;
    s_interp_entry_poll = 0;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = 0;
    g_precise_mode = 0;
}
