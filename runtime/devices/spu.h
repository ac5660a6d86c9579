#pragma once
#include <cstdint>

// SPU 0x1F801C00-0x1F801FFF.
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint16_t spu_ctrl_read();  // SPUCNT

// DMA channel 4.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
