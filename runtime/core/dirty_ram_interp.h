#pragma once
#include <cstdint>

#include "core/relaxed_word.h"

struct CPUState;

// RAM-code interpreter and non-compiled dispatch.

// Non-compiled dispatch: shards or the interpreter. 1 = handled (CPU pc = next PC, 0 = none).
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop_pc);
// Precise slice offered to native shards: 1 = the interpreter ran the block.
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);
void psx_precise_slice_init_from_env();
void dirty_ram_irq_ambient_resync_after_restore();
void dirty_ram_log_marker(uint32_t pc, uint32_t target, int code);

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

// Counters and last-stop record.
extern uint64_t g_dirty_ram_aborts, g_dirty_ram_insns_run, g_async_rfe_fire_count;
// g_dirty_ram_block_decodes: straight blocks decoded (anew after an eviction or a code change).
extern uint64_t g_dirty_window_dispatches, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs, g_dirty_ram_block_decodes;
extern uint64_t g_dirty_ram_guard_yields, g_dirty_ram_unsupported_midblock;
extern uint64_t g_dirty_pump_count, g_dirty_pump_max_gap_insns, g_pczero_count;
extern uint64_t g_sentinel_reach_dirty;
extern uint32_t g_dirty_interp_chain_target;
extern uint32_t g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns;
extern uint32_t g_psx_recursion_func;  // the PC that tripped the recursion guard, 0 when none
// The latest block-entry record and the number written (nothing records it yet).
struct DirtyRamBlockLogRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter;
extern uint32_t g_slice_exit_want, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_dispatchable;

// Interpreter PC table entry (open addressing, 2^18 slots).
struct DirtyRamPcEntry {
    uint32_t offset;  // 0 = free
    uint64_t entries, insns, fresh;
};
const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t offset);
// Tests: forget cached switches and the fired recursion guard.
void dirty_ram_interp_reset_for_tests();
// Tests: the fast loop's straight blocks on (the default) or off (word by word), which must
// leave the same machine behind.
void dirty_ram_interp_set_blocks_for_tests(int on);
