#pragma once
#include <cstddef>
#include <cstdint>

// The one guest CPU record: registers, bus hooks and pipeline timing state.
struct CPUState {
    uint32_t r[32];
    uint32_t pc;  // resume key on entry to compiled code, next guest PC on exit
    uint32_t hi, lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];

    uint32_t (*read32)(uint32_t address);
    void (*write32)(uint32_t address, uint32_t value);
    uint32_t (*read16)(uint32_t address);
    void (*write16)(uint32_t address, uint32_t value);
    uint32_t (*read8)(uint32_t address);
    void (*write8)(uint32_t address, uint32_t value);

    uint64_t muldiv_ready;  // cycle at which hi/lo become available
    uint64_t gte_ready;     // cycle at which the GTE finishes
    uint8_t reg_delay[33];  // per-register load shadow; entry 32 = no register
    uint8_t delay_index;
    uint8_t last_load_reg;
    uint8_t pending_load_reg;
    uint32_t pending_load_delay;
};

// COP0 register numbers with behaviour attached.
enum : int { COP0_BADVADDR = 8, COP0_SR = 12, COP0_CAUSE = 13, COP0_EPC = 14 };

// Save states store r..gte_ctrl as one block.
constexpr size_t kCpuStateRegisterBlockSize = 524;
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132 && offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, gte_ctrl) + sizeof(uint32_t[32]) == kCpuStateRegisterBlockSize);
// The bus hooks and the timing state follow the register block, in this order.
static_assert(offsetof(CPUState, read32) >= kCpuStateRegisterBlockSize &&
              offsetof(CPUState, read32) < kCpuStateRegisterBlockSize + alignof(void*));
static_assert(offsetof(CPUState, write32) == offsetof(CPUState, read32) + sizeof(void*));
static_assert(offsetof(CPUState, read16) == offsetof(CPUState, write32) + sizeof(void*));
static_assert(offsetof(CPUState, write16) == offsetof(CPUState, read16) + sizeof(void*));
static_assert(offsetof(CPUState, read8) == offsetof(CPUState, write16) + sizeof(void*));
static_assert(offsetof(CPUState, write8) == offsetof(CPUState, read8) + sizeof(void*));
static_assert(offsetof(CPUState, muldiv_ready) == offsetof(CPUState, write8) + sizeof(void*));
static_assert(offsetof(CPUState, gte_ready) == offsetof(CPUState, muldiv_ready) + 8);
static_assert(offsetof(CPUState, reg_delay) == offsetof(CPUState, gte_ready) + 8);
static_assert(sizeof(CPUState::reg_delay) == 33);
static_assert(offsetof(CPUState, delay_index) == offsetof(CPUState, reg_delay) + 33);
static_assert(offsetof(CPUState, last_load_reg) == offsetof(CPUState, delay_index) + 1);
static_assert(offsetof(CPUState, pending_load_reg) == offsetof(CPUState, last_load_reg) + 1);
static_assert(offsetof(CPUState, pending_load_delay) == ((offsetof(CPUState, pending_load_reg) + 4) & ~size_t{3}));
static_assert(sizeof(CPUState::pending_load_delay) == 4 && sizeof(CPUState::muldiv_ready) == 8);

// Globals of the compiled-code contract (main thread only).
extern uint32_t g_psx_last_fn_entry;    // dispatch key of the compiled function most recently entered
extern uint32_t g_debug_last_store_pc;  // guest store most recently issued, set before the bus write

// The save-state image of the register block: r, pc, hi, lo, cop0, GTE data and control as 131
// little-endian words. The reader refuses any other size and leaves the record as it was.
uint32_t cpu_snapshot_bytes();
void cpu_snapshot_write(const CPUState* cpu, uint8_t* buf);
int cpu_snapshot_read(CPUState* cpu, const uint8_t* buf, uint32_t size);

// Initial state: zeroed, no pending load, cache reset, bus hooks, reset vector, BEV set.
void psx_cpu_state_init(CPUState* cpu);
// Hands SR to the memory bus and Cause to the interrupt controller.
void psx_cpu_state_bind(CPUState* cpu);
