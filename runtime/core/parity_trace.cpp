#include "core/parity_trace.h"

// Placeholder until the parity trace lands: not armed, nothing recorded.
void parity_trace_note_write(uint32_t, int, uint32_t) {}
