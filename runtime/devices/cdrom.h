#pragma once
#include <cstdint>

// CD-ROM controller 0x1F801800-0x1F801803.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
void cdrom_advance(int cycles);
// The game has started: switch to the game's speed divisor.
void cdrom_notify_game_started();

// DMA channel 3 side of the controller.
int cdrom_dma_ready();
uint32_t cdrom_dma_read();
int cdrom_dma_sector_word_count();
int cdrom_get_setloc_lba();
// Diagnostic record of the controller's read state (the DMA history copies these fields).
struct CdromDebugSnapshot {
    int32_t last_lba, last_size, read_size, read_pos;
    uint8_t last_mode, mode;
};
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
