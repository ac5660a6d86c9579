/*
 * Defines the one shared table of frontend calls.
 */
#include "debug/debug_frontend_ops.h"

// Every entry starts null, so callers must check before calling.
DebugFrontendOps g_debug_frontend{};
