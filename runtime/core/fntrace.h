#pragma once
#include <cstdint>

struct CPUState;

// Per-dispatch hook and game-start detection.
void fntrace_record(CPUState* cpu, uint32_t pc);
int fntrace_is_game_started();
