// Execution core as the GPU sees it: interrupts, cycle count, bus reads and debug globals.
#include <cstdint>
#include <cstring>

#include "core/interrupts.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_ws.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "fakes/gpu_fakes.h"

GpuFakeState g_gpu_fake;
static uint8_t s_ram[0x200000];
static uint8_t s_scratch[0x400];

uint32_t i_stat = 0;
uint32_t i_mask = 0;
RelaxedWord<int> g_exec_phase;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
// The interpreter's widescreen pre-filter words and hooks, which the GPU's widescreen module keeps.
uint8_t g_ws_interp_on;
uint8_t g_ws_interp_auto;
uint8_t g_ws_site_bits[512];
WsInterpHooks g_ws_interp_hooks;

// Clears the record and both memories but not i_stat, i_mask or the debug globals, whose values
// carry over to the next test.
void gpu_fake_reset() {
    g_gpu_fake = GpuFakeState{};
    std::memset(s_ram, 0, sizeof(s_ram));
    std::memset(s_scratch, 0, sizeof(s_scratch));
}
uint8_t* gpu_fake_ram() { return s_ram; }
uint8_t* gpu_fake_scratch() { return s_scratch; }

void psx_irq_raise(int source, int) {
    // The bound protects the 16 counters; the call list and i_stat are updated outside it. Source
    // 3 adds "irq3" and sets bit 3, value 8.
    if (source >= 0 && source < 16) g_gpu_fake.irq_raised[source]++;
    g_gpu_fake.calls.push_back("irq" + std::to_string(source));
    i_stat |= 1u << source;
}
uint64_t psx_get_cycle_count() { return 0; }
uint32_t psx_get_in_exception() { return static_cast<uint32_t>(g_gpu_fake.in_exception); }

uint32_t psx_read_word(uint32_t addr) {
    uint32_t v = 0;
    // The mask drops the segment bits, so 0x9F800010 also reaches the scratchpad. The offset is
    // aligned down: 0x1F800013 reads the word at 0x10.
    if ((addr & 0x1FFFFC00) == 0x1F800000) {
        std::memcpy(&v, s_scratch + (addr & 0x3FC), 4);
        return v;
    }
    // Wraps at 2 MiB and aligns down, so 0x80200006 reads the word at offset 4.
    uint32_t a = addr & 0x1FFFFC;
    std::memcpy(&v, s_ram + a, 4);
    return v;
}
uint32_t psx_read_half(uint32_t addr) {
    // The scratchpad keeps an odd address and wraps its second byte at 0x3FF, whereas RAM below
    // drops the low bit. Both put the lower address in the low byte.
    if ((addr & 0x1FFFFC00) == 0x1F800000) return s_scratch[addr & 0x3FF] | s_scratch[(addr + 1) & 0x3FF] << 8;
    return s_ram[addr & 0x1FFFFE] | s_ram[(addr & 0x1FFFFE) + 1] << 8;
}
uint32_t psx_read_byte(uint32_t addr) {
    if ((addr & 0x1FFFFC00) == 0x1F800000) return s_scratch[addr & 0x3FF];
    return s_ram[addr & 0x1FFFFF];
}
void psx_write_half(uint32_t addr, uint32_t value) {
    // Low byte first, matching psx_read_half for RAM: 0x1234 is stored as 0x34, then 0x12.
    s_ram[addr & 0x1FFFFE] = static_cast<uint8_t>(value);
    s_ram[(addr & 0x1FFFFE) + 1] = static_cast<uint8_t>(value >> 8);
}
// Addresses pass through unchanged, so DMA reads use the guest's own address.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) { return addr; }
int mdec_recently_active(uint32_t) { return g_gpu_fake.mdec_active; }
uint8_t* memory_get_ram_ptr() { return s_ram; }
