#pragma once
#include <cstdint>

// Where a byte the guest just read from a memory card lands in RAM: each data byte read arms a
// one-shot watch for its value, and the next guest RAM write whose low byte equals it is caught.
struct CardDataWriteEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;  // the whole value written
    uint16_t state;  // card protocol state when armed
    uint8_t idx;     // card data index when armed
    uint8_t width;   // 1, 2 or 4
    uint8_t slot;
};
constexpr uint32_t kCardDataWritesRing = 4096;

// The watch, read inline by the bus's RAM stores.
extern int g_card_data_watch_armed;
extern uint8_t g_card_data_watch_value;

// Records the first RAM write of the armed byte value; 1 when it recorded.
int card_data_writes_catch(uint32_t off, uint32_t value, int width);
inline int card_data_writes_check(uint32_t off, uint32_t value, int width) {
    if (__builtin_expect(!g_card_data_watch_armed, 1)) return 0;
    if ((value & 0xFF) != g_card_data_watch_value) return 0;
    return card_data_writes_catch(off, value, width);
}
// Arms the one-shot watch for the next guest RAM write of `value` (a byte the card just sent).
void card_data_writes_arm(uint8_t value, int card_state, int data_index, int slot);
// Each pointer may be null: the ring, the catches ever made, the next slot; returns the valid entries.
uint32_t card_data_writes_get(const CardDataWriteEntry** ring, uint64_t* total, uint32_t* head);
void card_data_writes_reset();
