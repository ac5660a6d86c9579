// The game's and its BIOS image's own rules on RAM stores, the GP0 source of one BIOS copy loop,
// and the game word recorded with each interrupt. The addresses are those of that game and BIOS
// image; another game needs its own or none.
#include "core/memory_game_hooks.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "core/memory_debug.h"
#include "core/psx_env.h"
#include "core/trace_hooks.h"

namespace {

constexpr uint32_t kWatchedWord = 0x79D44;   // the game word the debug server's d44 ring follows
constexpr uint32_t kGp0CopyLoopPc = 0xBFC38B1C;  // the BIOS loop that copies RAM words to GP0

uint32_t ram_word(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
}

// PSX_DRUV_CARD_EVCB_PROTECT, read on the first word store; until then every word store is seen.
bool evcb_protect_on() {
    if (g_bus_word_hook_all < 0) g_bus_word_hook_all = psx_env_on_if_1("PSX_DRUV_CARD_EVCB_PROTECT");
    return g_bus_word_hook_all == 1;
}

// Keeps a memory-card event control block of the BIOS in its 0x4000 state.
bool evcb_store_dropped(uint32_t off, uint32_t value) {
    if (!fntrace_is_game_started() || g_debug_last_store_pc != 0xBFC117E4 || value != 0x2000) return false;
    if (off <= 3 || off + 8 > 0x1FFFFF) return false;
    const uint32_t next = ram_word(off + 4);
    return ram_word(off - 4) == 0xF0000011 && ram_word(off) == 0x4000 &&
           (next == 0x4 || next == 0x8000 || next == 0x100 || next == 0x200 || next == 0x2000) &&
           ram_word(off + 8) == 0x2000;
}

// Once the game runs, these BIOS and game stores to the low words of RAM are dropped.
bool low_word_store_dropped(uint32_t off) {
    static constexpr uint32_t kZeroWordPcs[] = {0x80012434, 0x800125AC, 0xBFC04E90, 0xBFC04EF0, 0xBFC05164,
                                                0xBFC0D634, 0xBFC3EEB4, 0xBFC405E4, 0xBFC40788, 0xBFC41C50};
    if (off > 0xF || !fntrace_is_game_started()) return false;
    const uint32_t pc = g_debug_last_store_pc;
    if (pc == 0xBFC10A00) return true;
    if (off == 0)
        for (uint32_t p : kZeroWordPcs)
            if (p == pc) return true;
    return false;
}

bool ram_word_store(uint32_t off, uint32_t value, uint32_t old) {
    if (low_word_store_dropped(off)) return true;
    if (evcb_protect_on() && evcb_store_dropped(off, value)) return true;
    if (off == kWatchedWord) memory_debug_note_d44_store(value, old);
    return false;
}

// The copy loop sends the word before r4: the GPU is told that RAM address.
uint32_t gp0_source(uint32_t port) {
    if (g_debug_last_store_pc == kGp0CopyLoopPc && debug_cpu_ptr) return (debug_cpu_ptr->r[4] - 4) & 0x1FFFFC;
    return port;
}

uint32_t irqctx_word(CPUState* cpu) { return cpu->read32(0x80000000u | kWatchedWord); }

}  // namespace

void memory_game_hooks_register() {
    g_bus_game_hooks.ram_word_store = ram_word_store;
    g_bus_game_hooks.gp0_source = gp0_source;
    g_bus_word_hook_all = -1;
    g_bus_word_hook_off = kWatchedWord;
    g_irqctx_game_word = irqctx_word;
}
