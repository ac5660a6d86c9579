#pragma once
#include <cstdint>

// Ordering-table addresses of the intro scene that compiled game code notes and reads back.
// Only word-aligned addresses in 0x800F0000-0x800F7FFF are kept; 0 means nothing noted.
void psx_nd_note_wood_batch_ot(uint32_t address);
// Tags are four-character codes in memory order: 'CODE', 'GLOW', 'BOX_'.
void psx_nd_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
uint32_t psx_nd_wood_batch_ot();
void psx_nd_note_sibling_ot_hint(uint32_t address);
uint32_t psx_nd_sibling_ot_hint();
