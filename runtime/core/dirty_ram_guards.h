#pragma once
#include <cstdint>

// Code-modification guards over guest RAM.
void dirty_ram_reset_for_boot();
void psx_kernel_bless_reset_for_boot();
int psx_kernel_bless_dispatchable(uint32_t addr);
// RAM-store bookkeeping for a store of width bytes at RAM offset off, before the bytes land.
void dirty_ram_note_ram_store(uint32_t off, int width, uint32_t value);
