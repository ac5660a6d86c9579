#include "overlay/code_provider.h"

// Placeholder until the code provider lands: nothing is ever ready.
void code_provider_poll_main() {}
