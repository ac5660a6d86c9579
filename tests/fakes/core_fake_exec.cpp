/*
 * Replaces interrupt delivery, exception state and interpreter entry with recorders held in
 * g_fake_exec, beside plain definitions of the globals these parts own. A test can steer the run
 * through in_exception and dirty_handler; most other entries count, record or do nothing.
 */
#include "core_fake_exec.h"

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/psx_cycles.h"
#include "core/traps.h"

CoreFakeExec g_fake_exec;

// Clears the record only. Globals defined below, such as g_exec_phase and g_precise_mode, keep
// their values between tests.
void core_fake_exec_reset() { g_fake_exec = CoreFakeExec{}; }

void psx_check_interrupts(CPUState*) {
    // Batched cycles are settled before the check is counted. psx_check_interrupts_at comes
    // through here too, so one such call adds both a pc and a check.
    psx_cyc_batch_flush();
    ++g_fake_exec.checks;
}
void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
    g_fake_exec.check_at_pcs.push_back(pc);
    psx_check_interrupts(cpu);
}
uint32_t psx_get_in_exception() { return g_fake_exec.in_exception; }
uint32_t psx_rfe_mark_escape() { return g_fake_exec.in_exception; }
void psx_rfe_escape_check(CPUState*) { ++g_fake_exec.rfe_checks; }
void psx_restore_state_escape() {}
void psx_exception_state_reset_for_init() { ++g_fake_exec.resets; }
void psx_exception_state_resync_after_restore() { ++g_fake_exec.resyncs; }
uint32_t (*g_irqctx_game_word)(CPUState*);
uint32_t g_irq_fast_maintenance;  // an idle skip counts its checks here
uint64_t g_irq_path_entry;

uint32_t g_dirty_safe_resume_pc;
int g_cosim_dirty_pump_site;
int g_precise_mode;
RelaxedWord<int> g_exec_phase;
int g_dirty_interp_active;
int psx_exec_phase() { return g_exec_phase; }
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t ret) {
    g_fake_exec.dirty_pcs.push_back(pc);
    g_fake_exec.dirty_rets.push_back(ret);
    // The pcs are recorded before this, so an attempt shows up even when no handler is set and 0
    // is returned.
    return g_fake_exec.dirty_handler ? g_fake_exec.dirty_handler(cpu, pc, ret) : 0;
}
void dirty_ram_ld_delay_discard() {}
void dirty_ram_irq_ambient_resync_after_restore() {}

// An unknown target ends the code run: the test sees it recorded, the loop sees pc = 0.
void psx_unknown_dispatch(CPUState* cpu, uint32_t address, uint32_t key) {
    g_fake_exec.unknown_pcs.push_back(address);
    g_fake_exec.unknown_keys.push_back(key);
    cpu->pc = 0;
}
void psx_unaligned_access(CPUState*, uint32_t, uint32_t) {}
int psx_syscall(CPUState*) { return 0; }
void psx_break(CPUState*, uint32_t, uint32_t) {}
void psx_arith_overflow(CPUState*) {}
