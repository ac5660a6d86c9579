#include "debug/debug_gpu_hooks.h"

#include "core/cpu_state.h"

// Placeholder until the debug server exists: only the CPU record registration.
CPUState* debug_cpu_ptr = nullptr;

__attribute__((weak)) void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
__attribute__((weak)) uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
__attribute__((weak)) uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }
