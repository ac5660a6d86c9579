/*
 * Keeps recent I_MASK writes and stores to one watched RAM word for later inspection. The
 * recorders take their context from emulator globals, such as the last store PC and the DMA state,
 * so they must run while those still describe the access.
 */
#include "core/memory_debug.h"

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/trace_ring.h"

TraceRing<D44Record, 32> g_d44_ring;

namespace {
TraceRing<ImaskTraceRecord, kImaskTraceSize, uint32_t> s_imask_trace;
uint32_t s_imask_bit7_set_count, s_imask_bit7_clear_count;
}  // namespace

void memory_debug_note_imask_write(uint32_t before, uint32_t after, int width_tag, uint8_t bit7_set,
                                   uint8_t bit7_cleared) {
    s_imask_trace.push(ImaskTraceRecord{before, after, g_debug_current_func_addr, g_debug_last_store_pc,
                                        static_cast<uint8_t>(width_tag), bit7_set, bit7_cleared,
                                        static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0)});
    // The flags are added as numbers, so the totals count writes only if callers pass 0 or 1.
    s_imask_bit7_set_count += bit7_set;
    s_imask_bit7_clear_count += bit7_cleared;
}

uint32_t memory_get_imask_bit7_set_count() { return s_imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return s_imask_bit7_clear_count; }

const ImaskTraceRecord* memory_get_imask_trace(int* idx_out, uint32_t* count_out) {
    // The slot the next write takes: a sequence of 4100 gives 4, where the oldest record then
    // sits.
    if (idx_out) *idx_out = int(s_imask_trace.seq % kImaskTraceSize);
    if (count_out) *count_out = s_imask_trace.seq;
    return s_imask_trace.data();
}

void memory_debug_note_d44_store(uint32_t value, uint32_t previous) {
    // The sequence is read before the push, so the record carries its own number.
    g_d44_ring.push(D44Record{g_d44_ring.seq, value, previous, g_debug_last_store_pc,
                              static_cast<uint32_t>(g_dma_exec_depth), static_cast<uint32_t>(g_dma_cur_ch), g_dma_cur_madr,
                              g_dma_cur_bcr, static_cast<uint32_t>(s_frame_count)});
}
