#pragma once
#include <cstdint>

#include "core/relaxed_word.h"

struct CPUState;

// RAM-code interpreter and non-compiled dispatch (its counters: dirty_ram_interp_debug.h).

// Non-compiled dispatch: shards or the interpreter. 1 = handled (CPU pc = next PC, 0 = none).
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop_pc);
// Precise slice offered to native shards: 1 = the interpreter ran the block.
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);
void psx_precise_slice_init_from_env();
void dirty_ram_irq_ambient_resync_after_restore();

// One instruction: 0 = continue at *next, 1 = control left (CPU pc; 0 = nowhere).
int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next);
int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next);
void exec_delay_slot(CPUState* cpu, uint32_t pc);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next);
uint32_t dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard();
int dirty_ram_word_looks_decodable(uint32_t word);
int psx_exec_phase();
int dirty_ram_interp_is_active();

extern uint32_t g_dirty_safe_resume_pc;  // where interpreted code resumes after an interrupt check
extern int g_cosim_dirty_pump_site;      // call-site code of that check (1-7)
extern int g_precise_mode;               // a precise slice is running
extern RelaxedWord<int> g_exec_phase;                 // PsxExecPhase: 0 other, 1 interpreter, 2 shard, 3 compiled, 4 GPU
extern int g_dirty_interp_active;        // 1 while the interpreter runs
extern int g_psx_precise_slice;          // PSX_PRECISE_SLICE

// Unsupported-instruction record (the caller clears the flag).
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc, g_unsupported_insn;
extern const char* g_unsupported_reason;
extern int g_nl_exit_code;  // 11 bail, 12 pending PC, 13 returned

// Tests: forget cached switches and the fired recursion guard.
void dirty_ram_interp_reset_for_tests();
// Tests: the fast loop's straight blocks on (the default) or off (word by word), which must
// leave the same machine behind.
void dirty_ram_interp_set_blocks_for_tests(int on);
