#pragma once
#include <cstdint>

struct CPUState;

// Interrupt checks at block boundaries and the exception return escapes.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
uint32_t psx_get_in_exception();
uint32_t psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState* cpu);
void psx_restore_state_escape();

// Exception-side state cleared by interrupts_init and interrupts_resync_after_restore.
void psx_exception_state_reset_for_init();
void psx_exception_state_resync_after_restore();
