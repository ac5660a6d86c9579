#pragma once
#include <cstdint>

#include "core/force_inline.h"

// Code-modification guards over guest RAM: dirty pages, executed words, kernel bless,
// game-text image guard and overlay watch. Offsets are physical RAM offsets.

extern uint32_t g_dirty_ram_code_gen;     // bumped whenever code bytes in RAM may have changed
extern uint32_t g_text_image_lo;          // start of the main executable's text (initial 0x10000)
extern uint32_t g_overlay_region_floor;   // everything at or above is always interpreted (initial 0x98000)
extern uint32_t g_dirty_ram_exec_pc_bitmap[16384];      // one bit per RAM word executed by the interpreter
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[16384];  // one bit per interpreted entry PC
extern uint32_t g_dirty_ram_exec_page_bitmap[16];       // pages with any executed-word bit
extern uint64_t g_text_native_blocked, g_text_exact_mismatches;
extern uint32_t g_text_diverged_pages;
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch;
extern uint32_t g_text_exact_last_live, g_text_exact_last_ref;

// State read by the inline queries below (owned by dirty_ram_guards.cpp).
extern uint32_t g_dirty_ram_bitmap[16];                // pages holding loaded or changed code
extern uint32_t g_dirty_ram_overlay_watch_bitmap[16];  // pages under overlay watch
extern uint32_t g_dma_walk_watch_bitmap[16];  // pages a GPU list walk reads ahead of its advance
extern const uint8_t* g_dirty_ram_text_ref_image;      // game-text reference image, or null
extern uint32_t g_dirty_ram_text_ref_lo, g_dirty_ram_text_ref_hi;
extern int g_dirty_ram_force_interp, g_dirty_ram_shellwin_interp;  // env switches, -1 unread

// Queries.
int dirty_ram_is_dirty_full(uint32_t addr);
// Code at this physical address must be interpreted. Inline: the case with both env switches off.
inline int dirty_ram_is_dirty(uint32_t addr) {
    if ((g_dirty_ram_force_interp | g_dirty_ram_shellwin_interp) != 0) return dirty_ram_is_dirty_full(addr);
    if (addr > 0x1FFFFF) return 0;
    if (addr >= g_overlay_region_floor || (addr > 0xFFFF && addr < g_text_image_lo)) return 1;
    return (g_dirty_ram_bitmap[addr >> 17] >> ((addr >> 12) & 31)) & 1;
}
// The BIOS shell's RAM copy: pages whose bytes a store changed from the ROM's shell image
// (bit n = page 0x30 + n). Compiled shell code runs only on pages that are neither changed
// nor loaded with other code since.
constexpr uint32_t kShellWindowLo = 0x30000, kShellWindowEnd = 0x43D44, kShellRomOffset = 0xA500;
extern uint32_t g_dirty_ram_shell_changed;
KV_FORCE_INLINE bool dirty_ram_shell_page_changed(uint32_t off) {
    return (g_dirty_ram_shell_changed >> ((off - kShellWindowLo) >> 12)) & 1;
}
// A store of width bytes at RAM offset off needs dirty_ram_note_ram_store: kernel area, game
// text under its reference image, a page with executed words, under overlay watch or read
// ahead by a GPU list walk, a shell page not yet changed. Forced inline: every direct RAM store
// asks it.
KV_FORCE_INLINE bool dirty_ram_store_needs_note(uint32_t off, uint32_t width) {
    const uint32_t page = off >> 12, bit = 1u << (page & 31);
    return off <= 0xFFFF ||
           ((g_dirty_ram_exec_page_bitmap[page >> 5] | g_dirty_ram_overlay_watch_bitmap[page >> 5] |
             g_dma_walk_watch_bitmap[page >> 5]) &
            bit) != 0 ||
           (g_dirty_ram_text_ref_image && off >= g_dirty_ram_text_ref_lo && off + width <= g_dirty_ram_text_ref_hi) ||
           (off - kShellWindowLo < kShellWindowEnd - kShellWindowLo && !dirty_ram_shell_page_changed(off));
}
// Compiled shell code may run for this RAM offset of the shell window.
inline bool dirty_ram_shell_native_ok(uint32_t off) {
    return !dirty_ram_shell_page_changed(off) && !dirty_ram_is_dirty(off);
}
int psx_kernel_bless_dispatchable(uint32_t addr);
int dirty_ram_text_native_ok(uint32_t addr);
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count);
int overlay_watch_pagegen_sum(uint32_t addr, uint32_t len);

// Updates.
// RAM-store bookkeeping for a store of width bytes at RAM offset off, before the bytes land.
void dirty_ram_note_ram_store(uint32_t off, int width, uint32_t value);
void dirty_ram_mark_executable_range(uint32_t addr, uint32_t len);
void dirty_ram_clear_image_baseline();
void dirty_ram_register_text_image(uint32_t lo, const uint8_t* image, uint32_t len);
void dirty_ram_text_bless(uint32_t addr, const uint8_t* bytes, uint32_t len);
void psx_kernel_bless_note_range(uint32_t addr, uint32_t len);
void overlay_watch_set_range(uint32_t addr, uint32_t len);
void overlay_watch_clear_range(uint32_t addr, uint32_t len);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
// Snapshot of the code-page bitmap: dirty_ram_get_bitmap_word_count() little-endian words. The
// reader takes any whole number of words and restores as many as the bitmap has.
uint32_t dirty_ram_bitmap_snapshot_bytes();
void dirty_ram_bitmap_snapshot_write(uint8_t* buf);
int dirty_ram_bitmap_snapshot_read(const uint8_t* buf, uint32_t size);
int dirty_ram_bitmap_snapshot_check(const uint8_t* buf, uint32_t size);

// Resets.
void dirty_ram_reset_for_boot();
void psx_kernel_bless_reset_for_boot();
void psx_kernel_bless_resync_after_restore();
void dirty_ram_text_guard_resync_after_restore();
void overlay_watch_invalidate_after_ram_restore();

// Diagnostics getters.
uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count();
int dirty_ram_text_image_registered();
uint64_t dirty_ram_text_native_blocked();
uint32_t dirty_ram_text_diverged_pages();
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, uint32_t* last_out);
void psx_kernel_bless_stats(uint64_t* out);
