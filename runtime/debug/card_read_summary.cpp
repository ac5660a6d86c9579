#include "debug/card_read_summary.h"

// Placeholder until the diagnostics subsystem lands: reads are not summarised.
void card_read_summary_record(int, uint8_t, uint16_t, uint8_t, int, const uint8_t*) {}
