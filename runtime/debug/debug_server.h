#pragma once
#include <cstdint>

struct CPUState;

// Debug-server hooks that the execution core calls (each returns at once while the server is not
// started; started, they keep to a ring store).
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

void debug_server_log_thread_event(uint32_t kind, const CPUState* cpu, uint32_t a, uint32_t b, uint32_t c);
void debug_server_log_restore_event(uint32_t kind, uint32_t target_pc, uint32_t jmp);
void debug_server_log_call_entry_fn(uint32_t func);
uint32_t debug_server_last_fn_entry();

// Starts the loopback listener on port (4370 when 0 or less), allocates the rings and switches the
// recording hooks on; 1 when listening. Nothing calls it unless the run asked for the server.
int debug_server_init(int port);
// Starts the server when the build offers it and KESTROVAN_DEBUG_PORT names a port (the only way
// a run turns it on); 1 when listening.
int debug_server_start_from_env();
// The run's orderly shutdown (cards flushed, final capture written), which the quit command runs
// before the process exits with status 0; registered by start-up.
extern void (*g_debug_server_quit_hook)();
// Environment switches read at start (record frame, read watch, PC probe).
void debug_server_env_setup();
// The function trace's switches, read once the server listens: PSX_FNTRACE_ARM arms the
// function-call trace; PSX_FN_FILTER ("lo:hi", the separator one of : ; , - with blanks around
// it allowed) limits the function trace to [lo, hi) and switches it on when lo < hi.
void debug_server_fn_env_setup();
bool debug_server_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi);
// Called once per host frame by the frontend after its frame counter moved: frame history,
// display ring and fingerprints. Reads the counter, never advances it.
void debug_server_record_frame();
int debug_server_started();

// Command polling from long guest runs; the server never holds the emulation, so the pause wait
// returns at once.
void debug_server_poll();
void debug_server_wait_if_paused();

// Stops the server; safe when it never started.
void debug_server_shutdown();

// Server status: listening 1 once the socket is bound, the port (4370 by default) and the last
// listen error. Each pointer may be null.
void debug_server_get_status(int* listening, int* port, int* err);
// 1 while an event client holds its connection (a request with "events":1 keeps it open for
// watchpoint lines), else 0.
int debug_server_is_connected();
uint64_t debug_server_get_tcp_stall_ms();
uint32_t debug_server_get_tcp_drops();  // event lines dropped because the event client's queue was full

// Forced pad input and stick axes for a pad sampler that honours the server.
int debug_server_get_input_override();
int debug_server_get_axis_override(uint8_t out[4]);
int debug_server_turbo_enabled();

// Byte watchpoints, dirty-RAM break and cycle watch.
void debug_server_check_watchpoints();
int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState* cpu);

int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();

// "lo,hi;lo,hi" into ranges (masked to 29 bits): the count, -1 on a syntax error or bad range,
// -2 past max.
struct WtraceRange {
    uint32_t lo, hi;
};
int psx_debug_parse_trace_ranges(const char* text, WtraceRange* ranges, int max);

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
