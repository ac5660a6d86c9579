#include "overlay/overlay_loader.h"

// Placeholder until the shard loader lands: no shard ever runs.
void (*g_overlay_flush_pending_cycles)();
