#pragma once
#include <cstdint>

// Data-shard recording: accesses of a recorded call.
extern int g_ds_recording;
void ds_note_read(uint32_t address, int width);
void ds_note_write(uint32_t address, int width);
void ds_note_dma_write();
