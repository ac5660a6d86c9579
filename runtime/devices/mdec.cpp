#include "devices/mdec.h"

// Placeholder until the MDEC lands: idle.
uint32_t mdec_read(uint32_t) { return 0; }
void mdec_write(uint32_t, uint32_t) {}
int mdec_dma_write_ready() { return 0; }
int mdec_dma_read_ready() { return 0; }
void mdec_dma_write_word(uint32_t) {}
uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
uint32_t mdec_dma_read_word() { return 0; }
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t) {}
