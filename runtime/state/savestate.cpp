#include "state/savestate.h"

// Placeholder until save states land: nothing is ever pending.
void savestate_poll(CPUState*, uint32_t) {}
