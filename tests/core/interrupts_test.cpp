/*
 * Drives the interrupt core with faked GPU, device and exception state, covering how a raised line
 * reaches i_stat and the CPU's Cause register, when vblanks are delivered or held back, the SPU
 * sample deadline, and reset versus restore. Time moves either through psx_advance_cycles followed
 * by psx_devices_mmio_sync, or through interrupts_advance_cycles, whose effects are checked
 * without a separate sync. Tests that lift a blocking condition then call
 * interrupts_service_scheduled_events so that overdue vblanks are delivered. Outcomes are read
 * from the core's globals and from counters kept by the fakes.
 */
#include <cstdlib>

#include "core_test_machine.h"

namespace {

int g_pumps;
// The pump callback is a plain function without a context argument, so its count has to live in a
// global that SetUp zeroes for each test.
void count_pump() { ++g_pumps; }

class Irq : public CoreMachine {
protected:
    void SetUp() override {
        CoreMachine::SetUp();
        g_pumps = 0;
    }
};

TEST_F(Irq, RaiseSetsIstatAndMirrorsPendingIntoCauseBit10) {
    psx_irq_raise(PSX_IRQ_CDROM, 0);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_CDROM);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0u);  // masked
    psx_write_word(0x1F801074, 1u << PSX_IRQ_CDROM);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0x400u);
    // Zero bits acknowledge and one bits leave a line alone, so the inverted mask clears just the
    // CD-ROM line.
    psx_write_word(0x1F801070, ~(1u << PSX_IRQ_CDROM));  // acknowledge
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0u);
    cpu.cop0[COP0_CAUSE] = 0x300;  // other Cause bits are never touched
    // The mask still enables the CD-ROM line from the write above, so this raise adds 0x400 to the
    // 0x300 already there, giving 0x700.
    psx_irq_raise(PSX_IRQ_CDROM, 0);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE], 0x700u);
    psx_irq_raise(99, 0);  // out of range: no bit, no harm
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_CDROM);
}

TEST_F(Irq, WithoutCausePointerRaisesOnlySetIstat) {
    psx_irq_set_cause_ptr(nullptr);
    // All eleven lines are enabled, so the zero Cause below can only come from the missing
    // pointer, not from masking.
    i_mask = 0x7FF;
    psx_irq_raise(PSX_IRQ_SPU, 0);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_SPU);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE], 0u);
    psx_irq_set_cause_ptr(&cpu.cop0[COP0_CAUSE]);  // registering refreshes at once
    EXPECT_EQ(cpu.cop0[COP0_CAUSE], 0x400u);
}

TEST_F(Irq, VblankEveryPeriodReachesTheGpuTick) {
    psx_set_midframe_audio_pump(count_pump);
    // The deadline is exact: one cycle short of the period delivers nothing, and the next cycle
    // delivers the vblank and puts the phase back to 0, with a whole period to go.
    psx_advance_cycles(kVblankCyclesNtsc - 1);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 0);
    psx_advance_cycles(1);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 1);
    EXPECT_EQ(i_stat & 1, 1u);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), kVblankCyclesNtsc);
    EXPECT_GE(g_pumps, 1);
}

TEST_F(Irq, PalPeriod) {
    vblank_cycles = kVblankCyclesPal;
    // An NTSC period is the shorter one, so a scheduler that ignored vblank_cycles would already
    // fire here.
    psx_advance_cycles(kVblankCyclesNtsc);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 0);
    psx_advance_cycles(kVblankCyclesPal - kVblankCyclesNtsc);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 1);
}

TEST_F(Irq, SkippedTimeRaisesOneVblankPerPeriod) {
    psx_set_midframe_audio_pump(count_pump);
    // Three whole periods fit and 10 cycles are left over. The remainder must survive as the
    // phase, or long skips would make later vblanks drift.
    interrupts_advance_cycles(3 * kVblankCyclesNtsc + 10);
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 3);
    EXPECT_EQ(g_pumps, 3);
    EXPECT_EQ(g_vblank_raise_count, 3u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 10u);
}

TEST_F(Irq, VblanksWaitWhileTheExceptionHandlerRuns) {
    g_fake_exec.in_exception = 1;
    // Both vblanks fall due inside the handler. They stay owed, with 0 cycles to go, and a single
    // service call after the handler delivers the two of them.
    interrupts_advance_cycles(2 * kVblankCyclesNtsc);
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 0);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
    g_fake_exec.in_exception = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 2);
}

TEST_F(Irq, MemoryCardTransferInProgressHoldsTheVblank) {
    g_fake_dev.card_active = 1;
    g_fake_dev.sio_seq = 1;
    interrupts_update_sio_progress();  // the port made progress at cycle 0
    interrupts_advance_cycles(5 * kVblankCyclesNtsc);
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 0);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
    // Assigning the clock directly moves the time used for the stall check without adding to the
    // vblank phase. That is why five vblanks are delivered at the release and not ten.
    psx_cycle_count = 9ull * kVblankCyclesNtsc;  // nine periods without progress: still held
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 0);
    psx_cycle_count = 10ull * kVblankCyclesNtsc;  // ten: the stalled transfer no longer holds it
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 5);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(Irq, EndOfTheCardTransferReleasesTheVblank) {
    g_fake_dev.card_active = 1;
    g_fake_dev.sio_seq = 1;
    interrupts_update_sio_progress();
    interrupts_advance_cycles(kVblankCyclesNtsc + 5);
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 0);
    // Here the hold ends because the transfer ends, not because it stalls. The late delivery keeps
    // the 5 cycles past the deadline, so the next vblank stays on schedule.
    g_fake_dev.card_active = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
}

TEST_F(Irq, NextEventIgnoresMaskedVblank) {
    i_mask = 0;
    // 0xFFFFFFFF stands for no event at all. Once vblank is unmasked, the nearer deadline wins:
    // 100 cycles against the CD-ROM's 1234.
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    g_fake_dev.cdrom_cycles = 1234;
    EXPECT_EQ(cycles_to_next_event(), 1234u);
    i_mask = 1;
    interrupts_set_cycles_since_vblank(kVblankCyclesNtsc - 100);
    EXPECT_EQ(cycles_to_next_event(), 100u);
}

TEST_F(Irq, SpuSampleEventDeadlineAndService) {
    // Inactive without a pump or without SPUCNT bit 6.
    g_fake_dev.spucnt = 0x40;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    psx_set_midframe_audio_pump(count_pump);
    g_fake_dev.spucnt = 0;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    g_fake_dev.spucnt = 0x40;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);  // at a boundary: a whole period
    // 700 cycles into a 768-cycle period leave 68 to the next boundary.
    psx_advance_cycles(700);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 68u);
    // The device service lands on every boundary and pumps there.
    SpuSampleEventDiag d0;
    // The service count is cumulative, so the check below uses the difference from this snapshot.
    psx_spu_sample_event_diag(&d0);
    g_pumps = 0;
    // The first boundary comes after 68 cycles and nine more follow at 768 each, which makes ten
    // pumps from one large step.
    psx_advance_cycles(68 + 768 * 9);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_pumps, 10);
    SpuSampleEventDiag d;
    psx_spu_sample_event_diag(&d);
    EXPECT_EQ(d.service_pumps - d0.service_pumps, 10u);
    EXPECT_GE(d.ctrl_rejects, 1u);
    EXPECT_GE(d.pump_rejects, 1u);
    // With bit 6 clear nothing is pumped between vblanks.
    g_fake_dev.spucnt = 0;
    g_pumps = 0;
    psx_advance_cycles(768 * 4);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_pumps, 0);
}

TEST_F(Irq, SpuSampleEventsSwitchedOffByExactlyZero) {
    setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
    // Setting the cached switch to -1 makes the next query read the environment again. The text
    // "00" does not switch the events off, so the value is compared as a string and not as a
    // number.
    g_psx_spu_sample_events = -1;
    psx_set_midframe_audio_pump(count_pump);
    g_fake_dev.spucnt = 0x40;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    setenv("PSX_SPU_SAMPLE_EVENTS", "00", 1);
    g_psx_spu_sample_events = -1;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
}

TEST_F(Irq, InitAndResync) {
    i_stat = 5;
    i_mask = 3;
    interrupts_set_cycles_since_vblank(77);
    g_fake_dev.sio_seq = 4;
    // A restore keeps the loaded interrupt state and phase while the GPU's deferred clear and the
    // execution side's resync each run once. A full init, by contrast, zeroes the registers, the
    // phase and the counters.
    interrupts_resync_after_restore();  // keeps what the loader restored
    EXPECT_EQ(i_stat, 5u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 77u);
    EXPECT_EQ(g_fake_gpu.deferred_clears, 1);
    EXPECT_EQ(g_fake_exec.resyncs, 1);
    interrupts_init();
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(i_mask, 0u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    uint32_t since = 1, in_exc = 1;
    interrupts_cosim_dump(&since, &in_exc);
    EXPECT_EQ(since, 0u);
    EXPECT_EQ(in_exc, 0u);
    // Two calls with the same argument must agree, so taking the hash may not disturb the state
    // that goes into it.
    EXPECT_EQ(interrupts_cosim_hash(0xCBF29CE484222325ull), interrupts_cosim_hash(0xCBF29CE484222325ull));
}

}  // namespace
