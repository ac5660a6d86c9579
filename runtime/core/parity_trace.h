#pragma once
#include <cstdint>

// Parity trace: follows one guest thread and up to six guest RAM words. While armed it records
// dispatches (kind 0) and yields (kind 3) while the watched thread control block is current; each
// record carries the watched words and who last wrote each. A record whose argument equals the
// trigger freezes the trace (kind 6).
using ParityReadFn = uint32_t (*)(void* ctx, uint32_t addr);

struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t tcb, pc, ra, sp;
    uint32_t watched_epc, watched_state, arg;
    uint32_t watch_value[6];
    uint32_t writer_pc[6];
    uint64_t writer_cycle[6];
    uint32_t writer_frame[6];
    uint32_t writer_tcb[6];
};
constexpr uint32_t kParityRingSize = 131072;

extern int g_parity_armed;  // read inline on the store and dispatch paths

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int epc_off, int state_off, const uint32_t* watch,
                         int count);
void parity_trace_arm(int on);
void parity_trace_reset();
int parity_trace_is_armed();
int parity_trace_is_frozen();
uint64_t parity_trace_total();
uint64_t parity_trace_reads_total();
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t arg, ParityReadFn read_fn,
                         void* ctx);
void parity_trace_note_write_slow(uint32_t addr, uint32_t width, uint32_t pc);
inline void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t pc) {
    if (__builtin_expect(g_parity_armed, 0)) parity_trace_note_write_slow(addr, width, pc);
}
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc);
uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t count);
uint32_t parity_trace_reads_get(ParityTraceRecord* out, uint32_t count);
const char* parity_kind_str(uint32_t kind);
