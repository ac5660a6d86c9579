#pragma once
// Bus diagnostics: the I_MASK write trace and the watch ring of RAM word 0x79D44. Only the debug
// server reads them; nothing here feeds back into the bus. The bus calls the recorders below.
#include <cstdint>

#include "core/trace_ring.h"

// I_MASK write trace (4,096 records).
struct ImaskTraceRecord {
    uint32_t before, after, func, store_pc;
    uint8_t width, bit7_set, bit7_cleared, in_exception;
};
constexpr int kImaskTraceSize = 4096;
// One I_MASK write: the mask before and after, the access width in bits, and whether the write
// newly set or cleared bit 7.
void memory_debug_note_imask_write(uint32_t before, uint32_t after, int width_tag, uint8_t bit7_set,
                                   uint8_t bit7_cleared);
uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();
const ImaskTraceRecord* memory_get_imask_trace(int* idx_out, uint32_t* count_out);

// Watch ring of RAM word 0x79D44 (32 records, record n in slot n & 31).
struct D44Record {
    uint64_t seq;
    uint32_t value, previous, store_pc, dma_depth, dma_ch, dma_madr, dma_bcr, frame;
};
extern TraceRing<D44Record, 32> g_d44_ring;
// A word store to 0x79D44 with the word's previous contents.
void memory_debug_note_d44_store(uint32_t value, uint32_t previous);
