#pragma once
#include <cstdint>

// The first 32 memory-card sector reads completed since the last reset.
struct CardReadSummaryEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t func;
    uint32_t store_pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;
    uint32_t dest;  // set afterwards by card_read_summary_set_dest; 0 until then
    uint8_t head[16];
};
constexpr uint32_t kCardReadSummaryMax = 32;

void card_read_summary_record(int slot, uint8_t command, uint16_t sector, uint8_t checksum, int data_index,
                              const uint8_t* data);
uint32_t card_read_summary_get(const CardReadSummaryEntry** out);
void card_read_summary_reset();
void card_read_summary_set_dest(uint32_t dest);
