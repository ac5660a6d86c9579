#include "core/exceptions.h"

#include "core/psx_cycles.h"

// Placeholder until exception delivery lands: checks flush the cycle batch and deliver nothing.
namespace {
uint32_t s_in_exception;
uint32_t s_compiled_interrupt_resume_pc;
}  // namespace

void psx_check_interrupts(CPUState*) { psx_cyc_batch_flush(); }

void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc) {
    uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    psx_check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = saved;
}

uint32_t psx_get_in_exception() { return s_in_exception; }
uint32_t psx_rfe_mark_escape() { return s_in_exception; }
void psx_rfe_escape_check(CPUState*) {}
void psx_restore_state_escape() {}

void psx_exception_state_reset_for_init() {
    s_in_exception = 0;
    s_compiled_interrupt_resume_pc = 0;
}

void psx_exception_state_resync_after_restore() {
    s_in_exception = 0;
    s_compiled_interrupt_resume_pc = 0;
}
