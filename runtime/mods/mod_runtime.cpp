#include "mods/mod_runtime.h"

// Placeholder until the mod runtime lands: no plan is ever committed and no plugin registered.
void mod_runtime_on_dispatch(uint32_t) {}
void mod_runtime_on_vblank() {}
void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) {}
void psx_mod_function_entry(CPUState*, uint32_t) {}
