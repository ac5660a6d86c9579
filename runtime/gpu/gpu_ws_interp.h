#pragma once
// The GPU's widescreen tests of interpreted RAM code (gpu_ws_interp.cpp), which fill core's
// WsInterpHooks (core/dirty_ram_ws.h) when the GPU registers.
#include <cstdint>

struct CPUState;

void gpu_ws_interp_register();
int gpu_ws_interp_alu(CPUState* cpu, uint32_t pc, uint32_t insn);
void gpu_ws_interp_after_lw(CPUState* cpu, uint32_t pc, uint32_t insn);
uint32_t gpu_ws_interp_sh_value(uint32_t pc, uint32_t value);
bool gpu_ws_interp_bltz_taken(CPUState* cpu, uint32_t pc, uint32_t insn);

// Exposed for tests: the cached screen-cull window test and the backdrop idiom matcher.
int ws_cull_site(uint32_t pc);
int psx_ws_backdrop_kind_at(int n, uint32_t base, uint32_t key, uint32_t* value);
// Lowest and highest backdrop source address seen by the idiom (the GPU's statistics).
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
