#pragma once
#include <cstddef>
#include <cstdint>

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

// I_MASK write trace (4,096 records).
struct ImaskTraceRecord {
    uint32_t before, after, func, store_pc;
    uint8_t width, bit7_set, bit7_cleared, in_exception;
};
constexpr int kImaskTraceSize = 4096;
uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();
const ImaskTraceRecord* memory_get_imask_trace(int* idx_out, uint32_t* count_out);

// Watch ring of RAM word 0x79D44 (32 records).
struct D44Record {
    uint64_t seq;
    uint32_t value, previous, store_pc, dma_depth, dma_ch, dma_madr, dma_bcr, frame;
};
extern D44Record g_d44_ring[32];
extern uint64_t g_d44_seq;
