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
