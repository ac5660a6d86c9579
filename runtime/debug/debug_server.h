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

// Server status: listening 1 once the socket is bound (never in this build), the port (4370 by
// default) and the last listen error. Each pointer may be null.
void debug_server_get_status(int* listening, int* port, int* err);
uint64_t debug_server_get_tcp_stall_ms();
uint32_t debug_server_get_tcp_drops();  // always 0

// Freeze-dump sections of the server's rings: one JSON array each of at most cap entries, "[]"
// while the ring is absent (it exists only once the server is started).
class DiagSink;
void debug_server_freeze_dump_wtrace_all_json(DiagSink* out, uint32_t cap);
void debug_server_freeze_dump_wtrace_json(DiagSink* out, uint32_t cap);
void debug_server_freeze_dump_frame_history_json(DiagSink* out, uint32_t cap);
void debug_server_freeze_dump_sio_pc_json(DiagSink* out, uint32_t cap);
void debug_server_freeze_dump_thread_trace_json(DiagSink* out, uint32_t cap);
void debug_server_freeze_dump_restore_trace_json(DiagSink* out, uint32_t cap);
void debug_server_freeze_dump_fn_entry_json(DiagSink* out, uint32_t cap);
// The interpreter's block log: its latest record while the log holds one.
void debug_server_freeze_dump_dirty_block_json(DiagSink* out, uint32_t cap);

// The call-entry profile (empty in this build); returns the length of the text.
int ce_profile_json(char* buf, int size);
