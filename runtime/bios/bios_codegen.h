#pragma once
// Everything generated BIOS code may call: the compiled-code contract's runtime
// functions and globals. Generated units include only this header.
#include <cstdint>

#include "core/cpu_state.h"
#include "core/mips_ops.h"

#ifndef KESTROVAN_BIOS_CODEGEN_EXTERN
// The product: the core's one inline copy of the cycle and fetch helpers.
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"

// A fetch check whose miss first hands the body's held cycles to the batch (psx_cyc_holding).
inline void psx_cc_fetch(CPUState* cpu, uint32_t pc, uint32_t& held, bool& holding) {
    if (__builtin_expect(g_psx_icache_tv[(pc >> 2) & 0x3FF] == pc, 1)) return;
    psx_cyc_commit(held);
    psx_icache_fetch_miss(cpu, pc);
    holding = psx_cyc_holding();
}
// psx_irq_check_at at a block boundary: only its out-of-line path can change what the body can
// hold (the quiet path counts itself and calls nothing).
inline void psx_cc_irq_check(CPUState* cpu, uint32_t pc, bool& holding) {
    if (__builtin_expect(psx_check_interrupts_quiet(cpu) &&
                             static_cast<uint32_t>(g_irq_fast_maintenance + 1) % 0x4000u != 0,
                         1)) {
        psx_check_interrupts_fast_none(cpu);
        return;
    }
    psx_check_interrupts_at(cpu, pc);
    holding = psx_cyc_holding();
}
#else
// Tests that record every runtime call link their own definitions of these.
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_cyc_step(CPUState* cpu, uint32_t regs);
struct PsxStepRun {
    uint32_t named;
    uint8_t shadow_max[32];
};
// The steps of one run: first and n more.
void psx_cyc_step_run(CPUState* cpu, uint32_t first, uint32_t n);
uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t regs);
void psx_cyc_batch_flush();
void psx_cyc_bb_defer_end();
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
uint32_t psx_mult_latency_s(uint32_t value);
uint32_t psx_mult_latency_u(uint32_t value);
void psx_check_interrupts_at(CPUState* cpu, uint32_t next_pc);
uint32_t psx_rfe_mark_escape();
void psx_restore_state_escape();
void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
int psx_syscall(CPUState* cpu);
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
void psx_arith_overflow(CPUState* cpu);
void psx_unknown_dispatch(CPUState* cpu, uint32_t address, uint32_t key);
extern int g_psx_cyc_bb_defer;
// Every check and store reaches the recorded functions; runs of steps are recorded as one
// entry, cycles are never held.
inline bool psx_cyc_holding() { return true; }
inline void psx_cyc_commit(uint32_t&) {}
inline void psx_cyc_commit_flush(uint32_t&, bool&) { psx_cyc_batch_flush(); }
inline void psx_cyc_step_list(CPUState*, const uint32_t*, uint32_t) {}
inline uint32_t psx_cyc_run_book(CPUState* cpu, uint32_t first, uint32_t n, uint32_t, const PsxStepRun&) {
    psx_cyc_step_run(cpu, first, n);
    return 0;
}
inline uint32_t psx_cyc_quiet_book(CPUState* cpu, uint32_t first, uint32_t n, uint32_t, const PsxStepRun&) {
    psx_cyc_step_run(cpu, first, n);
    return 0;
}
inline uint32_t psx_cyc_after_load_book(CPUState* cpu, uint32_t, uint32_t first, uint32_t n, uint32_t, uint32_t) {
    psx_cyc_step_run(cpu, first, n);
    return 0;
}
inline void psx_cc_fetch(CPUState* cpu, uint32_t pc, uint32_t&, bool&) { psx_icache_fetch(cpu, pc); }
template <int W, bool kQuiet = false>
inline uint32_t psx_cyc_load_held(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t regs, uint32_t&, bool&) {
    return W == 4 ? psx_cyc_load_word(cpu, a, rt, regs) : psx_cyc_load_half(cpu, a, rt, regs);
}
inline void psx_irq_check_at(CPUState* cpu, uint32_t next_pc) { psx_check_interrupts_at(cpu, next_pc); }
inline void psx_cc_irq_check(CPUState* cpu, uint32_t next_pc, bool&) { psx_check_interrupts_at(cpu, next_pc); }
inline void psx_store_word(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write32(a, v); }
inline void psx_store_half(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write16(a, v); }
inline void psx_store_byte(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write8(a, v); }
#endif
