#include "mods/mod_dispatch_hooks.h"

// Placeholder until the mod runtime and the text translator land: no plan pending, no
// translation active.
void mod_runtime_on_dispatch(uint32_t) {}
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
