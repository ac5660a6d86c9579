// The interpreter's run loops: the fast loop (ALU words, LW, SW and plain branches with the
// counter in locals), the run loop around it for every other word, and the precise slice
// offered to native shards.
#include "core/dirty_ram_interp_run.h"

#include "core/dirty_ram_interp_blocks.h"
#include "core/overlay_ports.h"
#include "core/psx_bios_backend.h"
#include "core/psx_env.h"

namespace dirty_interp {
namespace {
constexpr uint32_t kSliceCap = 200000;
int s_precise_always = -1;
long s_precise_margin = -1;

// After an instruction that set cpu->pc (res != 0): 1 leaves the run, 0 continues at pc.
// Inline in the fast loop, where it follows every branch; out of line for the run loop.
// The part after the interrupt check at the target t (ran: it ran and left the pc left).
KV_INLINE int after_transfer_rest(CPUState* cpu, uint32_t stop_pc, uint32_t count, bool kernel_form, uint32_t& pc,
                                  uint32_t t, bool ran, uint32_t left) {
    if (ran) {
        if (g_psx_call_bail) return 1;
        if (left == 0) {
            ++g_dirty_interp_stats.async_rfe_fires;
        } else if (!same29(left, t)) {
            return 1;  // the handler moved the guest
        }
    }
    cpu->pc = t;
    psx_trace_transfer(t, cpu);
    if (kernel_form) return 1;
    const uint32_t off = t & 0x1FFFFFFF;
    if (t == stop_pc || (t & 0x1FFF0000) == 0 || !dirty_ram_is_dirty(off)) return 1;
    if (overlay_port_is_candidate(off) && overlay_port_dispatch(cpu, t)) {
        ++g_dirty_interp_stats.native_handoffs;
        return 1;
    }
    if ((count & 4095) == 0) {
        if (g_core_trace.server_poll) g_core_trace.server_poll();
        if (g_core_trace.server_wait_if_paused) g_core_trace.server_wait_if_paused();
    }
    pc = t;
    return 0;
}
KV_INLINE int after_transfer_inline(CPUState* cpu, uint32_t stop_pc, uint32_t count, bool kernel_form, uint32_t& pc) {
    if (g_psx_call_bail) return 1;
    if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
    const uint32_t t = cpu->pc;
    if (t == 0) return 1;
    const bool ran = !psx_interrupts_checked_at_current_cycle(t);
    const uint32_t left = ran ? irq_check(cpu, t, 1) : t;
    return after_transfer_rest(cpu, stop_pc, count, kernel_form, pc, t, ran, left);
}
int after_transfer(CPUState* cpu, uint32_t stop_pc, uint32_t count, bool kernel_form, uint32_t& pc) {
    return after_transfer_inline(cpu, stop_pc, count, kernel_form, pc);
}
// after_transfer of the chained form when its interrupt check at t already ran and left left.
int after_transfer_checked(CPUState* cpu, uint32_t stop_pc, uint32_t count, uint32_t& pc, uint32_t t, uint32_t left) {
    return after_transfer_rest(cpu, stop_pc, count, false, pc, t, true, left);
}

// Whether idle skip is on (two session queries), asked once a block session: a calm branch's
// check follows only words that called nothing that could change the answer.
uint64_t s_idle_session;
int s_idle_on;
KV_INLINE int& idle_skip_on_in_session() {
    if (s_idle_session != g_block_session) {
        s_idle_session = g_block_session;
        s_idle_on = -1;
    }
    return s_idle_on;
}

// The fast loop's interrupt check at the transfer target t when only its idle note keeps it from
// the quiet path (cycle counter cyc, service point due in the loop's locals): the full check as
// the run loop makes it. True when it only noted the idle detector: no delivery, skip, store,
// register access or service, and nothing else for the check to do next time either.
__attribute__((noinline)) bool idle_check_only_noted(CPUState* cpu, uint32_t t, uint64_t cyc, uint64_t due,
                                                     uint32_t& left) {
    const uint64_t stores = g_guest_store_count, mmio = g_mmio_access_count;
    left = irq_check_full(cpu, t, 1);
    return ((g_psx_call_bail != 0) | (left != t) | (psx_cycle_count != cyc) | (psx_next_service_cycle != due) |
            (stores != g_guest_store_count) | (mmio != g_mmio_access_count) |
            (g_irq_check_slow != kIrqCheckSlowIdle)) == 0;
}

// The words besides the fast loop's own that it runs through the run loop's step: no transfer,
// no COP0, no trap. MFHI..MTLO, MULT..DIVU; COP2, the loads and stores other than LW and SW,
// LWC2, SWC2.
constexpr uint64_t kLoopSpecial = (0xFull << 0x10) | (0xFull << 0x18);
constexpr uint64_t kLoopPrimary =
    (1ull << 0x12) | (0x77ull << 0x20) | (0x47ull << 0x28) | (1ull << 0x32) | (1ull << 0x3A);
KV_INLINE bool runs_in_fast_loop(uint32_t insn) {
    const uint32_t op = insn >> 26;
    return op == 0 ? (kLoopSpecial >> (insn & 63)) & 1 : (kLoopPrimary >> op) & 1;
}

// An instruction-cache miss of the fast loop's word at pc (counter cyc and count insns in its
// locals): the fetch as the run loop's step takes it. Returns the counter.
__attribute__((noinline)) uint64_t fetch_miss_from_loop(CPUState* cpu, uint32_t pc, uint64_t cyc, uint64_t insns) {
    psx_cycle_count = cyc;
    g_dirty_interp_stats.insns_run = insns;
    psx_icache_fetch_miss(cpu, pc);
    return psx_cycle_count;
}

// A word of runs_in_fast_loop, or LW or SW, that can change nothing but registers, HI/LO, the
// GTE, the cycle counter and RAM without executed words: a load only from RAM or the scratchpad,
// and a store (SB, SH, SW; stores: 1) only one that psx_store_direct_ok lets straight into RAM,
// as a block's store goes (base: its rs register).
KV_INLINE bool keeps_session(const CPUState* cpu, uint32_t insn, uint32_t base, uint64_t& stores) {
    const uint32_t op = insn >> 26;
    stores = 0;
    if (op < 0x20) return true;  // HI/LO, MULT/DIV, COP2
    const uint32_t addr = base + sext16(insn);
    if (op == 0x28 || op == 0x29 || op == 0x2B) {
        stores = 1;
        return op == 0x28   ? psx_store_direct_ok<1>(cpu, addr, kRamStoreHookWriteTrace)
               : op == 0x29 ? psx_store_direct_ok<2>(cpu, addr, kRamStoreHookWriteTrace)
                            : psx_store_direct_ok<4>(cpu, addr, kRamStoreHookWriteTrace);
    }
    if (op > 0x26 && op != 0x32) return false;  // SWL, SWR, SWC2
    return addr < 0xC0000000u && ((addr & 0x1F800000u) == 0 || (addr & 0x1FFFFC00u) == 0x1F800000u);
}

// The fast loop for ALU ops, LW, SW and the plain branches (J, JR, BEQ, BNE, BLEZ, BGTZ, BLTZ,
// BGEZ), in plain mode, with the counter and the instruction counts in locals (committed around
// every call). It stops before anything else, before an icache miss and before a fall-through
// the run loop must check. Returns 0 (pc not run), 1: the instruction at pc ran with *res and
// *next, and the run loop finishes it, or 2: a branch ran and the run ends.
int plain_run(CPUState* cpu, uint32_t& pc_io, uint32_t stop_pc, uint32_t& count, int* res, uint32_t* next) {
    uint32_t pc = pc_io;  // a local: no reload through the reference after guest-state stores
    // cyc is the cycle counter: committed before and reloaded after every call out.
    uint64_t cyc = psx_cycle_count, due = 0, insns = g_dirty_interp_stats.insns_run;
    bool lw_ok = false;
    uint32_t n = count;
    // The first fall-through address the run loop must see from pc on: the end of pc's page or
    // stop_pc (lim, recomputed whenever pc leaves by a transfer), or the word that reaches the
    // guard count (n + 1 == kGuardInsns).
    const auto fall_lim = [stop_pc](uint32_t at) KV_INLINE_LAMBDA {
        const uint64_t b = (static_cast<uint64_t>(at) | 0xFFF) + 1;
        return (stop_pc & 3) == 0 && stop_pc > at && stop_pc < b ? uint64_t{stop_pc} : b;
    };
    uint64_t lim = fall_lim(pc);
    bool fresh = false;  // false: a call may have changed the mode flags and the counter
    uint32_t* const r = cpu->r;
    int out = 0;
    // What the run loop does after a branch and its delay slot (cpu->pc set), without leaving
    // the fast loop: -1 goes on at pc, else the result.
    // calm: nothing was called since the loop last read the mode flags; then a transfer that
    // needs nothing of the run loop (no bail or escape, the interrupt check finds nothing, the
    // target is dirty RAM code above 64 KiB, not native, not stop_pc, no debug poll due) keeps
    // the loop's state and the block session.
    const auto after_branch = [&](uint32_t nx, bool calm) KV_INLINE_LAMBDA -> int {
        fresh = false;
        if (g_unsupported_seen | (n + 1 >= kGuardInsns)) {
            *res = 1;
            *next = nx;
            return 1;
        }
        ++insns;
        ++n;
        psx_cycle_count = cyc;
        g_dirty_interp_stats.insns_run = insns;  // what a call that unwinds the loop finds counted
        const uint32_t t = cpu->pc;
        // The block slot at t remembers the verdict on t for the session (stop_pc is the
        // session's): t is none of 0, stop_pc and the low 64 KiB, and is dirty code the fast loop
        // keeps.
        Block& tb = g_blocks[(t >> 2) & (kBlockSlots - 1)];
        const bool known = tb.pc == t && tb.target_ok == g_block_session;
        // t is dirty code the fast loop keeps: it goes on there with its state and session.
        const auto keep = [&]() KV_INLINE_LAMBDA {
            fresh = true;
            pc = t;
            if (!known) {
                if (tb.pc != t) block_decode(t, ram_word(t));
                tb.target_ok = g_block_session;
                tb.lim_off = static_cast<uint16_t>(fall_lim(t) - t);  // 1 .. 4096
            }
            lim = t + uint64_t{tb.lim_off};
        };
        const auto keeps = [&]() KV_INLINE_LAMBDA {
            const uint32_t off = t & 0x1FFFFFFF;
            return known || (dirty_ram_is_dirty(off) && !overlay_port_is_candidate(off));
        };
        if (calm && ((g_psx_call_bail | g_rfe_escape_pending) == 0) & ((n & 4095) != 0) &&
            (known || ((t != 0) & (t != stop_pc) & ((t & 0x1FFF0000) != 0)))) {
            const bool checked = psx_interrupts_checked_at_current_cycle(t);
            if (checked || (psx_check_interrupts_quiet(cpu) &&
                            (g_irq_fast_maintenance + 1) % kPsxMaintenancePeriod != 0)) {
                if (keeps()) {
                    if (!checked) {  // psx_check_interrupts_fast_none, its maintenance not due (above)
                        ++g_irq_path_entry;
                        ++g_irq_path_fast_none;
                        ++g_irq_fast_maintenance;
                    }
                    keep();
                    return -1;
                }
            } else if (check_notes_idle_only(cpu) && (g_irq_fast_maintenance + 1) % kPsxMaintenancePeriod != 0) {
                // With idle skip on every check notes the idle detector. When the check only
                // noted it, the loop's state and session stand.
                uint32_t left = t;
                if ((irq_check_idle_quick(cpu, t, idle_skip_on_in_session()) ||
                     idle_check_only_noted(cpu, t, cyc, due, left)) &&
                    keeps()) {
                    keep();
                    return -1;
                }
                const int leave = after_transfer_checked(cpu, stop_pc, n, pc, t, left);
                cyc = psx_cycle_count;
                insns = g_dirty_interp_stats.insns_run;
                if (leave) return 2;
                lim = fall_lim(pc);
                return -1;
            }
        }
        const int leave = after_transfer_inline(cpu, stop_pc, n, false, pc);
        cyc = psx_cycle_count;
        insns = g_dirty_interp_stats.insns_run;
        if (leave) return 2;
        lim = fall_lim(pc);
        return -1;
    };
    // A word's step: the load shadow or one cycle from the local counter (device service, when
    // due, through the usual helper).
    const auto take_cycle = [&]() KV_INLINE_LAMBDA {
        uint8_t& shadow = cpu->reg_delay[cpu->delay_index];
        if (shadow) {
            --shadow;
        } else if (!psx_advance_one_local(cyc, due)) {
            psx_cycle_count = cyc;
            psx_advance_cycles(1);
            cyc = psx_cycle_count;
            fresh = false;
        }
    };
    for (;;) {
        if (!fresh) {
            ++g_block_session;
            // An armed transfer watch must see every transfer; the quick branch path below
            // skips after_transfer, so the run loop takes over (tested once per refresh).
            if (((g_ls_replay_active | g_event_step_conservative | psx_in_device_service |
                  static_cast<int>(g_pgxp_active) | g_transfer_watch_armed) != 0) |
                (g_psx_icache_active <= 0))
                break;
            due = psx_next_service_cycle;
            // A load's charges go to the batch as a block step's do, and its fast path applies.
            lw_ok = ((g_ls_mode | g_ds_recording | (g_psx_load_delay ^ 1)) == 0) & (g_psx_cyc_local_acc == nullptr) &
                    (g_psx_cyc_bb_defer <= 0);
            fresh = true;
        }
        if (!g_ws_interp_on && g_blocks_on) {  // widescreen sites need the per-word path
            bool branched = false, calm = true;
            const uint32_t done = block_run(cpu, pc, lim, n, cyc, due, lw_ok, insns, branched, calm);
            if (done) {
                if (!calm) fresh = false;
                if (!branched) {
                    insns += done;
                    n += done;
                    pc += 4 * done;
                    continue;
                }
                // The branch itself is counted after its slot, as below.
                insns += done - 1;
                n += done - 2;
                pc += 4 * (done - 2);
                out = after_branch(pc + 4, calm);
                if (out >= 0) break;
                out = 0;
                continue;
            }
        }
        const uint32_t insn = ram_word(pc);
        const uint32_t kind = fast_kind(insn);
        if (kind == kKindOther) {
            // Loads and stores of other widths, HI/LO and GTE words run through the run loop's own
            // step without leaving: a round trip through the run loop cost more than such a word.
            // Transfers, COP0 and anything that ends otherwise go back for the run loop to finish.
            const uint32_t nx = pc + 4;
            if (!runs_in_fast_loop(insn) || nx >= lim || n + 1 >= kGuardInsns ||
                g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc || (g_ws_interp_on && ws_interp_candidate(pc, insn)))
                break;
            psx_cycle_count = cyc;
            g_dirty_interp_stats.insns_run = insns;
            uint64_t stores = 0;
            const bool keeps = fresh && keeps_session(cpu, insn, r[(insn >> 21) & 31], stores);
            stores += g_guest_store_count;
            const uint64_t mmio = g_mmio_access_count;
            uint32_t to;
            const int rr = exec_one_fetched_inner(cpu, pc, insn, &to);
            cyc = psx_cycle_count;
            insns = g_dirty_interp_stats.insns_run;
            // Such a word that stored nothing but its direct store, touched no register and reached
            // no device service (a service always moves the service point past the one it
            // reached) changed no code, tag or mode flag: the session and the loop's flags stand.
            fresh = keeps && ((stores ^ g_guest_store_count) | (mmio ^ g_mmio_access_count) |
                              (due ^ psx_next_service_cycle)) == 0;
            if (rr | g_unsupported_seen | (to != nx)) {
                *res = rr;
                *next = to;
                out = 1;
                break;
            }
            ++insns;
            ++n;
            pc = nx;
            continue;
        }
        FastDecoded& dec = fast_decode(pc, insn);
        // Widescreen sites need the per-word path.
        if (kind == kKindAlu && !dec.no_run && cpu->pending_load_reg == 32 && !g_ws_interp_on) {
            const uint32_t done = alu_block(cpu, pc, insn, lim, n, cyc, due);
            if (done == 1) dec.no_run = 1;  // a one-word run: the per-word path is as quick
            if (done) {
                insns += done;
                n += done;
                pc += 4 * done;
                continue;
            }
        }
        const bool miss = g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc;
        if (__builtin_expect(g_ws_interp_on, 0) && ws_interp_candidate(pc, insn)) break;  // widescreen sites: slow path
        const uint32_t nx = pc + 4;
        // The run loop checked pc's 4 KiB page is dirty; a fall-through leaving it or reaching
        // stop_pc or the guard is left to the run loop.
        if (kind != kKindBranch && (nx >= lim || n + 1 >= kGuardInsns)) break;
        mark_executed(pc);
        if (__builtin_expect(miss, 0)) {  // the fetch as the run loop's step takes it; new tags: a new session
            cyc = fetch_miss_from_loop(cpu, pc, cyc, insns);
            fresh = false;
        }
        if (kind != kKindLw) {
            take_cycle();
            interp_step<true>(cpu, dec.a, dec.b, dec.c, dec.d);
        }
        if (kind == kKindAlu) {
            alu_op(cpu, insn);
        } else if (kind != kKindBranch) {
            psx_cycle_count = cyc;
            g_dirty_interp_stats.insns_run = insns;
            // A load from RAM or the scratchpad, or a direct store, keeps the session as the
            // narrow words above do.
            uint64_t stores = 0;
            const bool keeps = fresh && keeps_session(cpu, insn, r[(insn >> 21) & 31], stores);
            stores += g_guest_store_count;
            const uint64_t mmio = g_mmio_access_count;
            const uint32_t addr = r[(insn >> 21) & 31] + sext16(insn);
            int rr = 0;
            if (kind == kKindSw && keeps && (addr & 3) == 0) {  // sw_op's own direct path, checked above
                const uint32_t v = r[(insn >> 16) & 31];
                g_debug_last_store_pc = pc;
                psx_store_traced<4>(addr, v);
                psx_store_ram<4>(addr, v);
            } else {
                rr = kind == kKindLw ? lw_op(cpu, pc, insn) : sw_op(cpu, pc, insn);
            }
            cyc = psx_cycle_count;
            insns = g_dirty_interp_stats.insns_run;
            fresh = keeps && ((stores ^ g_guest_store_count) | (mmio ^ g_mmio_access_count) |
                              (due ^ psx_next_service_cycle)) == 0;
            if (rr | g_unsupported_seen) {
                *res = rr;
                *next = nx;
                out = 1;
                break;
            }
        } else {
            const uint32_t op = insn >> 26;
            bool taken = true;
            uint32_t target;
            if (op == 0) {
                target = r[(insn >> 21) & 31];
                if (target & 3) {
                    psx_cycle_count = cyc;
                    *res = address_error(cpu, pc, target, 4);
                    *next = nx;
                    out = 1;
                    break;
                }
            } else if (op == 0x02) {
                target = ((insn & 0x03FFFFFF) << 2) | (nx & 0xF0000000u);
            } else {
                target = nx + (sext16(insn) << 2);
                taken = op == 1 ? ((static_cast<int32_t>(r[(insn >> 21) & 31]) < 0) == !((insn >> 16) & 1))
                                : cond_taken(cpu, insn);
            }
            // The delay slot: an ALU op on an icache hit runs here, anything else as usual.
            const uint32_t slot = ram_word(nx);
            const FastDecoded& sd = fast_decode(nx, slot);
            // calm as a block's branch: the branch and its slot ran here and called nothing.
            bool calm = false;
            if (fresh && sd.kind == kKindAlu && !kernel_pc(nx) && g_psx_icache_tv[(nx >> 2) & 0x3FF] == nx &&
                !(g_ws_interp_on && ws_interp_candidate(nx, slot))) {
                mark_executed(nx);
                take_cycle();
                interp_step<true>(cpu, sd.a, sd.b, sd.c, sd.d);
                alu_op(cpu, slot);
                ++insns;
                calm = fresh;
            } else {
                psx_cycle_count = cyc;
                g_dirty_interp_stats.insns_run = insns;
                exec_delay_slot(cpu, nx);
                cyc = psx_cycle_count;
                insns = g_dirty_interp_stats.insns_run;
            }
            cpu->pc = taken ? target : pc + 8;
            out = calm ? after_branch(nx, true) : after_branch(nx, false);
            if (out >= 0) break;
            out = 0;
            continue;
        }
        ++insns;
        ++n;
        pc = nx;
    }
    psx_cycle_count = cyc;
    g_dirty_interp_stats.insns_run = insns;
    count = n;
    pc_io = pc;
    return out;
}

}  // namespace

namespace {
// The interpreted run from entry_pc (kernel form below 64 KiB, chained form above); kLog: word by
// word, each word and transfer into the last-record logs.
template <bool kLog>
void run_impl(CPUState* cpu, uint32_t entry_pc, uint32_t stop_pc) {
    const uint32_t entry_off = entry_pc & 0x1FFFFFFF;
    const bool kernel_form = (entry_pc & 0x1FFF0000) == 0;
    uint32_t pc = entry_pc, next = 0;
    uint32_t page = entry_off >> 12;
    bool page_dirty = dirty_ram_is_dirty(entry_off);
    uint32_t count = 0;
    for (;;) {
        int res;
        uint32_t word;
        const int fast = !kLog && !kernel_form && page_dirty ? plain_run(cpu, pc, stop_pc, count, &res, &next) : 0;
        if (fast == 2) break;
        page = (pc & 0x1FFFFFFF) >> 12;  // the fast loop may have branched to another dirty page
        if (fast) {
            word = ram_word(pc);
        } else {
            word = ram_word(pc);
            [[maybe_unused]] const uint32_t s0 = cpu->r[16];
            res = kernel_form ? exec_one(cpu, pc, word, &next) : exec_inner(cpu, pc, word, &next);
            if constexpr (kLog)
                if (!g_unsupported_seen) dirty_ram_log_word(cpu, pc, word, res, next, s0);
        }
        if (__builtin_expect(g_unsupported_seen, 0)) {
            if (count == 0) {
                cpu->pc = 0xFFFFFFFFu;  // signals "not handled" to the caller
                return;
            }
            g_dirty_interp_stats.last_unsupported.entry = entry_pc;
            g_dirty_interp_stats.last_unsupported.entry_ra = cpu->r[31];
            g_dirty_interp_stats.last_unsupported.entry_sp = cpu->r[29];
            g_dirty_interp_stats.last_unsupported.insns = count;
            ++g_dirty_interp_stats.unsupported_midblock;
            g_dirty_interp_stats.last_unsupported.pc = g_unsupported_pc;
            g_dirty_interp_stats.last_unsupported.insn = g_unsupported_insn;
            g_dirty_interp_stats.last_unsupported.reason = g_unsupported_reason;
            cpu->pc = 0;
            ld_flush(cpu);
            return;
        }
        ++g_dirty_interp_stats.insns_run;
        ++count;
        if ((word & 0xFFE00000) == 0x40800000 && (((word >> 11) & 31) == 12 || ((word >> 11) & 31) == 13)) {
            const uint32_t sr = cpu->cop0[COP0_SR];
            if ((cpu->cop0[COP0_CAUSE] & sr & 0x300) && (sr & 1)) {
                const uint32_t resume = next ? next : pc + 4;
                const uint32_t saved = g_dirty_safe_resume_pc;
                cpu->pc = resume;
                g_dirty_safe_resume_pc = resume;
                ld_flush(cpu);
                psx_check_interrupts(cpu);
                g_dirty_safe_resume_pc = saved;
            }
        }
        if (res) {
            if (after_transfer(cpu, stop_pc, count, kernel_form, pc)) break;
            page = (pc & 0x1FFFFFFF) >> 12;
            page_dirty = true;
        } else {
            pc = next;
            if (stop_pc && next == stop_pc) {
                cpu->pc = next;
                if (!psx_interrupts_checked_at_current_cycle(next)) irq_check(cpu, next, 2);
                break;
            }
            const uint32_t off = next & 0x1FFFFFFF;
            if ((off >> 12) != page || !page_dirty) {
                if (!dirty_ram_is_dirty(off)) {
                    cpu->pc = next;
                    if (!psx_interrupts_checked_at_current_cycle(next)) irq_check(cpu, next, 3);
                    break;
                }
                page_dirty = true;
                page = off >> 12;
            }
        }
        if (__builtin_expect(count == kGuardInsns, 0)) {
            const uint32_t at = res ? cpu->pc : next;
            g_dirty_interp_stats.last_unsupported.pc = at;
            g_dirty_interp_stats.last_unsupported.insn = ram_word(at);
            g_dirty_interp_stats.last_unsupported.reason = "instruction guard";
            ++g_dirty_interp_stats.guard_yields;
            ++g_dirty_interp_stats.blocks_run;
            cpu->pc = at;
            dirty_ram_pc_table_add_insns(entry_off, kGuardInsns);
            g_chain_target = at;
            if (g_dirty_interp_stats.insns_run - g_last_pump_insns > kPumpGap) {
                irq_check(cpu, at, 4);
                if (cpu->pc == 0) {
                    ++g_dirty_interp_stats.async_rfe_fires;
                    cpu->pc = at;
                }
                g_dirty_safe_resume_pc = 0;
            }
            ld_flush(cpu);
            return;
        }
    }
    ld_flush(cpu);
    ++g_dirty_interp_stats.blocks_run;
    dirty_ram_pc_table_add_insns(entry_off, count);
    g_chain_target = g_psx_call_bail ? 0 : cpu->pc;
}
}  // namespace

void run(CPUState* cpu, uint32_t entry_pc, uint32_t stop_pc) {
    if (__builtin_expect((g_dirty_log_arm & kDirtyLogWords) != 0, 0))
        run_impl<true>(cpu, entry_pc, stop_pc);
    else
        run_impl<false>(cpu, entry_pc, stop_pc);
}

void slice_reset_for_tests() {
    s_precise_always = -1;
    s_precise_margin = -1;
}
}  // namespace dirty_interp

using namespace dirty_interp;

void psx_precise_slice_init_from_env() { g_psx_precise_slice = psx_env_on_if_1("PSX_PRECISE_SLICE"); }

int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    if (s_precise_always < 0) s_precise_always = psx_env_on_if_1("PSX_PRECISE_ALWAYS");
    if (s_precise_margin < 0) {
        const long m = psx_env_int("PSX_PRECISE_MARGIN", 0);
        s_precise_margin = m < 0 ? 0 : m;
    }
    auto deliverable = [&]() {
        const uint32_t sr = cpu->cop0[COP0_SR], sw = cpu->cop0[COP0_CAUSE] & sr & 0x300;
        const bool pending = (i_stat & i_mask) || sw;
        return pending && (sr & 1) && ((sr & 0x400) || sw) && !psx_get_in_exception();
    };
    const uint32_t next_event = cycles_to_next_event();
    const uint32_t sum = block_cycles + static_cast<uint32_t>(s_precise_margin);
    const bool entry_deliverable = deliverable();
    if (!entry_deliverable && !s_precise_always && !(sum < block_cycles || sum >= next_event) && !force) return 0;

    ++g_dirty_interp_stats.slice.fired;
    g_dirty_interp_stats.slice.entry_deliverable = entry_deliverable;
    cpu->pc = block_pc;
    const int saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = g_dirty_interp_active = g_exec_phase = 1;
    g_dirty_interp_stats.slice.last_block = g_dirty_interp_stats.slice.last_first_pc = block_pc;
    g_dirty_interp_stats.slice.last_first_insn = ram_word(block_pc);
    g_dirty_interp_stats.slice.exit_pc = block_pc;
    g_dirty_interp_stats.slice.exit_reason = g_dirty_interp_stats.slice.exit_iter = g_dirty_interp_stats.slice.exit_dispatchable = g_dirty_interp_stats.slice.exit_in_text = g_dirty_interp_stats.slice.exit_want = 0;
    g_dirty_interp_stats.slice.exit_dirty = dirty_ram_is_dirty(block_pc & 0x1FFFFFFF);

    uint32_t pc = block_pc;
    if (__builtin_expect(g_dirty_log_arm != 0, 0)) dirty_ram_log_block(cpu, block_pc);  // an interpreted entry too
    auto take = [&](bool count_async) {
        cpu->pc = pc;
        g_dirty_interp_stats.slice.last_istat = i_stat;
        g_dirty_interp_stats.slice.last_imask = i_mask;
        g_dirty_interp_stats.slice.last_sr = cpu->cop0[COP0_SR];
        g_dirty_interp_stats.slice.last_committed = pc;
        const uint32_t left = irq_check(cpu, pc, 7);
        if (left == 0 && pc && count_async) ++g_dirty_interp_stats.async_rfe_fires;
        if (left) pc = left;
        g_dirty_safe_resume_pc = 0;
        ++g_dirty_interp_stats.slice.irq_taken;
    };
    uint32_t i = 0;
    for (; i < kSliceCap; ++i) {
        if (deliverable()) {
            take(true);
            g_dirty_interp_stats.slice.exit_reason = 1;
            g_dirty_interp_stats.slice.exit_want = 1;
            break;
        }
        g_unsupported_seen = 0;
        uint32_t next;
        const uint32_t word = ram_word(pc), s0 = cpu->r[16];
        const int res = exec_one(cpu, pc, word, &next);
        ++g_dirty_interp_stats.insns_run;
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            g_dirty_interp_stats.slice.exit_reason = 2;
            pc = res ? cpu->pc : next;
            break;
        }
        if (__builtin_expect((g_dirty_log_arm & kDirtyLogWords) != 0, 0)) dirty_ram_log_word(cpu, pc, word, res, next, s0);
        pc = res ? cpu->pc : next;
        if (deliverable()) {
            take(false);
            g_dirty_interp_stats.slice.exit_reason = g_psx_call_bail ? 3 : 1;
            g_dirty_interp_stats.slice.exit_want = 1;
            break;
        }
        cpu->pc = pc;
        if (g_psx_call_bail) {
            g_dirty_interp_stats.slice.exit_reason = 3;
            break;
        }
        if (res) {
            psx_trace_transfer(pc, cpu);  // as the run loop reports its transfers
            g_dirty_interp_stats.slice.exit_reason = 1;
            g_dirty_interp_stats.slice.exit_want = 1;
            break;
        }
    }
    if (i == kSliceCap && !g_dirty_interp_stats.slice.exit_reason) {
        g_dirty_interp_stats.slice.exit_reason = 4;
        g_dirty_interp_stats.slice.exit_iter = kSliceCap;
    } else {
        g_dirty_interp_stats.slice.exit_iter = i;
    }
    cpu->pc = pc;
    g_dirty_interp_stats.slice.exit_dispatchable = 1;
    g_dirty_interp_stats.slice.exit_pc = pc;
    g_dirty_interp_stats.slice.exit_in_text = 0;
    g_dirty_interp_stats.slice.exit_dirty = dirty_ram_is_dirty(pc & 0x1FFFFFFF);
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

