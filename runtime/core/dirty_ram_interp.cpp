// The RAM-code interpreter: runs guest code that no compiled function covers (code loaded or
// changed at run time, kernel and ROM words), exactly as the console's CPU would, cycle for
// cycle, and hands over to native shards and compiled code wherever they cover the target.
// This file holds the dispatch entry; the run loops, the decoded-code caches, the instruction
// semantics and the counters live in the dirty_ram_interp_*.cpp files beside it.
#include "core/dirty_ram_interp.h"

#include "core/dirty_ram_interp_ops.h"
#include "core/dirty_ram_interp_run.h"
#include "core/fntrace.h"
#include "core/overlay_ports.h"
#include "core/psx_bios_backend.h"
#include "core/psx_env.h"

uint32_t g_dirty_safe_resume_pc;
int g_cosim_dirty_pump_site;
int g_precise_mode;
RelaxedWord<int> g_exec_phase;
int g_dirty_interp_active;
int g_psx_precise_slice;

int g_unsupported_seen;
uint32_t g_unsupported_pc, g_unsupported_insn;
const char* g_unsupported_reason;
int g_nl_exit_code;

using namespace dirty_interp;

namespace {
uint32_t s_interp_entry_poll;
// -1 means the environment has not been read yet; the same goes for s_entry_poll.
long s_recursion_limit = -1;
int s_recursion_fired;
int s_entry_poll = -1;

// End of a dispatch that handled the PC: zero-PC record and the interrupt pump.
int end_dispatch(CPUState* cpu, uint32_t entry_pc, int saved_phase, int saved_active) {
    // Each zero PC is counted, but only the first one latches its details, so later ones cannot
    // overwrite the original cause.
    if (cpu->pc == 0) {
        ++g_dirty_interp_stats.pczero.count;
        if (!g_dirty_interp_stats.pczero.latched) {
            g_dirty_interp_stats.pczero.latched = 1;
            g_dirty_interp_stats.pczero.addr = entry_pc;
            g_dirty_interp_stats.pczero.ra = cpu->r[31];
            g_dirty_interp_stats.pczero.in_exc = psx_get_in_exception();
            g_dirty_interp_stats.pczero.async_rfe = g_async_rfe_resume_pc;
            g_dirty_interp_stats.pczero.dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    // Instructions run since the last interrupt pump. Pumping only above kPumpGap spares short
    // dispatches the cost, while a chain of them still gets there because the count carries over.
    const uint64_t gap = g_dirty_interp_stats.insns_run - g_last_pump_insns;
    if (gap > g_dirty_interp_stats.pump_max_gap_insns) g_dirty_interp_stats.pump_max_gap_insns = gap;
    if (gap > kPumpGap) {
        ++g_dirty_interp_stats.pump_count;
        const uint32_t resume = cpu->pc;
        irq_check(cpu, resume, 6);
        // If the check leaves PC 0, the guest continues where it stood; without this the caller
        // would lose the resume address.
        if (cpu->pc == 0 && resume) {
            ++g_dirty_interp_stats.async_rfe_fires;
            cpu->pc = resume;
        }
    }
    g_exec_phase = saved_phase;
    g_dirty_interp_active = saved_active;
    return 1;
}

}  // namespace

int psx_exec_phase() { return g_exec_phase; }
int dirty_ram_interp_is_active() { return g_dirty_interp_active; }

// Returns 1 when the dispatch was handled, with cpu->pc saying where to go on, and 0 when the
// caller must find another way to run pc. Native overlay code is tried first, then the dirty test,
// and only then the interpreter.
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop_pc) {
    if (s_recursion_limit < 0) {
        const long v = psx_env_int("PSX_RECURSION_LIMIT", 256);
        // Values below 32 are raised to 32, so a setting of 10 does not stop ordinary nesting.
        s_recursion_limit = v < 32 ? 32 : v;
    }
    if (!s_recursion_fired && g_psx_dispatch_depth > s_recursion_limit) {
        // Set before psx_fatal so that a dispatch made while it reports cannot trip the guard
        // again.
        s_recursion_fired = 1;
        g_dirty_interp_stats.recursion_func = pc;
        psx_fatal("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(cpu, pc);
    // Dispatches nest, so the outer values are saved here and put back on each return path.
    const int saved_phase = g_exec_phase, saved_active = g_dirty_interp_active;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    if (pc == kPsxExceptionSentinel) {
        ++g_dirty_interp_stats.sentinel_reaches;
        const uint32_t in_exc = psx_get_in_exception();
        if (!in_exc) ++g_sentinel_reach_traps;
        // PC and the async record are set before psx_exception_longjmp, since code after a long
        // jump does not run. Outside an exception the zero PC goes on to end_dispatch, which
        // records it.
        cpu->pc = 0;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (in_exc) psx_exception_longjmp();
        return end_dispatch(cpu, pc, saved_phase, saved_active);
    }
    if (__builtin_expect(g_dirty_log_arm != 0, 0)) dirty_ram_log_dispatch(pc);
    if (overlay_port_dispatch(cpu, pc)) return end_dispatch(cpu, pc, saved_phase, saved_active);
    const uint32_t offset = pc & 0x1FFFFFFF;
    // Nothing ran, so the state is restored by hand; end_dispatch would report the PC as handled
    // and might pump interrupts.
    if (!dirty_ram_is_dirty(offset)) {
        g_exec_phase = saved_phase;
        g_dirty_interp_active = saved_active;
        return 0;
    }

    ++g_dirty_interp_stats.window_dispatches;
    g_unsupported_seen = 0;
    if (g_fntrace_hooks.mod_function_entry) g_fntrace_hooks.mod_function_entry(cpu, pc);
    // Tells a fresh entry from the continuation of a chain, so it must read g_chain_target before
    // that is cleared below.
    dirty_ram_pc_table_note(offset, pc != g_chain_target);
    // One bit per word: offset 0x98010 is entry 0x1300, bit 4. The dirty test has already limited
    // offset to RAM, which keeps the index in range.
    g_dirty_ram_dispatch_pc_bitmap[offset >> 7] |= 1u << ((offset >> 2) & 31);
    g_chain_target = 0;
    if (__builtin_expect(g_dirty_log_arm != 0, 0)) dirty_ram_log_block(cpu, pc);

    if (s_entry_poll < 0) s_entry_poll = psx_env_default_on("PSX_DIRTY_ENTRY_POLL");
    if (s_entry_poll) {
        const uint32_t sr = cpu->cop0[COP0_SR];
        // Needs a pending unmasked source, no exception in progress, and both the global enable
        // (bit 0) and the hardware interrupt line (bit 10) set in SR. Otherwise only every 64th
        // entry polls.
        const bool deliverable = (i_stat & i_mask) && !psx_get_in_exception() && (sr & 1) && (sr & 0x400);
        if (deliverable || (++s_interp_entry_poll % 64) == 0) {
            // The interrupt must see the entry as the place to return to, because no instruction
            // of it has run yet.
            cpu->pc = pc;
            g_last_pump_insns = g_dirty_interp_stats.insns_run;
            psx_check_interrupts_at(cpu, pc);
            // PC 0 means carry on with the entry. A different address means control was moved
            // elsewhere, so the dispatch ends there and the caller continues from the new PC.
            if (cpu->pc == 0) {
                cpu->pc = pc;
            } else if (!same29(cpu->pc, pc)) {
                ++g_dirty_interp_stats.blocks_run;
                g_chain_target = cpu->pc;
                ld_flush(cpu);
                return end_dispatch(cpu, pc, saved_phase, saved_active);
            }
        }
    }

    run(cpu, pc, stop_pc);
    if (cpu->pc == 0xFFFFFFFFu) {  // the entry instruction itself is unsupported
        cpu->pc = 0;
        g_exec_phase = saved_phase;
        g_dirty_interp_active = saved_active;
        return 0;
    }
    return end_dispatch(cpu, pc, saved_phase, saved_active);
}

// Restarts the pump gap at 0, so instructions counted before the restore do not trigger a pump
// straight after it.
void dirty_ram_irq_ambient_resync_after_restore() {
    s_interp_entry_poll = 0;
    g_last_pump_insns = g_dirty_interp_stats.insns_run;
}

void dirty_ram_interp_reset_for_tests() {
    // The -1 values make the next dispatch read the environment again, so a test can change the
    // settings.
    s_recursion_limit = -1;
    s_recursion_fired = 0;
    s_entry_poll = -1;
    slice_reset_for_tests();
    s_interp_entry_poll = 0;
    g_last_pump_insns = g_dirty_interp_stats.insns_run;
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = 0;
    g_precise_mode = 0;
}
