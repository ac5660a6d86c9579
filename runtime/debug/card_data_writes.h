#pragma once
#include <cstdint>

// Records the first RAM write of an armed byte value; 1 when it recorded.
int card_data_writes_check(uint32_t off, uint32_t value, int width);
// Arms the one-shot watch for the next guest RAM write of `value` (a byte the card just sent).
void card_data_writes_arm(uint8_t value, int card_state, int data_index, int slot);
