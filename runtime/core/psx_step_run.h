#pragma once
// A run of steps taken as one: the record compiled code's tables and the interpreter's decoded
// blocks both build, and the shadow it uses. The step bookkeeping itself is in psx_cycles.h.
#include <cstdint>
#include <cstring>

// Steps of n words in a row that find no load pending, taken as one: named holds the registers
// the steps name (never r0), whose shadows they end; shadow_max per register the shadow cycles
// the steps take at most before one of them names it (n when none does).
struct PsxStepRun {
    uint32_t named;
    uint8_t shadow_max[32];
};

// Builds a PsxStepRun: begin, then the register masks of steps 0..n-1 in order, then end.
inline void psx_step_run_begin(PsxStepRun& run) {
    run.named = 0;
    std::memset(run.shadow_max, 0xFF, sizeof run.shadow_max);
}
inline void psx_step_run_add(PsxStepRun& run, uint32_t step, uint32_t regs) {
    for (regs &= ~1u; regs; regs &= regs - 1) {
        const uint32_t r = static_cast<uint32_t>(__builtin_ctz(regs));
        run.named |= 1u << r;
        if (run.shadow_max[r] == 0xFF) run.shadow_max[r] = static_cast<uint8_t>(step + 1);
    }
}
inline void psx_step_run_end(PsxStepRun& run, uint32_t n) {
    for (uint8_t& m : run.shadow_max)
        if (m > n) m = static_cast<uint8_t>(n);
}

// Shadow cycles the steps take from the shadow of register di (the rest of the n they charge).
inline __attribute__((always_inline)) uint32_t psx_step_run_used(const uint8_t* reg_delay, uint32_t di,
                                                                 const PsxStepRun& run) {
    const uint32_t s = reg_delay[di], cap = run.shadow_max[di];
    return s < cap ? s : cap;
}
