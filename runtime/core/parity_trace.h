#pragma once
#include <cstdint>

// Parity trace of watched RAM words.
void parity_trace_note_write(uint32_t off, int width, uint32_t pc);
