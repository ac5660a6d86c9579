#include "core/fntrace.h"

// Placeholder until the per-dispatch hook lands: nothing is traced and the game never starts.
void fntrace_record(CPUState*, uint32_t) {}
int fntrace_is_game_started() { return 0; }
