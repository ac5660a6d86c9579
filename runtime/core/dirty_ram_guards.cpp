#include "core/dirty_ram_guards.h"

// Placeholder until the code-modification guards land: every kernel entry is trusted.
void dirty_ram_reset_for_boot() {}
void psx_kernel_bless_reset_for_boot() {}
int psx_kernel_bless_dispatchable(uint32_t) { return 1; }
void dirty_ram_note_ram_store(uint32_t, int, uint32_t) {}
