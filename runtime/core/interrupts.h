#pragma once
#include <cstdint>

// Interrupt sources; also the I_STAT / I_MASK bit numbers.
enum PsxIrqSource : int {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO0 = 7,
    PSX_IRQ_SIO1 = 8,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_PIO = 10,
};

extern uint32_t i_stat;  // 0x1F801070 I_STAT
extern uint32_t i_mask;  // 0x1F801074 I_MASK

void psx_irq_raise(int source, int detail);
void psx_irq_refresh_cause_ip2();
void psx_irq_set_cause_ptr(uint32_t* cause);

// ---- vblank and the event schedule ----
constexpr uint32_t kVblankCyclesNtsc = 564480;  // 60 Hz
constexpr uint32_t kVblankCyclesPal = 677376;   // 50 Hz
constexpr uint32_t kSpuSampleCycles = 768;      // one 44.1 kHz sample

extern uint32_t vblank_cycles;          // vblank period; start-up writes the PAL value
extern uint64_t g_vblank_raise_count;   // vblanks raised so far
extern int dispatch_count;              // reset by every vblank, counted by full interrupt checks

using MidframeAudioPumpFn = void (*)();

void interrupts_init();
void interrupts_resync_after_restore();
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t interrupts_cycles_to_vblank();
// The vblank's next event for the device service. A due vblank that a card transfer holds back
// (interrupts_cycles_to_vblank() is then 0) is let through when the transfer ends, which happens
// on a serial-port event the service schedules anyway, or when the transfer has made no progress
// for ten vblank periods: that moment is the vblank's next event, so the service steps to it
// instead of one cycle at a time, with the same result. g_vblank_hold_horizon = 0 gives the
// one-cycle steps back (for comparison).
uint32_t interrupts_cycles_to_vblank_event();
extern int g_vblank_hold_horizon;
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t cycles);
// Snapshot: I_STAT, I_MASK, cycles since the last vblank (12 bytes). The reader also takes the
// older 8-byte form without the vblank phase, which then restarts at 0.
uint32_t interrupts_snapshot_bytes();
void interrupts_snapshot_write(uint8_t* buf);
int interrupts_snapshot_read(const uint8_t* buf, uint32_t size);
int interrupts_snapshot_check(const uint8_t* buf, uint32_t size);
// Serial-port progress stamp used by the memory-card hold.
void interrupts_update_sio_progress();
uint32_t cycles_to_next_event();

uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
void psx_set_midframe_audio_pump(MidframeAudioPumpFn fn);
extern int g_psx_spu_sample_events;  // PSX_SPU_SAMPLE_EVENTS: -1 unresolved, 0 off, 1 on

struct SpuSampleEventDiag {
    uint64_t deadline_queries, enabled_queries, mode_rejects, pump_rejects, ctrl_rejects;
    uint64_t service_checks, enabled_services, raw_boundaries, deferred_mismatches, service_pumps;
    uint32_t last_query_phase, last_query_delta, last_service_phase;
};
void psx_spu_sample_event_diag(SpuSampleEventDiag* out);

uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank_out, uint32_t* in_exception_out);
