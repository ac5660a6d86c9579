#pragma once
#include <cstdint>

struct CPUState;

// GTE timing (the GTE calls these; the cycle model owns them).
uint32_t psx_gte_cmd_latency(uint32_t command);
uint64_t psx_gte_set(CPUState* cpu, uint32_t latency);
uint64_t psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t rt);

uint64_t psx_get_cycle_count();
