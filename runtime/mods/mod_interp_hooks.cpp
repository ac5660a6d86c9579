#include "mods/mod_interp_hooks.h"

// Placeholder until the mod runtime lands: no mod hooks entries.
void psx_mod_function_entry(CPUState*, uint32_t) {}
