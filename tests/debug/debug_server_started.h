#pragma once
// For the tools that drive the debug server's request path without a socket (the session recorder,
// the request cost, the fuzz harness): a booted headless machine with the server's rings, default
// ranges and recorders as a started server has them.
#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_rings.h"
#include "harness/guest_harness.h"

inline void debug_server_started_boot(CPUState* cpu) {
    guest_harness_boot(cpu, 0x80010000);
    debug_server_set_cpu(cpu);
    debug_server_rings_alloc();
    debug_server_install_default_ranges();
    debug_server_hooks_attach();
}
