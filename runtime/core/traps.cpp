#include "core/traps.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "debug/crash_trace.h"

// Placeholder until system calls and traps land: every trap is a fatal fault with its reason.
namespace {
[[noreturn]] void fatal(const char* what, uint32_t a, uint32_t b) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "%s 0x%08X (0x%08X)", what, a, b);
    if (std::FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", reason);
        std::fclose(f);
    }
    psx_fatal_halt(reason);
}
}  // namespace

void psx_unknown_dispatch(CPUState*, uint32_t address, uint32_t key) { fatal("unknown dispatch", address, key); }
void psx_unaligned_access(CPUState*, uint32_t address, uint32_t pc) { fatal("misaligned access", address, pc); }
int psx_syscall(CPUState* cpu) { fatal("syscall", cpu->pc, cpu->r[4]); }
void psx_break(CPUState*, uint32_t code, uint32_t pc) { fatal("break", code, pc); }
void psx_arith_overflow(CPUState* cpu) { fatal("arithmetic overflow", cpu->pc, 0); }
