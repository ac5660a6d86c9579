#pragma once
#include <cstdint>

// Records the first RAM write of an armed byte value; 1 when it recorded.
int card_data_writes_check(uint32_t off, uint32_t value, int width);
