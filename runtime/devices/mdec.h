#pragma once
#include <cstdint>

// MDEC 0x1F801820 (command/data) and 0x1F801824 (control/status).
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

// DMA channels 0 (in) and 1 (out).
int mdec_dma_write_ready();
int mdec_dma_read_ready();
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t count);
uint32_t mdec_dma_read_word();
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address);
