#include "core/psx_cycles.h"

#include "core/device_table.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mips_ops.h"
#include "core/psx_bios_backend.h"
#include "core/psx_env.h"
#include "core/pst_cursor.h"
#include "core/trace_hooks.h"

uint64_t psx_cycle_count;
PsxSessionHooks g_psx_session_hooks;
uint64_t s_frame_count = 0;
int g_plp_cycle_diag;
uint64_t g_plp_svc_calls;
uint64_t g_plp_adv_n, g_plp_adv_sum;
uint32_t g_plp_adv_max;
uint32_t g_psx_cyc_batch;
uint32_t g_psx_cyc_batch_limit;
int g_psx_cyc_bb_defer;
uint32_t* g_psx_cyc_local_acc;
uint64_t psx_next_service_cycle;
int psx_in_device_service;
int g_event_step_conservative;
int g_psx_load_delay = -1;
int g_psx_mmio_wait = -1;
int g_psx_poll_proof = -1;

int g_idle_skip_enabled = -1;
int g_idle_note_suppress;
PsxIdleNote g_idle_note;
uint64_t g_idle_skip_count, g_idle_skip_cycles;
uint32_t g_idle_skip_last_pc, g_idle_skip_last_quantum;

namespace {
uint64_t s_devices_synced_cycle;
uint64_t s_next_watchdog, s_next_pc_sample;
int s_cycle_replay_active;
uint64_t s_cycle_replay_live;

constexpr uint32_t kLocalAccMax = 0x0FFFFFFF;
constexpr uint32_t kWatchdogPeriod = 65536;
constexpr uint32_t kPcSamplePeriod = 1048576;

// Idle detector (the rest in g_idle_note).
uint32_t s_idle_gpr[32], s_idle_hi, s_idle_lo;
// The earliest cycle at which a register read as stable since the last check may change.
constexpr uint64_t kNoStableRead = ~uint64_t(0);
uint64_t s_idle_stable_until = kNoStableRead;
// Interrupt checks made when the loop last came back to its place.
uint64_t s_idle_checks_at_back;

constexpr uint32_t kIdleMaxQuantum = kPsxIdleMaxQuantum;
constexpr uint32_t kIdleMaxSkip = 1200000;
constexpr uint32_t kIdleStreakCap = 1000000;

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The earliest of the devices' next events as a cycle of the counter. A device's answer counts
// down as the counter moves and changes only when the device does something: at its event's
// cycle, on a register access, or when the host touches it (stale then says so). The service
// compares the counter with it instead of asking every device at each step.
uint64_t s_device_due_min;
bool s_device_due_stale = true;
// Whether the devices, as last stepped, only count down to their events: a question about their
// state, which changes only when they are stepped, accessed or touched by the host, so it is asked
// once after each such change (-1: not asked since).
int s_devices_steady = -1;

// The devices' state may have changed: their next events and their steadiness are asked again.
void devices_changed() {
    s_device_due_stale = true;
    s_devices_steady = -1;
}

// Each device's own next event as a cycle of the counter, in the horizon order (s_device_due_min
// is the least of them).
constexpr std::size_t kDueDma = 3;
static_assert(kPsxHorizonOrder[kDueDma] == kDevDma);
uint64_t s_device_due[std::size(kPsxHorizonOrder)];

void least_due() {
    uint64_t least = s_device_due[0];
    for (const uint64_t d : s_device_due) least = d < least ? d : least;
    s_device_due_min = least;
}

// Asked only with the devices in step with the counter: in the service, or right after a sync.
[[gnu::noinline]] void ask_devices() {
    const uint64_t now = psx_cycle_count;
    std::size_t k = 0;
    psx_devices_each<kPsxHorizonOrder>([&](auto id) {
        const auto fn = g_psx_devices[id].cycles_to_event;
        s_device_due[k++] = now + (fn != nullptr ? fn() : kPsxNoEvent);
    });
    least_due();
    s_device_due_stale = false;
}

// After a step that reached the DMA's event and no other device's, while the DMA only moved MDEC
// words or completed a channel (no GPU list walk, no CD-ROM transfer): that touches the DMA, the
// MDEC and I_STAT, none of which another device's next event depends on, so only the DMA is asked.
bool ask_dma_alone() {
    if (s_device_due_stale) return false;  // something else changed meanwhile
    const uint64_t now = psx_cycle_count;
    for (std::size_t k = 0; k < std::size(s_device_due); ++k)
        if (k != kDueDma && s_device_due[k] <= now) return false;
    s_device_due[kDueDma] = now + dma_cycles_to_internal_event();
    least_due();
    return true;
}

// Least cycles to any device's next event, 0 becoming 1. Inline: every service step and stable read asks.
PSX_CYC_INLINE uint32_t horizon() {
    if (s_device_due_stale) ask_devices();
    const uint64_t now = psx_cycle_count;
    if (s_device_due_min <= now) return 1;
    const uint64_t h = s_device_due_min - now;
    return h > kPsxNoEvent ? kPsxNoEvent : static_cast<uint32_t>(h);
}

void set_next_service_point() { psx_next_service_cycle = psx_cycle_count + min_u32(horizon(), kPsxServiceHorizon); }

void advance_all(uint32_t k) {
    psx_cycle_count += k;
    psx_devices_advance(k);
}

bool devices_steady();

// Whether an event's own cycle may share the advance that leads to it. With every device steady and
// the DMA counting down, the advance to the cycle before the event only counts: the serial port's
// shift and acknowledge, the drive's read delay, the timers' counts and remainders, the vblank count,
// the MDEC channels' budgets and the delayed completions. Every event lies at or after the event's
// cycle (the SPU pumps only at a boundary its event announces), so nothing acts in the cycle before,
// and each device acts at the event's cycle in the same order: one advance comes to the same as two.
bool event_cycle_folds(bool dma_counts) { return dma_counts && !psx_cyc_slow_mode() && devices_steady(); }

void add_batch_now(uint32_t b) {
    if (psx_cyc_slow_mode())
        psx_advance_cycles_slow(b);
    else
        psx_cycle_count += b;
}

void idle_forget() {
    g_idle_note.pc = 0;
    g_idle_note.streak = 0;
    g_idle_note.have_snap = 0;
}

// A boot or a restored state: nothing of the run before is a loop or a stable read of this one.
void idle_start_over() {
    idle_forget();
    s_idle_stable_until = kNoStableRead;
}

void idle_snapshot(const CPUState* cpu) {
    for (int i = 1; i < 32; ++i) s_idle_gpr[i] = cpu->r[i];
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    g_idle_note.have_snap = 1;
}

void idle_remember_counters() {
    s_idle_checks_at_back = g_irq_path_entry;
    g_idle_note.last_cycle = psx_cycle_count;
    g_idle_note.last_stores = g_guest_store_count;
    g_idle_note.last_mmio = g_mmio_access_count;
}

// Region cost of a load: column 0 word, 1 halfword, 2 byte. -1 marks the scratchpad.
int load_cost(uint32_t addr, int col) {
    if (addr >= 0xC0000000u) return 2;
    uint32_t p = addr & 0x1FFFFFFF;
    if (p < 0x800000) return 5;
    if (p >= 0x1F800000 && p < 0x1F800400) return -1;
    if (p >= 0x1F801000 && p < 0x1F803000) {
        if (g_psx_mmio_wait < 0) g_psx_mmio_wait = psx_env_default_on("PSX_MMIO_WAIT");
        if (!g_psx_mmio_wait) return 2;
        if (p >= 0x1F801C00 && p <= 0x1F801FFF) return col == 0 ? 38 : 18;  // SPU
        if (p >= 0x1F801800 && p <= 0x1F80180F) return col == 0 ? 26 : col == 1 ? 14 : 8;  // CD-ROM
        if ((p >= 0x1F801810 && p <= 0x1F801817) || (p >= 0x1F801820 && p <= 0x1F801827)) return 3;  // GPU, MDEC
        if (p <= 0x1F801023 || (p >= 0x1F801040 && p <= 0x1F80105F) || (p >= 0x1F801070 && p <= 0x1F801077) ||
            (p >= 0x1F801080 && p <= 0x1F80113F))
            return 3;  // memory control, SIO, interrupt registers, DMA, root counters
        return 2;
    }
    return 2;  // BIOS ROM, mod memory, expansion, everything else
}

inline bool in_ram_window(uint32_t addr) { return addr < 0xC0000000u && (addr & 0x1F800000u) == 0; }

int poll_proof() {
    if (g_psx_poll_proof < 0) {
        long v = psx_env_int("PSX_POLL_PROOF", 0);
        g_psx_poll_proof = v > 0 ? static_cast<int>(v) : 0;
    }
    return g_psx_poll_proof;
}

// Steps 2-6 of the general load path: the step, the commit, the region cost and the shadow.
void load_timing(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs, int col) {
    rt &= 31;
    uint8_t p = psx_cyc_load_begin(cpu, rt, regs, false);
    int t = load_cost(addr, col);
    if (t < 0) {  // scratchpad: no cost, no shadow
        cpu->pending_load_delay = 0;
        cpu->pending_load_reg = static_cast<uint8_t>(rt);
        return;
    }
    cpu->pending_load_delay = static_cast<uint32_t>(t);
    psx_advance_cycles(static_cast<uint32_t>(t) + (p == 32 ? 2 : 0));
    cpu->pending_load_reg = static_cast<uint8_t>(rt);
    if (in_ram_window(addr) && poll_proof() > 0 && !g_ls_replay_active)
        psx_advance_cycles(static_cast<uint32_t>(g_psx_poll_proof));
}

inline bool direct_ram_read_ok(uint32_t addr) {
    return g_ls_mode == 0 && !g_ls_replay_active && g_dma_exec_depth == 0 && addr <= 0xBFFFFFFFu &&
           !g_ds_recording && !g_ram_read_watch_active && in_ram_window(addr);
}
}  // namespace

uint64_t psx_get_cycle_count() { return psx_cycle_count_now(); }

void psx_cyc_charge_slow(uint32_t n) { psx_cyc_charge_full(n); }

void psx_cyc_step_list(CPUState* cpu, const uint32_t* regs, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) psx_cyc_step(cpu, regs[k]);
}

void psx_cyc_local_acc_add(uint32_t n) {
    uint32_t* acc = g_psx_cyc_local_acc;
    uint32_t v = *acc;
    if (v == 0xFFFFFFFFu || static_cast<uint64_t>(v) + n > kLocalAccMax) {
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        psx_advance_cycles(v);
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    *acc = v + n;
}

void psx_cyc_local_acc_flush() {
    uint32_t* acc = g_psx_cyc_local_acc;
    uint32_t v = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_advance_cycles(v);
    g_psx_cyc_local_acc = acc;
}

uint32_t psx_devices_cycles_to_next_event() { return horizon(); }

void psx_devices_service_to_now() {
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    const uint64_t target = psx_cycle_count;
    psx_in_device_service = 1;
    if (s_devices_synced_cycle < target) {
        if (g_plp_cycle_diag) {
            const uint64_t chunk = target - s_devices_synced_cycle;
            ++g_plp_adv_n, g_plp_adv_sum += chunk;
            if (chunk > g_plp_adv_max) g_plp_adv_max = chunk > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(chunk);
        }
        psx_cycle_count = s_devices_synced_cycle;
        s_devices_steady = -1;  // stepped
        interrupts_service_scheduled_events();
        while (psx_cycle_count < target) {
            uint32_t remaining = static_cast<uint32_t>(target - psx_cycle_count);
            if (remaining == 0) remaining = 1;
            uint32_t h = horizon();
            uint32_t step = min_u32(h, remaining);
            const bool dma_counts = dma_counts_down() != 0;  // before the step: what the DMA may do in it
            if (step == 1 || remaining < h || event_cycle_folds(dma_counts)) {
                advance_all(step);
            } else {
                // The event's own cycle is a separate one-cycle advance.
                advance_all(step - 1);
                advance_all(1);
            }
            interrupts_service_scheduled_events();
            // At an event's cycle the devices act: each is asked for its next one.
            if (psx_cycle_count >= s_device_due_min && !(dma_counts && ask_dma_alone())) devices_changed();
        }
        s_devices_synced_cycle = target;
    }
    uint32_t h = horizon();
    psx_in_device_service = 0;
    psx_next_service_cycle = psx_cycle_count + min_u32(h, kPsxServiceHorizon);
    if (target >= s_next_watchdog) {
        s_next_watchdog = target + kWatchdogPeriod;
        if (g_core_trace.starvation_check) g_core_trace.starvation_check();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + kPcSamplePeriod;
        if (g_core_trace.starvation_pc_sample) g_core_trace.starvation_pc_sample();
    }
}

namespace {
void fold_pending_cycles() {
    if (g_psx_cyc_local_acc && *g_psx_cyc_local_acc) psx_cyc_local_acc_flush();
    if (uint32_t b = g_psx_cyc_batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        add_batch_now(b);
    }
}

bool devices_steady() {
    if (s_devices_steady >= 0) return s_devices_steady != 0;
    bool steady = true;
    psx_devices_each<kPsxAdvanceOrder>([&](auto id) {
        const auto fn = g_psx_devices[id].steady;
        if (fn != nullptr && !fn()) steady = false;
    });
    s_devices_steady = steady ? 1 : 0;
    return steady;
}
}  // namespace

void psx_devices_sync_for_stable_read() {
    fold_pending_cycles();
    // No device acts before the earliest event: stepped later in one advance, the devices come to
    // the same, and the read sees what it would see now. The service point is set as a sync would.
    if (!psx_in_device_service && !s_device_due_stale && psx_cycle_count < s_device_due_min && devices_steady()) {
        set_next_service_point();
        return;
    }
    psx_devices_mmio_sync();
}

void psx_devices_mmio_sync() {
    fold_pending_cycles();
    if (psx_cycle_count != s_devices_synced_cycle) {
        if (!psx_in_device_service) psx_devices_service_to_now();
    } else {
        psx_devices_after_register_access();  // the access may change a device's next event
    }
}

void psx_devices_after_register_access() {
    devices_changed();
    if (!psx_in_device_service) set_next_service_point();
}

void psx_devices_reschedule() { devices_changed(); }

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;  // otherwise the cycles are dropped; nothing is serviced
    }
    if (n == 0) return;
    if (g_event_step_conservative) {
        interrupts_service_scheduled_events();
        while (g_event_step_conservative && n != 1) {
            advance_all(1);
            --n;
            interrupts_service_scheduled_events();
        }
        if (!g_event_step_conservative) {
            uint32_t v;
            while ((v = interrupts_cycles_to_vblank()) != 0 && v < n) {
                advance_all(v);
                n -= v;
                interrupts_service_scheduled_events();
                if (g_event_step_conservative) break;
            }
        }
        advance_all(n);
        interrupts_service_scheduled_events();
        psx_next_service_cycle = 0;
        s_devices_synced_cycle = psx_cycle_count;
        devices_changed();  // stepped past events without looking
        return;
    }
    psx_cycle_count += n;
    psx_cyc_service_if_due();
}

void psx_event_step_conservative_env_init() {
    g_event_step_conservative = psx_env_on_if_1("PSX_EVENT_STEP_CONSERVATIVE");
}

void psx_cycles_watchdog_fire() { if (g_core_trace.starvation_check) g_core_trace.starvation_check(); }
void psx_cycles_pc_sample_fire() { if (g_core_trace.starvation_pc_sample) g_core_trace.starvation_pc_sample(); }

void psx_cycles_reset_for_boot() {
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    devices_changed();
    // A run booted again in the process watches its loops as a fresh one does.
    idle_start_over();
}

void psx_cycles_resync_after_restore(CPUState* cpu) {
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    devices_changed();
    idle_start_over();
    g_idle_note.progress_reg = -2;
    s_devices_synced_cycle = psx_cycle_count;
    g_idle_note.last_cycle = psx_cycle_count;
    if (cpu) {
        for (uint8_t& d : cpu->reg_delay) d = 0;
        cpu->delay_index = 0;
        cpu->last_load_reg = 32;
        cpu->pending_load_reg = 32;
        cpu->pending_load_delay = 0;
        cpu->muldiv_ready = psx_cycle_count;
        cpu->gte_ready = psx_cycle_count;
    }
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

int psx_cycle_replay_begin(uint64_t start) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end() {
    uint64_t now = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return now;
}

// ---- idle skip ----

void psx_idle_skip_read_env() { g_idle_skip_enabled = psx_env_on_if_1("PSX_IDLE_SKIP"); }

uint32_t psx_idle_cycles_to_next_observable_event() {
    const uint32_t h = psx_devices_min<&PsxDevice::cycles_to_deliverable_irq>(i_mask);
    return h ? h : 1;
}

void psx_idle_note_stable_read() {
    if (psx_in_device_service) return;  // a device's own access, not the guest's
    // The access was counted on entry; the service point was set by the same entry's sync.
    --g_mmio_access_count;
    if (psx_next_service_cycle < s_idle_stable_until) s_idle_stable_until = psx_next_service_cycle;
}

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
    if (psx_idle_skip_is_enabled()) psx_idle_note_check_enabled(cpu, pc);
}

void psx_idle_note_check_enabled(CPUState* cpu, uint32_t pc) {
    if (g_ls_replay_active || g_idle_note_suppress) return;
    const uint64_t stable_until = s_idle_stable_until;
    s_idle_stable_until = kNoStableRead;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        idle_forget();
        return;
    }
    const uint64_t now = psx_cycle_count;
    switch (psx_idle_note_where(pc, now)) {
    case kPsxIdleMoved:
        psx_idle_note_reset(pc, now);
        return;
    case kPsxIdleElsewhere:
        s_idle_stable_until = stable_until;  // still the loop's: kept for its place
        return;
    case kPsxIdleBack: break;
    }
    if (!g_idle_note.have_snap) {
        idle_snapshot(cpu);
        g_idle_note.streak = 0;
        g_idle_note.quantum = 0;
        g_idle_note.progress_reg = -2;
        g_idle_note.progress_delta = 0;
        idle_remember_counters();
        return;
    }
    const uint64_t round_checks = g_irq_path_entry - s_idle_checks_at_back;  // in its last round
    int changed = 0, last = -1;
    for (int i = 1; i < 32 && changed < 2; ++i) {
        if (cpu->r[i] != s_idle_gpr[i]) {
            ++changed;
            last = i;
        }
    }
    const uint32_t q = static_cast<uint32_t>(now - g_idle_note.last_cycle);
    int reg = -2, delta = 0;
    bool match = cpu->hi == s_idle_hi && cpu->lo == s_idle_lo && q >= 1 && q <= kIdleMaxQuantum;
    if (match) {
        if (changed == 0) {
            reg = -1;
        } else if (changed == 1 && cpu->r[last] == s_idle_gpr[last] - 1) {
            reg = last;
            delta = -1;
        } else {
            match = false;
        }
    }
    if (match) {
        if (q == g_idle_note.quantum && reg == g_idle_note.progress_reg && delta == g_idle_note.progress_delta) {
            if (g_idle_note.streak < kIdleStreakCap) ++g_idle_note.streak;
        } else {
            g_idle_note.quantum = q;
            g_idle_note.progress_reg = reg;
            g_idle_note.progress_delta = delta;
            g_idle_note.streak = 1;
        }
    } else {
        g_idle_note.progress_reg = -2;
        g_idle_note.progress_delta = 0;
        g_idle_note.quantum = 0;
        g_idle_note.streak = 0;
    }
    idle_snapshot(cpu);
    idle_remember_counters();
    if (g_idle_note.streak < 4) return;

    const uint32_t h = psx_idle_cycles_to_next_observable_event();
    if (q >= h) return;
    uint64_t n = (static_cast<uint64_t>(q) + h - 1) / q;
    if (stable_until != kNoStableRead) {
        // The loop polls a register: the reads of n more rounds fall before now + n * q, which
        // must not pass the first cycle at which its value may change.
        const uint64_t rounds = stable_until > now ? (stable_until - now) / q : 0;
        if (rounds < n) n = rounds;
        if (n == 0) return;
    }
    uint64_t skip;
    if (g_idle_note.progress_reg > 0) {
        uint32_t v = cpu->r[g_idle_note.progress_reg];
        if (v <= 1) return;
        if (n > v - 1) n = v - 1;
        skip = static_cast<uint64_t>(q) * n;
        if (skip > kIdleMaxSkip) return;
        cpu->r[g_idle_note.progress_reg] = v - static_cast<uint32_t>(n);
    } else {
        skip = static_cast<uint64_t>(q) * n;
        if (skip > kIdleMaxSkip) return;
    }
    ++g_idle_skip_count;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = q;
    psx_advance_cycles(static_cast<uint32_t>(skip));
    psx_check_interrupts_note_skipped(n * (round_checks ? round_checks : 1));
    g_idle_note.streak = 0;
    idle_snapshot(cpu);
    idle_remember_counters();
}

// ---- timed loads ----

int psx_load_delay_enabled() {
    if (g_psx_load_delay < 0) g_psx_load_delay = psx_env_default_on("PSX_LOAD_DELAY");
    return g_psx_load_delay;
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    if (!psx_load_delay_enabled()) return psx_read_word(addr);
    load_timing(cpu, addr, rt, regs, 0);
    return psx_read_word(addr);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    if (!psx_load_delay_enabled()) return psx_read_half(addr);
    load_timing(cpu, addr, rt, regs, 1);
    return psx_read_half(addr);
}

// Empty: compiled bodies call it on their rare paths only for its cold mark (bios_codegen.h).
[[gnu::cold]] void psx_cc_cold() {}

uint32_t psx_cyc_load_byte_read(uint32_t addr);  // compiled bodies call it too (bios_codegen.h)
uint32_t psx_cyc_lwc2_read_word(uint32_t addr);

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    if (!psx_load_delay_enabled()) return psx_read_byte(addr);
    load_timing(cpu, addr, rt, regs, 2);
    return psx_cyc_load_byte_read(addr);
}

uint32_t psx_cyc_load_byte_read(uint32_t addr) {
    if (direct_ram_read_ok(addr)) return g_psx_ram[addr & 0x1FFFFF];
    return psx_read_byte(addr);
}

uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    if (psx_load_delay_enabled()) load_timing(cpu, addr, rt, regs, 0);
    return 0;
}

uint32_t psx_cyc_load_word_cold(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    psx_load_delay_enabled();
    if (psx_cyc_fast_ram_ok(addr)) return psx_cyc_load_word(cpu, addr, rt, regs);
    return psx_cyc_load_word_slow(cpu, addr, rt, regs);
}

uint32_t psx_cyc_load_half_cold(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    psx_load_delay_enabled();
    if (psx_cyc_fast_ram_ok(addr)) return psx_cyc_load_half(cpu, addr, rt, regs);
    return psx_cyc_load_half_slow(cpu, addr, rt, regs);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) {
    cpu->reg_delay[cpu->delay_index] = 0;
    cpu->delay_index = 0;
    int t = load_cost(addr, 0);
    if (t < 0) {
        cpu->pending_load_delay = 0;
        cpu->pending_load_reg = 32;
    } else {
        t -= 1;  // LWC2 costs one cycle less than a word load
        cpu->pending_load_delay = static_cast<uint32_t>(t);
        psx_advance_cycles(static_cast<uint32_t>(t) + (cpu->last_load_reg == 32 ? 2 : 0));
        cpu->pending_load_reg = 32;
        if (in_ram_window(addr) && poll_proof() > 0 && !g_ls_replay_active)
            psx_advance_cycles(static_cast<uint32_t>(g_psx_poll_proof));
    }
    return psx_cyc_lwc2_read_word(addr);
}

uint32_t psx_cyc_lwc2_read_word(uint32_t addr) {
    if (direct_ram_read_ok(addr) && (addr & 0x1FFFFF) <= 0x1FFFFC) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 4);
        return v;
    }
    return psx_read_word(addr);
}

// ---- mult/div and GTE latencies ----

namespace {
constexpr uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0, 0, 7,  0, 0, 0, 0, 0,  5,  0, 0, 0,   // 0x00-0x0F
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,  // 0x10-0x1F
    29, 0,  0, 0, 0, 0, 0,  0, 4, 7, 16, 0, 0,  4, 4,  0,   // 0x20-0x2F
    22, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0,  4, 4,  38,  // 0x30-0x3F
};
}  // namespace

uint32_t psx_mult_latency_s(uint32_t x) { return mips_mult_latency_s(x); }
uint32_t psx_mult_latency_u(uint32_t x) { return mips_mult_latency_u(x); }

// HI/LO and GTE readiness are times on the whole clock, the batch included: a wait must not
// depend on where the caller last folded its batch into the counter (the interpreter and
// compiled code fold at different places).
void psx_muldiv_set(CPUState* cpu, uint32_t latency) { cpu->muldiv_ready = psx_cycle_count_now() + latency; }

void psx_muldiv_stall(CPUState* cpu) {
    const uint64_t now = psx_cycle_count_now();
    if (now >= cpu->muldiv_ready) return;
    if (cpu->muldiv_ready == now + 1) {  // a one-cycle wait is absorbed
        cpu->muldiv_ready = now;
        return;
    }
    uint64_t w = cpu->muldiv_ready - now;
    uint8_t& shadow = cpu->reg_delay[cpu->delay_index];
    shadow = w >= shadow ? 0 : static_cast<uint8_t>(shadow - w);
    psx_advance_cycles(static_cast<uint32_t>(w));
}

uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

uint64_t psx_gte_stall(CPUState* cpu) {
    const uint64_t now = psx_cycle_count_now();
    if (now >= cpu->gte_ready) return 0;
    uint64_t w = cpu->gte_ready - now;
    psx_advance_cycles(static_cast<uint32_t>(w));
    return w;
}

uint64_t psx_gte_set(CPUState* cpu, uint32_t latency) {
    psx_gte_stall(cpu);
    cpu->gte_ready = psx_cycle_count_now() + latency;
    return cpu->gte_ready;
}

void psx_gte_read(CPUState* cpu, uint32_t rt) {
    const uint64_t now = psx_cycle_count_now();
    uint64_t d = cpu->gte_ready > now ? cpu->gte_ready - now : 0;
    cpu->pending_load_delay = static_cast<uint32_t>(d);
    if (d > 0) psx_advance_cycles(static_cast<uint32_t>(d));
    cpu->pending_load_reg = static_cast<uint8_t>(rt & 31);
}

namespace {
void clock_fields(PstCursor& c) { pst_u64(c, psx_cycle_count, "cycles"); }
}  // namespace

uint32_t psx_cycles_snapshot_bytes() { return pst_size_of(clock_fields); }
void psx_cycles_snapshot_write(uint8_t* buf) { pst_write(clock_fields, buf); }
int psx_cycles_snapshot_read(const uint8_t* buf, uint32_t size) { return pst_read(clock_fields, buf, size); }
