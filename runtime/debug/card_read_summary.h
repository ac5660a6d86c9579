#pragma once
#include <cstdint>

// Summary of the first memory-card sector reads (slot, command, sector, checksum, data index,
// the first 16 data bytes), for the debug server.
void card_read_summary_record(int slot, uint8_t command, uint16_t sector, uint8_t checksum, int data_index,
                              const uint8_t* data);
