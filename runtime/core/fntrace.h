#pragma once
#include <cstdint>

#include "core/trace_ring.h"

struct CPUState;

// Per-dispatch hook: mod and translation hooks, diagnostic rings, bail notices and
// game-start detection. Main thread only.

struct DispatchTailRecord {
    uint64_t cycle;
    uint32_t target, ra, sp;
};

struct SpDomainRecord {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};

struct FnTraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};

constexpr uint32_t kDispTailSize = 128;
constexpr uint32_t kSpDomainRingSize = 512;
constexpr uint32_t kFnTraceRingSize = 4194304;
constexpr int kFnTraceMaxArmed = 32;

extern TraceRing<DispatchTailRecord, kDispTailSize> g_disp_tail;
extern TraceRing<SpDomainRecord, kSpDomainRingSize> g_spdom_ring;
extern TraceRing<FnTraceRecord, kFnTraceRingSize> g_fntrace_ring;

// Who hears of dispatches and of the game's start: the mod runtime and text translation see every
// dispatch (the mod runtime also every function entry the interpreter runs), the CD-ROM and the
// boot-state capture the game's start. Each fills its own entry; a null entry is skipped.
struct FntraceHooks {
    void (*mod_dispatch)(uint32_t target){};
    void (*xlate_dispatch)(CPUState* cpu, uint32_t target){};
    void (*game_started_cdrom)(){};
    void (*game_started_capture)(CPUState* cpu){};
    void (*mod_function_entry)(CPUState* cpu, uint32_t pc){};
};
extern FntraceHooks g_fntrace_hooks;

// The hook the dispatcher calls for every target before it looks the target up.
void fntrace_record(CPUState* cpu, uint32_t target);

// Game start: the first dispatch of the game's entry PC (any segment).
void fntrace_set_game_range(uint32_t entry_pc);
int fntrace_is_game_started();
// 1 while the game's entry is known and its first dispatch has not been seen yet.
int fntrace_game_start_awaited();
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
void fntrace_mark_game_started(CPUState* cpu);
// Whether this executable carries compiled code for the game's main executable. Without
// it the game runs interpreted, so game start must leave its pages dirty. Default 0.
void fntrace_set_game_code_linked(int linked);

// Function-entry trace arming (debug server): 0 clears, -1 records every dispatch.
void fntrace_arm(int target);
void fntrace_arm_clear();
int fntrace_arm_count();
uint32_t fntrace_arm_get(uint32_t i);
void fntrace_arm_from_env(const char* name);
void fntrace_clear();

// Glue for the parity trace: ctx is the CPUState.
uint32_t parity_rw_cb(void* cpu, uint32_t addr);
uint32_t parity_host_frame();
uint64_t parity_host_cycle();

// Questions about the game's compiled main-executable text; 0 without game code. A build with game
// code answers them through these (in text, native ok, whole text native ok).
extern int (*g_psx_game_text_queries[3])(uint32_t pc);
int psx_game_address_in_text(uint32_t pc);
int psx_game_text_native_ok(uint32_t pc);
int psx_game_text_native_ok_full();
