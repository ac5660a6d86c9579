#pragma once
#include <cstdint>

// DMA controller, registers 0x1F801080-0x1F8010FF.
extern int g_dma_exec_depth;       // > 0 while words are being moved
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

void dma_init();
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t lanes);
void dma_advance(int cycles);
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
uint32_t dma_cycles_to_irq(uint32_t mask);
