/*
 * Holds the interrupt status and mask, mirrors them into the COP0 Cause register and turns elapsed
 * guest cycles into vblanks. Cycles collect in one counter through interrupts_advance_cycles; each
 * full period taken out of it raises the interrupt, ticks the GPU and runs the host's callbacks. A
 * due vblank waits while an exception is being handled or while a memory-card transfer still makes
 * progress. The same state answers how far the next vblank or SPU sample is, and is saved,
 * restored and hashed here.
 */
#include "core/interrupts.h"

#include "core/device_ports.h"
#include "core/device_table.h"
#include "core/device_trace.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/pst_cursor.h"
#include "core/psx_env.h"
#include "core/trace_hooks.h"

uint32_t i_stat;
uint32_t i_mask;
uint32_t vblank_cycles = kVblankCyclesNtsc;
uint64_t g_vblank_raise_count;
int dispatch_count;
int g_psx_spu_sample_events = -1;
int g_vblank_hold_horizon = 1;

namespace {
uint32_t* s_cause;                    // COP0 Cause of the one CPU state
uint32_t s_cycles_since_vblank;
int s_last_sio_seq_seen;
uint64_t s_last_sio_progress_cycle;
MidframeAudioPumpFn s_midframe_pump;
SpuSampleEventDiag s_spu;

constexpr uint32_t kCauseIp2 = 1u << 10;
constexpr uint16_t kSpucntIrqEnable = 1u << 6;

// IP2 follows the level of the pending, unmasked sources; 0x7FF covers bits 0 to 10. Cause is
// touched only here, so a direct write to i_stat or i_mask shows after the next refresh. Before a
// CPU is registered there is nothing to update.
inline void refresh_cause() {
    if (!s_cause) return;
    if (i_stat & i_mask & 0x7FF)
        *s_cause |= kCauseIp2;
    else
        *s_cause &= ~kCauseIp2;
}

int spu_events_on() {
    if (g_psx_spu_sample_events < 0) g_psx_spu_sample_events = psx_env_off_if_exact_0("PSX_SPU_SAMPLE_EVENTS");
    return g_psx_spu_sample_events;
}

// Taking off one period at a time keeps the remainder: 1,200,000 cycles at the NTSC period of
// 564,480 give two vblanks and leave 71,040.
void vblank_catch_up() {
    while (s_cycles_since_vblank >= vblank_cycles) {
        if (g_sio_ports.card_protocol_active()) {
            uint64_t now = psx_get_cycle_count();
            // A stamp later than the current count would make the unsigned difference huge and end
            // the hold at once, so it counts as 0.
            uint64_t since = now > s_last_sio_progress_cycle ? now - s_last_sio_progress_cycle : 0;
            // The counter is left as it is, so the vblank stays due and is tried again at the next
            // service step.
            if (since < 10ull * vblank_cycles) return;  // a card transfer still making progress
        }
        // Taken off before the callbacks below, which thus find this vblank already accounted for.
        s_cycles_since_vblank -= vblank_cycles;
        dispatch_count = 0;
        uint64_t now = psx_get_cycle_count();
        psx_trace_event(10, 16, static_cast<uint32_t>(now));
        psx_trace_event(9, 16, static_cast<uint32_t>(now + vblank_cycles));
        i_stat |= 1u << PSX_IRQ_VBLANK;
        refresh_cause();
        device_trace_note(0, 0);
        ++g_vblank_raise_count;
        psx_trace_event(3, 0);
        g_gpu_ports.vblank_tick();
        if (g_core_trace.exit_poll) g_core_trace.exit_poll();
        if (s_midframe_pump) s_midframe_pump();
        psx_devices_reschedule();  // the host's frame may have touched any device
    }
}
}  // namespace

void psx_irq_raise(int source, int detail) {
    // The cast turns a negative source into a large number, so out-of-range sources set no bit and
    // cause no invalid shift. They are still traced.
    if (static_cast<unsigned>(source) < 32) i_stat |= 1u << source;
    refresh_cause();
    device_trace_note(source, detail);
}

void psx_irq_refresh_cause_ip2() { refresh_cause(); }

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause = cause;
    // Brings a newly registered Cause in line with interrupts already pending.
    refresh_cause();
}

inline int sio_seq() { return static_cast<int>(*g_sio_ports.seq); }

// Stamps the cycle at which a change is noticed, not the one at which it happened, so it has to
// run often.
void interrupts_update_sio_progress() {
    int seq = sio_seq();
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        s_last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// Runs at every service step: the catch-up is entered only when a vblank is due.
void interrupts_service_scheduled_events() {
    // Must precede the vblank test: the hold reads this stamp, and a transfer that has just moved
    // would otherwise look stalled.
    interrupts_update_sio_progress();
    if (s_cycles_since_vblank >= vblank_cycles && !psx_get_in_exception()) vblank_catch_up();
}

void interrupts_advance_cycles(uint32_t n) {
    s_cycles_since_vblank += n;
    interrupts_service_scheduled_events();
}

uint32_t interrupts_cycles_to_vblank() {
    return s_cycles_since_vblank >= vblank_cycles ? 0 : vblank_cycles - s_cycles_since_vblank;
}

uint32_t interrupts_cycles_to_vblank_event() {
    if (s_cycles_since_vblank < vblank_cycles) return vblank_cycles - s_cycles_since_vblank;
    // Due: only a hold whose end this side can see is worth a longer step.
    if (!g_vblank_hold_horizon || psx_get_in_exception() || !g_sio_ports.card_protocol_active()) return 0;
    if (sio_seq() != s_last_sio_seq_seen) return 0;  // the progress stamp moves at the next step
    // Same threshold as in vblank_catch_up. With NTSC timing and progress last seen at cycle
    // 1,000,000 the release is at 6,644,800, so at cycle 6,000,000 the answer is 644,800.
    const uint64_t release = s_last_sio_progress_cycle + 10ull * vblank_cycles, now = psx_get_cycle_count();
    if (now >= release) return 0;
    return release - now > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(release - now);
}

uint32_t interrupts_get_cycles_since_vblank() { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t cycles) {
    s_cycles_since_vblank = cycles;
    psx_devices_reschedule();
}

namespace {
constexpr uint32_t kIrqSnapshotShortBytes = 8;  // I_STAT and I_MASK only

// Size, writing and full-length reading all go through this one list, so its order is the snapshot
// format.
void snapshot_fields(PstCursor& c) {
    pst_u32(c, i_stat, "i_stat");
    pst_u32(c, i_mask, "i_mask");
    pst_u32(c, s_cycles_since_vblank, "since_vblank");
}
}  // namespace

uint32_t interrupts_snapshot_bytes() { return pst_size_of(snapshot_fields); }
void interrupts_snapshot_write(uint8_t* buf) { pst_write(snapshot_fields, buf); }

int interrupts_snapshot_check(const uint8_t* buf, uint32_t size) {
    return buf && (size == interrupts_snapshot_bytes() || size == kIrqSnapshotShortBytes);
}

int interrupts_snapshot_read(const uint8_t* buf, uint32_t size) {
    // A rejected buffer leaves the current state untouched.
    if (!interrupts_snapshot_check(buf, size)) return 0;
    psx_devices_reschedule();
    if (size == interrupts_snapshot_bytes()) return pst_read(snapshot_fields, buf, size);
    PstCursor c = PstCursor::reader(buf, size);
    i_stat = pst_r_u32(c);
    i_mask = pst_r_u32(c);
    s_cycles_since_vblank = 0;
    return 1;
}

uint32_t cycles_to_next_event() { return psx_devices_min<&PsxDevice::cycles_to_irq>(i_mask); }

// 0xFFFFFFFF means no event is wanted, and only the first reason that applies is counted.
// Otherwise the result lies between 1 and 768: phase 767 gives 1, and a boundary itself points to
// the next one.
uint32_t psx_spu_sample_event_cycles_to_next() {
    ++s_spu.deadline_queries;
    if (!spu_events_on()) {
        ++s_spu.mode_rejects;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_pump) {
        ++s_spu.pump_rejects;
        return 0xFFFFFFFFu;
    }
    if (!(g_spu_ports.ctrl_read() & kSpucntIrqEnable)) {
        ++s_spu.ctrl_rejects;
        return 0xFFFFFFFFu;
    }
    ++s_spu.enabled_queries;
    uint32_t phase = static_cast<uint32_t>(psx_cycle_count_now() % kSpuSampleCycles);
    uint32_t delta = kSpuSampleCycles - phase;  // 768 at phase 0
    s_spu.last_query_phase = phase;
    s_spu.last_query_delta = delta;
    return delta;
}

void psx_spu_sample_event_service() {
    ++s_spu.service_checks;
    if (!spu_events_on() || !s_midframe_pump) return;
    uint16_t spucnt = g_spu_ports.ctrl_read();
    const uint64_t now = psx_cycle_count_now();
    // raw uses the stored cycle count and exact the current one. The two can differ, and the
    // diagnostics count boundaries that only the stored count sees.
    uint32_t raw = static_cast<uint32_t>(psx_cycle_count % kSpuSampleCycles);
    uint32_t exact = now == psx_cycle_count ? raw : static_cast<uint32_t>(now % kSpuSampleCycles);
    if (spucnt & kSpucntIrqEnable) {
        ++s_spu.enabled_services;
        s_spu.last_service_phase = raw;
    }
    if (raw == 0) {
        ++s_spu.raw_boundaries;
        if (exact != 0) ++s_spu.deferred_mismatches;
    }
    // The pump runs only when serviced right on a boundary: cycle 1536 (2 x 768) pumps, cycle 1540
    // does not and is not made up for.
    if ((spucnt & kSpucntIrqEnable) && exact == 0) {
        ++s_spu.service_pumps;
        s_midframe_pump();
    }
}

void psx_set_midframe_audio_pump(MidframeAudioPumpFn fn) {
    s_midframe_pump = fn;
    psx_devices_reschedule();  // the sample event runs only with a pump
}

void psx_spu_sample_event_diag(SpuSampleEventDiag* out) {
    if (out) *out = s_spu;
}

void interrupts_init() {
    dispatch_count = 0;
    psx_exception_state_reset_for_init();
    g_psx_dispatch_depth = 0;
    s_cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    // The present sequence counts as already seen, so the first service step does not take it for
    // progress.
    s_last_sio_seq_seen = sio_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
    g_dirty_safe_resume_pc = 0;
}

// Resets what the interrupt snapshot does not carry and keeps the restored status, mask and vblank
// phase. The cycle count has to be restored first, since the progress stamp is taken from it.
void interrupts_resync_after_restore() {
    psx_exception_state_resync_after_restore();
    dispatch_count = 0;
    g_dirty_safe_resume_pc = 0;
    g_ls_suppress_record = 0;
    s_last_sio_seq_seen = sio_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
    g_gpu_ports.vblank_clear_deferred_present();
}

// Bytes are taken by shifts, lowest first, so the host's byte order does not matter. The seed lets
// the caller chain this onto another hash; i_stat and i_mask do not enter it here.
uint64_t interrupts_cosim_hash(uint64_t h) {
    auto step = [&h](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
    for (int i = 0; i < 4; ++i) step(static_cast<uint8_t>(s_cycles_since_vblank >> (8 * i)));
    for (int i = 0; i < 8; ++i) step(static_cast<uint8_t>(s_last_sio_progress_cycle >> (8 * i)));
    step(static_cast<uint8_t>(psx_get_in_exception()));
    return h;
}

void interrupts_cosim_dump(uint32_t* cycles_since_vblank_out, uint32_t* in_exception_out) {
    if (cycles_since_vblank_out) *cycles_since_vblank_out = s_cycles_since_vblank;
    if (in_exception_out) *in_exception_out = psx_get_in_exception();
}
