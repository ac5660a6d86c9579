#pragma once

// Installed by a running native shard to flush the cycles it accumulated; every bus write calls it first.
extern void (*g_overlay_flush_pending_cycles)();
