// Stand-ins for the interrupt controller, the guest bus's debug reads and the debug globals
// that the serial port reads.
#include <map>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "fakes/devices_fakes.h"

uint32_t i_stat;
uint32_t i_mask;
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
uint32_t g_fake_irq_raises[11];

namespace {
std::map<uint32_t, uint32_t> s_words;  // physical word address -> value
}

void fake_guest_word_set(uint32_t address, uint32_t value) { s_words[address & 0x1FFFFFFCu] = value; }

void fake_bus_reset() {
    i_stat = i_mask = 0;
    for (uint32_t& n : g_fake_irq_raises) n = 0;
    s_words.clear();
}

void psx_irq_raise(int source, int) {
    if (source >= 0 && source < 11) {
        i_stat |= 1u << source;
        ++g_fake_irq_raises[source];
    }
}

uint32_t psx_read_word(uint32_t address) {
    auto it = s_words.find(address & 0x1FFFFFFCu);
    return it == s_words.end() ? 0 : it->second;
}

uint32_t psx_read_byte(uint32_t address) { return (psx_read_word(address) >> (8 * (address & 3))) & 0xFF; }
uint32_t memory_get_sr() { return 0; }
uint32_t psx_get_in_exception() { return 0; }
