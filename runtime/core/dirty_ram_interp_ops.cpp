// The interpreter's out-of-line instruction paths: calls, the kernel load delay, delay slots,
// faults.
#include "core/dirty_ram_interp_ops.h"

#include "core/overlay_ports.h"
#include "core/psx_bios_backend.h"

namespace dirty_interp {
// Load-delay latch for kernel and ROM code.
int g_ld_pend_armed, g_ld_pend_age;
// Both are meaningful only while g_ld_pend_armed is set.
uint32_t g_ld_pend_rt, g_ld_pend_val;

uint64_t g_last_pump_insns;
uint32_t g_chain_target;

// Only records the word: cpu->pc stays untouched, and the 1 ends straight-line execution just as a
// taken jump does.
int unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    ++g_dirty_interp_stats.aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    return 1;
}

// Raises the exception in guest state alone: the faulting instruction has written no register or
// memory, and cpu->pc ends at the handler.
int address_error(CPUState* cpu, uint32_t pc, uint32_t bad, uint32_t code) {
    cpu->cop0[COP0_BADVADDR] = bad;
    cpu->cop0[COP0_EPC] = pc;
    // Clears bit 31 and the code field in bits 2-6 and keeps the rest; code 4 (load or jump
    // target) goes in as 0x10, code 5 (store) as 0x14.
    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    uint32_t& sr = cpu->cop0[COP0_SR];
    sr = mips_sr_exception_push(sr);
    // SR bit 22 (BEV) selects the ROM vector over the RAM one.
    cpu->pc = (sr & 0x400000) ? 0xBFC00180 : 0x80000080;
    return 1;
}

// Returns resume when nothing was delivered, otherwise the PC the check left. The two published
// globals are saved and restored, so a check nested inside another leaves the outer one's values
// intact.
uint32_t irq_check_full(CPUState* cpu, uint32_t resume, int site) {
    const uint32_t saved_pc = g_dirty_safe_resume_pc;
    const int saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    g_last_pump_insns = g_dirty_interp_stats.insns_run;
    // A handler may save the registers, so a held load has to be in its register before the check.
    ld_flush(cpu);
    cpu->pc = resume;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
    return cpu->pc;
}

// Returns to the interpreter after a nested or native call came back (pump site 5).
int after_call_returned(CPUState* cpu, uint32_t return_pc, uint32_t* next) {
    cpu->pc = return_pc;
    g_last_pump_insns = g_dirty_interp_stats.insns_run;
    // Skipped when the callee already made a check at this cycle.
    if (!psx_interrupts_checked_at_current_cycle(return_pc)) irq_check(cpu, return_pc, 5);
    if (g_psx_call_bail) return 1;
    // PC 0 means the check came back through an RFE, so execution goes on at return_pc; a PC that
    // differs in its low 29 bits ends the run there.
    if (cpu->pc == 0) {
        ++g_dirty_interp_stats.async_rfe_fires;
    } else if (!same29(cpu->pc, return_pc)) {
        return 1;
    }
    cpu->pc = 0;
    *next = return_pc;
    return 0;
}

// Expects the link register written and the delay slot run. Returns 0 to go on at *next, or 1 with
// cpu->pc naming where to go.
int do_call(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t target, bool is_jal, uint32_t link_rd,
            uint32_t* next) {
    if (g_precise_mode || g_ls_replay_active) {
        cpu->pc = target;
        return 1;
    }
    // Zero marks a normal return: a callee that leaves cpu->pc nonzero went elsewhere.
    cpu->pc = 0;
    const uint32_t sp = cpu->r[29];
    if (overlay_port_call_native(cpu, target)) {
        if (g_psx_call_bail) return 1;
        if (cpu->pc) return 1;
        // JALR with rd 0 links through r31 here; with another link register r31 says nothing about
        // the return.
        const bool check_link = is_jal || link_rd == 0 || link_rd == 31;
        // A call at 0x80010000 must come back with the same sp and ra 0x80010008, compared on 29
        // bits; otherwise the guest switched stacks or unwound, and the bail flag makes the
        // callers give up too.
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
    // Targets in the first 64 KB go to the dispatcher below.
    if ((target & 0x1FFF0000) && dirty_ram_is_dirty(off)) {
        bool interpret = true;
        if (is_jal) {
            // An address beyond RAM becomes 0xFFFFFFFF, which the next test rejects.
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

// The kernel/ROM load-delay emulation around one instruction.
int exec_kernel(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    const uint32_t rt = (insn >> 16) & 31, op = insn >> 26;
    // A load arms the latch at age 0, the next instruction still reads the old register and raises
    // the age to 1, and the one after that flushes before it runs.
    if (g_ld_pend_armed) {
        if (g_ld_pend_age == 1) {
            ld_flush(cpu);
        } else if ((insn & 0xEC000000) == 0x88000000 && rt == g_ld_pend_rt) {
            ld_flush(cpu);  // LWL/LWR merge with the pending half
        } else {
            g_ld_pend_age = 1;
        }
    }
    if (op >= 0x20 && op <= 0x26 && rt != 0) {
        const uint32_t old = cpu->r[rt];
        const int res = exec_inner(cpu, pc, insn, next);
        const uint32_t now = cpu->r[rt];
        // An unchanged register needs no latch, which also covers a load that faulted.
        if (now != old) {
            // With back-to-back loads the earlier value lands now; for the same register the newer
            // one replaces it.
            if (g_ld_pend_armed && g_ld_pend_rt != rt) ld_flush(cpu);
            cpu->r[rt] = old;
            g_ld_pend_armed = 1;
            g_ld_pend_age = 0;
            g_ld_pend_rt = rt;
            g_ld_pend_val = now;
            cpu->r[0] = 0;
        }
        return res;
    }
    return exec_inner(cpu, pc, insn, next);
}

}  // namespace dirty_interp

using namespace dirty_interp;

int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    return exec_inner(cpu, pc, insn, next);
}

int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) { return exec_one(cpu, pc, insn, next); }

// The caller must have read its jump target already, since the slot may overwrite that register.
void exec_delay_slot(CPUState* cpu, uint32_t slot_pc) {
    const uint32_t word = ram_word(slot_pc);
    const uint32_t op = word >> 26, funct = word & 63;
    if ((op >= 1 && op <= 7) || (op == 0 && (funct == 8 || funct == 9))) {
        ++g_dirty_interp_stats.aborts;
        g_unsupported_pc = slot_pc;
        g_unsupported_insn = word;
        g_unsupported_reason = "control-transfer in delay slot";
        return;
    }
    uint32_t ignored;
    const uint32_t saved_pc = cpu->pc;
    exec_one(cpu, slot_pc, word, &ignored);
    cpu->pc = saved_pc;
    ++g_dirty_interp_stats.insns_run;
}

// Runs the callee nested, with cpu->pc at 0 as the returned marker; g_nl_exit_code tells a bail
// (11), an exit elsewhere (12) and a return (13) apart.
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

// Returns the register written, or 0 when nothing was pending; exec_kernel never latches register
// 0, so the two cannot be confused.
uint32_t dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (!g_ld_pend_armed) return 0;
    const uint32_t rt = g_ld_pend_rt;
    ld_flush(cpu);
    return rt;
}

// Drops the held value, so the register keeps what it had before the load.
void dirty_ram_ld_delay_discard() { g_ld_pend_armed = g_ld_pend_age = 0, g_ld_pend_rt = g_ld_pend_val = 0; }

// Looks at the opcode, funct and REGIMM rt fields only, so data can pass: the word 0 counts as a
// NOP, and a COP0 word passes whatever its rs.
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

