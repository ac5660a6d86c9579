#pragma once
// Widescreen site tests of interpreted RAM code: the instructions that the configuration names
// (or that the automatic detection recognises) get the widened results compiled code gets.
#include <cstdint>

#include "gpu/gpu_ws_sites.h"

struct CPUState;

// Whether insn at pc may take a widescreen test: any instruction at a site bit, and the opcodes
// of the automatic tests while they are on (no lookups).
inline bool ws_interp_candidate(uint32_t pc, uint32_t insn) {
    if (ws_site_bit(pc)) return true;
    const uint32_t op = insn >> 26;
    switch (op) {
    case 0x00: return (insn & 0x3B) == 0x21 && (g_ws_interp_auto & 2);       // ADDU, OR: backdrop idiom
    case 0x01: return ((insn >> 16) & 31) == 0 && (g_ws_interp_auto & 1);   // BLTZ
    case 0x08: case 0x09: return (g_ws_interp_auto & 2) != 0;                // ADDI, ADDIU
    case 0x0A: case 0x0B: return (g_ws_interp_auto & 1) != 0;                // SLTI, SLTIU
    default: return false;
    }
}

// A candidate: shows a site's instruction to the site check, then runs an ALU-class instruction
// (ADDI/ADDIU/SLTI/SLTIU/SLT/SLTU/SUB/SUBU/ADDU/OR/LUI) with its widescreen result; 1 when it did
// (the caller skips the instruction), 0 to run it as usual.
int ws_interp_alu(CPUState* cpu, uint32_t pc, uint32_t insn);
// After an LW at pc has loaded r[rt]: the plane-normal and clip-bound sites.
void ws_interp_after_lw(CPUState* cpu, uint32_t pc, uint32_t insn);
// The half-word an SH at pc stores.
uint32_t ws_interp_sh_value(uint32_t pc, uint32_t value);
// BLTZ at pc: whether it is taken.
bool ws_interp_bltz_taken(CPUState* cpu, uint32_t pc, uint32_t insn);

// Exposed for tests: the cached screen-cull window test and the backdrop idiom matcher.
int ws_cull_site(uint32_t pc);
int psx_ws_backdrop_kind_at(int n, uint32_t base, uint32_t key, uint32_t* value);
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
