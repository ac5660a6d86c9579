#pragma once
#include <cstdint>

struct CPUState;

// The registered guest CPU record, read by the GPU's transfer histories and trace.
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();
