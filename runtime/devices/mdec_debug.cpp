// MDEC diagnostics: the register view, the transfer counts and the trace ring.
#include "devices/mdec.h"
#include "devices/mdec_internal.h"

using namespace mdec_state;

namespace {
uint64_t s_trace_total;  // nothing records into the trace ring
}  // namespace

void mdec_state::debug_reset() { s_trace_total = 0; }

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { s_mdec.dma_in_words += words; }
void mdec_debug_dma_out_end(uint32_t) {}

void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    const MdecRegs& m = s_mdec;
    *out = MdecDebugState{m.command,        m.expected,        m.received,    m.out_len,        m.read_pos,
                          m.depth,          m.signed_out,      m.bit15,       m.busy,           m.reserved,
                          m.data_in_enable, m.data_out_enable, m.last_status, m.units,          m.blocks,
                          m.end_code,       m.final_pos,       m.param_halves, m.dma_in_words, m.out_words_read,
                          m.empty_reads};
}

uint64_t mdec_debug_get_event_total() { return s_trace_total; }
uint32_t mdec_debug_copy_events(uint64_t, uint64_t, MdecTraceEntry*, uint32_t) { return 0; }
void mdec_debug_clear() { s_trace_total = 0; }
