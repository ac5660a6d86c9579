#include "devices/cdrom.h"

// Placeholder until the CD-ROM controller lands: no disc, nothing pending.
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_advance(int) {}
void cdrom_notify_game_started() {}
int cdrom_dma_ready() { return 0; }
uint32_t cdrom_dma_read() { return 0; }
int cdrom_dma_sector_word_count() { return 512; }
int cdrom_get_setloc_lba() { return -1; }
void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (out) *out = CdromDebugSnapshot{-1, 0, 0, 0, 0, 0};
}
