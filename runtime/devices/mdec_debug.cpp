// MDEC diagnostics: the register view, the transfer counts and the trace ring.
#include <cstring>

#include "core/psx_cycles.h"
#include "devices/mdec.h"
#include "devices/mdec_internal.h"

using namespace mdec_state;

namespace {
// The record's payload, twelve words: host frame, kind, value, then the decoder's command, input
// count, expected halfwords, output size and position, macroblocks, blocks, stop reason, underruns.
constexpr uint32_t kTraceSlots = 4096;
// The record numbered s sits in slot s % kTraceSlots, so once the ring is full each new record
// replaces the one written 4,096 events earlier.
MdecTraceEntry s_trace[kTraceSlots];
uint64_t s_trace_total;
}  // namespace

// Zeroing the total is enough to empty the ring: the old records stay in memory, but copying stops
// at the total, so they can't be reached until overwritten. Numbering restarts at 0.
void mdec_state::debug_reset() { s_trace_total = 0; }

void mdec_state::trace(TraceKind kind, uint32_t value) {
    const MdecRegs& m = s_mdec;
    const uint32_t words[12] = {uint32_t(s_frame_count), kind,    value,          m.command, m.received, m.expected,
                                m.out_len,               m.read_pos, m.units,     m.blocks,  m.end_code, m.empty_reads};
    // The copy below takes the whole array, so a word added here needs a larger payload in the
    // record too.
    static_assert(sizeof words == sizeof MdecTraceEntry::data);
    MdecTraceEntry& e = s_trace[s_trace_total % kTraceSlots];
    e.seq = s_trace_total++;
    std::memcpy(e.data, words, sizeof words);
}

void mdec_debug_dma_in_start(uint32_t address) { trace(kTraceDmaInStart, address); }
void mdec_debug_dma_out_start(uint32_t address) { trace(kTraceDmaOutStart, address); }
// The count is added up here because the trace record carries this transfer's words but not the
// running sum.
void mdec_debug_dma_in_end(uint32_t, uint32_t words) {
    s_mdec.dma_in_words += words;
    trace(kTraceDmaInEnd, words);
}
void mdec_debug_dma_out_end(uint32_t address) { trace(kTraceDmaOutEnd, address); }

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
uint32_t mdec_debug_copy_events(uint64_t from_seq, uint64_t to_seq, MdecTraceEntry* out, uint32_t count) {
    // Numbers below this have been overwritten. With 5,000 events recorded, the oldest still held
    // is 5000 - 4096 = 904, and a request from 0 starts there.
    const uint64_t oldest = s_trace_total > kTraceSlots ? s_trace_total - kTraceSlots : 0;
    if (from_seq < oldest) from_seq = oldest;
    if (to_seq > s_trace_total) to_seq = s_trace_total;
    uint32_t n = 0;
    // A null out, or a range that is empty after the clamping, copies nothing and returns 0.
    for (uint64_t s = from_seq; s < to_seq && n < count && out; ++s) out[n++] = s_trace[s % kTraceSlots];
    return n;
}
void mdec_debug_clear() { s_trace_total = 0; }
