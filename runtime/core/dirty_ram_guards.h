#pragma once
#include <cstdint>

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

// Queries.
int dirty_ram_is_dirty(uint32_t addr);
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
