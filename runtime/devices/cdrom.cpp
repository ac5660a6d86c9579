#include "devices/cdrom.h"

// Placeholder until the CD-ROM controller lands: no disc, nothing pending.
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_advance(int) {}
