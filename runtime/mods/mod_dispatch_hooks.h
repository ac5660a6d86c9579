#pragma once
#include <cstdint>

struct CPUState;

// Mod runtime and text translation calls made by the per-dispatch hook.
void mod_runtime_on_dispatch(uint32_t pc);
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);
