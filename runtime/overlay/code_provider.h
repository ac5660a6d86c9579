#pragma once
#include "overlay/autocompile.h"

// Once per host frame, after the autocapture tick: the active provider's poll.
void code_provider_poll_main();
