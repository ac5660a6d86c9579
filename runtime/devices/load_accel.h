#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// The game's vsync query (its vblank-counter routine called with -1) run natively in one step,
// with the loads, stores, cycle charges and interrupt checks the compiled routine makes; while a
// CD load is in progress and the call comes from a listed site, the guest clock first jumps to
// the next device event so the waiting code reaches the next interrupt or sector at once.

// 1: handled (the CPU state continues at the return address); 0: the caller runs the routine.
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// The same for a caller that only knows the guest PC: 0 unless `pc` is the configured routine.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

void psx_vsync_query_hle_set_enabled(int flag);
void psx_vsync_query_hle_set_horizon_enabled(int flag);
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
void psx_vsync_query_hle_set_horizon_any(int flag);
// Call sites (return addresses); 0, a repeat or a 49th site is ignored.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);

// Statistics as JSON fields without braces.
void psx_vsync_query_hle_stats_json(char* buf, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
