#pragma once
#include <cstdint>

struct CPUState;

// EPC used when an interrupt is delivered with no resumable guest PC.
constexpr uint32_t kPsxExceptionSentinel = 0x80000048;

// System calls, fatal traps and dispatch targets nobody implements.
int psx_syscall(CPUState* cpu);  // 0 continue after the SYSCALL, 1 control left (CPU pc)
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
void psx_arith_overflow(CPUState* cpu);
void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
// Writes message + newline to "psx_crash.txt", then halts.
[[noreturn]] void trap_crash(const char* message);
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t offset);
int psx_is_dispatchable(uint32_t pc);

// Diagnostics: dispatcher bail ledger and the return-address tripwire.
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique);
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
uint32_t traps_parity_rw(CPUState* cpu, uint32_t address);

extern uint32_t g_pc0_reason;  // why the CPU pc was last set to 0 (0 fiber start .. 4 unknown dispatch)
extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint32_t g_async_rfe_resume_pc;
