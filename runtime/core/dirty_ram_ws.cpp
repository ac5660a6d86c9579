/*
 * Holds the widescreen filter words and hook table, all zero at start; without a hook, BLTZ uses
 * the signed register test.
 */
#include "core/dirty_ram_ws.h"

#include "core/cpu_state.h"

uint8_t g_ws_interp_on;
uint8_t g_ws_interp_auto;
uint8_t g_ws_site_bits[512];
WsInterpHooks g_ws_interp_hooks;

bool ws_interp_bltz_taken(CPUState* cpu, uint32_t pc, uint32_t insn) {
    if (g_ws_interp_hooks.bltz_taken) return g_ws_interp_hooks.bltz_taken(cpu, pc, insn);
    return static_cast<int32_t>(cpu->r[(insn >> 21) & 31]) < 0;
}
