#pragma once
#include <cstdint>

struct CPUState;

// Mod hook run at every interpreted function entry.
void psx_mod_function_entry(CPUState* cpu, uint32_t pc);
