#pragma once
#include <cstdint>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/trace_ring.h"

struct CPUState;
struct PsxFiber;

// Interrupt checks at block boundaries, exception delivery and the escapes out of a handler.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
// Non-zero while a check cannot take the nothing-pending fast path on SR, Cause and I_STAT alone:
// bit 0 inside a handler or a deferred thread switch, bit 1 idle skip on (each check is noted).
extern uint32_t g_irq_check_slow;
constexpr uint32_t kIrqCheckSlowIdle = 2;
// Check state read by the inline parts below (owned by exceptions.cpp).
extern uint32_t g_irq_compiled_resume_pc;  // resume PC published by psx_check_interrupts_at
extern uint32_t g_irq_last_check_pc;
extern uint64_t g_irq_last_check_cycle;
extern uint64_t g_irq_path_entry, g_irq_path_fast_none;
extern uint32_t g_irq_fast_maintenance;
void psx_check_interrupts_maintenance(CPUState* cpu);  // the periodic polls of the fast path
constexpr uint32_t kPsxMaintenancePeriod = 0x4000;   // quiet checks between them

// An idle skip stands for the quiet checks of the rounds it skipped: they count toward the periodic
// polls as they would have, so a guest waiting in skipped loops is served as often (the debug
// server's client, the crash exit); a period ending among them polls at the next check.
inline void psx_check_interrupts_note_skipped(uint64_t checks) {
    const uint32_t to_edge = kPsxMaintenancePeriod - 1 - g_irq_fast_maintenance % kPsxMaintenancePeriod;
    g_irq_fast_maintenance += checks < to_edge ? static_cast<uint32_t>(checks) : to_edge;
}

// Maintenance polls: work of the layers above (state loads and saves, the self-check, rewind, the
// debug server, the crash exit) that waits for a point where the guest can be stopped. Each
// registers in its slot with the runs of the check it takes part in; slots run in order, and a
// state load ends in a resume that does not return, so it goes first. An empty slot is skipped.
enum PsxPollRun : uint8_t {
    kPollPeriodic = 1,      // every 16,384th quiet, masked or hardware-path check: every poll
    kPollFullCheck = 2,     // each full check outside a handler: the polls that need a resume PC
    kPollFullPeriodic = 4,  // every 16,384th full check: the debug server
};
enum PsxPollSlot : uint8_t {
    kPollSlotStateLoad,
    kPollSlotSelfCheck,
    kPollSlotRewind,
    kPollSlotDebugServer,
    kPollSlotCrashExit,
    kPollSlotCount,
};
struct MaintenancePoll {
    void (*poll)(CPUState* cpu, uint32_t pc);
    uint8_t runs;
};
// Called every 256th full check: a device hook that keeps a stalled transfer moving (null: none).
extern void (*g_psx_check_pump)();

void psx_register_maintenance_poll(PsxPollSlot slot, void (*poll)(CPUState* cpu, uint32_t pc), uint8_t runs);

// A check could only count itself: nothing pending in I_STAT/I_MASK or SR/Cause, no batched
// or accumulated cycles to add first, and g_irq_check_slow clear.
inline bool psx_check_interrupts_quiet(const CPUState* cpu) {
    return ((i_stat & i_mask) | (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300) | g_irq_check_slow |
            g_psx_cyc_batch) == 0 &&
           g_psx_cyc_local_acc == nullptr;
}

// The nothing-pending fast path of psx_check_interrupts for callers that tested
// psx_check_interrupts_quiet: the counts and, every 0x4000th time, the polls.
inline void psx_check_interrupts_fast_none(CPUState* cpu) {
    ++g_irq_path_entry;
    ++g_irq_path_fast_none;
    if (++g_irq_fast_maintenance % kPsxMaintenancePeriod == 0) psx_check_interrupts_maintenance(cpu);
}

// psx_check_interrupts_at with the quiet case inline (compiled code and the interpreter).
inline void psx_irq_check_at(CPUState* cpu, uint32_t resume_pc) {
    if (__builtin_expect(psx_check_interrupts_quiet(cpu) &&
                             (g_irq_fast_maintenance + 1) % kPsxMaintenancePeriod != 0,
                         1)) {
        ++g_irq_path_entry;
        ++g_irq_path_fast_none;
        ++g_irq_fast_maintenance;
        return;
    }
    psx_check_interrupts_at(cpu, resume_pc);
}

// The last check was made at this cycle for this PC (any segment).
inline int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return g_irq_last_check_cycle == psx_cycle_count_now() && ((g_irq_last_check_pc ^ pc) & 0x1FFFFFFF) == 0;
}
int psx_interrupt_delivery_needed(CPUState* cpu);
uint32_t psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState* cpu);
[[noreturn]] void psx_exception_longjmp();
void psx_restore_state_escape();
[[noreturn]] void deferred_exception_longjmp(int value);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches();
// The owner fiber takes an escape that another fiber parked for it.
[[noreturn]] void psx_exception_take_parked_longjmp();
void interrupts_log_last_vblank_irqctx(const char* tag);

// Getters.
uint32_t psx_get_in_exception();
uint64_t psx_exception_setjmp_epoch();
uint32_t psx_last_irq_check_pc();
uint32_t psx_compiled_irq_resume_pc();
uint64_t psx_last_irq_check_cycle();
uint64_t psx_interrupt_total_checks();
uint32_t psx_interrupt_fast_maintenance();
void psx_get_freeze_diag(uint64_t* total_checks, int* dispatches, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries_total, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* evals, uint64_t* delivered);
int psx_irq_resume_context_snapshot_site();
uint32_t psx_irq_resume_context_snapshot_pc();
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();
int psx_exception_last_decision();  // s_last: 0 nothing, 0x100 delivered, 0x201-0x204 refusals

// Exception record shared with the thread scheduler and the traps.
extern uint32_t g_exception_real_epc;
extern uint32_t g_exc_escape_reason;  // 0 none, 1 RFE, 2 thread context loaded, 3 sentinel EPC
extern int g_rfe_escape_pending;
extern int g_pending_exception_longjmp;
extern PsxFiber* g_exception_owner_fiber;
extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
extern uint64_t g_nestgate_iec, g_nestgate_escreason, g_nestgate_rfepend, g_nestgate_depth;
extern uint64_t g_psx_bail_anomaly;

// One record per delivery.
struct IrqCtxRecord {
    uint64_t seq, cycle;
    uint32_t frame, istat, imask, sr, d44, cdrom_active, vblank;
    int32_t dma_depth;
    uint32_t take_pc, real_epc, exit_pc, exit_reason, same_thread, restored, v0_exit, v0_saved, v1_exit, v1_saved,
        ra_exit, ra_saved, redirects, entry_sp, pump_site;
};
constexpr int kIrqCtxRingSize = 4096;
extern TraceRing<IrqCtxRecord, kIrqCtxRingSize> g_irqctx_ring;
// The game word recorded as d44 with each record (core/memory_game_hooks.cpp); unset, d44 is 0.
extern uint32_t (*g_irqctx_game_word)(CPUState* cpu);

// Exception-side state cleared by interrupts_init and interrupts_resync_after_restore.
void psx_exception_state_reset_for_init();
void psx_exception_state_resync_after_restore();
