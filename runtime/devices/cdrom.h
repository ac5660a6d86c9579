#pragma once
#include <cstdint>

// CD-ROM controller 0x1F801800-0x1F801803.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
void cdrom_advance(int cycles);
