#pragma once
// State shared by the MDEC (mdec.cpp) and its diagnostics (mdec_debug.cpp). Only these two
// files include it.
#include <cstdint>

namespace mdec_state {
// Everything but the two buffers and the scale table's vector form.
struct MdecRegs {
    uint32_t command;         // last command word
    uint32_t expected;        // parameter halves the command needs
    uint32_t received;        // parameter halves arrived
    uint32_t out_len, read_pos;
    uint8_t quant_y[64], quant_c[64];  // luminance and colour tables, zigzag order
    int16_t scale_t[64];               // transposed, >> 3
    uint8_t bit15, signed_out, depth, current_block, busy, reserved, data_in_enable, data_out_enable;
    uint32_t last_status;
    uint32_t units, blocks, end_code, final_pos, param_halves;
    uint32_t dma_in_words, out_words_read, empty_reads;
    uint32_t decode_count;
    int64_t last_colour_cycle;
};
extern MdecRegs s_mdec;
// The trace ring is cleared with the decoder.
void debug_reset();
// One event of the trace ring with the decoder's state after it (kinds as the trace names them).
enum TraceKind : uint32_t {
    kTraceReset = 1,
    kTraceCtrlWrite,
    kTraceCmdBegin,
    kTraceCmdDone,
    kTraceDecodeDone,
    kTraceDmaInStart,
    kTraceDmaInEnd,
    kTraceDmaOutStart,
    kTraceDmaOutEnd,
    kTraceOutputDrained,
    kTraceReadUnderflow
};
void trace(TraceKind kind, uint32_t value);
}  // namespace mdec_state
