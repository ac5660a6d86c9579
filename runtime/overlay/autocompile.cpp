#include "overlay/autocompile.h"

// Placeholder until the code provider lands: nothing compiles at run time, so nothing degrades.
const char* autocompile_degraded_reason() { return nullptr; }
