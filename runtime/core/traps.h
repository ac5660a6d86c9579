#pragma once
#include <cstdint>

struct CPUState;

// Traps of the compiled-code contract.
void psx_unknown_dispatch(CPUState* cpu, uint32_t address, uint32_t key);
void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
int psx_syscall(CPUState* cpu);
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
void psx_arith_overflow(CPUState* cpu);
