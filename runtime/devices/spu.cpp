#include "devices/spu.h"

// Placeholder until the SPU lands: silent, interrupts disabled.
uint32_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint32_t) {}
uint16_t spu_ctrl_read() { return 0; }
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read() { return 0; }
void spu_cd_audio_push(const StereoFrame*, int) {}
void spu_cd_audio_reset() {}
