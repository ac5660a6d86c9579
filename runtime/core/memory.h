#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/overlay_ports.h"
#include "core/psx_cycles.h"

// Guest memories and the bus. RAM 2 MiB at 0 (mirrored x4), scratchpad 1 KiB at 0x1F800000,
// registers at 0x1F801000-0x1F803FFF, BIOS ROM 512 KiB at 0x1FC00000, cache control 0xFFFE0130,
// mod memory at 0x9F000000 and mod GPU-DMA memory at 0x80F00000 (1 MiB each, bump-allocated).

constexpr uint32_t kRamSize = 0x200000;
constexpr uint32_t kScratchpadSize = 0x400;
constexpr uint32_t kBiosSize = 0x80000;
constexpr uint32_t kModWindowSize = 0x100000;

// Guest main RAM, published for the inline RAM reads of compiled code (padded past its end).
extern uint8_t g_psx_ram[];

// Counters (never reset by the bus).
extern uint64_t g_io_openbus_reads, g_io_openbus_writes;
extern uint64_t g_kseg2_ignored_reads, g_kseg2_ignored_writes;
extern uint64_t g_guest_store_count;  // every store entering a write hook
extern uint64_t g_mmio_access_count;  // every register access
extern uint64_t g_shadow_mmio_hits;
extern int g_shadow_mmio_watch;
extern uint64_t g_vblank_ack_count;   // acknowledges that cleared I_STAT bit 0

// RAM stores with nothing to see them may skip the bus chain (see psx_store_*).
// Non-zero while a write trace or watch, a parity trace or a card-data check is armed:
// whoever arms one sets a bit here, so that every RAM store takes the full chain.
extern uint32_t g_psx_ram_store_hooks;
enum : uint32_t { kRamStoreHookWriteTrace = 1, kRamStoreHookParity = 2, kRamStoreHookCardData = 4 };
extern uint32_t* g_psx_bus_sr;  // COP0 SR of the bound CPU (cache isolation)

// Hook points for behaviour that belongs to one game or one BIOS image, not to the console
// (core/memory_game_hooks.cpp fills them at start-up). Left empty, the bus is the plain console.
struct BusGameHooks {
    // A RAM word store about to land; old is the word's contents. True drops the store.
    bool (*ram_word_store)(uint32_t off, uint32_t value, uint32_t old);
    // The source address the GPU is told for a GP0 word written at the port (0x1F801810).
    uint32_t (*gp0_source)(uint32_t port);
};
extern BusGameHooks g_bus_game_hooks;
// The RAM word stores ram_word_store must see, so the inline store path leaves them to the bus:
// all of them while g_bus_word_hook_all != 0, else the one at RAM offset g_bus_word_hook_off.
extern int g_bus_word_hook_all;
extern uint32_t g_bus_word_hook_off;
// Empties the hook points.
void bus_clear_game_hooks();

// CPU bus hooks.
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);

// Map decode and device routing on physical addresses (addr & 0x1FFFFFFF).
uint32_t psx_read_word_raw(uint32_t phys);
uint32_t psx_read_half_raw(uint32_t phys);
uint32_t psx_read_byte_raw(uint32_t phys);
void psx_write_word_raw(uint32_t phys, uint32_t value);
void psx_write_half_raw(uint32_t phys, uint32_t value);
void psx_write_byte_raw(uint32_t phys, uint32_t value);
uint32_t mmio_read32(uint32_t phys);
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width_tag);

void memory_init(const char* bios_path);
uint8_t* memory_get_ram_ptr();
uint8_t* memory_get_scratchpad_ptr();
const uint8_t* memory_get_bios_ptr();
void memory_clear_low_boot_scratch();
uint32_t memory_get_bios_checksum();
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr();
uint32_t memory_get_cache_ctrl();

uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);

// ---- inline guest stores (the interpreter and compiled code) ----

// A store of W bytes at addr can land in RAM directly: the CPU uses the bus hooks, nothing
// records or watches stores, the cache is not isolated, and the word needs no bookkeeping
// (no game word hook, no code-guard note). Anything else takes the full chain. A site that
// reports its stores through psx_store_traced lets the write trace through (let).
// The store helpers are forced inline: every guest store runs them.
template <int W>
PSX_CYC_INLINE bool psx_store_direct_ok(const CPUState* cpu, uint32_t addr, uint32_t let = 0) {
    using Hook = void (*)(uint32_t, uint32_t);
    constexpr Hook kHook = W == 4 ? psx_write_word : W == 2 ? psx_write_half : psx_write_byte;
    const Hook hook = W == 4 ? cpu->write32 : W == 2 ? cpu->write16 : cpu->write8;
    if (hook != kHook || g_overlay_flush_pending_cycles) return false;
    if ((static_cast<uint32_t>(g_ls_mode | g_ds_recording) | (g_psx_ram_store_hooks & ~let)) != 0) return false;
    if (addr >= 0xC0000000u || (addr & 0x1F800000u) != 0) return false;
    if (g_psx_bus_sr && (*g_psx_bus_sr & (1u << 16))) return false;
    const uint32_t off = addr & 0x1FFFFF;
    if (W == 4 && (g_bus_word_hook_all != 0 || off == g_bus_word_hook_off)) return false;  // game word hooks
    return !dirty_ram_store_needs_note(off, W);
}

// A direct store's report to the write recorder while it records, before the store lands (the
// recorder reads the old contents): what the full chain would have told it.
void psx_ram_store_trace(uint32_t off, uint32_t value, int width);
template <int W>
PSX_CYC_INLINE void psx_store_traced(uint32_t addr, uint32_t value) {
    if (__builtin_expect(g_psx_ram_store_hooks != 0, 0))
        psx_ram_store_trace(addr & 0x1FFFFF, W == 4 ? value : value & ((1u << (8 * W)) - 1), W);
}

// A store already known to land in RAM with nothing to tell (psx_store_direct_ok passed).
template <int W>
PSX_CYC_INLINE void psx_store_ram(uint32_t addr, uint32_t value) {
    ++g_guest_store_count;
    uint8_t* p = g_psx_ram + (addr & 0x1FFFFF);
    if constexpr (W == 4) {
        std::memcpy(p, &value, 4);
    } else if constexpr (W == 2) {
        const uint16_t h = static_cast<uint16_t>(value);
        std::memcpy(p, &h, 2);
    } else {
        *p = static_cast<uint8_t>(value);
    }
}

template <int W>
PSX_CYC_INLINE void psx_store(CPUState* cpu, uint32_t addr, uint32_t value) {
    if (__builtin_expect(psx_store_direct_ok<W>(cpu, addr, kRamStoreHookWriteTrace), 1)) {
        psx_store_traced<W>(addr, value);
        psx_store_ram<W>(addr, value);
        return;
    }
    if constexpr (W == 4)
        cpu->write32(addr, value);
    else if constexpr (W == 2)
        cpu->write16(addr, value);
    else
        cpu->write8(addr, value);
}

// What cpu->write32/16/8 does, with the direct RAM case inline.
PSX_CYC_INLINE void psx_store_word(CPUState* cpu, uint32_t addr, uint32_t value) { psx_store<4>(cpu, addr, value); }
PSX_CYC_INLINE void psx_store_half(CPUState* cpu, uint32_t addr, uint32_t value) { psx_store<2>(cpu, addr, value); }
PSX_CYC_INLINE void psx_store_byte(CPUState* cpu, uint32_t addr, uint32_t value) { psx_store<1>(cpu, addr, value); }
