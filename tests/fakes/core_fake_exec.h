#pragma once
#include <cstdint>
#include <functional>
#include <vector>

struct CPUState;

// Stand-ins for interrupt delivery, the non-compiled path and the traps, observing what the
// dispatcher and the bus ask of them.
struct CoreFakeExec {
    uint32_t in_exception;
    int checks;                          // psx_check_interrupts calls (including via _at)
    std::vector<uint32_t> check_at_pcs;  // psx_check_interrupts_at resume pcs
    int rfe_checks;
    std::vector<uint32_t> dirty_pcs, dirty_rets;
    std::function<int(CPUState*, uint32_t, uint32_t)> dirty_handler;  // default: not handled
    std::vector<uint32_t> unknown_pcs, unknown_keys;
    int resets, resyncs;
};
extern CoreFakeExec g_fake_exec;
void core_fake_exec_reset();
