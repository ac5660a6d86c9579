/*
 * Runs the guest threads described by TCBs in guest memory, in one of two ways. With the HLE
 * scheduler on, a thread change saves the old context, makes the target current and longjmps to
 * psx_scheduler_run, which loads the current TCB and dispatches again. With it off, guest threads
 * run on host fibers and a change switches fibers, so the host frames of a suspended thread
 * survive. g_sched_escape carries the reason for a longjmp to the loop, and two rings log escapes
 * and context transfers.
 */
#include "core/psx_scheduler.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/mips_ops.h"
#include "core/overlay_ports.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_fiber.h"
#include "core/trace_hooks.h"
#include "core/traps.h"

SchedEscape g_sched_escape;
int g_in_scheduler_run;
uint32_t g_sched_return_tcb;
int g_sched_top_level_resume;
int g_return_to_lobby_req;
SchedEscapeRecord g_sched_escape_ring[256];
uint32_t g_sched_escape_seq;
ThreadCtxRecord g_thread_ctx_ring[256];
uint32_t g_thread_ctx_ring_seq;

namespace {
// Set by psx_scheduler_run and usable only while that call is still on the host stack.
jmp_buf s_scheduler_jmpbuf;
int s_hle_sched_default = 1;
int s_hle_sched = -1;  // cached decision
long s_fiber_stack_kb = -1;

// Host side of a guest thread in fiber mode, looked up by TCB address. owns_fiber is 0 for the
// converted main fiber, which must not be destroyed. finished means the fiber cannot carry the
// thread on and is replaced at the next switch to it. return_fiber and return_tcb name whoever
// switched to it last.
struct PsxHostThread {
    uint32_t tcb;
    PsxFiber* fiber;
    PsxFiber* return_fiber;
    uint32_t return_tcb;
    CPUState* cpu;
    int in_use, owns_fiber, finished;
};
PsxHostThread s_host_threads[32];
PsxFiber* s_main_fiber;

// Keeps the low 29 bits and places them in KSEG0, so 0x00001234 and 0xA0001234 both become
// 0x80001234.
inline uint32_t k0seg(uint32_t a) { return 0x80000000u | (a & 0x1FFFFFFF); }
inline uint32_t rd(CPUState* cpu, uint32_t a) { return cpu->read32(k0seg(a)); }
inline void wr(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write32(k0seg(a), v); }

[[noreturn]] void fatal(const char* msg) { trap_crash(msg); }

void sentinel_fatal(uint32_t tcb, const char* where) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  kPsxExceptionSentinel, tcb, where);
    fatal(msg);
}

void ring_ctx(CPUState* cpu, uint8_t op, uint32_t tcb, uint32_t resume_pc) {
    // The sequence number keeps counting and its low 8 bits pick the slot: record 256 overwrites
    // record 0, and seq tells them apart.
    ThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_ring_seq & 255];
    r = ThreadCtxRecord{g_thread_ctx_ring_seq,   static_cast<uint32_t>(s_frame_count), op, tcb, resume_pc, cpu->r[29],
                        cpu->r[31], cpu->cop0[COP0_SR], cpu->cop0[COP0_EPC]};
    ++g_thread_ctx_ring_seq;
    psx_trace_thread(op ? 2u : 1u, cpu, op ? 0u : tcb, op ? tcb : 0u, resume_pc);
}

void ring_escape(uint32_t code, uint32_t a, uint32_t b, uint32_t pc, uint32_t ra, uint32_t sp) {
    g_sched_escape_ring[g_sched_escape_seq & 255] =
        SchedEscapeRecord{g_sched_escape_seq, static_cast<uint32_t>(s_frame_count), code, a, b, 0, pc, ra, sp};
    ++g_sched_escape_seq;
}

// Kernel return path: resume the current thread from its TCB (or from EPC without one).
int kernel_return(CPUState* cpu) {
    uint32_t& sr = cpu->cop0[COP0_SR];
    const uint32_t cur = psx_sched_current_tcb(cpu);
    if (!cur) {
        // Pops the SR mode stack as RFE does: bits 2-5 move down to 0-3 while bits 4-5 stay. Low
        // bits 0x14 become 0x15.
        sr = (sr & ~0x0Fu) | ((sr >> 2) & 0x0F);
        cpu->pc = cpu->cop0[COP0_EPC];
        return 1;
    }
    // Loads r26 too, unlike psx_restore_context_from_tcb, which puts the resume PC there.
    for (uint32_t i = 1; i < 32; ++i) cpu->r[i] = rd(cpu, cur + kTcbRegs + 4 * i);
    cpu->hi = rd(cpu, cur + kTcbHi);
    cpu->lo = rd(cpu, cur + kTcbLo);
    cpu->pc = rd(cpu, cur + kTcbPc);
    const uint32_t stored = rd(cpu, cur + kTcbSr);
    sr = mips_sr_context_pop(stored);
    // Inside an exception the way out is a longjmp, so the CPU state has to be complete before
    // this point.
    if (psx_get_in_exception()) {
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

void psx_thread_fiber_entry(void* arg);

PsxHostThread* find_thread(uint32_t tcb) {
    for (PsxHostThread& t : s_host_threads)
        if (t.in_use && t.tcb == tcb) return &t;
    return nullptr;
}

// Clears the record so that no fiber or return target from earlier use is seen. A finished thread
// keeps its slot, which is used again when its TCB is next switched to.
PsxHostThread* take_free_thread() {
    for (PsxHostThread& t : s_host_threads)
        if (!t.in_use) {
            t = PsxHostThread{};
            t.in_use = 1;
            return &t;
        }
    fatal("BIOS thread fiber table full");
}

// Only prepares the fiber: the guest code starts at the first psx_fiber_switch to it, and the
// thread pointer must stay valid until then.
void create_fiber(PsxHostThread* t, uint32_t tgt, CPUState* cpu) {
    t->tcb = tgt;
    t->cpu = cpu;
    t->return_fiber = nullptr;
    t->return_tcb = 0;
    t->owns_fiber = 1;
    t->finished = 0;
    t->fiber = psx_fiber_create(static_cast<size_t>(psx_fiber_stack_kb()) * 1024, psx_thread_fiber_entry, t);
    if (!t->fiber) fatal("psx_fiber_create failed for BIOS thread");
}

// Body of a thread's fiber: loads the TCB, dispatches at its saved PC and, when that returns,
// hands control to the fiber that switched here last. It must not return itself, since the
// trampoline would abort; a start PC of 0 counts as a thread that has already ended.
void psx_thread_fiber_entry(void* arg) {
    auto* t = static_cast<PsxHostThread*>(arg);
    CPUState* cpu = t->cpu;
    psx_sched_set_current_tcb(cpu, t->tcb);
    const uint32_t start = psx_restore_context_from_tcb(cpu, t->tcb);
    if (start == kPsxExceptionSentinel) sentinel_fatal(t->tcb, "thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    if (start) psx_dispatch(cpu, start);
    t->finished = 1;
    if (t->return_fiber) {
        if (psx_sched_tcb_valid(cpu, t->return_tcb)) {
            // The fibers share one CPUState, which still holds the ended thread's registers, so
            // the return thread is made current and loaded before its fiber runs.
            psx_sched_set_current_tcb(cpu, t->return_tcb);
            psx_restore_context_from_tcb(cpu, t->return_tcb);
        }
        psx_fiber_switch(t->return_fiber);
    }
    fatal("BIOS thread fiber returned with no scheduler target");
}

// Suspends cur inside this call and runs tgt on its own fiber. The call goes on past
// psx_fiber_switch only when another thread switches back, and then returns 0 with pc 0. Results
// of 1 mean that control goes elsewhere, to the pc kernel_return loaded or out through the overlay
// bail.
int change_thread_fiber(CPUState* cpu, uint32_t cur, uint32_t tgt) {
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, tgt)) return kernel_return(cpu);
    if (tgt == cur) {
        g_pc0_reason = 1;
        cpu->pc = 0;
        return 0;
    }
    // Asked before any record or TCB changes, so a bail leaves the thread state as it was.
    if (overlay_thread_switch_bail()) return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) fatal("psx_fiber_convert_thread failed");
    }
    PsxFiber* running = psx_fiber_current();
    PsxHostThread* me = find_thread(cur);
    // A thread not seen before, such as the one on the main fiber at the first change, is
    // registered with the fiber it is already running on.
    if (!me) me = take_free_thread();
    me->tcb = cur;
    me->fiber = running;
    me->cpu = cpu;
    me->owns_fiber = running != s_main_fiber;
    me->finished = 0;
    bool saved = false;
    const uint32_t cur_status = rd(cpu, cur);
    // An in-use thread is saved to resume at r31, the return address of its call. An inactive one
    // has been closed, so nothing is saved and its fiber is marked for replacement.
    if (cur_status == kTcbInUse) {
        psx_save_context_to_tcb(cpu, cur, cpu->r[31]);
        saved = true;
    } else if (cur_status == kTcbInactive) {
        me->finished = 1;
    }
    // Checked after the save because kernel_return reloads the current TCB: an in-use cur then
    // continues at the r31 just stored.
    if (rd(cpu, tgt) != kTcbInUse) return kernel_return(cpu);
    PsxHostThread* them = find_thread(tgt);
    // A live fiber is kept and continues inside its own earlier call of this function. With no
    // record, no fiber or a finished one, a new fiber starts from the TCB. An old fiber is freed
    // first, unless it is the main fiber or the one whose stack is executing now.
    if (!them) {
        them = take_free_thread();
        create_fiber(them, tgt, cpu);
    } else if (!them->fiber) {
        create_fiber(them, tgt, cpu);
    } else if (them->finished) {
        if (them->owns_fiber && them->fiber != running) psx_fiber_destroy(them->fiber);
        create_fiber(them, tgt, cpu);
    }
    // Renewed at each switch, so a thread that ends returns to its latest switcher and not to its
    // first.
    them->return_tcb = cur;
    them->return_fiber = running;
    psx_sched_set_current_tcb(cpu, tgt);
    psx_restore_context_from_tcb(cpu, tgt);
    psx_fiber_switch(them->fiber);

    // Running again on this thread's fiber.
    if (saved && psx_sched_tcb_valid(cpu, cur)) {
        psx_sched_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    // A longjmp can only unwind the stack its setjmp ran on, so a parked exception exit waits
    // until its owner fiber is running again.
    if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current())
        psx_exception_take_parked_longjmp();
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}
}  // namespace

uint32_t psx_fiber_stack_kb() {
    if (s_fiber_stack_kb < 0) {
        long kb = psx_env_int("PSX_FIBER_STACK_KB", 1024);
        // Values below 256, negative ones included, become 256; this also keeps the cached value
        // from looking unread.
        s_fiber_stack_kb = kb <= 255 ? 256 : kb;
    }
    return static_cast<uint32_t>(s_fiber_stack_kb);
}

void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == kPsxExceptionSentinel) sentinel_fatal(tcb, "save_context_to_tcb");
    // r26 is left out because a restore overwrites it with the resume PC.
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26) wr(cpu, tcb + kTcbRegs + 4 * i, cpu->r[i]);
    const uint32_t sr = cpu->cop0[COP0_SR];
    wr(cpu, tcb + kTcbPc, resume_pc);
    wr(cpu, tcb + kTcbHi, cpu->hi);
    wr(cpu, tcb + kTcbLo, cpu->lo);
    // SR is stored in pushed form, as if an exception had been taken; both restore paths pop it.
    wr(cpu, tcb + kTcbSr, mips_sr_exception_push(sr));
    wr(cpu, tcb + kTcbCause, cpu->cop0[COP0_CAUSE]);
    ring_ctx(cpu, 0, tcb, resume_pc);
}

uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    const uint32_t resume = rd(cpu, tcb + kTcbPc);
    // Checked before any register is overwritten, so the fatal report still finds the old CPU
    // state.
    if (resume == kPsxExceptionSentinel) sentinel_fatal(tcb, "restore_context_from_tcb");
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26) cpu->r[i] = rd(cpu, tcb + kTcbRegs + 4 * i);
    cpu->hi = rd(cpu, tcb + kTcbHi);
    cpu->lo = rd(cpu, tcb + kTcbLo);
    const uint32_t stored = rd(cpu, tcb + kTcbSr);
    cpu->cop0[COP0_SR] = mips_sr_context_pop(stored);
    cpu->cop0[COP0_CAUSE] = rd(cpu, tcb + kTcbCause);
    // The CAUSE just loaded dates from the save, so its interrupt-pending bit has to follow the
    // present interrupt state.
    psx_irq_refresh_cause_ip2();
    cpu->r[26] = resume;
    ring_ctx(cpu, 1, tcb, resume);
    return resume;
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

uint32_t psx_sched_current_tcb(CPUState* cpu) {
    // The word at 0x80000108 points to a block whose first word is the current TCB; a null pointer
    // reads as no thread.
    const uint32_t pcb = cpu->read32(0x80000108);
    return pcb ? rd(cpu, pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
    const uint32_t pcb = cpu->read32(0x80000108);
    if (pcb) wr(cpu, pcb, tcb);
}

int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
    const uint32_t base = cpu->read32(0x80000110), size = cpu->read32(0x80000114);
    // The unsigned subtraction also rejects addresses below base, which wrap to large values. With
    // base 0x8000E000 and size 768, 0x8000E0C0 is slot 1 and 0x8000E0C4 fails the multiple-of-192
    // test. Addresses are compared as they are, so both must use the same segment.
    return base && size && tcb - base < size && (tcb - base) % kTcbSize == 0;
}

// The target TCB comes in r5. Changes made inside an exception go through kernel_return in either
// mode, before the scheduler choice is looked at.
int psx_sched_change_thread(CPUState* cpu) {
    const uint32_t cur = psx_sched_current_tcb(cpu), tgt = cpu->r[5];
    if (psx_get_in_exception()) return kernel_return(cpu);
    if (!psx_hle_scheduler_enabled()) return change_thread_fiber(cpu, cur, tgt);
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, tgt)) return kernel_return(cpu);
    if (tgt == cur) return 0;
    if (rd(cpu, tgt) != kTcbInUse) return kernel_return(cpu);
    if (overlay_thread_switch_bail()) return 1;
    if (rd(cpu, cur) == kTcbInUse) psx_save_context_to_tcb(cpu, cur, cpu->r[31]);
    psx_sched_set_current_tcb(cpu, tgt);
    // Remembers whom to go back to if the target's dispatch returns instead of changing threads.
    g_sched_return_tcb = cur;
    ring_escape(1, cur, tgt, cpu->pc, cpu->r[31], cpu->r[29]);
    // Does not return: the loop finds tgt through the current-TCB word set above, not through the
    // tcb argument.
    psx_scheduler_escape(1, tgt, 0);
}

void psx_scheduler_escape(uint32_t code, uint32_t tcb, uint32_t pc) {
    g_sched_escape = SchedEscape{code, tcb, pc};
    longjmp(s_scheduler_jmpbuf, 1);
}

// Dispatches guest code until an escape or a plain return ends the run. Each pass sets the jump
// target again, reads the escape code, picks a start PC and dispatches; a thread change therefore
// costs the host stack nothing, as its frames are dropped.
void psx_scheduler_run(CPUState* cpu) {
    g_in_scheduler_run = 1;
    g_sched_escape.code = 0;
    for (;;) {
        if (setjmp(s_scheduler_jmpbuf)) {
            // The abandoned host frames owned this state.
            if (g_overlay_ports.shadow_scheduler_escape_fixup) g_overlay_ports.shadow_scheduler_escape_fixup();
            g_psx_dispatch_depth = 0;
            g_psx_call_bail = 0;
            psx_in_device_service = 0;
            g_call_unit_depth = 0;
            if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
            g_psx_cyc_local_acc = nullptr;
            g_psx_cyc_bb_defer = 0;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
        }
        // Copied because the code is cleared before dispatch, so that an old request is not acted
        // on twice.
        const SchedEscape esc = g_sched_escape;
        if (esc.code == 3 || esc.code == 4) {
            g_in_scheduler_run = 0;
            return;
        }
        if (esc.code == 5) {
            g_in_scheduler_run = 0;
            fatal("scheduler: structured FATAL escape");
        }
        uint32_t start;
        // A resume at a given pc keeps the registers now in cpu and skips the TCB load. With pc 0
        // it is treated like code 1.
        if (esc.code == 2 && esc.pc) {
            g_sched_escape.code = 0;
            cpu->pc = esc.pc;
            psx_irq_arm_compiled_resume_pc(esc.pc);
            start = esc.pc;
        } else {
            const uint32_t cur = psx_sched_current_tcb(cpu);
            if (psx_sched_tcb_valid(cpu, cur)) {
                start = psx_restore_context_from_tcb(cpu, cur);
                if (!psx_is_dispatchable(start)) {
                    char msg[96];
                    std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur,
                                  start);
                    fatal(msg);
                }
                cpu->pc = start;
            } else {
                // Without a valid current TCB, execution starts from the PC already in cpu.
                start = cpu->pc;
            }
            g_sched_escape.code = 0;
        }
        psx_dispatch(cpu, start);

        const uint32_t back = g_sched_return_tcb;
        // The dispatch returned by itself. If a thread change recorded another valid thread, that
        // one is made current and the loop goes round; otherwise the run is over.
        if (psx_sched_tcb_valid(cpu, back) && back != psx_sched_current_tcb(cpu)) {
            // Cleared so that one recorded change leads back only once.
            g_sched_return_tcb = 0;
            const uint32_t now = psx_sched_current_tcb(cpu);
            psx_sched_set_current_tcb(cpu, back);
            g_sched_escape.code = 1;
            ring_escape(1, now, back, cpu->pc, cpu->r[31], cpu->r[29]);
            continue;
        }
        g_sched_escape.code = 3;
        g_in_scheduler_run = 0;
        return;
    }
}

void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        fatal(msg);
    }
    // Stays set until psx_scheduler_top_level_resume_clear is called, as the loop does not reset
    // it.
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    psx_scheduler_escape(2, 0, pc);
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

void psx_request_return_to_lobby() {
    // Set even when no run is active, so that psx_return_to_lobby_requested can report it later;
    // an active run is also left at once with code 4.
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) psx_scheduler_escape(4, 0, 0);
}

int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag != 0; }

int psx_hle_scheduler_enabled() {
    // The first call fixes the choice, so a default set afterwards has no effect. Only the first
    // character of PSX_HLE_SCHEDULER counts: 0 turns it off, anything else on, and an empty value
    // falls back to the default.
    if (s_hle_sched < 0) {
        const char* v = std::getenv("PSX_HLE_SCHEDULER");
        s_hle_sched = (v && v[0]) ? v[0] != '0' : s_hle_sched_default;
    }
    return s_hle_sched;
}

void psx_scheduler_reset_for_tests() {
    s_hle_sched = -1;
    s_hle_sched_default = 1;
    s_fiber_stack_kb = -1;
    g_sched_return_tcb = 0;
    g_sched_top_level_resume = 0;
    g_return_to_lobby_req = 0;
    g_sched_escape = SchedEscape{};
    for (PsxHostThread& t : s_host_threads) t = PsxHostThread{};
}
