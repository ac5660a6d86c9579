#pragma once
#include <cstdint>

#include "core/trace_ring.h"

struct CPUState;

// Interpreted against compiled or native execution of the same guest code: a load/store trace
// that the bus fills while recording and answers from while replaying; block and function
// lockstep for compiled code; the shard shadow's record/replay; the call/return watch; the
// boundary probe on calls that native shards make through the dispatcher.

extern int g_ls_mode;             // 0 off, 1 record, 2 replay
extern int g_ls_replay_active;    // a replay runs: the interpreter charges no cycles
extern int g_ls_suppress_record;  // nesting count; while above 0 the bus records nothing

// Bus hooks for top-level guest accesses while g_ls_mode is set. The read hook returns the value
// the access yields (recorded value while replaying, 0 on a mismatch or past the end).
uint32_t ls_read_hook(uint32_t addr, int size, uint32_t value);
void ls_write_hook(uint32_t addr, int size, uint32_t value);
void ls_suppress_begin();
void ls_suppress_end();

// Block lockstep (compiled block leaders against the interpreter), frames [lo, hi]; hi 0 is off.
void ls_set_window(uint32_t frame_lo, uint32_t frame_hi);
void ls_set_record_only(int on);
int ls_get_diverge_json(char* buf, int size);
// Function lockstep (a whole compiled call against the interpreter).
void ls_func_set_window(uint32_t frame_lo, uint32_t frame_hi);
void ls_func_set_record_only(int on);
int ls_get_func_json(char* buf, int size);
// Entry points for compiled code: block leaders (block is a RAM offset; returns cpu), function
// entry and exit.
const void* ls_at_leader(uint32_t block, const CPUState* cpu);
void ls_func_enter(uint32_t entry, int enabled);
void ls_func_exit(uint32_t entry, const CPUState* cpu, int completed);

// The shard shadow: record an interpreted run, replay native code against it. Each begin returns
// 0 when refused.
int ls_shadow_record_begin();
int ls_shadow_record_end(uint32_t* trace_ops, int* saw_exception);
int ls_shadow_replay_begin();
int ls_shadow_replay_end(uint32_t* replay_ops, uint32_t* mismatch_kind, uint32_t* pc, uint32_t* addr,
                         uint32_t* expected, uint32_t* actual);
void ls_shadow_abort();
void ls_shadow_note_exception();  // an exception was taken while the shadow records
uint32_t ls_trace_size();         // accesses recorded
int ls_trace_overflowed();

// Call/return watch for interpreted JALR calls whose PC lies in [lo, hi).
struct CallRetEntry {
    uint64_t cyc;
    uint32_t f, pc, tgt, sp_b, ra_b, s0_b, s3_b, path;
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a, bail, rfe, esc, in_exc, dstatic, dblocks, dexc, last_func;
};
extern uint32_t g_callret_lo, g_callret_hi;
extern TraceRing<CallRetEntry, 64> g_callret_ring;
inline int callret_armed() { return g_callret_lo < g_callret_hi; }
// Fills the next entry before the call (path 0); returns it for callret_end.
CallRetEntry* callret_begin(const CPUState* cpu, uint32_t pc, uint32_t target);
void callret_end(CallRetEntry* e, uint32_t path, const CPUState* cpu);

// Per-frame dispatch-site counters (the dispatch of 0x8001A954 and 0x80046264; the interpreter
// re-entry record is reported but nothing counts it).
struct DispatchSiteCounter {
    struct Frame {
        uint32_t frame, count;
        uint64_t cycle;
    } history[32];
    uint64_t closed;
    uint32_t count, frame, max;
};
extern DispatchSiteCounter g_site_dd954, g_site_dd264, g_site_interp;
void dirty_ram_site_count(DispatchSiteCounter* site);
int dirty_ram_re954_json(char* buf, int size);

// Boundary probe on calls native shards make through the dispatcher (phase 0 before, 1 after).
void dirty_ram_xprobe_call_note(const CPUState* cpu, uint32_t target, uint32_t return_pc, int phase);
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
void dirty_ram_xprobe_watch_set(const char* list);
int dirty_ram_xprobe_watch_get(int i, uint32_t* out);
int dirty_ram_xprobe_watch_count();
int dirty_ram_xprobe_json(char* buf, int size);

// Each part resets apart, so a program links only the parts it uses.
void ls_shadow_reset_for_tests();
void ls_lockstep_reset_for_tests();
void ls_probe_reset_for_tests();
