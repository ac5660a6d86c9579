#pragma once
// Diagnostics' entries in core's hook points: the debug server's poll and the crash exit's poll.
void debug_register_core_hooks();
