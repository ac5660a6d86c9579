#pragma once
#include <cstdint>

struct CPUState;

// Precise shadow of screen coordinates that follows GTE results through registers and memory.

// Set while PGXP is enabled, its RAM shadow exists and nothing suppresses it; every hook tests it first.
extern bool g_pgxp_active;

struct PgxpStats {
    uint64_t lookups;
    uint64_t dataflow_hit;
    uint64_t fallback_hit;
    uint64_t native;
    uint64_t value_mismatch;
    uint64_t trunc_reject;
    uint64_t tolerance_reject;
    uint64_t w_valid;
    uint64_t produced;
    uint64_t swc2_stores;
};
static_assert(sizeof(PgxpStats) == 80);

// Hooks, called after the instruction took effect; they never change guest state.
void psx_pgxp_load(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t operand1, uint32_t operand2);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t insn, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);

// The hooks in the order native code shards expect them.
struct PgxpHooks {
    void (*load)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*store)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CPUState*, uint32_t, uint32_t, uint32_t);
};
extern const PgxpHooks pgxp_hooks_table;

// GTE side.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t depth, uint32_t sxy2);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int pgxp_get_gte_sxy(int index, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy_checked(int index, uint32_t word, int check, int32_t* x, int32_t* y);

// GPU side. Outputs may be null.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* px, int32_t* py,
                            int16_t* depth);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int16_t* depth);

// Control.
void pgxp_set_enabled(int flag);
bool pgxp_enabled();
void pgxp_invalidate_all();
void pgxp_suppress_begin();
void pgxp_suppress_end();
bool pgxp_set_cpu_mode(int flag);
bool pgxp_cpu_mode();
float pgxp_set_tolerance(float tolerance);
float pgxp_tolerance();
void pgxp_get_stats(PgxpStats* out);

// Test and diagnostics access.
bool pgxp_test_active();
uint32_t pgxp_test_suppress_depth();
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t generation);
void pgxp_test_seed_gte_sxy(int index, uint32_t value, int32_t x, int32_t y, int16_t depth, int live);
void pgxp_test_get_gte_sxy(int index, uint32_t* value, int32_t* x, int32_t* y, int16_t* depth, int* live);
