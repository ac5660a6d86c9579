#include "state/psx_selfcheck.h"

// Placeholder until save states land: the self-check never runs.
int psx_selfcheck_enabled() { return 0; }
