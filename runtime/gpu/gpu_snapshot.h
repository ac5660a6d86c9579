#pragma once
#include <cstdint>

struct PstCursor;

// GPU section of the device snapshot (VRAM is saved beside it).
uint32_t gpu_snapshot_bytes();
void gpu_snapshot_write(uint8_t* buf);
int gpu_snapshot_read(const uint8_t* buf, uint32_t size);
// The one field routine behind the three above and the co-simulation dump (gpu_debug.h).
void gpu_snapshot_fields(PstCursor& c);
