#pragma once
#include <cstdint>

struct CPUState;

// Non-compiled dispatch: shards or the RAM-code interpreter. 1 = handled.
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t ret);
void dirty_ram_ld_delay_discard();
void dirty_ram_irq_ambient_resync_after_restore();

extern uint32_t g_dirty_safe_resume_pc;  // where interpreted code resumes after an interrupt check
extern int g_cosim_dirty_pump_site;      // call-site code of that check (1-7)
extern int g_precise_mode;               // a precise slice is running
extern int g_exec_phase;                 // PsxExecPhase: 0 other, 1 interpreter, 2 shard, 3 compiled, 4 GPU
extern int g_dirty_interp_active;        // 1 while the interpreter runs
int psx_exec_phase();
