#pragma once
#include <cstdint>

struct CPUState;

// Pending save-state work, polled from interrupt checks at a resumable guest PC.
void savestate_poll(CPUState* cpu, uint32_t pc);
