#pragma once
#include <cstdint>

struct CPUState;

// Debug-server hooks that the execution core calls (empty while the server is not started).
void debug_server_trace_dispatch(uint32_t key);
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, int width);
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, int width);
void debug_server_trace_write_check(uint32_t off, uint32_t old_value, uint32_t new_value, int width);
void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value);
extern int g_ram_read_watch_active;

// The registered CPU state (null until start-up registers it).
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);
uint32_t debug_guest_ra();  // r31 of the registered state, 0 when none
uint32_t debug_guest_sp();  // r29 of the registered state, 0 when none

// Command polling from long guest runs; pausing is empty in this build.
void debug_server_poll();
void debug_server_wait_if_paused();

// Stops the server; safe when it never started.
void debug_server_shutdown();
