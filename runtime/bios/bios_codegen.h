#pragma once
// Everything generated BIOS code may call: the compiled-code contract's runtime
// functions and globals. Generated units include only this header.
#include <cstdint>

#include "core/cpu_state.h"
#include "core/force_inline.h"
#include "core/mips_ops.h"
#include "core/psx_step_run.h"

#define PSX_CC_INLINE KV_FORCE_INLINE

// A compiled body keeps the guest registers and the scalars below in locals (reg_delay and
// last_load_reg, which it only writes, stay in CPUState) and writes them back before anything
// outside the body can see them: every out-of-line call and the exit (psx_cc_spill). After a
// call it reads them again (psx_cc_reload).
struct PsxCcLocals {
    uint32_t pld;     // pending_load_delay
    uint8_t di, plr;  // delay_index, pending_load_reg
    // Product only: the cycle counter while the body holds its charges (the batch is then in
    // held), and the quiet interrupt checks ahead (psx_cc_irq_budget), each of which makes the
    // idle detector's note when idle is set.
    uint8_t idle;
    uint32_t irq;
    uint64_t cyc;  // psx_cycle_count
};

#ifndef KESTROVAN_BIOS_CODEGEN_EXTERN
// The product: the core's one inline copy of the cycle and fetch helpers.
#include "core/device_ports.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/trace_hooks.h"
#include "core/traps.h"

// Called first on the paths a body rarely takes: a call to a cold function is what makes the
// compiler move such a path out of the body's hot code (inlined hints do not).
[[gnu::cold]] void psx_cc_cold();

// The reads psx_cyc_load_byte and psx_cyc_lwc2_read make once their timing is done (RAM
// directly when nothing watches), for bodies that did the timing on their locals.
uint32_t psx_cyc_load_byte_read(uint32_t addr);
uint32_t psx_cyc_lwc2_read_word(uint32_t addr);

// The load-delay and cycle parts of psx_cc_reload and psx_cc_spill. While holding, the batch
// lives in held (held is 0 whenever the body reads its locals: psx_cc_spill hands it over).
PSX_CC_INLINE void psx_cc_reload_cycles(const CPUState* cpu, PsxCcLocals& lc, uint32_t& held, bool holding) {
    lc.pld = cpu->pending_load_delay;
    lc.di = cpu->delay_index;
    lc.plr = cpu->pending_load_reg;
    lc.cyc = psx_cycle_count;
    held = holding ? g_psx_cyc_batch : 0u;
}
PSX_CC_INLINE void psx_cc_spill_cycles(CPUState* cpu, const PsxCcLocals& lc, uint32_t& held, bool holding) {
    cpu->pending_load_delay = lc.pld;
    cpu->delay_index = lc.di;
    cpu->pending_load_reg = lc.plr;
    if (lc.cyc != psx_cycle_count) {  // a flush added cycles: it also cleared the bound
        psx_cycle_count = lc.cyc;
        g_psx_cyc_batch_limit = 0;
    }
    if (holding) {
        g_psx_cyc_batch = held;
        held = 0;
    }
}

// The quiet interrupt checks ahead: 0 when a check could find something (psx_check_interrupts_quiet
// but the batch: every check follows a flush), else kPsxCcCalm plus the checks before the one
// whose maintenance polls are due. Only a call (a device service, a register store) or MTC0
// changes what it reads.
constexpr uint32_t kPsxCcCalm = 0x8000;
PSX_CC_INLINE uint32_t psx_cc_irq_budget_of(uint32_t maintenance) {
    return kPsxCcCalm | (0x3FFFu - (maintenance & 0x3FFFu));
}
// With idle skip on, a check that finds nothing pending also shows the idle detector where the
// guest is (psx_idle_note_check). Where the guest has moved since the last check, that note only
// starts the detector again at the new place: compiled code makes it inline, as long as none of the
// note's own exceptions holds and the check's place is the one compiled code gives it.
PSX_CC_INLINE bool psx_cc_idle_note_inline_ok() {
    return (g_ls_replay_active | g_idle_note_suppress | g_psx_call_bail | g_precise_mode | g_ls_mode) == 0 &&
           g_dirty_safe_resume_pc == 0;
}
// Whether idle skip is on (two session queries) is asked by the first check after the budget is
// taken, not here: a body reads its budget again after every call, most often with no check
// before its next call, and nothing the body does inline changes the answer. lc.idle is 2 until
// it is asked, then 1 on and 0 off.
PSX_CC_INLINE uint32_t psx_cc_irq_budget(const CPUState* cpu, PsxCcLocals& lc) {
    const uint32_t slow = g_irq_check_slow;
    const bool calm = ((i_stat & i_mask) | (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300) |
                       (slow & ~kIrqCheckSlowIdle)) == 0 &&
                      g_psx_cyc_local_acc == nullptr;
    lc.idle = (calm && slow) ? 2 : 0;
    return calm ? psx_cc_irq_budget_of(g_irq_fast_maintenance) : 0u;
}
// The budget's idle question, asked: false when the checks cannot be quiet (the budget is then 0,
// as if it had been taken so: no quiet check has been made since).
PSX_CC_INLINE bool psx_cc_idle_resolve(PsxCcLocals& lc) {
    if (!psx_idle_skip_is_enabled()) {
        lc.idle = 0;
        return true;
    }
    lc.idle = 1;
    if (psx_cc_idle_note_inline_ok()) return true;
    lc.irq = 0;
    return false;
}
// Counts the quiet checks made since the budget was taken, as each would have.
PSX_CC_INLINE void psx_cc_irq_count(uint32_t left) {
    if (left == 0) return;
    const uint32_t quiet = psx_cc_irq_budget_of(g_irq_fast_maintenance) - left;
    g_irq_path_entry += quiet;
    g_irq_path_fast_none += quiet;
    g_irq_fast_maintenance += quiet;
}
PSX_CC_INLINE void psx_cc_recheck_calm(const CPUState* cpu, PsxCcLocals& lc) {
    psx_cc_irq_count(lc.irq);
    lc.irq = psx_cc_irq_budget(cpu, lc);
}
PSX_CC_INLINE void psx_cc_reload(const CPUState* cpu, PsxCcLocals& lc, uint32_t& held, bool holding) {
    psx_cc_reload_cycles(cpu, lc, held, holding);
    lc.irq = psx_cc_irq_budget(cpu, lc);
}
PSX_CC_INLINE void psx_cc_spill(CPUState* cpu, const PsxCcLocals& lc, uint32_t& held, bool holding) {
    psx_cc_spill_cycles(cpu, lc, held, holding);
    psx_cc_irq_count(lc.irq);
}

// psx_cyc_holding at a body's entry. PSX_LOAD_DELAY is read here if no timed load has read it
// yet (reading it earlier changes nothing else), so that code running before the first load
// (the ROM's early boot) holds its charges too.
PSX_CC_INLINE bool psx_cc_holding_at_entry() {
    if (__builtin_expect(g_psx_load_delay < 0, 0)) psx_load_delay_enabled();
    return psx_cyc_holding();
}

// The fetch check: the hit inline, the miss (which first hands the held cycles to the batch)
// called by the body after writing its locals back.
PSX_CC_INLINE bool psx_cc_hit(uint32_t pc) { return g_psx_icache_tv[(pc >> 2) & 0x3FF] == pc; }
PSX_CC_INLINE void psx_cc_fetch_miss(CPUState* cpu, uint32_t pc, uint32_t& held, bool& holding) {
    psx_cyc_commit(held);
    psx_icache_fetch_miss(cpu, pc);
    holding = psx_cyc_holding();
}

// A miss of cached code (the hit check failed), inline when holding as psx_icache_fetch_miss
// takes it: the line's tags filled, the shadow ended, its cycles added at once with the batch (the
// batch bound as in psx_cc_fetch_uncached). 0 done, 1 the devices are due (the cycles are
// counted), 2 the general path (nothing changed).
PSX_CC_INLINE int psx_cc_fetch_cached(CPUState* cpu, uint32_t pc, PsxCcLocals& lc, uint32_t& held, bool holding) {
    if (!__builtin_expect(holding & (g_psx_icache_active == 1) & ((held != 0) | (g_psx_cyc_batch_limit == 0)), 1))
        return 2;
    uint32_t* const line = &g_psx_icache_tv[(pc >> 2) & 0x3FC];
    const uint32_t word = (pc >> 2) & 3, base = pc & ~0xFu;
    for (uint32_t i = 0; i < 4; ++i) line[i] = (base + 4 * i + 2) & (i < word ? ~0u : ~2u);
    cpu->reg_delay[lc.di] = 0;
    lc.di = 0;
    lc.cyc += held + 7 - word;
    held = 0;
    return lc.cyc >= psx_next_service_cycle ? 1 : 0;
}

// The fetch check of uncached code (KSEG1: the ROM), whose tags the cache never holds: the miss
// as psx_icache_fetch_miss takes it, inline when holding (the shadow ends, 4 cycles are added at
// once with the batch; a batch bound left from outside the body must be cleared only as that add
// would). 0 done, 1 the devices are due (the cycles are counted), 2 the general path.
PSX_CC_INLINE int psx_cc_fetch_uncached(CPUState* cpu, uint32_t pc, PsxCcLocals& lc, uint32_t& held, bool holding) {
    const int active = g_psx_icache_active;
    if ((active == 0) | psx_cc_hit(pc)) return 0;  // the model off (fetches are free), or tags from a saved state
    if (__builtin_expect(holding & (active == 1) & ((held != 0) | (g_psx_cyc_batch_limit == 0)), 1)) {
        cpu->reg_delay[lc.di] = 0;
        lc.di = 0;
        lc.cyc += held + 4;
        held = 0;
        return lc.cyc >= psx_next_service_cycle ? 1 : 0;
    }
    return 2;
}
PSX_CC_INLINE void psx_cc_fetch_out(int k, CPUState* cpu, uint32_t pc, uint32_t& held, bool& holding) {
    if (k == 1) {
        psx_devices_service_to_now();
        holding = psx_cyc_holding();
    } else {
        psx_cc_fetch_miss(cpu, pc, held, holding);
    }
}

// The quiet case of psx_irq_check_at(pc), counted in the locals; false when the body must call
// psx_check_interrupts_at. With idle skip on, the check latches its place and cycle, and the idle
// detector starts again there when the guest has moved on; back at the detector's place with
// nothing done since (a loop the detector may be watching), the full check runs.
PSX_CC_INLINE bool psx_cc_irq_quiet(PsxCcLocals& lc, uint32_t pc) {
    if (__builtin_expect(lc.irq > kPsxCcCalm, 1)) {
        if (lc.idle == 2 && !psx_cc_idle_resolve(lc)) return false;
        if (lc.idle) {
            const PsxIdleWhere where = psx_idle_note_where(pc, lc.cyc);
            if (where == kPsxIdleBack || pc == 0) return false;
            g_irq_last_check_pc = pc;
            g_irq_last_check_cycle = lc.cyc;
            if (where == kPsxIdleMoved) psx_idle_note_reset(pc, lc.cyc);
        }
        --lc.irq;
        return true;
    }
    return false;
}

// psx_cyc_commit then psx_cyc_batch_flush, the part that calls nothing, on the locals (held
// holds the batch too): 0 done, 1 the devices are due (the cycles are counted), 2 the general
// path. psx_cc_flush_out does the rest after the locals are written back.
PSX_CC_INLINE int psx_cc_flush(PsxCcLocals& lc, uint32_t& held, bool holding) {
    if (__builtin_expect(holding, 1)) {
        if (held == 0) return 0;
        lc.cyc += held;
        held = 0;
        return lc.cyc >= psx_next_service_cycle ? 1 : 0;
    }
    return 2;
}
PSX_CC_INLINE void psx_cc_flush_out(int k, uint32_t& held, bool& holding) {
    if (k == 1) {
        psx_devices_service_to_now();
    } else {
        psx_cyc_commit(held);
        psx_cyc_batch_flush();
    }
    holding = psx_cyc_holding();
}

// A loop round without bookkeeping (its cycles one constant, see the tool's fast loops) ends short
// of the devices' turn, so none of its flushes or byte loads can find them due.
PSX_CC_INLINE bool psx_cc_time_left(const PsxCcLocals& lc, uint32_t held, uint32_t cycles) {
    return lc.cyc + held + cycles < psx_next_service_cycle;
}
// Tests count the rounds of such loops (the generated code compiled with the definition below).
#ifdef KESTROVAN_CC_COUNT_FAST_ROUNDS
extern uint64_t g_psx_cc_fast_rounds;
PSX_CC_INLINE void psx_cc_fast_round() { ++g_psx_cc_fast_rounds; }
#else
PSX_CC_INLINE void psx_cc_fast_round() {}
#endif
// Nothing watches or stretches RAM reads: a byte load or LWC2 may read RAM inline.
PSX_CC_INLINE bool psx_cc_ram_reads_plain() {
    return (g_dma_exec_depth | g_ram_read_watch_active | g_psx_poll_proof) == 0;
}

// psx_muldiv_set on the body's clock: while holding, the counter and the batch are the locals.
PSX_CC_INLINE void psx_cc_muldiv_set(CPUState* cpu, const PsxCcLocals& lc, uint32_t latency, uint32_t held,
                                     bool holding) {
    cpu->muldiv_ready = (holding ? lc.cyc + held : psx_cycle_count_now()) + latency;
}

// A load the fast RAM path serves when the body is holding (and aligned, for the bits in align).
PSX_CC_INLINE bool psx_cc_ram(uint32_t addr, uint32_t align) {
    return (addr < 0xC0000000u) & ((addr & (0x1F800000u | align)) == 0);
}

// Stores: the direct RAM case inline (the check and the code-guard test inside it are forced
// inline), the bus hooks out of line.
template <int W>
PSX_CC_INLINE bool psx_cc_store_direct(const CPUState* cpu, uint32_t addr) {
    return psx_store_direct_ok<W>(cpu, addr);
}
// Known to be direct (the check above): what is left of psx_store's direct case. That check lets
// no store hook through, so there is nothing to trace and psx_store's own check would pass.
template <int W>
PSX_CC_INLINE void psx_cc_store_ram(CPUState*, uint32_t addr, uint32_t value) {
    psx_store_ram<W>(addr, value);
}

// ---- the step and load bookkeeping on a body's locals (same rules as psx_cycles.h) ----

PSX_CC_INLINE uint32_t psx_cc_step_book(CPUState* cpu, PsxCcLocals& lc, uint32_t regs) {
    uint8_t& shadow = cpu->reg_delay[lc.di];
    uint32_t charged = 0;
    if (shadow)
        --shadow;
    else
        charged = 1;
    const uint8_t p = lc.plr;
    psx_cyc_clear_named(cpu, regs);
    cpu->reg_delay[p] = static_cast<uint8_t>(lc.pld);
    cpu->last_load_reg = p;
    lc.di = static_cast<uint8_t>(lc.di | (p & 31));
    lc.plr = 32;
    return charged;
}
// tail false: the body knows the scratch shadow already holds pending_load_delay and
// last_load_reg 32 (steps with nothing pending ran since the last load), so they are not written.
PSX_CC_INLINE void psx_cc_run_apply(CPUState* cpu, const PsxCcLocals& lc, uint32_t used, uint32_t named, bool tail) {
    psx_step_run_apply(cpu, lc.di, used, named, lc.pld, tail);
}
PSX_CC_INLINE uint32_t psx_cc_run_used(const CPUState* cpu, const PsxCcLocals& lc, const PsxStepRun& run) {
    return psx_step_run_used(cpu->reg_delay, lc.di, run);
}
// psx_cyc_step(first), then the n steps of run as one, without charging: returns the cycles they
// charge. named is run.named, passed as a constant so that the shadows are cleared by plain stores.
PSX_CC_INLINE uint32_t psx_cc_run_book(CPUState* cpu, PsxCcLocals& lc, uint32_t first, uint32_t n, uint32_t named,
                                       const PsxStepRun& run, bool tail = true) {
    const uint32_t charged = psx_cc_step_book(cpu, lc, first);
    if (n == 0) return charged;
    const uint32_t used = psx_cc_run_used(cpu, lc, run);
    psx_cc_run_apply(cpu, lc, used, named, tail);
    return charged + n - used;
}
// The same when no load is pending (the previous instruction was no load): here run covers all
// n + 1 steps.
PSX_CC_INLINE uint32_t psx_cc_quiet_book(CPUState* cpu, PsxCcLocals& lc, uint32_t /*first: in run*/, uint32_t n,
                                         uint32_t named, const PsxStepRun& run, bool tail = true) {
    const uint32_t used = psx_cc_run_used(cpu, lc, run);
    psx_cc_run_apply(cpu, lc, used, named, tail);
    return n + 1 - used;
}
// The steps right after a load of register r, not r0 (r pending, delay_index 0): the first names
// first, the n after it name rest and take at most cap cycles of r's shadow. Returns the cycles
// charged.
PSX_CC_INLINE uint32_t psx_cc_after_load_book(CPUState* cpu, PsxCcLocals& lc, uint32_t r, uint32_t first, uint32_t n,
                                              uint32_t cap, uint32_t rest) {
    uint8_t* const delay = cpu->reg_delay;
    const uint32_t s0 = delay[0];  // a shadow here is rare (a load right after one of the same register)
    uint32_t charged = 1;
    if (__builtin_expect(s0 != 0, 0)) {
        charged = 0;
        delay[0] = static_cast<uint8_t>(s0 - 1);
    }
    psx_cyc_clear_named(cpu, first);
    const uint8_t pd = static_cast<uint8_t>(lc.pld);
    lc.di = static_cast<uint8_t>(r);
    lc.plr = 32;
    if (n == 0) {
        delay[r] = pd;
        cpu->last_load_reg = static_cast<uint8_t>(r);
        return charged;
    }
    const uint32_t used = pd < cap ? pd : cap;
    delay[r] = static_cast<uint8_t>(pd - used);
    psx_cyc_clear_named(cpu, rest);
    delay[32] = pd;
    cpu->last_load_reg = 32;
    return charged + n - used;
}

// A timed word (W 4) or halfword (W 2) RAM load on the fast path (psx_cyc_load_word/half), its
// cycles held. kQuiet: no load is pending; tail as in psx_cc_run_apply.
template <int W, bool kQuiet>
PSX_CC_INLINE uint32_t psx_cc_load_fast(CPUState* cpu, PsxCcLocals& lc, uint32_t addr, uint32_t rt, uint32_t regs,
                                        uint32_t& held, bool tail = true) {
    uint8_t* const delay = cpu->reg_delay;
    const uint8_t di = lc.di;
    uint32_t p = 32;
    if constexpr (kQuiet) {
        held += delay[di] == 0 ? 1u : 0u;  // the shadow it would take is cleared below
        if (regs & 1) delay[0] = 0;
        psx_cyc_clear_named(cpu, regs);
        if (tail) {  // as in psx_cc_run_apply
            delay[32] = static_cast<uint8_t>(lc.pld);
            cpu->last_load_reg = 32;
        }
        delay[di] = 0;
    } else {
        uint8_t& shadow = delay[di];
        if (shadow)
            --shadow;
        else
            ++held;
        const uint8_t old = lc.plr;
        if (regs == 0) delay[32] = 0;
        if (regs & 1) delay[0] = 0;
        psx_cyc_clear_named(cpu, regs);
        p = (rt == old) ? 0 : old;
        delay[p] = static_cast<uint8_t>(lc.pld);
        cpu->last_load_reg = static_cast<uint8_t>(p);
        delay[di | (p & 31)] = 0;
    }
    lc.di = 0;
    lc.pld = 5;
    held += p == 32 ? 7u : 5u;
    lc.plr = static_cast<uint8_t>(rt & 31);
    if constexpr (W == 4) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 4);
        return v;
    } else {
        uint16_t v;
        std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 2);
        return v;
    }
}
// A byte load from RAM (psx_cyc_load_byte) while holding, on the locals: the step and the
// previous load as its general path takes them (named registers only), then the region's cost
// added at once with the batch as psx_advance_cycles adds it (a batch bound left from outside the
// body must be cleared only as that add would). Nothing may watch the read and no extra poll
// cycles may apply. 0 done (lc.plr is rt), 1 the devices are due first (the cycles are counted;
// psx_cc_load_byte_due), 2 the general path (nothing changed).
PSX_CC_INLINE int psx_cc_load_byte_book(CPUState* cpu, PsxCcLocals& lc, uint32_t addr, uint32_t rt, uint32_t regs,
                                        uint32_t& held, bool holding) {
    uint8_t* const delay = cpu->reg_delay;
    const uint8_t di = lc.di;
    const bool plain = holding & psx_cc_ram(addr, 0) &
                       psx_cc_ram_reads_plain() &
                       ((held != 0) | (delay[di] == 0) | (g_psx_cyc_batch_limit == 0));
    if (!__builtin_expect(plain, 1)) return 2;
    uint8_t& shadow = delay[di];
    if (shadow)
        --shadow;
    else
        ++held;
    const uint8_t old = lc.plr, pd = static_cast<uint8_t>(lc.pld);
    psx_cyc_clear_named(cpu, regs);
    const uint8_t p = (rt == old) ? 0 : old;
    delay[p] = pd;
    cpu->last_load_reg = p;
    delay[di | (p & 31)] = 0;
    lc.di = 0;
    lc.pld = 5;
    lc.cyc += held + (p == 32 ? 7u : 5u);
    held = 0;
    if (lc.cyc >= psx_next_service_cycle) {
        lc.plr = 32;  // as the service sees it
        return 1;
    }
    lc.plr = static_cast<uint8_t>(rt);
    return 0;
}
PSX_CC_INLINE uint32_t psx_cc_ram_byte(uint32_t addr) { return g_psx_ram[addr & 0x1FFFFF]; }
// The rest of a byte load whose cycles made the devices due, after the locals are written back.
PSX_CC_INLINE uint32_t psx_cc_load_byte_due(CPUState* cpu, uint32_t addr, uint32_t rt, bool& holding) {
    psx_devices_service_to_now();
    cpu->pending_load_reg = static_cast<uint8_t>(rt);
    const uint32_t v = psx_cyc_load_byte_read(addr);
    holding = psx_cyc_holding();
    return v;
}

// MFHI/MFLO when the result is ready by the body's clock (psx_muldiv_stall would do nothing).
PSX_CC_INLINE bool psx_cc_muldiv_ready(const CPUState* cpu, const PsxCcLocals& lc, uint32_t held, bool holding) {
    return holding && lc.cyc + held >= cpu->muldiv_ready;
}

// A GTE register move (MTC2, CTC2, MFC2, CFC2) needs no wait when the engine is done by the
// body's clock (psx_gte_stall and psx_gte_read would add nothing) and, with precision tracking
// off, sees neither the time nor the guest registers in CPUState.
PSX_CC_INLINE bool psx_cc_gte_ready(const CPUState* cpu, const PsxCcLocals& lc, uint32_t held, bool holding) {
    return holding && !g_pgxp_active && lc.cyc + held >= cpu->gte_ready;
}
// LWC2 from RAM with the engine done (psx_cyc_lwc2_read's path while holding), on the locals:
// the shadow ended, the region's cost less one (and 2 after no load) added with the batch as
// psx_advance_cycles adds it (the batch bound as in psx_cc_fetch_uncached). 0 done, 1 the devices
// are due first (the cycles are counted; psx_cc_lwc2_due), 2 the general path (nothing changed).
PSX_CC_INLINE int psx_cc_lwc2_book(CPUState* cpu, PsxCcLocals& lc, uint32_t addr, uint32_t& held, bool holding) {
    const bool plain = psx_cc_gte_ready(cpu, lc, held, holding) & psx_cc_ram(addr, 3) &
                       psx_cc_ram_reads_plain() &
                       ((held != 0) | (g_psx_cyc_batch_limit == 0));
    if (!__builtin_expect(plain, 1)) return 2;
    cpu->reg_delay[lc.di] = 0;
    lc.di = 0;
    lc.pld = 4;
    lc.plr = 32;
    lc.cyc += held + (cpu->last_load_reg == 32 ? 6u : 4u);
    held = 0;
    return lc.cyc >= psx_next_service_cycle ? 1 : 0;
}
PSX_CC_INLINE uint32_t psx_cc_ram_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 4);
    return v;
}
PSX_CC_INLINE uint32_t psx_cc_ram_half(uint32_t addr) {
    uint16_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 2);
    return v;
}
// The rest of an LWC2 whose cycles made the devices due, after the locals are written back.
PSX_CC_INLINE uint32_t psx_cc_lwc2_due(uint32_t addr, bool& holding) {
    psx_devices_service_to_now();
    const uint32_t v = psx_cyc_lwc2_read_word(addr);
    holding = psx_cyc_holding();
    return v;
}

// The wait for the engine before a GTE register move, command or SWC2 (psx_gte_stall, or
// psx_gte_read's), on the locals while holding with precision tracking off: the wait added at once
// with the batch as psx_advance_cycles adds it (the batch bound as in psx_cc_fetch_uncached),
// into waited. 0 done (the engine is done by the body's clock), 1 the devices are due first (the
// cycles are counted: the body writes its locals back and services them), 2 the general path
// (nothing changed).
PSX_CC_INLINE int psx_cc_gte_wait(const CPUState* cpu, PsxCcLocals& lc, uint32_t& held, bool holding,
                                  uint32_t& waited) {
    waited = 0;
    if (!__builtin_expect(holding & !g_pgxp_active, 1)) return 2;
    const uint64_t now = lc.cyc + held, ready = cpu->gte_ready;
    if (__builtin_expect(now >= ready, 1)) return 0;
    if ((held == 0) & (g_psx_cyc_batch_limit != 0)) return 2;
    waited = static_cast<uint32_t>(ready - now);
    lc.cyc = ready;
    held = 0;
    return ready >= psx_next_service_cycle ? 1 : 0;
}
// A GTE command once the engine is done by the body's clock (psx_cc_gte_wait): its own wait adds
// nothing and it sees only the engine's registers and the time, so only the clock goes back to
// the globals around it, not the guest registers.
PSX_CC_INLINE void psx_cc_gte_command(CPUState* cpu, PsxCcLocals& lc, uint32_t& held, bool holding,
                                      void (*execute)(CPUState*, uint32_t), uint32_t command) {
    psx_cc_spill_cycles(cpu, lc, held, holding);
    execute(cpu, command);
    psx_cc_reload_cycles(cpu, lc, held, holding);
}

// Every other word, halfword and byte load: out of line, the held cycles handed over first.
template <int W>
PSX_CC_INLINE uint32_t psx_cc_load_out(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs, uint32_t& held,
                                       bool& holding) {
    psx_cyc_commit(held);
    const uint32_t v = W == 4   ? psx_cyc_load_word(cpu, addr, rt, regs)
                       : W == 2 ? psx_cyc_load_half(cpu, addr, rt, regs)
                                : psx_cyc_load_byte(cpu, addr, rt, regs);
    holding = psx_cyc_holding();
    return v;
}
#else
// Tests that record every runtime call link their own definitions of these.
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_cyc_step(CPUState* cpu, uint32_t regs);
// The steps of one run: first and n more.
void psx_cyc_step_run(CPUState* cpu, uint32_t first, uint32_t n);
uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t regs);
void psx_cyc_batch_flush();
void psx_cyc_bb_defer_end();
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
uint32_t psx_mult_latency_s(uint32_t value);
uint32_t psx_mult_latency_u(uint32_t value);
void psx_check_interrupts_at(CPUState* cpu, uint32_t next_pc);
uint32_t psx_rfe_mark_escape();
void psx_restore_state_escape();
void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
int psx_syscall(CPUState* cpu);
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
void psx_arith_overflow(CPUState* cpu);
void psx_unknown_dispatch(CPUState* cpu, uint32_t address, uint32_t key);
extern int g_psx_cyc_bb_defer;
// Every check and store reaches the recorded functions; runs of steps are recorded as one
// entry, cycles are never held.
inline void psx_cc_cold() {}
inline bool psx_cyc_holding() { return true; }
inline bool psx_cc_holding_at_entry() { return true; }
inline void psx_cyc_commit(uint32_t&) {}
inline void psx_cyc_step_list(CPUState*, const uint32_t*, uint32_t) {}
inline void psx_cc_reload(const CPUState* cpu, PsxCcLocals& lc, uint32_t&, bool) {
    lc.pld = cpu->pending_load_delay;
    lc.di = cpu->delay_index;
    lc.plr = cpu->pending_load_reg;
}
inline void psx_cc_spill(CPUState* cpu, const PsxCcLocals& lc, uint32_t&, bool) {
    cpu->pending_load_delay = lc.pld;
    cpu->delay_index = lc.di;
    cpu->pending_load_reg = lc.plr;
}
inline void psx_cc_recheck_calm(const CPUState*, PsxCcLocals&) {}
inline void psx_cc_muldiv_set(CPUState* cpu, const PsxCcLocals&, uint32_t latency, uint32_t, bool) {
    psx_muldiv_set(cpu, latency);
}
inline uint32_t psx_cc_run_book(CPUState* cpu, PsxCcLocals&, uint32_t first, uint32_t n, uint32_t, const PsxStepRun&,
                                bool = true) {
    psx_cyc_step_run(cpu, first, n);
    return 0;
}
inline uint32_t psx_cc_quiet_book(CPUState* cpu, PsxCcLocals&, uint32_t first, uint32_t n, uint32_t, const PsxStepRun&,
                                  bool = true) {
    psx_cyc_step_run(cpu, first, n);
    return 0;
}
inline uint32_t psx_cc_after_load_book(CPUState* cpu, PsxCcLocals&, uint32_t, uint32_t first, uint32_t n, uint32_t,
                                       uint32_t) {
    psx_cyc_step_run(cpu, first, n);
    return 0;
}
inline bool psx_cc_hit(uint32_t) { return false; }
inline void psx_cc_fetch_miss(CPUState* cpu, uint32_t pc, uint32_t&, bool&) { psx_icache_fetch(cpu, pc); }
inline int psx_cc_fetch_cached(CPUState*, uint32_t, PsxCcLocals&, uint32_t&, bool) { return 2; }
inline int psx_cc_fetch_uncached(CPUState*, uint32_t, PsxCcLocals&, uint32_t&, bool) { return 2; }
inline void psx_cc_fetch_out(int, CPUState* cpu, uint32_t pc, uint32_t&, bool&) { psx_icache_fetch(cpu, pc); }
inline bool psx_cc_irq_quiet(PsxCcLocals&, uint32_t) { return false; }
inline int psx_cc_flush(PsxCcLocals&, uint32_t&, bool) { return 2; }
inline void psx_cc_flush_out(int, uint32_t&, bool&) { psx_cyc_batch_flush(); }
inline bool psx_cc_ram(uint32_t, uint32_t) { return false; }
template <int W, bool kQuiet>
inline uint32_t psx_cc_load_fast(CPUState*, PsxCcLocals&, uint32_t, uint32_t, uint32_t, uint32_t&, bool = true) {
    return 0;
}
template <int W>
inline uint32_t psx_cc_load_out(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t regs, uint32_t&, bool&) {
    return W == 4 ? psx_cyc_load_word(cpu, a, rt, regs)
                  : W == 2 ? psx_cyc_load_half(cpu, a, rt, regs) : psx_cyc_load_byte(cpu, a, rt, regs);
}
inline int psx_cc_load_byte_book(CPUState*, PsxCcLocals&, uint32_t, uint32_t, uint32_t, uint32_t&, bool) { return 2; }
inline uint32_t psx_cc_ram_byte(uint32_t) { return 0; }
inline uint32_t psx_cc_load_byte_due(CPUState*, uint32_t, uint32_t, bool&) { return 0; }
inline bool psx_cc_muldiv_ready(const CPUState*, const PsxCcLocals&, uint32_t, bool) { return false; }
inline bool psx_cc_gte_ready(const CPUState*, const PsxCcLocals&, uint32_t, bool) { return false; }
inline int psx_cc_lwc2_book(CPUState*, PsxCcLocals&, uint32_t, uint32_t&, bool) { return 2; }
inline uint32_t psx_cc_ram_word(uint32_t) { return 0; }
inline uint32_t psx_cc_ram_half(uint32_t) { return 0; }
inline bool psx_cc_time_left(const PsxCcLocals&, uint32_t, uint32_t) { return false; }
inline void psx_cc_fast_round() {}
inline bool psx_cc_ram_reads_plain() { return false; }
inline uint32_t psx_cc_lwc2_due(uint32_t, bool&) { return 0; }
inline void psx_cc_gte_command(CPUState*, PsxCcLocals&, uint32_t&, bool, void (*)(CPUState*, uint32_t), uint32_t) {}
inline int psx_cc_gte_wait(const CPUState*, PsxCcLocals&, uint32_t&, bool, uint32_t&) { return 2; }
template <int W>
inline bool psx_cc_store_direct(const CPUState*, uint32_t) {
    return false;
}
template <int W>
inline void psx_cc_store_ram(CPUState*, uint32_t, uint32_t) {}
#endif
