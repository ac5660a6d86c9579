#pragma once
// Widescreen tests of interpreted RAM code, as the interpreter reaches them. The GPU's widescreen
// module (gpu/gpu_ws_interp.cpp) fills g_ws_interp_hooks and keeps the pre-filter words; until it
// registers, widescreen is off for interpreted code and no instruction is a candidate.
#include <cstdint>

struct CPUState;

// The pre-filter: widescreen is on and a widescreen test can apply to interpreted code; and a
// bit per (PC >> 2) & 0xFFF of every configured site.
extern uint8_t g_ws_interp_on;
extern uint8_t g_ws_interp_auto;  // bit 0 automatic cull, bit 1 automatic backdrop
extern uint8_t g_ws_site_bits[512];
inline bool ws_site_bit(uint32_t pc) { return (g_ws_site_bits[(pc >> 5) & 511] >> ((pc >> 2) & 7)) & 1; }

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

struct WsInterpHooks {
    // A candidate: shows a site's instruction to the site check, then runs an ALU-class instruction
    // (ADDI/ADDIU/SLTI/SLTIU/SLT/SLTU/SUB/SUBU/ADDU/OR/LUI) with its widescreen result; 1 when it
    // did (the caller skips the instruction), 0 to run it as usual.
    int (*alu)(CPUState* cpu, uint32_t pc, uint32_t insn);
    // After an LW at pc has loaded r[rt]: the plane-normal and clip-bound sites.
    void (*after_lw)(CPUState* cpu, uint32_t pc, uint32_t insn);
    // The half-word an SH at pc stores.
    uint32_t (*sh_value)(uint32_t pc, uint32_t value);
    // BLTZ at pc: whether it is taken.
    bool (*bltz_taken)(CPUState* cpu, uint32_t pc, uint32_t insn);
};
extern WsInterpHooks g_ws_interp_hooks;

inline int ws_interp_alu(CPUState* cpu, uint32_t pc, uint32_t insn) {
    return g_ws_interp_hooks.alu ? g_ws_interp_hooks.alu(cpu, pc, insn) : 0;
}
inline void ws_interp_after_lw(CPUState* cpu, uint32_t pc, uint32_t insn) {
    if (g_ws_interp_hooks.after_lw) g_ws_interp_hooks.after_lw(cpu, pc, insn);
}
inline uint32_t ws_interp_sh_value(uint32_t pc, uint32_t value) {
    return g_ws_interp_hooks.sh_value ? g_ws_interp_hooks.sh_value(pc, value) : value;
}
bool ws_interp_bltz_taken(CPUState* cpu, uint32_t pc, uint32_t insn);
