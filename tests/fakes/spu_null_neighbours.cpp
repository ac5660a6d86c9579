// Neighbours of the SPU that keep nothing: for the benchmark and the fuzz harness.
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"

uint64_t s_frame_count;
void psx_irq_raise(int, int) {}
uint64_t psx_get_cycle_count() { return 0; }
void psx_devices_reschedule() {}
CoreTraceHooks g_core_trace;  // empty: the SPU's trace notes record nothing
