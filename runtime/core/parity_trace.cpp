#include "core/parity_trace.h"

// Placeholder until the parity trace lands: not armed, nothing recorded.
void parity_trace_note_write(uint32_t, int, uint32_t) {}
int parity_trace_is_armed() { return 0; }
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadFn, void*) {}
void parity_trace_config(int, int, int, int, const int*, int) {}
void parity_trace_arm(int) {}
