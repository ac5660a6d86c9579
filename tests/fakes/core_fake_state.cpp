// The save-state layer as the core's own tests see it: nothing is ever pending or armed.
#include "state/boot_state.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

void savestate_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}
void boot_state_trigger_capture(CPUState*) {}
