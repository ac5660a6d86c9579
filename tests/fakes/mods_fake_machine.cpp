/*
 * Backs the mod runtime's bus, renderer, GPU and GTE calls with one shared machine, built on first
 * use and reached through mods_fake(). A test presets fields such as the RAM flag or display size,
 * runs the code, then reads back what was stored, reported or hooked. State carries over between
 * tests until reset() is called.
 */
#include "fakes/mods_fake_machine.h"

#include "core/dirty_ram_guards.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"

ModsFakeMachine& mods_fake() {
    static ModsFakeMachine s_fake;
    return s_fake;
}

// Replaces the RAM and VRAM vectors, so a pointer taken earlier from memory_get_ram_ptr() is dead
// afterwards; both hooks return to null.
void ModsFakeMachine::reset() { *this = ModsFakeMachine{}; }

namespace {
// Bits 21, 22 and 29 to 31 are ignored: 0x80200010 passes and ram_at() maps it to offset 0x10,
// while 0x1F800000 is rejected.
bool in_ram(uint32_t addr) { return (addr & 0x1F800000u) == 0; }
uint8_t& ram_at(uint32_t addr) { return mods_fake().ram[addr & 0x1FFFFFu]; }
}  // namespace

uint32_t psx_read_byte(uint32_t addr) { return in_ram(addr) ? ram_at(addr) : 0; }
uint32_t psx_read_half(uint32_t addr) { return psx_read_byte(addr) | psx_read_byte(addr + 1) << 8; }
uint32_t psx_read_word(uint32_t addr) { return psx_read_half(addr) | psx_read_half(addr + 2) << 16; }
void psx_write_byte(uint32_t addr, uint32_t value) {
    // Counted before the range test, so a store outside RAM still adds to the total; a word store
    // adds 4.
    ++mods_fake().bus_writes;
    if (in_ram(addr)) ram_at(addr) = uint8_t(value);
}
void psx_write_half(uint32_t addr, uint32_t value) {
    psx_write_byte(addr, value);
    psx_write_byte(addr + 1, value >> 8);
}
void psx_write_word(uint32_t addr, uint32_t value) {
    psx_write_half(addr, value);
    psx_write_half(addr + 2, value >> 16);
}
uint8_t* memory_get_ram_ptr() { return mods_fake().ram_present ? mods_fake().ram.data() : nullptr; }

void dirty_ram_mark_executable_range(uint32_t addr, uint32_t len) { mods_fake().executable.push_back({addr, len}); }
void dirty_ram_text_bless(uint32_t addr, const uint8_t*, uint32_t len) { mods_fake().blessed.push_back({addr, len}); }
int fntrace_is_game_started() { return mods_fake().game_started; }

// Coordinates wrap: x = -1 lands in column 1023 and y = 512 in row 0.
void gr_vram_write(int x, int y, uint16_t value) { mods_fake().vram[size_t(y & 511) * 1024 + size_t(x & 1023)] = value; }
void gpu_set_upload_hook(GpuUploadHook fn) { mods_fake().upload_hook = fn; }
void gpu_set_vblank_hook(void (*fn)()) { mods_fake().vblank_hook = fn; }
uint16_t gr_vram_read(int x, int y) { return mods_fake().vram[size_t(y & 511) * 1024 + size_t(x & 1023)]; }
void gpu_texture_correction_set(int flag) { mods_fake().texture_correction = flag; }
void gte_geometry_correction_set(int flag) { mods_fake().geometry_correction = flag; }
bool pgxp_set_cpu_mode(int flag) {
    mods_fake().pgxp_cpu_mode = flag ? 1 : 0;
    return flag != 0;
}

#include "gpu/gpu_display.h"

// The allocators answer what they were asked, so the API's pass-through shows.
uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align) { return 0x9F000000u + len * 0x100u + align; }
// The base differs from the other allocator's, so the answer also tells which one was called: len
// 0x10, align 4 gives 0x80F01004.
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align) { return 0x80F00000u + len * 0x100u + align; }
int psx_ws_x_margin() { return mods_fake().ws_margin; }
void gpu_get_display_info(GpuDisplayInfo* out) {
    *out = GpuDisplayInfo{};
    out->width = mods_fake().display_width;
    out->height = mods_fake().display_height;
}
