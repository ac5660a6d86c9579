#pragma once

// Non-zero while the determinism self-check is in any active phase.
int psx_selfcheck_enabled();
#include <cstdint>
struct CPUState;
// Periodic determinism self-check step, polled from interrupt checks.
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
