#include "debug/card_data_writes.h"

// Placeholder until the diagnostics subsystem lands: never armed.
int card_data_writes_check(uint32_t, uint32_t, int) { return 0; }
void card_data_writes_arm(uint8_t, int, int, int) {}
