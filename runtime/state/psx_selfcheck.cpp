#include "state/psx_selfcheck.h"

// Placeholder until save states land: the self-check never runs.
int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}
