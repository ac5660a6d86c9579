#include "overlay/data_shards.h"

// Placeholder until data shards land: never recording.
int g_ds_recording;
void ds_note_read(uint32_t, int) {}
void ds_note_write(uint32_t, int) {}
void ds_note_dma_write() {}
