#include "core/cpu_state.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_icache.h"

uint32_t g_psx_last_fn_entry;
uint32_t g_debug_last_store_pc;

void psx_cpu_state_init(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->pending_load_reg = 32;
    psx_icache_reset();
    cpu->read32 = psx_read_word;
    cpu->write32 = psx_write_word;
    cpu->read16 = psx_read_half;
    cpu->write16 = psx_write_half;
    cpu->read8 = psx_read_byte;
    cpu->write8 = psx_write_byte;
    cpu->pc = 0xBFC00000;               // reset vector, ROM through KSEG1
    cpu->cop0[COP0_SR] = 0x00400000;    // BEV: exceptions vector into ROM
}

void psx_cpu_state_bind(CPUState* cpu) {
    memory_set_sr_ptr(&cpu->cop0[COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[COP0_CAUSE]);
}
