#pragma once
#include <cstdint>

// Machine event ring (kinds: 1 irq delivered, 2 refused, 3 vblank, 4 I_STAT, 5/6 DMA kick/done,
// 8 DMA scheduled, 9 scheduled/queued, 10 fired/dequeued).
void event_ring_record(int kind, uint8_t value);
void event_ring_record_aux(int kind, uint8_t value, uint32_t aux);
