/*
 * Sets up the guest CPU record and turns its registers into a save-state image and back. One field
 * walk serves sizing, writing and reading, so the three agree on order and length. Initialisation
 * fills the record; binding passes other modules pointers into it.
 */
#include "core/cpu_state.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/pst_cursor.h"
#include "core/psx_icache.h"

uint32_t g_psx_last_fn_entry;
uint32_t g_debug_last_store_pc;

namespace {
// The order of these calls is the image layout: 32 + 3 + 32 + 32 + 32 = 131 words, 524 bytes.
// Moving one would load existing states into the wrong registers.
void snapshot_fields(PstCursor& c, CPUState& cpu) {
    for (uint32_t& r : cpu.r) pst_u32(c, r, "r");
    pst_u32(c, cpu.pc, "pc");
    pst_u32(c, cpu.hi, "hi");
    pst_u32(c, cpu.lo, "lo");
    for (uint32_t& r : cpu.cop0) pst_u32(c, r, "cop0");
    for (uint32_t& r : cpu.gte_data) pst_u32(c, r, "gte_data");
    for (uint32_t& r : cpu.gte_ctrl) pst_u32(c, r, "gte_ctrl");
}
}  // namespace

uint32_t cpu_snapshot_bytes() {
    CPUState none{};
    return pst_size_of([&](PstCursor& c) { snapshot_fields(c, none); });
}

void cpu_snapshot_write(const CPUState* cpu, uint8_t* buf) {
    if (!cpu) return;
    CPUState& src = const_cast<CPUState&>(*cpu);  // the writer only reads the fields
    pst_write([&](PstCursor& c) { snapshot_fields(c, src); }, buf);
}

int cpu_snapshot_read(CPUState* cpu, const uint8_t* buf, uint32_t size) {
    if (!cpu || !buf || size != cpu_snapshot_bytes()) return 0;
    // Starting from a copy also keeps the bus hooks and timing fields, which the image does not
    // hold.
    CPUState next = *cpu;  // all or nothing
    if (!pst_read([&](PstCursor& c) { snapshot_fields(c, next); }, buf, size)) return 0;
    *cpu = next;
    return 1;
}

void psx_cpu_state_init(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    // The 0 left by memset would name register 0.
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
