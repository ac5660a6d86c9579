#include "core/dirty_ram_interp.h"

// Placeholder until the RAM-code interpreter lands: nothing is interpreted.
uint32_t g_dirty_safe_resume_pc;
int g_cosim_dirty_pump_site;
int g_precise_mode;
int g_exec_phase;
int g_dirty_interp_active;

int psx_exec_phase() { return g_exec_phase; }

int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) { return 0; }
void dirty_ram_ld_delay_discard() {}
void dirty_ram_irq_ambient_resync_after_restore() {}
