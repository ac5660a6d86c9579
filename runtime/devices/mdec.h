#pragma once
#include <cstdint>

// MDEC 0x1F801820 (command/data) and 0x1F801824 (control/status).
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);
