#include "debug/debug_server.h"

#include "core/cpu_state.h"

// Placeholder until the debug server lands: the hooks record nothing.
int g_ram_read_watch_active;
CPUState* debug_cpu_ptr = nullptr;

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, int) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }
void debug_server_poll() {}
void debug_server_wait_if_paused() {}
void debug_server_shutdown() {}
