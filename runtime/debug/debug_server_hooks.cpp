#include "debug/debug_server.h"

// Placeholder until the debug server lands: the hooks record nothing.
int g_ram_read_watch_active;  // debug_cpu_ptr is defined with the GPU's debug hooks

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, int) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void debug_server_poll() {}
void debug_server_wait_if_paused() {}
