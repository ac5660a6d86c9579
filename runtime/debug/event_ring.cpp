#include "debug/event_ring.h"

// Placeholder until the diagnostics subsystem lands: events are not kept.
void event_ring_record(int, uint8_t) {}
void event_ring_record_aux(int, uint8_t, uint32_t) {}
