#pragma once
// Instruction semantics of the RAM-code interpreter, inline so the run loops compile each
// instruction into their own bodies; the state the interpreter's files share.
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/device_ports.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/dirty_ram_ws.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/mips_ops.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "core/trace_hooks.h"

#define KV_INLINE inline __attribute__((always_inline))
#define KV_INLINE_LAMBDA __attribute__((always_inline))

namespace dirty_interp {
inline constexpr uint32_t kGuardInsns = 1000000;
inline constexpr uint64_t kPumpGap = 4095;

// Register roles: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
inline constexpr uint8_t kSpecialRoles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint8_t kOpRoles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Load-delay latch for kernel and ROM code.
extern int g_ld_pend_armed, g_ld_pend_age;
extern uint32_t g_ld_pend_rt, g_ld_pend_val;
// The instruction count at the interpreter's last interrupt check.
extern uint64_t g_last_pump_insns;
// The PC the last run ended at (0: none), which tells a chained entry from a fresh one.
extern uint32_t g_chain_target;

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

int unsupported(uint32_t pc, uint32_t insn, const char* reason);
int address_error(CPUState* cpu, uint32_t pc, uint32_t bad, uint32_t code);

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
    if (!g_ld_pend_armed) return;
    if (g_ld_pend_rt) cpu->r[g_ld_pend_rt] = g_ld_pend_val;
    cpu->r[0] = 0;
    g_ld_pend_armed = 0;
}

// An interrupt check made by the interpreter: resume PC and site published around it.
uint32_t irq_check_full(CPUState* cpu, uint32_t resume, int site);

// An interrupt check would find nothing to deliver or add first, and takes the full path only
// for the idle note (what keeps psx_check_interrupts_quiet false is idle skip alone).
KV_INLINE bool check_notes_idle_only(const CPUState* cpu) {
    return ((i_stat & i_mask) | (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300) |
            (g_irq_check_slow ^ kIrqCheckSlowIdle) | g_psx_cyc_batch) == 0 &&
           g_psx_cyc_local_acc == nullptr;
}

// irq_check_full at resume when only its idle note keeps it from the quiet path and the note
// cannot skip: the guest is not back at the detector's place, so the note starts the detector
// again there (the guest moved on) or leaves it as it was (elsewhere in its loop). Made here as
// the full check makes it, counts and latch included. False: the full check must run.
// idle: whether idle skip is on, -1 not asked yet (asked here: two session queries); a caller
// that calls nothing between its checks keeps the answer.
KV_INLINE bool irq_check_idle_quick(CPUState* cpu, uint32_t resume, int& idle) {
    if (!check_notes_idle_only(cpu) || (g_irq_fast_maintenance + 1) % kPsxMaintenancePeriod == 0 || resume == 0 ||
        (g_ls_replay_active | g_idle_note_suppress | g_psx_call_bail | g_precise_mode | g_ls_mode | g_ld_pend_armed) !=
            0)
        return false;
    if (idle < 0) idle = psx_idle_skip_is_enabled();
    if (!idle) return false;
    const uint64_t now = psx_cycle_count;
    const PsxIdleWhere where = psx_idle_note_where(resume, now);
    if (where == kPsxIdleBack) return false;
    ++g_irq_path_entry;
    g_irq_last_check_pc = resume;
    g_irq_last_check_cycle = now;
    // Out of line: the note also forgets a stable read made since the last check.
    if (where == kPsxIdleMoved) psx_idle_note_check_enabled(cpu, resume);
    ++g_irq_path_fast_none;
    ++g_irq_fast_maintenance;
    g_last_pump_insns = g_dirty_interp_stats.insns_run;
    cpu->pc = resume;
    return true;
}

KV_INLINE uint32_t irq_check(CPUState* cpu, uint32_t resume, int site) {
    // The periodic polls (save states, the self-check) need this check's resume PC and site
    // published, so the check that runs them takes the full path.
    if (psx_check_interrupts_quiet(cpu) && (g_irq_fast_maintenance + 1) % kPsxMaintenancePeriod != 0) {
        psx_check_interrupts_fast_none(cpu);  // the check could only count itself
        return resume;
    }
    // Word by word with the word log armed, the full check: the run the tests compare with.
    int idle = -1;
    if ((g_dirty_log_arm & kDirtyLogWords) == 0 && irq_check_idle_quick(cpu, resume, idle)) return resume;
    return irq_check_full(cpu, resume, site);
}

KV_INLINE int branch(CPUState* cpu, uint32_t pc, bool taken, uint32_t target) {
    exec_delay_slot(cpu, pc + 4);
    cpu->pc = taken ? target : pc + 8;
    return 1;
}

// Returns to the interpreter after a nested or native call came back (pump site 5).
int after_call_returned(CPUState* cpu, uint32_t return_pc, uint32_t* next);
int do_call(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t target, bool is_jal, uint32_t link_rd,
            uint32_t* next);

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

KV_INLINE int exec_inner(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    mark_executed(pc);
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
            cpu->cop0[COP0_SR] = mips_sr_rfe_pop(cpu->cop0[COP0_SR]);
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
int exec_kernel(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next);

KV_INLINE int exec_one(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    if (kernel_pc(pc)) return exec_kernel(cpu, pc, insn, next);
    return exec_inner(cpu, pc, insn, next);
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

}  // namespace dirty_interp
