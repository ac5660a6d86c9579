#pragma once
#include <cstdint>

// Parity trace of one guest thread and watched RAM words.
using ParityReadFn = uint32_t (*)(void* ctx, uint32_t addr);

void parity_trace_note_write(uint32_t off, int width, uint32_t pc);
int parity_trace_is_armed();
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t arg, ParityReadFn read_fn,
                         void* ctx);

// Watched thread block, trigger, field offsets and up to 6 watched words; arming.
void parity_trace_config(int watched_tcb, int trigger, int epc_offset, int state_offset, const int* watch,
                         int watch_count);
void parity_trace_arm(int on);
