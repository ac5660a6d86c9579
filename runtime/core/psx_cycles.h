#pragma once
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/cpu_state.h"
#include "core/force_inline.h"
#include "core/psx_step_run.h"

struct CPUState;

// Guest clock: 33,868,800 cycles per second.
constexpr uint32_t kPsxCyclesPerSecond = 33868800;
// Device service never looks further ahead than this.
constexpr uint32_t kPsxServiceHorizon = 16384;

// GTE timing (the GTE calls these; the cycle model owns them).
uint32_t psx_gte_cmd_latency(uint32_t command);
// Waits for the GTE, then marks it busy for latency cycles; returns the new gte_ready.
uint64_t psx_gte_set(CPUState* cpu, uint32_t latency);
// Waits until the GTE is free; returns the cycles waited.
uint64_t psx_gte_stall(CPUState* cpu);
// MFC2/CFC2 timing: waits for the GTE and makes rt the pending load.
void psx_gte_read(CPUState* cpu, uint32_t rt);

// Current guest time: counter + batch + local accumulator.
uint64_t psx_get_cycle_count();

// The hot helpers below are forced inline: their callers are per-instruction paths.
#define PSX_CYC_INLINE KV_FORCE_INLINE

// ---- cycle state (main thread only) ----
extern uint64_t psx_cycle_count;        // cycles added so far
extern uint32_t g_psx_cyc_batch;        // charged, not yet added
extern uint32_t g_psx_cyc_batch_limit;  // batch must stay below this; 0 = not computed
extern int g_psx_cyc_bb_defer;          // compiled function bodies in progress
extern uint32_t* g_psx_cyc_local_acc;   // optional accumulator installed by native code
extern uint64_t psx_next_service_cycle; // counter value at which devices are next serviced
extern int psx_in_device_service;       // 1 while devices are being stepped
extern int g_event_step_conservative;   // step every cycle through every device
extern int g_psx_load_delay;            // PSX_LOAD_DELAY: -1 unread, 0 off, 1 on
extern int g_psx_mmio_wait;             // PSX_MMIO_WAIT: -1 unread, 0 off, 1 on
extern int g_psx_poll_proof;            // PSX_POLL_PROOF: -1 unread, else extra RAM load cycles

// Owned elsewhere but read by every helper.
extern int g_ls_mode;            // load/store trace: 0 off, 1 record, 2 replay
extern int g_ls_replay_active;   // a replay of recorded accesses is running
extern int g_ds_recording;       // data-shard recording armed
extern uint8_t g_psx_ram[];      // guest main RAM (2 MiB)

// Sessions that replay the guest say whether they are on: the determinism self-check (state) and
// netplay (the frontend) register their queries. While one is, idle skip stays off and thread
// restores stay exact. A query left null reads as off.
struct PsxSessionHooks {
    int (*selfcheck_enabled)(){};
    int (*netplay_active)(){};
    // The netplay rollback's CD-ROM bisection lines: on, the simulation tick, re-simulating.
    int (*cd_bisect_active)(){};
    uint32_t (*sim_tick)(){};
    int (*resimulating)(){};
    // Save states go to the host only; a rollback snapshot's sticky block PC.
    int (*is_host)(){};
    uint32_t (*rb_sticky_bb_pc)(){};
};
extern PsxSessionHooks g_psx_session_hooks;
PSX_CYC_INLINE int psx_session_selfcheck() {
    return g_psx_session_hooks.selfcheck_enabled ? g_psx_session_hooks.selfcheck_enabled() : 0;
}
PSX_CYC_INLINE int psx_session_netplay() {
    return g_psx_session_hooks.netplay_active ? g_psx_session_hooks.netplay_active() : 0;
}

// The host frame counter: core and the devices read it, the frontend's per-vblank tick advances it.
extern uint64_t s_frame_count;
// Post-load probe: while the diag flag is set the device service counts its calls.
extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
// Device advances made by the service meanwhile: count, cycles, largest (the probe resets them).
extern uint64_t g_plp_adv_n, g_plp_adv_sum;
extern uint32_t g_plp_adv_max;

// Idle-loop skip state read by start-up and the interrupt check.
extern int g_idle_skip_enabled;   // -1 unread, 0 off, 1 on
extern int g_idle_note_suppress;
// The idle detector's place and counters as of the last interrupt check (psx_idle_note_check).
struct PsxIdleNote {
    uint32_t pc, streak, quantum;
    int progress_reg = -2, progress_delta, have_snap;
    uint64_t last_cycle, last_stores, last_mmio;
};
extern PsxIdleNote g_idle_note;
extern uint64_t g_guest_store_count, g_mmio_access_count;  // core/memory.h
// What a check at pc finds: the guest moved on (something stored or a register accessed since
// the note's last check, or no return to the note's place within the longest loop it watches); it
// is elsewhere in the loop the note watches (a loop with more than one branch checks at each); or
// it is back at the note's place with nothing done since.
enum PsxIdleWhere { kPsxIdleMoved, kPsxIdleElsewhere, kPsxIdleBack };
constexpr uint32_t kPsxIdleMaxQuantum = 32768;
PSX_CYC_INLINE PsxIdleWhere psx_idle_note_where(uint32_t pc, uint64_t now) {
    if (g_idle_note.pc == 0 || g_guest_store_count != g_idle_note.last_stores ||
        g_mmio_access_count != g_idle_note.last_mmio)
        return kPsxIdleMoved;
    if (pc == g_idle_note.pc) return kPsxIdleBack;
    return now - g_idle_note.last_cycle <= kPsxIdleMaxQuantum ? kPsxIdleElsewhere : kPsxIdleMoved;
}
// The note of such a check: the detector starts again at pc (compiled code makes it inline).
PSX_CYC_INLINE void psx_idle_note_reset(uint32_t pc, uint64_t now) {
    g_idle_note.pc = pc;
    g_idle_note.streak = 0;
    g_idle_note.quantum = 0;
    g_idle_note.progress_reg = -2;
    g_idle_note.progress_delta = 0;
    g_idle_note.have_snap = 0;
    g_idle_note.last_cycle = now;
    g_idle_note.last_stores = g_guest_store_count;
    g_idle_note.last_mmio = g_mmio_access_count;
}
extern uint64_t g_idle_skip_count, g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc, g_idle_skip_last_quantum;
// A device's register read whose value only a device event or the guest's own write can change
// (a flag register polled in a loop): it does not count as the guest moving, and a skip of the
// loop stops before the next device event, so every skipped read would have seen the same value.
void psx_idle_note_stable_read();

// ---- out-of-line parts of the family ----
void psx_advance_cycles_slow(uint32_t n);
void psx_devices_service_to_now();
void psx_devices_mmio_sync();
// psx_devices_mmio_sync for a read whose value only a device event or a register write changes
// and that moves no device's next event: before the earliest event, with every device steady,
// the devices are not stepped (they catch up at the next sync or service).
void psx_devices_sync_for_stable_read();
// After a register access (the devices are in step with the counter): the access may have moved
// a device's next event, so every device is asked again and the service point set anew.
void psx_devices_after_register_access();
// A device's next event may have moved outside the service and the bus (the host's frame, a
// restored state, an exception's entry or exit): the next service asks every device again.
void psx_devices_reschedule();
void psx_cyc_local_acc_add(uint32_t n);  // accumulator charge with its 0x0FFFFFFF rule
void psx_cyc_local_acc_flush();
void psx_cyc_charge_slow(uint32_t n);  // every case of psx_cyc_charge
int psx_load_delay_enabled();
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);
// First-use and non-fast cases of the two fast loads (resolves PSX_LOAD_DELAY).
uint32_t psx_cyc_load_word_cold(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);
uint32_t psx_cyc_load_half_cold(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);

// Service, reset and resynchronisation.
void psx_event_step_conservative_env_init();
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();
void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore(CPUState* cpu);
// Snapshot of the clock: the u64 cycle counter (8 bytes). Charge pending cycles before writing.
uint32_t psx_cycles_snapshot_bytes();
void psx_cycles_snapshot_write(uint8_t* buf);
int psx_cycles_snapshot_read(const uint8_t* buf, uint32_t size);
int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end();
// Devices' least cycles to their next event (0 becomes 1): the service horizon.
uint32_t psx_devices_cycles_to_next_event();

// Idle skip.
void psx_idle_note_check(CPUState* cpu, uint32_t pc);
// The same for a caller that has just found psx_idle_skip_is_enabled() true (the interrupt check).
void psx_idle_note_check_enabled(CPUState* cpu, uint32_t pc);
void psx_idle_skip_read_env();
// Inline: every interrupt check asks.
PSX_CYC_INLINE int psx_idle_skip_is_enabled() {
    if (g_idle_skip_enabled < 0) psx_idle_skip_read_env();
    return g_idle_skip_enabled != 0 && !psx_session_netplay() && !psx_session_selfcheck();
}
uint32_t psx_idle_cycles_to_next_observable_event();

// Mult/div.
uint32_t psx_mult_latency_s(uint32_t x);
uint32_t psx_mult_latency_u(uint32_t x);
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);

// ---- the inline helper family: one behaviour for every caller ----

// psx_get_cycle_count, inline.
PSX_CYC_INLINE uint64_t psx_cycle_count_now() {
    uint64_t c = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
    return c;
}

PSX_CYC_INLINE bool psx_cyc_slow_mode() { return (g_ls_replay_active | g_event_step_conservative) != 0; }

PSX_CYC_INLINE void psx_cyc_service_if_due() {
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Adds n cycles now (folding the batch first) and services the devices when due.
PSX_CYC_INLINE void psx_advance_cycles(uint32_t n) {
    uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        uint32_t s = b + n;
        if (s >= b) {
            n = s;
        } else {  // 32-bit overflow: add the batch on its own
            psx_cycle_count += b;
            psx_cyc_service_if_due();
        }
    }
    if (psx_cyc_slow_mode()) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    psx_cyc_service_if_due();
}

// psx_advance_cycles(1) for a caller that holds the counter in a local and has checked
// psx_cyc_slow_mode() is off: true (local advanced) when the tick is all the helper would do,
// false when the caller must commit the local and call psx_advance_cycles(1).
PSX_CYC_INLINE bool psx_advance_one_local(uint64_t& count, uint64_t next_service) {
    if (g_psx_cyc_batch != 0 || count + 1 >= next_service) return false;
    ++count;
    return true;
}

// Charges n cycles cheaply: into the batch while it stays below its bound. Inline: the two
// plain batch cases; every other case (and the first charge of a batch) goes out of line.
PSX_CYC_INLINE void psx_cyc_charge(uint32_t n) {
    const uint32_t b = g_psx_cyc_batch, s = b + n;
    if (__builtin_expect(((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) == 0) &
                             (g_psx_cyc_local_acc == nullptr) & (s >= b),
                         1)) {
        if (g_psx_cyc_bb_defer > 0 || (b != 0 && s < g_psx_cyc_batch_limit)) {
            g_psx_cyc_batch = s;
            return;
        }
        // First charge of a batch with the service point farther than n: the limit as
        // psx_cyc_charge_full computes it.
        if (b == 0 && psx_cycle_count < psx_next_service_cycle) {
            const uint64_t d = psx_next_service_cycle - psx_cycle_count;
            const uint32_t lim = d > 63 ? 64u : static_cast<uint32_t>(d);
            if (n < lim) {
                g_psx_cyc_batch_limit = lim;
                g_psx_cyc_batch = n;
                return;
            }
        }
    }
    psx_cyc_charge_slow(n);
}

// The full rule behind psx_cyc_charge.
inline void psx_cyc_charge_full(uint32_t n) {
    if (psx_cyc_slow_mode()) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (g_psx_cyc_local_acc) {
        psx_cyc_local_acc_add(n);
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    uint32_t s = b + n;
    if (s < b) {
        psx_advance_cycles(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 1;
            psx_advance_cycles(n);
            return;
        }
        uint64_t d = psx_next_service_cycle - psx_cycle_count;
        g_psx_cyc_batch_limit = d > 63 ? 64u : static_cast<uint32_t>(d);
    }
    if (s < g_psx_cyc_batch_limit)
        g_psx_cyc_batch = s;
    else
        psx_advance_cycles(n);
}

// One test per register, written out: with a constant mask only the stores remain.
template <uint32_t... R>
PSX_CYC_INLINE void psx_cyc_clear_each(uint8_t* delay, uint32_t regs, std::integer_sequence<uint32_t, R...>) {
    ((((regs >> R) & 1) ? static_cast<void>(delay[R] = 0) : static_cast<void>(0)), ...);
}

// Clears the load shadows of the named registers (bit 0 ignored).
PSX_CYC_INLINE void psx_cyc_clear_named(CPUState* cpu, uint32_t regs) {
    regs &= ~1u;
    if (__builtin_constant_p(regs)) {  // a mask known when compiling (compiled bodies): plain stores
        psx_cyc_clear_each(cpu->reg_delay, regs, std::make_integer_sequence<uint32_t, 32>{});
        return;
    }
    while (regs) {
        cpu->reg_delay[__builtin_ctz(regs)] = 0;
        regs &= regs - 1;
    }
}

// psx_cyc_clear_named for up to four registers given by index (0 = none), without a loop:
// entry 0 is never cleared, so it is put back.
PSX_CYC_INLINE void psx_cyc_clear_regs(CPUState* cpu, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint8_t* const delay = cpu->reg_delay;
    const uint8_t keep0 = delay[0];
    delay[a] = 0;
    delay[b] = 0;
    delay[c] = 0;
    delay[d] = 0;
    delay[0] = keep0;
}

// The step's bookkeeping without the charge: returns the cycle it charges (0 in a load's
// shadow). The charge never touches the shadows, so it may follow.
PSX_CYC_INLINE uint32_t psx_cyc_step_book(CPUState* cpu, uint32_t regs) {
    uint8_t& shadow = cpu->reg_delay[cpu->delay_index];
    uint32_t charged = 0;
    if (shadow)
        --shadow;
    else
        charged = 1;
    // Loads before the byte stores: a byte store may alias anything and forces reloads.
    const uint8_t p = cpu->pending_load_reg, di = cpu->delay_index;
    const uint8_t pd = static_cast<uint8_t>(cpu->pending_load_delay);
    psx_cyc_clear_named(cpu, regs);
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    cpu->delay_index = static_cast<uint8_t>(di | (p & 31));
    cpu->pending_load_reg = 32;
    return charged;
}

// The per-instruction step: one cycle or the load shadow, then register bookkeeping.
PSX_CYC_INLINE void psx_cyc_step(CPUState* cpu, uint32_t regs) {
    if (psx_cyc_step_book(cpu, regs)) psx_cyc_charge(1);
}

// Shadow cycles the steps take: the rest of the n they charge.
PSX_CYC_INLINE uint32_t psx_cyc_run_shadow_used(const CPUState* cpu, const PsxStepRun& run) {
    return psx_step_run_used(cpu->reg_delay, cpu->delay_index, run);
}
// What the steps leave in the shadows, used from the shadow of register di: di's shadow less
// used, the named shadows ended, the scratch shadow pld and no last load. tail false: the caller
// knows the scratch shadow and last_load_reg already hold that, so they are not written. Byte
// stores only: a wide read of the shadows right after the byte stores of a step stalls store
// forwarding.
PSX_CYC_INLINE void psx_step_run_apply(CPUState* cpu, uint32_t di, uint32_t used, uint32_t named, uint32_t pld,
                                       bool tail = true) {
    uint8_t* const delay = cpu->reg_delay;
    delay[di] = static_cast<uint8_t>(delay[di] - used);
    psx_cyc_clear_named(cpu, named);
    if (tail) {
        delay[32] = static_cast<uint8_t>(pld);
        cpu->last_load_reg = 32;
    }
}
PSX_CYC_INLINE void psx_cyc_run_apply(CPUState* cpu, uint32_t used, const PsxStepRun& run) {
    psx_step_run_apply(cpu, cpu->delay_index, used, run.named, cpu->pending_load_delay);
}
// ---- compiled bodies ----
// A compiled body holds its charges in a local (held) while every charge would only add to the
// batch and RAM loads may take the fast path: no replay, no conservative stepping, not servicing,
// no local accumulator, inside a body, load delays on, no load trace or recording. Only an
// out-of-line call can change that, so the body asks again after each one, and hands what it
// holds to the batch before anything that can see the time. Batches cannot near 2^32 cycles
// inside a body (bodies flush at every branch).
PSX_CYC_INLINE bool psx_cyc_holding() {
    return ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service | g_ls_mode | g_ds_recording |
             (g_psx_load_delay ^ 1)) == 0) &
           (g_psx_cyc_local_acc == nullptr) & (g_psx_cyc_bb_defer > 0);
}
PSX_CYC_INLINE void psx_cyc_commit(uint32_t& held) {
    const uint32_t b = g_psx_cyc_batch, s = b + held;
    if (__builtin_expect(s >= b, 1))
        g_psx_cyc_batch = s;
    else
        psx_cyc_charge_slow(held);
    held = 0;
}
// Out of line: the steps one by one, for bodies that cannot hold their charges.
void psx_cyc_step_list(CPUState* cpu, const uint32_t* regs, uint32_t n);

// Adds the local accumulator and the batch to the counter.
PSX_CYC_INLINE void psx_cyc_batch_flush() {
    if (g_psx_cyc_local_acc && *g_psx_cyc_local_acc) psx_cyc_local_acc_flush();
    uint32_t b = g_psx_cyc_batch;
    if (!b) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (psx_cyc_slow_mode()) {
        psx_advance_cycles_slow(b);
        return;
    }
    psx_cycle_count += b;
    psx_cyc_service_if_due();
}

// Leaves one basic-block deferral level; at depth 0 the batch is flushed.
PSX_CYC_INLINE void psx_cyc_bb_defer_end() {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer <= 0) psx_cyc_batch_flush();
}

// Step part and previous-load commit of a timed load (the cost is charged by the caller).
// Returns P: the previous pending load register, 0 when it was rt, 32 when there was none.
// kHold: the step's cycle is added to held instead of charged (compiled bodies, see below).
template <bool kHold>
PSX_CYC_INLINE uint8_t psx_cyc_load_begin_t(CPUState* cpu, uint32_t rt, uint32_t regs, bool fast, uint32_t& held) {
    uint8_t& shadow = cpu->reg_delay[cpu->delay_index];
    if (shadow)
        --shadow;
    else if constexpr (kHold)
        ++held;
    else
        psx_cyc_charge(1);
    const uint8_t old = cpu->pending_load_reg, di = cpu->delay_index;  // loads before the byte stores
    const uint8_t pd = static_cast<uint8_t>(cpu->pending_load_delay);
    if (fast) {
        // The fast path also clears entry 0 when named, and the scratch entry for no register.
        if (regs == 0) cpu->reg_delay[32] = 0;
        while (regs) {
            cpu->reg_delay[__builtin_ctz(regs)] = 0;
            regs &= regs - 1;
        }
    } else {
        psx_cyc_clear_named(cpu, regs);
    }
    const uint8_t p = (rt == old) ? 0 : old;
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    cpu->pending_load_reg = 32;
    cpu->reg_delay[di | (p & 31)] = 0;
    cpu->delay_index = 0;
    return p;
}
PSX_CYC_INLINE uint8_t psx_cyc_load_begin(CPUState* cpu, uint32_t rt, uint32_t regs, bool fast) {
    uint32_t none = 0;
    return psx_cyc_load_begin_t<false>(cpu, rt, regs, fast, none);
}

PSX_CYC_INLINE bool psx_cyc_fast_ram_ok(uint32_t addr) {
    return ((g_ls_mode | g_ds_recording) == 0) & (addr < 0xC0000000u) & ((addr & 0x1F800000u) == 0) &
           (g_psx_load_delay == 1);
}

PSX_CYC_INLINE void psx_cyc_load_fast_timing(CPUState* cpu, uint32_t rt, uint32_t regs) {
    uint8_t p = psx_cyc_load_begin(cpu, rt & 31, regs, true);
    cpu->pending_load_delay = 5;
    psx_cyc_charge(p == 32 ? 7u : 5u);
    cpu->pending_load_reg = static_cast<uint8_t>(rt & 31);
}

// Timed word load: plain RAM takes the fast path, everything else the general one.
PSX_CYC_INLINE uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    if (__builtin_expect(psx_cyc_fast_ram_ok(addr), 1)) {
        psx_cyc_load_fast_timing(cpu, rt, regs);
        uint32_t v;
        std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 4);
        return v;
    }
    return psx_cyc_load_word_cold(cpu, addr, rt, regs);
}

PSX_CYC_INLINE uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    if (__builtin_expect(psx_cyc_fast_ram_ok(addr), 1)) {
        psx_cyc_load_fast_timing(cpu, rt, regs);
        uint16_t v;
        std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFF), 2);
        return v;
    }
    return psx_cyc_load_half_cold(cpu, addr, rt, regs);
}
