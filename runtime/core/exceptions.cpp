/*
 * Decides whether the guest takes an interrupt, runs its handler in a nested dispatch and settles
 * which registers and thread continue afterwards. psx_check_interrupts filters the cheap cases,
 * services devices and polls, and hands an accepted interrupt to deliver. The resume PC published
 * before the check becomes the EPC, or a sentinel does when that PC is unusable. deliver arms
 * s_exception_jmpbuf around the handler; RFE and state-restore escapes unwind to it by longjmp,
 * and g_exc_escape_reason tells the exit logic how the handler ended. A thread switch found at
 * exit is made at once or parked for run_deferred_switch.
 */
#include "core/exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/mips_ops.h"
#include "core/overlay_ports.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_fiber.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "core/relaxed_word.h"
#include "core/trace_hooks.h"

uint32_t g_exception_real_epc;
uint32_t g_exc_escape_reason;
int g_rfe_escape_pending;
int g_pending_exception_longjmp;
PsxFiber* g_exception_owner_fiber;
uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
uint64_t g_nestgate_iec, g_nestgate_escreason, g_nestgate_rfepend, g_nestgate_depth;
uint64_t g_psx_bail_anomaly;
TraceRing<IrqCtxRecord, kIrqCtxRingSize> g_irqctx_ring;
uint32_t (*g_irqctx_game_word)(CPUState* cpu);
uint64_t g_exc_setjmp_epoch;
uint32_t g_irq_check_slow = 1;
uint32_t g_irq_compiled_resume_pc;
uint32_t g_irq_last_check_pc;
uint64_t g_irq_last_check_cycle = ~uint64_t{0};
uint64_t g_irq_path_entry, g_irq_path_fast_none;
uint32_t g_irq_fast_maintenance;
void (*g_psx_check_pump)();

namespace {
constexpr uint32_t kSentinel = kPsxExceptionSentinel;
constexpr uint64_t kNoCycle = ~uint64_t{0};

RelaxedWord<uint32_t> s_in_exception;  // the phase sampler reads it too
int s_exception_nest_depth;
// Absolute cycle before which no further interrupt is delivered; 0 means that no cooldown runs.
uint64_t s_post_exception_cooldown_until;
jmp_buf s_exception_jmpbuf;

// The two thread control block addresses count only while the pending flag is set.
uint32_t s_defer_switch_pending, s_defer_switch_from, s_defer_switch_target;

uint64_t s_total_checks;
uint64_t s_irq_path_fast_sr, s_irq_path_eval;
uint64_t s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
uint64_t s_exception_entries_total, s_exception_reentry_blocks;
int s_last = -1;
uint32_t s_last_istat;

int s_clear_resume_latch = -2;  // PSX_EXC_CLEAR_RESUME_LATCH, -2 unread
int s_same_thread_restore = -2;  // PSX_SAME_THREAD_RESTORE, -2 unread
int s_defer_switch_env = -1;

// The interpreter's PC wins over the one compiled code published; 0 means that neither is set.
inline uint32_t latched_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : g_irq_compiled_resume_pc; }
// Ignores the segment bits, so 0x80012340 and 0x00012340 name the same instruction.
inline bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFF) == 0; }

void latch(uint32_t pc) {
    g_irq_last_check_pc = pc;
    g_irq_last_check_cycle = psx_cycle_count_now();
}

MaintenancePoll s_polls[kPollSlotCount];

inline void maintenance_polls(CPUState* cpu, uint32_t pc, PsxPollRun run) {
    for (const MaintenancePoll& p : s_polls)
        if (p.poll && (p.runs & run)) p.poll(cpu, pc);
    psx_devices_reschedule();  // a poll may have loaded a state or served a debug request
}

// Undoes the increment made in psx_check_interrupts. The test keeps the count from dropping below
// zero if it was already given back.
void suppress_release() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// Address 0x80000108 points to the process control block, whose first word points to the running
// thread's control block. A result of 0 stands for an unknown thread, which rules out both the
// same-thread test and the thread switch at handler exit.
uint32_t current_tcb(CPUState* cpu) {
    const uint32_t pcb = cpu->read32(0x80000108);
    return pcb ? cpu->read32(0x80000000u | (pcb & 0x1FFFFFFF)) : 0;
}

// The setting is read once: 0 to 3 force a mode, while -1 or a value out of range leaves the
// choice to the session, which is asked again on each call.
int same_thread_mode() {
    if (s_same_thread_restore == -2) {
        long v = psx_env_int("PSX_SAME_THREAD_RESTORE", -1);
        s_same_thread_restore = (v < -1 || v > 3) ? -1 : static_cast<int>(v);
    }
    if (s_same_thread_restore >= 0) return s_same_thread_restore;
    return psx_session_selfcheck() ? 3 : 1;  // a networked session would also pick 3
}

// An EPC must be word aligned and lie in the first 2 MiB or in the 512 KiB BIOS ROM, and a ROM
// address must also be dispatchable. 0x80012340 passes by its physical address 0x12340; 0xBFC00180
// depends on psx_is_dispatchable.
bool epc_acceptable(uint32_t t) {
    if (t & 3) return false;
    const uint32_t phys = t & 0x1FFFFFFF;
    if (phys >= 0x1FC00000 && phys < 0x1FC80000) return psx_is_dispatchable(t) != 0;
    return phys < 0x200000;
}

// Executes a switch deferred by an earlier handler once a resumable PC is at hand.
void run_deferred_switch(CPUState* cpu, uint32_t pc) {
    if (!s_defer_switch_pending || !psx_hle_scheduler_enabled()) return;
    // The guest may have changed threads since the switch was parked. Saving the present registers
    // into the old thread's block would then overwrite its context with another thread's, so the
    // request is dropped.
    if (!s_defer_switch_from || !s_defer_switch_target || psx_sched_current_tcb(cpu) != s_defer_switch_from) {
        s_defer_switch_pending = 0;  // "deferred_switch_stale"
        return;
    }
    // This PC becomes the point where the old thread resumes. Without a usable one the request
    // stays pending for a later check.
    if (!pc || (pc & 3) || !psx_is_dispatchable(pc) || g_cosim_dirty_pump_site) return;
    if (overlay_thread_switch_bail()) return;
    const uint32_t target = s_defer_switch_target;
    s_defer_switch_pending = 0;
    psx_sched_save_context(cpu, s_defer_switch_from, pc);
    psx_sched_set_current_tcb(cpu, target);
    g_dirty_interp_active = 0;
    g_irq_compiled_resume_pc = 0;
    // The suppression taken by the calling check is given back first, since the escape may not
    // lead back to that check's own release.
    suppress_release();
    psx_scheduler_escape(1, target, 0);  // "deferred_switch_escape"
}

void deliver(CPUState* cpu, uint32_t pending);

// Rebuilds the whole flag from the present state. Code that parks a switch after this call has to
// raise the flag itself, as deliver does.
void refresh_check_slow() {
    g_irq_check_slow = ((s_in_exception | s_defer_switch_pending) ? 1u : 0u) | (g_idle_skip_enabled ? kIrqCheckSlowIdle : 0u);
}
}  // namespace

void psx_register_maintenance_poll(PsxPollSlot slot, void (*poll)(CPUState* cpu, uint32_t pc), uint8_t runs) {
    s_polls[slot] = {poll, runs};
}

// The polls get the check's resume PC as the slow path gives it: the interpreter publishes its
// own (g_dirty_safe_resume_pc), compiled code the one of psx_check_interrupts_at.
void psx_check_interrupts_maintenance(CPUState* cpu) { maintenance_polls(cpu, latched_pc(), kPollPeriodic); }

// ---------------------------------------------------------------------------------------------

void psx_check_interrupts(CPUState* cpu) {
    // Batched cycles are added first because the latch, the device events and the cooldown below
    // work with the cycle count.
    psx_cyc_batch_flush();
    ++g_irq_path_entry;
    const uint32_t sr = cpu->cop0[COP0_SR];
    uint32_t pending = i_stat & i_mask;
    // Cause bits 8 and 9 are the software interrupts; each counts only if SR has the same bit set.
    uint32_t sw = sr & cpu->cop0[COP0_CAUSE] & 0x300;
    const bool in_exc = s_in_exception != 0;

    // An interrupt is pending but SR bit 0, the global enable, or bit 10, the hardware line, is
    // off. This exit comes before the latch, so such a check does not count as made for
    // psx_check_interrupts_dispatch_entry.
    if (!in_exc && !s_defer_switch_pending && pending && (!(sr & 1) || !(sr & 0x400))) {
        ++s_irq_path_fast_sr;
        if (++g_irq_fast_maintenance % kPsxMaintenancePeriod == 0) psx_check_interrupts_maintenance(cpu);
        return;
    }
    const int idle = psx_idle_skip_is_enabled();
    refresh_check_slow();
    if (!in_exc && !pending && !sw && !s_defer_switch_pending) {
        bool nothing = true;
        if (idle) {
            latch(latched_pc());
            psx_idle_note_check_enabled(cpu, latched_pc());
            // Noting the idle check may have raised an interrupt, so the pending bits are read
            // again; if one is set, the check goes on to the hardware path.
            pending = i_stat & i_mask;
            nothing = pending == 0;
            sw = 0;
        }
        if (nothing) {
            ++g_irq_path_fast_none;
            if (++g_irq_fast_maintenance % kPsxMaintenancePeriod == 0) psx_check_interrupts_maintenance(cpu);
            return;
        }
    }
    const uint32_t pc = latched_pc();
    // With a hardware interrupt already waiting, device service and the full-check polls are
    // skipped and the decision follows directly.
    if (!in_exc && pending && !s_defer_switch_pending) {
        latch(pc);
        ++g_ls_suppress_record;
        if (++s_total_checks % kPsxMaintenancePeriod == 0) maintenance_polls(cpu, pc, kPollPeriodic);
    } else {
        // A handler with interrupts off cannot be interrupted, so the check ends before it is
        // latched or counted.
        if (in_exc && !(sr & 1)) return;
        latch(pc);
        ++g_ls_suppress_record;
        ++s_total_checks;
        if (s_total_checks % kPsxMaintenancePeriod == 0) maintenance_polls(cpu, pc, kPollFullPeriodic);
        if ((s_total_checks & 0xFF) == 0 && g_psx_check_pump) {
            g_psx_check_pump();
            psx_devices_reschedule();
        }
        interrupts_update_sio_progress();
        // Scheduled events, the full-check polls and a parked thread switch wait until no handler
        // runs.
        if (!in_exc) {
            interrupts_service_scheduled_events();
            if (!(i_stat & i_mask)) psx_idle_note_check(cpu, pc);
            maintenance_polls(cpu, pc, kPollFullCheck);
            run_deferred_switch(cpu, pc);
            ++dispatch_count;
        } else if (!(i_stat & i_mask)) {
            psx_idle_note_check(cpu, pc);
        }
        if (i_stat != s_last_istat) {
            s_last_istat = i_stat;
            psx_trace_event(4, 0);
        }
        // The events serviced above may have raised or cleared interrupts since the first reading.
        pending = i_stat & i_mask;
    }

    // Decision.
    ++s_irq_path_eval;
    const uint32_t sr_now = cpu->cop0[COP0_SR];
    if (!pending && !sw) {
        s_last = 0;
        suppress_release();
        return;
    }
    int code = 0;
    if (s_in_exception) {
        // The first handler runs at depth 1, so one further delivery may nest in it, giving two
        // levels at most. It also needs interrupts enabled again, no RFE escape under way and no
        // escape reason; a handler entered with the sentinel EPC has reason 3 and is therefore not
        // interrupted.
        if (s_exception_nest_depth >= 2) {
            ++g_nestgate_depth;
            code = 0x201;
        } else if (g_rfe_escape_pending) {
            ++g_nestgate_rfepend;
            code = 0x201;
        } else if (g_exc_escape_reason) {
            ++g_nestgate_escreason;
            code = 0x201;
        } else if (!(sr_now & 1)) {
            ++g_nestgate_iec;
            code = 0x201;
        }
        if (code) ++s_exception_reentry_blocks;
    }
    if (!code && s_post_exception_cooldown_until) {
        if (psx_get_cycle_count() < s_post_exception_cooldown_until)
            code = 0x202;
        else
            s_post_exception_cooldown_until = 0;
    }
    if (!code && !(sr_now & 1)) code = 0x203;
    if (!code && !((pending && (sr_now & 0x400)) || sw)) code = 0x204;
    if (code) {
        // Only a change of verdict is traced, as 1 to 4 for codes 0x201 to 0x204, so a refusal
        // repeated at check after check leaves one event.
        if (code != s_last) psx_trace_event(2, static_cast<uint8_t>(code - 0x200));
        s_last = code;
        suppress_release();
        return;
    }
    deliver(cpu, pending);
}

namespace {
void deliver(CPUState* cpu, uint32_t pending) {
    s_last = 0x100;
    psx_trace_event(1, 0, latched_pc());
    ++g_irq_deliver_count;
    if (pending & 1) ++g_vblank_deliver_count;
    if (pending & 4) ++g_cdrom_deliver_count;

    const uint32_t sr_before = cpu->cop0[COP0_SR];
    const uint64_t seq = g_irqctx_ring.seq;
    IrqCtxRecord* rec = &g_irqctx_ring.next();
    *rec = IrqCtxRecord{};
    rec->seq = seq;
    rec->cycle = psx_get_cycle_count();
    rec->frame = static_cast<uint32_t>(s_frame_count);
    rec->istat = i_stat;
    rec->imask = i_mask;
    rec->sr = sr_before;
    rec->d44 = g_irqctx_game_word ? g_irqctx_game_word(cpu) : 0;
    rec->cdrom_active = static_cast<uint32_t>(dma_cdrom_transfer_active());
    rec->vblank = i_stat & i_mask & 1;
    rec->dma_depth = g_dma_exec_depth;

    const uint32_t prev_in_exception = s_in_exception;
    const uint32_t istat_at_entry = i_stat;
    s_in_exception = 1;
    psx_devices_reschedule();  // the vblank waits while a handler runs
    g_irq_check_slow = 1;
    ++s_exception_nest_depth;
    ++s_exception_entries_total;

    // Clears the exception code in bits 2 to 6; code 0 stands for an interrupt.
    cpu->cop0[COP0_CAUSE] &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    uint32_t& sr = cpu->cop0[COP0_SR];
    // Exception entry shifts the mode and enable bits of SR up one level, which leaves interrupts
    // off at the start of the handler.
    sr = mips_sr_exception_push(sr);

    uint32_t take = latched_pc();
    if (!take && psx_scheduler_top_level_resume_active() && cpu->pc && !(cpu->pc & 3)) take = cpu->pc;
    uint32_t epc;
    if (take && epc_acceptable(take)) {
        epc = take;
        g_exc_escape_reason = 0;
    } else {
        // Without a usable PC the handler gets the sentinel as its return address. The zero word
        // stored there is a MIPS nop, and reason 3 records that the EPC is not a guest resume
        // point.
        cpu->write32(kSentinel, 0);
        epc = kSentinel;
        g_exc_escape_reason = 3;
    }
    cpu->cop0[COP0_EPC] = epc;
    g_exception_real_epc = epc;
    rec->take_pc = take;
    rec->real_epc = epc;
    rec->entry_sp = cpu->r[29];
    rec->pump_site = static_cast<uint32_t>(g_cosim_dirty_pump_site);

    uint32_t saved_r[32], saved_hi = cpu->hi, saved_lo = cpu->lo;
    // The copy is taken before the vector code below writes a register, so a restore brings that
    // register back too.
    std::memcpy(saved_r, cpu->r, sizeof saved_r);
    const uint32_t t0 = current_tcb(cpu);

    uint32_t vector = 0xBFC00180;
    // With SR bit 22 clear the handler address is computed from the two instructions at
    // 0x80000080, taken as a lui and addiu pair, instead of running them. Words 0x3C1A0000 and
    // 0x275A0C80 give 0x00000C80, which also goes into r26 as the pair would have left it. The low
    // half is sign extended, so 0x8000 there subtracts.
    if (!(sr & 0x400000)) {
        const uint32_t w0 = cpu->read32(0x80000080), w1 = cpu->read32(0x80000084);
        vector = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFF)));
        const uint32_t rt = (w1 >> 16) & 31;
        if (rt) cpu->r[rt] = vector;
    }

    // These globals describe one handler at a time. The outer values are kept on the host stack
    // and put back after the loop, so a nested delivery leaves the outer handler's escapes usable.
    PsxFiber* const saved_owner = g_exception_owner_fiber;
    const int saved_pending_jump = g_pending_exception_longjmp;
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        ++g_psx_bail_anomaly;
        g_psx_call_bail = 0;
    }
    const int saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    if (s_clear_resume_latch == -2) s_clear_resume_latch = static_cast<int>(psx_env_int("PSX_EXC_CLEAR_RESUME_LATCH", 1));
    const uint32_t saved_safe_pc = g_dirty_safe_resume_pc;
    // latched_pc prefers this PC, so if it were kept, checks inside the handler would take the
    // interrupted code's PC for their own.
    if (s_clear_resume_latch) g_dirty_safe_resume_pc = 0;

    jmp_buf saved_jmp;
    // There is one jump buffer for both nesting levels. Without this copy, an escape of the outer
    // handler after a nested delivery would jump into a frame that has already ended.
    std::memcpy(saved_jmp, s_exception_jmpbuf, sizeof saved_jmp);
    const int saved_phase = g_exec_phase;
    const int saved_depth = g_psx_dispatch_depth;
    g_exec_phase = 3;
    g_psx_dispatch_depth = 0;
    ++g_exc_setjmp_epoch;

    // Changed between setjmp and longjmp, so it must be volatile to keep a defined value after the
    // jump.
    volatile uint32_t start = vector;
    for (;;) {
        const int how = setjmp(s_exception_jmpbuf);
        if (how == 0) {
            psx_dispatch(cpu, start);
            break;
        }
        // The longjmp dropped the dispatch frames without letting them unwind, so their depth
        // count is reset by hand.
        g_psx_dispatch_depth = 0;
        // Value 2 comes from psx_restore_state_escape: the machine state was replaced, so the loop
        // arms the buffer again and dispatches from the new cpu->pc. Other values end the handler.
        if (how != 2) break;
        ++g_irqctx_ring.newest().redirects;
        start = cpu->pc;
    }

    std::memcpy(s_exception_jmpbuf, saved_jmp, sizeof saved_jmp);
    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending_jump;
    g_dirty_interp_active = saved_interp_active;
    if (s_clear_resume_latch) g_dirty_safe_resume_pc = saved_safe_pc;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;

    // Exit: decide whether the interrupted register file comes back.
    const uint32_t t1 = current_tcb(cpu);
    const uint32_t reason = g_exc_escape_reason, e = g_exception_real_epc;
    const bool same = t0 && t0 == t1;
    const bool match = same29(cpu->pc, e);
    const bool sentinel = e == kSentinel;
    // The handler was left through an RFE or by loading a thread context, not by running back to
    // the sentinel.
    const bool left = reason == 1 || reason == 2;
    enum { KEEP, RESTORE0, RESTORE1, RESUME } out = KEEP;
    int mode = same_thread_mode();
    // Mode 3 judges by thread identity, which is used only for handlers that really escaped; the
    // rest fall to the default rules.
    if (mode == 3 && !left) mode = 0;
    switch (mode) {
    // Judges by the return address. Interrupted at 0x80012340 and back at that PC, the saved
    // registers return; if the handler went elsewhere, its registers are kept, except when the
    // sentinel was the EPC and the same thread continues.
    case 1:
        // An RFE escape to another address turns reason 3 into 1, so a 3 still found here leaves
        // the interrupted host frame to carry on, and that frame needs its registers back.
        if (reason == 3) out = RESTORE0;
        else if (e == 0) out = KEEP;
        else if (!match) out = (sentinel && same && left) ? RESUME : KEEP;
        else out = (sentinel && same && left) ? RESUME : RESTORE1;
        break;
    // Differs from mode 1 in one case: a matching PC under a different thread keeps the handler's
    // registers.
    case 2:
        if (reason == 3) out = RESTORE0;
        else if (e == 0) out = KEEP;
        else if (match && same) out = !sentinel ? RESTORE1 : (left ? RESUME : RESTORE1);
        else if (match) out = KEEP;
        else out = (sentinel && same && left) ? RESUME : KEEP;
        break;
    case 3:
        out = same ? (sentinel ? RESUME : RESTORE1) : KEEP;
        break;
    default:
        if (sentinel && same && left) out = RESUME;
        else if (reason == 3) out = RESTORE0;
        else out = KEEP;
        break;
    }
    IrqCtxRecord* done = &g_irqctx_ring.at(rec->seq);
    done->v0_exit = cpu->r[2];
    done->v1_exit = cpu->r[3];
    done->ra_exit = cpu->r[31];
    done->v0_saved = saved_r[2];
    done->v1_saved = saved_r[3];
    done->ra_saved = saved_r[31];
    if (out != KEEP) {
        std::memcpy(cpu->r, saved_r, sizeof saved_r);
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
        done->restored = 1;
        done->same_thread = out == RESTORE0 ? 0 : 1;
        psx_trace_restore(out == RESUME ? 4u : 3u, cpu->pc, out == RESTORE0 ? 2u : 1u);
    }
    // The EPC was the sentinel, so cpu->pc does not tell where the interrupted code stood. At top
    // level the published resume PC, or else the last checked one, takes its place; otherwise the
    // PC is set to 0.
    if (out == RESUME) {
        if (psx_scheduler_top_level_resume_active()) {
            if (g_irq_compiled_resume_pc) cpu->pc = g_irq_compiled_resume_pc;
            else if (g_irq_last_check_pc) cpu->pc = g_irq_last_check_pc;
        } else {
            cpu->pc = 0;
        }
    }
    done->exit_pc = cpu->pc;
    done->exit_reason = reason;

    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    // If interrupts are still off, SR is popped here in place of an RFE. With bit 0 already set, a
    // second pop would shift the enable stack too far.
    if (!(sr & 1)) sr = mips_sr_context_pop(sr);
    s_in_exception = prev_in_exception;
    psx_devices_reschedule();
    refresh_check_slow();
    if (s_exception_nest_depth > 0) --s_exception_nest_depth;

    const uint64_t now = psx_get_cycle_count();
    // An I_STAT that is still pending and unchanged means the handler acknowledged nothing, so
    // 8192 cycles pass before another try. Entry 0x80 and exit 0 clears the cooldown at once, as
    // bit 7 belongs to the serial port and its next byte should not wait. Entry 0x01 and exit 0
    // gives 128 cycles.
    if ((i_stat & i_mask) && i_stat == istat_at_entry)
        s_post_exception_cooldown_until = now + 8192;
    else if ((i_stat & i_mask & 0x80) || ((istat_at_entry & 0x80) && !(i_stat & 0x80)))
        s_post_exception_cooldown_until = 0;
    else
        s_post_exception_cooldown_until = now + 128;
    suppress_release();

    // A handler that made another runnable thread current.
    if (prev_in_exception || !psx_hle_scheduler_enabled() || !t0 || !t1 || t0 == t1) return;
    if (cpu->read32(0x80000000u | (t1 & 0x1FFFFFFF)) != kTcbInUse) return;
    if (overlay_thread_switch_bail()) return;
    if (s_defer_switch_env < 0) s_defer_switch_env = psx_env_default_on("PSX_DEFER_SWITCH");
    // The switch is parked when host frames of the interrupted code are still active and its PC
    // can be dispatched. The mask leaves out PCs in the first 64 KiB of physical memory:
    // 0x80012340 gives 0x10000 and passes, 0x80001234 gives 0.
    if (s_defer_switch_env && (e & 0x1FFF0000) && (g_psx_dispatch_depth || g_call_unit_depth) && e && !(e & 3) &&
        psx_is_dispatchable(e)) {
        std::memcpy(cpu->r, saved_r, sizeof saved_r);
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
        // The value from before the delivery replaces the popped one, so the old thread continues
        // as if it had not been interrupted.
        sr = sr_before;
        cpu->pc = e;
        psx_sched_set_current_tcb(cpu, t0);
        s_defer_switch_from = t0;
        s_defer_switch_target = t1;
        s_defer_switch_pending = 1;
        // refresh_check_slow ran before the switch was parked, so without this line the inline
        // quiet check could pass it over.
        g_irq_check_slow = 1;
        g_irq_compiled_resume_pc = 0;  // "inexc_switch_defer"
        return;
    }
    g_irq_compiled_resume_pc = 0;  // "inexc_switch_escape"
    g_dirty_interp_active = 0;
    psx_scheduler_escape(1, t1, 0);
}
}  // namespace

// The previous PC is put back so that nested checks do not disturb an outer one. A path that
// leaves by an escape skips the restore, which is why the switch paths clear the PC first.
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc) {
    const uint32_t saved = g_irq_compiled_resume_pc;
    g_irq_compiled_resume_pc = resume_pc;
    psx_check_interrupts(cpu);
    g_irq_compiled_resume_pc = saved;
}

// Skips a check already latched for this PC at this cycle, so entering a block right after a check
// does not repeat it.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
    if (g_irq_last_check_cycle == psx_get_cycle_count() && same29(g_irq_last_check_pc, pc)) return;
    psx_check_interrupts_at(cpu, pc);
}


// Answers beforehand whether a check has work to do, without delivering. A parked thread switch
// comes first because it needs a check even when no interrupt is pending.
int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (s_defer_switch_pending) {
        ++s_need_defer;
        return 1;
    }
    const uint32_t sr = cpu->cop0[COP0_SR];
    if (!(i_stat & i_mask) && !(sr & cpu->cop0[COP0_CAUSE] & 0x300)) {
        ++s_skip_none;
        return 0;
    }
    if (!(sr & 1) || !(sr & 0x400)) {
        ++s_skip_sr;
        return 0;
    }
    if (s_post_exception_cooldown_until && psx_get_cycle_count() < s_post_exception_cooldown_until) {
        ++s_skip_cooldown;
        return 0;
    }
    if (s_in_exception && (s_exception_nest_depth >= 2 || g_rfe_escape_pending || g_exc_escape_reason)) {
        ++s_skip_nested;
        return 0;
    }
    ++s_need_irq;
    return 1;
}

// Only marks the escape, since the jump waits for psx_rfe_escape_check to see the new PC. Reason 3
// is kept until then, because the RFE may still lead to the sentinel. Returns 0 outside a handler.
uint32_t psx_rfe_mark_escape() {
    if (!s_in_exception) return 0;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    return s_in_exception;
}

void psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending || !s_in_exception || cpu->pc == kSentinel) return;
    // The jump buffer belongs to the owner fiber's stack, and longjmp must not cross from one
    // stack to another.
    if (psx_fiber_current() != g_exception_owner_fiber) return;
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    g_rfe_escape_pending = 0;
    if (g_overlay_ports.shadow_escape_fixup) g_overlay_ports.shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(s_exception_jmpbuf, 1);
}

// Leaves the handler with value 1 to end it or 2 to restart from a restored state.
void deferred_exception_longjmp(int value) {
    psx_trace_restore(value == 2 ? 1u : 2u, 0, uint32_t(value));
    if (g_overlay_ports.shadow_escape_fixup) g_overlay_ports.shadow_escape_fixup(g_exc_setjmp_epoch);
    PsxFiber* cur = psx_fiber_current();
    // On another fiber the value is parked and control switches to the owner, which finishes the
    // jump through psx_exception_take_parked_longjmp.
    if (g_exception_owner_fiber && cur != g_exception_owner_fiber) {
        g_pending_exception_longjmp = value;
        psx_fiber_switch(g_exception_owner_fiber);
    }
    longjmp(s_exception_jmpbuf, value);
}

void psx_exception_longjmp() { deferred_exception_longjmp(1); }

// Returns normally when no handler runs, so the caller has to go on by itself in that case.
void psx_restore_state_escape() {
    if (s_in_exception) deferred_exception_longjmp(2);
}

void psx_exception_take_parked_longjmp() {
    const int v = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (g_overlay_ports.shadow_escape_fixup) g_overlay_ports.shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(s_exception_jmpbuf, v);
}

// A null or misaligned PC is ignored and the earlier latches stay. The last check's cycle is not
// touched.
void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (!pc || (pc & 3)) return;
    g_irq_compiled_resume_pc = pc;
    g_irq_last_check_pc = pc;
}

void psx_irq_clear_resume_latches() {
    g_irq_compiled_resume_pc = 0;
    g_irq_last_check_pc = 0;
    g_irq_last_check_cycle = kNoCycle;
}

void interrupts_log_last_vblank_irqctx(const char* tag) {
    const uint64_t n = g_irqctx_ring.held();
    // Searches from the newest record backwards and prints the first one that had an enabled
    // vblank pending.
    for (uint64_t i = 1; i <= n; ++i) {
        const IrqCtxRecord& r = g_irqctx_ring.at(g_irqctx_ring.seq - i);
        if (!r.vblank) continue;
        std::fprintf(stderr,
                     "kestrovan: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                     r.restored, r.same_thread, r.exit_reason, r.exit_pc, r.real_epc, r.v0_exit, r.v0_saved,
                     r.v1_exit, r.v1_saved);
        std::fflush(stderr);
        return;
    }
}

uint32_t psx_get_in_exception() { return s_in_exception; }
uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
uint32_t psx_last_irq_check_pc() { return g_irq_last_check_pc; }
uint32_t psx_compiled_irq_resume_pc() { return g_irq_compiled_resume_pc; }
uint64_t psx_last_irq_check_cycle() { return g_irq_last_check_cycle; }
uint64_t psx_interrupt_total_checks() { return s_total_checks; }
uint32_t psx_interrupt_fast_maintenance() { return g_irq_fast_maintenance; }
int psx_exception_last_decision() { return s_last; }

void psx_get_freeze_diag(uint64_t* total_checks, int* dispatches, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries_total, uint64_t* reentry_blocks) {
    const uint64_t now = psx_get_cycle_count();
    if (total_checks) *total_checks = s_total_checks;
    if (dispatches) *dispatches = dispatch_count;
    if (in_exc) *in_exc = s_in_exception;
    if (cooldown_left)
        *cooldown_left = s_post_exception_cooldown_until > now ? s_post_exception_cooldown_until - now : 0;
    if (entries_total) *entries_total = s_exception_entries_total;
    if (reentry_blocks) *reentry_blocks = s_exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* evals, uint64_t* delivered) {
    if (entries) *entries = g_irq_path_entry;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = g_irq_path_fast_none;
    if (total) *total = s_total_checks;
    if (evals) *evals = s_irq_path_eval;
    if (delivered) *delivered = g_irq_deliver_count;
}

int psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }

// With no pump site active the answer is yes at once. Otherwise the PC must be the interpreter's
// own resume point, outside a handler and a call unit, at a dispatch depth of at most 1.
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    const int site = g_cosim_dirty_pump_site;
    if (site == 0) return 1;
    if (g_psx_dispatch_depth > 1 || pc == 0 || s_in_exception || g_call_unit_depth || (pc & 3) ||
        g_dirty_safe_resume_pc == 0 || !same29(g_dirty_safe_resume_pc, pc))
        return 0;
    return (site >= 1 && site <= 4) || site == 6;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

// Puts the exception state back to that of no handler running. Statistics and the record ring are
// kept, and so are cached environment settings.
void psx_exception_state_reset_for_init() {
    s_in_exception = 0;
    psx_devices_reschedule();
    s_exception_nest_depth = 0;
    s_post_exception_cooldown_until = 0;
    g_irq_compiled_resume_pc = 0;
    g_irq_last_check_pc = 0;
    g_irq_last_check_cycle = kNoCycle;
    s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    s_last = -1;
    // Starts out raised so that inline callers take the full function, which then works out the
    // real value.
    g_irq_check_slow = 1;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
}

void psx_exception_state_resync_after_restore() { psx_exception_state_reset_for_init(); }
