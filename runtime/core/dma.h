#pragma once
#include <cstdint>

// DMA controller, registers 0x1F801080-0x1F8010FF: seven channels, DPCR 0x1F8010F0, DICR 0x1F8010F4.

// DMA context the bus reads while words move.
extern int g_dma_exec_depth;  // > 0 while words are being moved
extern int g_dma_cur_ch;      // moving channel, -1 when none
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

void dma_init();
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t lanes);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event();
// Whether dma_advance, short of the next internal event, only counts down: the MDEC channels' budgets
// (channel 0 has an event every cycle it can move a word; channel 1 moves at 14) and the delayed
// completions, so that advancing by a then by b is advancing by a + b. Not while the GPU list walk
// or a CD-ROM transfer runs.
int dma_counts_down();
// Before a store lands on a page the GPU list walk has read ahead: the walk catches up first.
void dma_walk_store_sync();
// Some RAM pages are read ahead by the walk: code that holds cycles back must hand them over
// before a RAM store.
int dma_walk_reads_ahead();
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
uint32_t dma_cycles_to_irq(uint32_t mask);
int dma_cdrom_transfer_active();

// Device snapshot (253 bytes).
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(uint8_t* buf);
int dma_snapshot_read(const uint8_t* buf, uint32_t size);
// What dma_snapshot_read would answer, without restoring anything.
int dma_snapshot_check(const uint8_t* buf, uint32_t size);

// Registers and the channel's transfer in flight: the timed transfer of channels 0, 1 and 3, the
// list walk of channel 2, else the armed delayed completion (the debugger's report, dma_debug.h).
struct DmaChannelStatus {
    uint32_t madr, bcr, chcr, active, remaining_words, cycles_accum;
};
DmaChannelStatus dma_channel_status(int n);
uint32_t dma_get_dicr();  // bit 31 computed as a register read gives it
uint32_t dma_get_dpcr();
