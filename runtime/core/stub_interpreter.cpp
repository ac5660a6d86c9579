#include "core/psx_bios_backend.h"

// The stepping interpreter's entry points exist for tools; nothing in the runtime uses them.
void interp_init() {}
int interp_step() { return 0; }
int interp_run() { return 0; }
int interp_hit_breakpoint() { return 0; }
int interp_break_add() { return -1; }
int interp_break_remove() { return 0; }
void interp_break_clear_all() {}
void interp_trace_enable() {}
int interp_trace_count() { return 0; }
int interp_trace_get() { return 0; }
