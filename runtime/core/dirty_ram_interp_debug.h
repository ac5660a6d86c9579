#pragma once
// The RAM-code interpreter's counters and last-stop records, read by diagnostics, the debug
// server and tests, and its per-entry PC table.
#include <cstdint>

struct CPUState;

// The last-record logs: each keeps its latest record and the number ever written (seq is the
// record's number). Block: an interpreted entry and the registers there. Flow: a control
// transfer of interpreted code. Instruction: one interpreted word with the registers after it.
struct DirtyRamBlockLogRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
struct DirtyRamFlowLogRecord {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyRamInsnLogRecord {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
};

struct DirtyRamInterpStats {
    uint64_t insns_run;           // words interpreted
    uint64_t window_dispatches;   // dispatches the interpreter took
    uint64_t blocks_run;          // interpreted runs that ended
    uint64_t native_handoffs;     // runs that went on in a native shard
    uint64_t block_decodes;       // straight blocks decoded (anew after an eviction or a code change)
    uint64_t aborts;              // unsupported words met
    uint64_t guard_yields;        // runs stopped by the instruction guard
    uint64_t unsupported_midblock;
    uint64_t async_rfe_fires;     // interrupt checks that returned through an RFE elsewhere
    uint64_t pump_count, pump_max_gap_insns;  // interrupt checks at a run's end, the longest gap
    uint64_t sentinel_reaches;    // dispatches of the exception sentinel
    uint32_t recursion_func;      // the PC that tripped the recursion guard, 0 when none
    struct {  // the last run stopped by an unsupported word or the guard
        uint32_t pc, insn;
        const char* reason;
        uint32_t entry, entry_ra, entry_sp, insns;
    } last_unsupported;
    struct {  // dispatches that left the CPU at PC 0; the first one's record
        uint64_t count;
        int latched;
        uint32_t addr, ra, in_exc, async_rfe, dirty_safe;
    } pczero;
    struct {  // precise slices: counts and the last one's entry and exit
        uint64_t fired, irq_taken;
        uint32_t entry_deliverable, exit_pc, exit_reason, exit_iter;
        uint32_t exit_want, exit_dirty, exit_in_text, exit_dispatchable;
        uint32_t last_block, last_first_pc, last_first_insn, last_sr, last_imask, last_istat, last_committed;
    } slice;
    DirtyRamBlockLogRecord block_log;
    uint64_t block_log_seq;
    DirtyRamFlowLogRecord flow_log;
    uint64_t flow_log_seq;
    DirtyRamInsnLogRecord insn_log;
    uint64_t insn_log_seq;
};
extern DirtyRamInterpStats g_dirty_interp_stats;

// What the logs record; all off until a diagnostic arms them, and the interpreter reads the word
// once per dispatch. Block records cost a few stores per dispatch; flow and instruction records
// need every word seen, so while they are armed the interpreter runs word by word (slower).
enum : int { kDirtyLogBlock = 1, kDirtyLogWords = 2 };
extern int g_dirty_log_arm;
void dirty_ram_logs_arm(int mask);     // adds to what is armed
void dirty_ram_logs_disarm(int mask);

// The instruction log stops while frozen. The trigger: the nth RAM-code dispatch to the freeze
// address (29 bits, 0 = none) since it was set freezes it.
extern int g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;

// The interpreter's side, called only while something is armed: a RAM-code dispatch (before
// native code is tried), an interpreted entry, and one interpreted word (res, next: what it
// returned; s0: $s0 before it).
void dirty_ram_log_dispatch(uint32_t pc);
void dirty_ram_log_block(const CPUState* cpu, uint32_t pc);
void dirty_ram_log_word(const CPUState* cpu, uint32_t pc, uint32_t insn, int res, uint32_t next, uint32_t s0);

// Interpreter PC table entry (open addressing, 2^18 slots).
struct DirtyRamPcEntry {
    uint32_t offset;  // 0 = free
    uint64_t entries, insns, fresh;
};
// An entry at offset; fresh: not the PC the last run ended at.
void dirty_ram_pc_table_note(uint32_t offset, bool fresh);
void dirty_ram_pc_table_add_insns(uint32_t offset, uint64_t n);
const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t offset);
// The whole table in slot order (a free slot has offset 0), for diagnostics that list it.
constexpr uint32_t kDirtyRamPcTableSize = 1u << 18;
const DirtyRamPcEntry* dirty_ram_pc_table_slots();
