#include "state/boot_state.h"

// Placeholder until save states land: no capture path is ever set.
void boot_state_trigger_capture(CPUState*) {}
