#include <string>
#include <vector>

#include "bios/bios_codegen.h"
#include "core_test_machine.h"

namespace {

using Cycles = CoreMachine;

TEST_F(Cycles, FirstServiceSetsThePointAtMostTheHorizonAhead) {
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_next_service_cycle, 16384u);  // every device reports more than 16,384 cycles
    g_fake_dev.cdrom_cycles = 0;                // one reports an event now
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, 1u);
    g_fake_dev.cdrom_cycles = 500;
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, 500u);
}

TEST_F(Cycles, BatchOf63PlusOneStepAddsAll64) {
    for (int i = 0; i < 63; ++i) psx_cyc_step(&cpu, 0);
    EXPECT_EQ(g_psx_cyc_batch, 63u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 64u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 63u);
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 64u);
}

TEST_F(Cycles, BatchBoundIsTheDistanceToTheServicePointWhenCloser) {
    psx_next_service_cycle = 20;
    for (int i = 0; i < 19; ++i) psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch_limit, 20u);
    EXPECT_EQ(g_psx_cyc_batch, 19u);
    psx_cyc_charge(1);  // reaching the point adds and services
    EXPECT_EQ(psx_cycle_count, 20u);
    EXPECT_EQ(g_fake_dev.sio_advanced, 20u);
}

TEST_F(Cycles, ChargePastAClosePointAddsAtOnceAndServices) {
    psx_next_service_cycle = 5;
    psx_cyc_charge(10);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_fake_dev.sio_advanced, 10u);
    EXPECT_EQ(psx_next_service_cycle, 10u + 16384u);
}

TEST_F(Cycles, DueServicePointMakesEveryChargeImmediate) {
    psx_next_service_cycle = 0;
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 3u);
    EXPECT_EQ(g_fake_dev.sio_advanced, 3u);
}

TEST_F(Cycles, CompiledBodiesBatchWithoutBoundUntilTheirExit) {
    ++g_psx_cyc_bb_defer;
    ++g_psx_cyc_bb_defer;  // a nested body
    for (int i = 0; i < 500; ++i) psx_cyc_step(&cpu, 0);
    EXPECT_EQ(g_psx_cyc_batch, 500u);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_batch, 500u);  // still one level deep
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 500u);
    EXPECT_EQ(g_fake_dev.sio_advanced, 0u);  // below the service point: nothing stepped yet
}

TEST_F(Cycles, BatchFlushServicesWhenThePointIsReached) {
    ++g_psx_cyc_bb_defer;
    for (int i = 0; i < 20000; ++i) psx_cyc_step(&cpu, 0);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, 20000u);
    EXPECT_EQ(g_fake_dev.sio_advanced, 20000u);
    --g_psx_cyc_bb_defer;
}

// An event's cycle is an advance of its own while any device may tell it apart (here an unsteady
// CD-ROM); with every device steady it shares the advance that leads to it. Either way the timer
// fires at the same cycles and the service ends at the same point.
TEST_F(Cycles, TheEventCycleIsItsOwnAdvanceUnlessEveryDeviceIsSteady) {
    struct Case {
        int cdrom_unsteady;
        std::vector<std::string> sio_steps;
    };
    for (const Case& c : {Case{1, {"39", "1", "39", "1", "20"}}, Case{0, {"40", "40", "20"}}}) {
        SCOPED_TRACE(c.cdrom_unsteady);
        SetUp();
        psx_advance_cycles(1000);
        psx_devices_mmio_sync();
        ASSERT_EQ(g_fake_dev.sio_advanced, 1000u);
        g_fake_dev.cdrom_unsteady = c.cdrom_unsteady;
        // Counter 2 on the system clock: reset and interrupt at target 40, repeating.
        timers_write(0x1F801128, 40);
        timers_write(0x1F801124, 0x58);
        g_core_fake_log.clear();
        g_core_fake_log_on = true;
        const uint64_t fired = g_timer_irq_fired[2];
        psx_cycle_count += 100;
        psx_devices_service_to_now();
        std::vector<std::string> sio;
        for (const std::string& s : g_core_fake_log)
            if (s.rfind("sio_advance", 0) == 0) sio.push_back(s.substr(12));
        EXPECT_EQ(sio, c.sio_steps);
        EXPECT_EQ(i_stat & (1u << PSX_IRQ_TIMER2), 1u << PSX_IRQ_TIMER2);
        EXPECT_EQ(g_timer_irq_fired[2] - fired, 2u);
        EXPECT_EQ(g_fake_dev.sio_advanced, 1100u);
        EXPECT_EQ(psx_cycle_count, 1100u);
        EXPECT_EQ(psx_next_service_cycle, 1100u + 20u);  // the timer's next target
        g_core_fake_log_on = false;
    }
}

// The devices are asked for their next events at an event's cycle and after a register access,
// not at every step: between them the service compares the counter with the earliest answer.
TEST_F(Cycles, DevicesAreAskedAtTheirEventsAndAfterRegisterAccessesOnly) {
    psx_devices_mmio_sync();
    uint64_t asked = g_fake_dev.cdrom_queries;
    for (int i = 0; i < 40; ++i) psx_advance_cycles(1000);  // services every 16,384 cycles, no event
    psx_devices_mmio_sync();
    EXPECT_EQ(g_fake_dev.cdrom_queries, asked);
    EXPECT_EQ(g_fake_dev.sio_advanced, 40000u);
    // Counter 2 on the system clock, interrupt at target 100, repeating: two questions per write,
    // which finds the devices in step with the counter (before it and after it).
    psx_write_word(0x1F801128, 100);
    psx_write_word(0x1F801124, 0x58);
    EXPECT_EQ(g_fake_dev.cdrom_queries, asked + 4);
    asked = g_fake_dev.cdrom_queries;
    const uint64_t fired = g_timer_irq_fired[2];
    psx_advance_cycles(350);  // three targets: one question after each
    psx_devices_mmio_sync();
    EXPECT_EQ(g_timer_irq_fired[2] - fired, 3u);
    EXPECT_EQ(g_fake_dev.cdrom_queries, asked + 3 + 1);  // and the sync's own
    EXPECT_EQ(psx_next_service_cycle, now() + 50);         // the next target
}

// A read whose value only an event or a write changes, before the earliest event and with every
// device steady, steps no device: they catch up at the next sync, to the same place.
TEST_F(Cycles, AStableReadBeforeTheNextEventStepsNoDevice) {
    struct Case {
        const char* name;
        uint32_t addr;
        bool unsteady;
        uint32_t stepped;  // cycles the read itself stepped the devices by
        uint64_t point;    // the service point it leaves (the stand-in answers 1000 whenever asked)
    } cases[] = {
        {"the DMA control register", 0x1F8010F0, false, 0, 1000},
        {"the CD-ROM's interrupt flags", 0x1F801803, false, 0, 1000},
        {"a register read that counts (I_STAT), asking again", 0x1F801070, false, 300, 1300},
        {"a device waiting for its next step", 0x1F8010F0, true, 300, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fake_dev.cdrom_cycles = 1000;  // the earliest event
        g_fake_dev.cdrom_unsteady = c.unsteady;
        psx_devices_mmio_sync();
        psx_advance_cycles(300);
        const uint64_t before = g_fake_dev.sio_advanced;
        if (c.addr == 0x1F801803)
            (void)psx_read_byte(c.addr);
        else
            (void)psx_read_word(c.addr);
        EXPECT_EQ(g_fake_dev.sio_advanced - before, c.stepped);
        EXPECT_EQ(psx_next_service_cycle, c.point);
        psx_advance_cycles(800);  // past the event: every cycle stepped once, the event's on its own
        psx_devices_mmio_sync();
        EXPECT_EQ(g_fake_dev.sio_advanced, 1100u);
        EXPECT_EQ(g_fake_dev.cdrom_advanced, 1100u);
    }
}

// Whether the devices are steady is asked once after each change of their state, not at every
// stable read; a change (the host's reschedule, a register access that counts, the service stepping
// them) is seen at the next stable read, which then steps them.
TEST_F(Cycles, SteadinessIsAskedOnceAfterEachChangeOfTheDevices) {
    struct Case {
        const char* name;
        void (*change)();
    } cases[] = {
        {"the host reschedules", [] { psx_devices_reschedule(); }},
        {"a register read that counts (I_STAT)", [] { (void)psx_read_word(0x1F801070); }},
        {"the service steps the devices", [] { psx_advance_cycles(kPsxServiceHorizon + 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fake_dev.cdrom_cycles = 1000000;  // no event in reach
        psx_devices_mmio_sync();
        const uint64_t asks = g_fake_dev.cdrom_steady_asks, stepped = g_fake_dev.sio_advanced;
        for (int i = 0; i < 5; ++i) {
            psx_advance_cycles(10);
            (void)psx_read_word(0x1F8010F0);
        }
        EXPECT_EQ(g_fake_dev.cdrom_steady_asks - asks, 1u);
        EXPECT_EQ(g_fake_dev.sio_advanced, stepped);
        g_fake_dev.cdrom_unsteady = 1;
        c.change();
        psx_advance_cycles(10);
        (void)psx_read_word(0x1F8010F0);
        EXPECT_EQ(g_fake_dev.sio_advanced, now()) << "the read after the change stepped the devices to its cycle";
    }
}

// The serial port's status register (and I_STAT, whose read ticks the port) steps the devices only
// when the port says the read would change more than its status bits, or an event is due by the
// read's cycle; otherwise the devices catch up at the next sync, by as many cycles, and nobody is
// asked for a next event again.
TEST_F(Cycles, AQuietSerialStatusReadStepsNothingBeforeTheNextEvent) {
    struct Case {
        const char* name;
        uint32_t addr;
        int quiet;
        uint32_t sio_event;  // cycles to the port's next event when the read is made
        bool steps;
    } cases[] = {
        {"quiet status read, no event in reach", 0x1F801044, 1, 1000000, false},
        {"quiet status read, the port's event due by the read", 0x1F801044, 1, 15, true},
        {"status read that changes more (not quiet)", 0x1F801044, 0, 1000000, true},
        {"quiet port, but the control register", 0x1F80104A, 1, 1000000, true},
        {"I_STAT, quiet port, no event in reach", 0x1F801070, 1, 1000000, false},
        {"I_STAT, port not quiet", 0x1F801070, 0, 1000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fake_dev.cdrom_cycles = 1000000;
        g_fake_dev.sio_cycles = c.sio_event;
        g_fake_dev.sio_stat_quiet = c.quiet;
        g_fake_dev.sio_value = 0x1234;
        psx_devices_mmio_sync();
        const uint64_t stepped = g_fake_dev.sio_advanced, asked = g_fake_dev.cdrom_queries;
        g_psx_cyc_bb_defer = 1;  // the cycles reach the read in a compiled body's batch, unserviced
        for (int i = 0; i < 20; ++i) psx_cyc_charge(1);
        i_stat = 0x0421;
        EXPECT_EQ(psx_read_half(c.addr), c.addr == 0x1F801070 ? 0x0421u : 0x1234u);
        g_psx_cyc_bb_defer = 0;
        EXPECT_EQ(now(), 20u + stepped);
        if (c.steps) {
            EXPECT_EQ(g_fake_dev.sio_advanced, now());
        } else {
            EXPECT_EQ(g_fake_dev.sio_advanced, stepped);
            EXPECT_EQ(g_fake_dev.cdrom_queries, asked);
            psx_advance_cycles(5);
            psx_devices_mmio_sync();
            EXPECT_EQ(g_fake_dev.sio_advanced, now()) << "caught up at the next sync";
        }
    }
}

// At the DMA's own event (here a channel's completion), when no other device's event falls at that
// cycle, only the DMA is asked for its next one: completing a channel changes no other device's. With
// another device due as well, every device is asked again.
TEST_F(Cycles, AtTheDmaChannelsOwnEventOnlyTheDmaIsAskedAgain) {
    auto start_transfer = [] {
        psx_write_word(0x1F8010F0, 0x07654321 | 0x00080000);  // channel 4 (SPU) on
        psx_write_word(0x1F8010C0, 0x100000);
        psx_write_word(0x1F8010C4, 2);
        psx_write_word(0x1F8010C8, 0x01000001);  // two words: done some cycles on
    };
    g_fake_dev.cdrom_cycles = 1000000;
    start_transfer();
    const uint64_t lead = psx_next_service_cycle - now();  // the completion, the next event
    ASSERT_LT(lead, 200u);
    for (const bool cdrom_due_too : {false, true}) {
        SCOPED_TRACE(cdrom_due_too ? "the CD-ROM due at the same cycle" : "the DMA alone");
        SetUp();
        g_fake_dev.cdrom_cycles = cdrom_due_too ? static_cast<uint32_t>(lead) : 1000000;
        start_transfer();
        const uint64_t asked = g_fake_dev.cdrom_queries;
        for (int i = 0; i < 20; ++i) psx_advance_cycles(10);
        if (cdrom_due_too)
            EXPECT_GE(g_fake_dev.cdrom_queries - asked, 1u);
        else
            EXPECT_EQ(g_fake_dev.cdrom_queries - asked, 0u);
        EXPECT_EQ(psx_read_word(0x1F8010C8) & 0x01000000, 0u) << "completed";
    }
}

// A poll of a DMA channel's control register sees its transfer complete at the first read from the
// completion's cycle on, though the reads before it stepped nothing: also when the cycles reach
// the read in a compiled body's batch, which nothing serviced on the way.
TEST_F(Cycles, APolledDmaChannelShowsItsCompletionAtItsCycle) {
    for (const bool in_body : {false, true}) {
        SCOPED_TRACE(in_body ? "in a compiled body" : "charged one by one");
        SetUp();
        psx_write_word(0x1F8010F0, 0x07654321 | 0x00080000);  // channel 4 (SPU) on
        psx_write_word(0x1F8010C0, 0x100000);
        psx_write_word(0x1F8010C4, 2);  // two words: done 96 cycles on
        const uint64_t start = now();
        psx_write_word(0x1F8010C8, 0x01000001);
        uint64_t seen = 0;
        g_psx_cyc_bb_defer = in_body ? 1 : 0;
        for (int i = 0; i < 40 && !seen; ++i) {
            const uint64_t before = g_fake_dev.sio_advanced;
            for (int k = 0; k < 7; ++k) psx_cyc_charge(1);
            if (!(psx_read_word(0x1F8010C8) & 0x01000000)) seen = now();
            if (!seen) {
                EXPECT_EQ(g_fake_dev.sio_advanced, before) << "read " << i;
            }
        }
        g_psx_cyc_bb_defer = 0;
        EXPECT_EQ(seen, start + 98);
    }
}

// A loop polling a stable register and one polling I_STAT leave the timers, the vblank and the
// interrupts they raised at the same cycles.
TEST_F(Cycles, PollingAStableRegisterLeavesTheDevicesWhereStepsWould) {
    struct Outcome {
        uint32_t timer_value, since_vblank, istat;
        uint64_t fired, vblanks, sio;
        bool operator==(const Outcome&) const = default;
    };
    const auto poll = [&](uint32_t addr) {
        SetUp();
        const uint64_t fired = g_timer_irq_fired[2], vblanks = g_vblank_raise_count;
        psx_write_word(0x1F801128, 700);  // counter 2: interrupt at target 700, repeating
        psx_write_word(0x1F801124, 0x58);
        interrupts_set_cycles_since_vblank(vblank_cycles - 5000);
        for (int i = 0; i < 400; ++i) {
            psx_advance_cycles(37);
            (void)psx_read_word(addr);
        }
        psx_devices_mmio_sync();
        return Outcome{timers_read(0x1F801120), interrupts_get_cycles_since_vblank(), i_stat,
                       g_timer_irq_fired[2] - fired, g_vblank_raise_count - vblanks, g_fake_dev.sio_advanced};
    };
    const Outcome stable = poll(0x1F8010F0), stepped = poll(0x1F801070);
    EXPECT_EQ(stable, stepped);
    EXPECT_EQ(stable.fired, 400u * 37 / 700);
    EXPECT_EQ(stable.vblanks, 1u);
    EXPECT_EQ(stable.sio, 400u * 37);
}

TEST_F(Cycles, DevicesAdvanceInTheirFixedOrder) {
    g_fake_dev.spucnt = 0x40;
    psx_set_midframe_audio_pump([] {});
    interrupts_set_cycles_since_vblank(vblank_cycles - 1);
    g_core_fake_log_on = true;
    psx_advance_cycles(16384);  // crosses the vblank one cycle in
    std::vector<std::string> first;
    bool stepping = false;
    for (const std::string& s : g_core_fake_log) {
        stepping = stepping || s.rfind("sio_advance", 0) == 0;  // skip the horizon queries before it
        if (!stepping) continue;
        first.push_back(s);
        if (s == "spu_ctrl_read") break;
    }
    // sio, cdrom (dma, timers), interrupts -> vblank tick, then the SPU sample service.
    EXPECT_EQ(first, (std::vector<std::string>{"sio_advance 1", "cdrom_advance 1", "gpu_vblank_tick",
                                               "spu_ctrl_read"}));
}

TEST_F(Cycles, ConservativeModeStepsEveryCycleThroughEveryDevice) {
    g_event_step_conservative = 1;
    g_core_fake_log_on = true;
    psx_advance_cycles(5);
    EXPECT_EQ(psx_cycle_count, 5u);
    int singles = 0;
    for (const std::string& s : g_core_fake_log) singles += s == "sio_advance 1";
    EXPECT_EQ(singles, 5);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    psx_cyc_step(&cpu, 0);  // charges take the slow path too
    EXPECT_EQ(psx_cycle_count, 6u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Cycles, LockstepReplayDropsChargesUnlessACycleReplayRuns) {
    psx_advance_cycles(100);
    g_ls_replay_active = 1;
    psx_cyc_charge(10);
    psx_advance_cycles(10);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(psx_cycle_replay_begin(50), 1);
    EXPECT_EQ(psx_cycle_replay_begin(60), 0);  // already running
    psx_cyc_charge(7);
    EXPECT_EQ(psx_cycle_count, 57u);
    EXPECT_EQ(psx_cycle_replay_end(), 57u);
    EXPECT_EQ(psx_cycle_count, 100u);
    g_ls_replay_active = 0;
    EXPECT_EQ(psx_cycle_replay_begin(0), 0);  // only during a lockstep replay
    EXPECT_EQ(psx_cycle_replay_end(), 100u);   // no replay: the counter, unchanged
    EXPECT_EQ(psx_cycle_count, 100u);
}

TEST_F(Cycles, LocalAccumulatorCollectsAndFlushes) {
    uint32_t acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(30);
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(acc, 31u);
    EXPECT_EQ(psx_get_cycle_count(), 31u);
    acc = 0x0FFFFFF0;
    psx_cyc_charge(0x20);  // would pass the bound: the old value is added, the charge restarts it
    EXPECT_EQ(acc, 0x20u);
    EXPECT_EQ(psx_cycle_count, 0x0FFFFFF0u);
    psx_cyc_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(psx_cycle_count, 0x10000010u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    psx_cycles_reset_for_boot();
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
}

TEST_F(Cycles, CompiledBodyFormsLeaveWhatTheStepsOneByOneLeave) {
    // Random straight-line code of runs of steps, word and byte loads (RAM, scratchpad, a
    // register), instruction fetches (hits and misses of cached code), HI/LO reads, GTE register
    // reads, GTE commands, LWC2 and SWC2 that may wait, from random shadows, pending loads,
    // batches and service points: the forms compiled bodies use (runs resolved for what the
    // previous instruction is known to be, cycles held while psx_cyc_holding, per-word steps
    // otherwise, one commit and flush at the end) against psx_cyc_step, psx_cyc_load_word,
    // psx_cyc_load_byte, psx_icache_fetch, psx_muldiv_stall, psx_gte_read, a command's
    // psx_gte_set, psx_cyc_lwc2_read and psx_store_word instruction by instruction, then the same
    // flush.
    struct Seen {
        uint8_t delay[33], di, llr, plr;
        uint32_t pld, batch, value, tags, ram[4];
        uint64_t count, sio, muldiv, gte;
        bool operator==(const Seen&) const = default;
    };
    enum Kind { kSteps, kWord, kByte, kFetch, kHiLo, kGteRead, kLwc2, kGteCommand, kSwc2 };
    // What a GTE command does with the time: psx_gte_set with the opcode's latency.
    void (*const command)(CPUState*, uint32_t) = [](CPUState* c, uint32_t op) {
        psx_gte_set(c, psx_gte_cmd_latency(op));
    };
    const uint32_t opcodes[] = {0x01, 0x06, 0x12, 0x2D, 0x30};
    const uint32_t store_addrs[] = {0x80011000, 0x00011004, 0xA0011008, 0x1F800010};  // past the kernel's 64 KiB
    struct Group {
        Kind kind;
        uint32_t n, masks[6], rt, addr, wait;  // wait: HI/LO or the GTE ready at now + wait - 1
    };
    uint32_t seed = 12345;
    const auto rnd = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const uint32_t addrs[] = {0x80001000, 0x00001004, 0x1F800010, 0x1F801040};
    const uint32_t byte_addrs[] = {0x80001003, 0x00001001, 0xA0001002, 0x1F800011, 0x1F801041};
    const uint32_t pcs[] = {0x80010000, 0x80010004, 0x8001000C, 0x80010010, 0x00010418, 0x80012000};
    for (int trial = 0; trial < 1000; ++trial) {
        const uint32_t mode = rnd(4), pre = rnd(20), service = 1 + rnd(200), groups = 1 + rnd(6);
        const uint32_t ready = rnd(90), gte_ready = rnd(90);
        const int poll_proof = rnd(3) == 0 ? -1 : 0;  // -1: the first general load reads it
        Group g[6];
        for (uint32_t k = 0; k < groups; ++k) {
            const uint32_t r = rnd(13);
            g[k].kind = r < 4    ? kSteps
                        : r < 5  ? kWord
                        : r < 7  ? kByte
                        : r < 8  ? kFetch
                        : r < 9  ? kHiLo
                        : r < 10 ? kGteRead
                        : r < 11 ? kLwc2
                        : r < 12 ? kGteCommand
                                 : kSwc2;
            g[k].n = g[k].kind == kSteps ? 1 + rnd(6) : 1;
            for (uint32_t j = 0; j < g[k].n; ++j)
                g[k].masks[j] = (1u << rnd(32)) | (1u << rnd(32)) | (rnd(2) << rnd(32));
            g[k].rt = rnd(32);
            g[k].wait = rnd(5);
            g[k].addr = g[k].kind == kByte    ? byte_addrs[rnd(7) % 5]
                        : g[k].kind == kFetch ? pcs[rnd(6)]
                        : g[k].kind == kLwc2  ? addrs[rnd(4)] + 4 * rnd(2)
                        : g[k].kind == kSwc2  ? store_addrs[rnd(4)]
                        : g[k].kind == kGteCommand ? opcodes[rnd(5)]
                                              : addrs[rnd(5) % 4];
        }
        uint8_t delay[33];
        for (uint8_t& d : delay) d = rnd(4) ? 0 : static_cast<uint8_t>(rnd(7));
        const uint8_t di = static_cast<uint8_t>(rnd(32)), plr = static_cast<uint8_t>(rnd(2) ? 32 : rnd(32));
        const uint32_t pld = rnd(6);
        const auto run = [&](bool compiled) {
            SetUp();
            g_psx_cyc_bb_defer = mode != 3;  // 3: outside a body
            g_event_step_conservative = mode == 1;
            g_psx_load_delay = 1;
            g_psx_poll_proof = poll_proof;
            psx_icache_reset();
            psx_next_service_cycle = service;
            psx_cyc_charge(pre);
            std::memcpy(cpu.reg_delay, delay, sizeof delay);
            cpu.delay_index = di;
            cpu.pending_load_reg = plr;
            cpu.pending_load_delay = pld;
            cpu.muldiv_ready = ready;
            cpu.gte_ready = gte_ready;
            g_psx_ram[0x1001] = 0x5A;
            g_psx_ram[0x1002] = 0xA5;
            g_psx_ram[0x1003] = 0x3C;
            uint32_t held = 0, value = 0;
            bool holding = psx_cyc_holding();
            PsxCcLocals lc;  // what a compiled body holds in locals
            psx_cc_reload_cycles(&cpu, lc, held, holding);
            int known = -1;  // what the previous instruction left pending: -1 unknown
            bool tail = false;  // steps with nothing pending ran since the last load
            for (uint32_t k = 0; k < groups; ++k) {
                const Group& x = g[k];
                if (x.kind == kByte) {
                    uint32_t v;
                    if (!compiled) {
                        v = psx_cyc_load_byte(&cpu, x.addr, x.rt, x.masks[0]);
                    } else if (const int b = psx_cc_load_byte_book(&cpu, lc, x.addr, x.rt, x.masks[0], held, holding);
                               b == 0) {
                        v = psx_cc_ram_byte(x.addr);
                    } else if (b == 1) {
                        psx_cc_spill_cycles(&cpu, lc, held, holding);
                        v = psx_cc_load_byte_due(&cpu, x.addr, x.rt, holding);
                        psx_cc_reload_cycles(&cpu, lc, held, holding);
                    } else {
                        psx_cc_spill_cycles(&cpu, lc, held, holding);
                        v = psx_cc_load_out<1>(&cpu, x.addr, x.rt, x.masks[0], held, holding);
                        psx_cc_reload_cycles(&cpu, lc, held, holding);
                    }
                    value = value * 31 + (v & 0xFF);
                    known = static_cast<int>(x.rt);
                    tail = false;
                    continue;
                }
                if (x.kind == kFetch) {
                    if (!compiled) {
                        psx_icache_fetch(&cpu, x.addr);
                    } else if (!psx_cc_hit(x.addr)) {
                        if (const int f = psx_cc_fetch_cached(&cpu, x.addr, lc, held, holding)) {
                            psx_cc_spill_cycles(&cpu, lc, held, holding);
                            psx_cc_fetch_out(f, &cpu, x.addr, held, holding);
                            psx_cc_reload_cycles(&cpu, lc, held, holding);
                        }
                    }
                    continue;  // a fetch changes no pending load
                }
                // Both runs see the same time here unless a form is wrong, which the end shows.
                const uint64_t at = compiled && holding ? lc.cyc + held : psx_cycle_count_now();
                if (x.wait && at + x.wait >= 2) (x.kind == kHiLo ? cpu.muldiv_ready : cpu.gte_ready) = at + x.wait - 2;
                if (x.kind == kHiLo) {
                    if (!compiled) {
                        psx_muldiv_stall(&cpu);
                    } else if (!psx_cc_muldiv_ready(&cpu, lc, held, holding)) {
                        psx_cc_spill_cycles(&cpu, lc, held, holding);
                        psx_cyc_commit(held);
                        psx_muldiv_stall(&cpu);
                        holding = psx_cyc_holding();
                        psx_cc_reload_cycles(&cpu, lc, held, holding);
                    }
                    tail = false;
                    continue;
                }
                if (x.kind == kGteCommand || x.kind == kSwc2) {
                    const uint32_t v = 0x9E3779B9u * (k + 1);
                    const auto general = [&] {
                        if (x.kind == kGteCommand) {
                            command(&cpu, x.addr);
                        } else {
                            psx_gte_stall(&cpu);
                            psx_store_word(&cpu, x.addr, v);
                        }
                    };
                    uint32_t waited;
                    int w = 2;
                    if (!compiled) {
                        general();
                    } else if ((w = psx_cc_gte_wait(&cpu, lc, held, holding, waited)) == 0 && x.kind == kGteCommand) {
                        psx_cc_gte_command(&cpu, lc, held, holding, command, x.addr);
                    } else if (w == 0 && psx_cc_store_direct<4>(&cpu, x.addr)) {
                        psx_cc_store_ram<4>(&cpu, x.addr, v);
                    } else {
                        psx_cc_spill_cycles(&cpu, lc, held, holding);
                        psx_cyc_commit(held);
                        if (w == 1) psx_devices_service_to_now();
                        general();
                        holding = psx_cyc_holding();
                        psx_cc_reload_cycles(&cpu, lc, held, holding);
                    }
                    known = -1;
                    tail = false;
                    continue;
                }
                if (x.kind == kGteRead || x.kind == kLwc2) {
                    uint32_t v = 0, waited;
                    int b = 2;
                    if (!compiled) {
                        if (x.kind == kGteRead) {
                            psx_gte_read(&cpu, x.rt);
                        } else {
                            psx_gte_stall(&cpu);
                            v = psx_cyc_lwc2_read(&cpu, x.addr);
                        }
                    } else if (x.kind == kGteRead && (b = psx_cc_gte_wait(&cpu, lc, held, holding, waited)) == 0) {
                        lc.pld = waited;
                        lc.plr = static_cast<uint8_t>(x.rt);
                    } else if (x.kind == kGteRead && b == 1) {
                        lc.pld = waited;
                        psx_cc_spill_cycles(&cpu, lc, held, holding);
                        psx_devices_service_to_now();
                        cpu.pending_load_reg = static_cast<uint8_t>(x.rt);
                        holding = psx_cyc_holding();
                        psx_cc_reload_cycles(&cpu, lc, held, holding);
                    } else if (x.kind == kLwc2 && (b = psx_cc_lwc2_book(&cpu, lc, x.addr, held, holding)) == 0) {
                        v = psx_cc_ram_word(x.addr);
                    } else {
                        psx_cc_spill_cycles(&cpu, lc, held, holding);
                        psx_cyc_commit(held);
                        if (b == 1) {
                            v = psx_cc_lwc2_due(x.addr, holding);
                        } else {
                            if (x.kind == kGteRead) {
                                psx_gte_read(&cpu, x.rt);
                            } else {
                                psx_gte_stall(&cpu);
                                v = psx_cyc_lwc2_read(&cpu, x.addr);
                            }
                            holding = psx_cyc_holding();
                        }
                        psx_cc_reload_cycles(&cpu, lc, held, holding);
                    }
                    value = value * 31 + v;
                    known = -1;
                    tail = false;
                    continue;
                }
                if (x.kind == kWord) {
                    if (!compiled) {
                        psx_cyc_load_word(&cpu, x.addr, x.rt, x.masks[0]);
                    } else if (holding & psx_cc_ram(x.addr, 3)) {
                        if (known == 32)
                            psx_cc_load_fast<4, true>(&cpu, lc, x.addr, x.rt, x.masks[0], held, !tail);
                        else
                            psx_cc_load_fast<4, false>(&cpu, lc, x.addr, x.rt, x.masks[0], held);
                    } else {
                        psx_cc_spill_cycles(&cpu, lc, held, holding);
                        psx_cc_load_out<4>(&cpu, x.addr, x.rt, x.masks[0], held, holding);
                        psx_cc_reload_cycles(&cpu, lc, held, holding);
                    }
                    known = static_cast<int>(x.rt);
                    tail = false;
                    continue;
                }
                if (!compiled) {
                    for (uint32_t j = 0; j < x.n; ++j) psx_cyc_step(&cpu, x.masks[j]);
                    continue;
                }
                if (!holding) {
                    psx_cc_spill_cycles(&cpu, lc, held, holding);
                    psx_cyc_step_list(&cpu, x.masks, x.n);
                    psx_cc_reload_cycles(&cpu, lc, held, holding);
                } else if (known == 32) {
                    PsxStepRun all;
                    psx_step_run_begin(all);
                    for (uint32_t j = 0; j < x.n; ++j) psx_step_run_add(all, j, x.masks[j]);
                    psx_step_run_end(all, x.n);
                    held += psx_cc_quiet_book(&cpu, lc, x.masks[0], x.n - 1, all.named, all, !tail);
                } else if (known > 0) {
                    uint32_t rest = 0, cap = x.n - 1;
                    for (uint32_t j = 1; j < x.n; ++j) {
                        rest |= x.masks[j];
                        if ((x.masks[j] >> known) & 1 && j < cap) cap = j;
                    }
                    held += psx_cc_after_load_book(&cpu, lc, known, x.masks[0] & ~1u, x.n - 1, cap, rest & ~1u);
                } else {
                    PsxStepRun run;
                    psx_step_run_begin(run);
                    for (uint32_t j = 1; j < x.n; ++j) psx_step_run_add(run, j - 1, x.masks[j]);
                    psx_step_run_end(run, x.n - 1);
                    held += psx_cc_run_book(&cpu, lc, x.masks[0], x.n - 1, run.named, run, !tail);
                }
                tail = tail || known == 32 || x.n > 1;
                known = 32;
            }
            if (compiled) {
                const int k = psx_cc_flush(lc, held, holding);
                psx_cc_spill_cycles(&cpu, lc, held, holding);
                if (k) psx_cc_flush_out(k, held, holding);
            } else {
                psx_cyc_batch_flush();
            }
            Seen s{};
            std::memcpy(s.delay, cpu.reg_delay, sizeof s.delay);
            s.di = cpu.delay_index;
            s.llr = cpu.last_load_reg;
            s.plr = cpu.pending_load_reg;
            s.pld = cpu.pending_load_delay;
            s.batch = g_psx_cyc_batch;
            s.count = psx_cycle_count;
            s.sio = g_fake_dev.sio_advanced;
            s.value = value;
            s.muldiv = cpu.muldiv_ready;
            s.gte = cpu.gte_ready;
            for (uint32_t t : g_psx_icache_tv) s.tags = s.tags * 33 + t;
            std::memcpy(s.ram, g_psx_ram + 0x11000, sizeof s.ram);
            g_psx_cyc_bb_defer = 0;
            g_event_step_conservative = 0;
            return s;
        };
        const Seen one_by_one = run(false), compiled = run(true);
        EXPECT_TRUE(compiled == one_by_one) << "trial " << trial << " mode " << mode << " groups " << groups;
    }
}

TEST_F(Cycles, ResetForBootZeroesTheCycleState) {
    psx_advance_cycles(5000);
    psx_cyc_step(&cpu, 0);
    g_psx_cyc_bb_defer = 2;
    psx_cycles_reset_for_boot();
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
}

// ---- idle skip ----

class IdleSkip : public CoreMachine {
protected:
    void SetUp() override {
        CoreMachine::SetUp();
        g_idle_skip_enabled = 1;
        g_idle_skip_count = g_idle_skip_cycles = 0;
    }
    // One iteration of a loop at pc that takes q cycles and changes r5 by delta.
    void iterate(uint32_t q, int delta, bool poll_register = false) {
        if (poll_register) (void)psx_read_word(0x1F801814);
        psx_advance_cycles(q);
        cpu.r[5] += static_cast<uint32_t>(delta);
        psx_idle_note_check(&cpu, 0x80012340);
    }
};

// A loop with more than one branch checks at each of them: the checks elsewhere in the loop leave
// the detector watching its first place. A loop polling a register whose value only a device
// event can change is idle too, and its skip stops before that event: every skipped round reads
// before it, even where the next interrupt lies further. The skipped rounds' checks count toward
// the periodic polls; a period ending among them is left for the next check.
TEST_F(IdleSkip, LoopsWithSeveralChecksAndStableRegisterPolls) {
    struct Case {
        const char* name;
        bool stable_poll;
        uint32_t q;
        uint64_t rounds;  // skipped
        uint32_t checks_before, checks_after;  // toward the periodic polls
    } cases[] = {
        // Watched at the first branch, before the round's decrement: the counter allows 994.
        {"countdown, two checks a round", false, 10, 994, 0, 2 * 994},
        // The read falls at the round's start, 15 cycles before the watched check: 485 cycles are
        // left to the event there, 16 whole rounds of 30.
        {"a period ends among the skipped checks", false, 10, 994, 0x4000 - 100, 0x4000 - 1},
        {"stable poll, event in 500 cycles", true, 30, 16, 0, 2 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fake_dev.cdrom_cycles = c.stable_poll ? 500 : 0xFFFFFFFFu;
        psx_advance_cycles(0);
        cpu.r[5] = 1000;
        uint64_t event_at = 0;
        uint32_t counted = 0;
        for (int i = 0; i < 6 && g_idle_skip_count == 0; ++i) {
            if (c.stable_poll) {
                (void)psx_read_word(0x1F801814);
                psx_idle_note_stable_read();
                event_at = now() + 500;
            }
            g_irq_fast_maintenance = c.checks_before;  // so that after the skip it holds the skipped checks
            psx_advance_cycles(c.q / 2);
            ++g_irq_path_entry;
            psx_idle_note_check(&cpu, 0x80012350);  // the first branch, not taken
            psx_advance_cycles(c.q - c.q / 2);
            cpu.r[5] -= 1;
            ++g_irq_path_entry;
            psx_idle_note_check(&cpu, 0x80012340);  // the loop's own
            counted = g_irq_fast_maintenance;
        }
        ASSERT_EQ(g_idle_skip_count, 1u);
        EXPECT_EQ(g_idle_skip_cycles, c.rounds * c.q);
        EXPECT_EQ(g_idle_skip_last_pc, 0x80012350u) << "the place the detector watches: the first check it saw";
        if (c.stable_poll) {
            EXPECT_LT(now() - c.q, event_at) << "the last skipped round read before the event";
        }
        EXPECT_EQ(counted, c.checks_after);
    }
}

TEST_F(IdleSkip, CountdownLoopSkipsToItsEndAndAdvancesTheRegister) {
    cpu.r[5] = 1000;
    for (int i = 0; i < 5; ++i) iterate(10, -1);  // restart, snapshot, streak 1..3
    EXPECT_EQ(g_idle_skip_count, 0u);
    iterate(10, -1);  // fourth identical iteration
    ASSERT_EQ(g_idle_skip_count, 1u);
    // ceil(h / q) iterations would reach the vblank; the counter allows v - 1 = 993.
    EXPECT_EQ(g_idle_skip_cycles, 9930u);
    EXPECT_EQ(cpu.r[5], 1u);
    EXPECT_EQ(g_idle_skip_last_quantum, 10u);
}

TEST_F(IdleSkip, PureSpinSkipsToTheNextEvent) {
    for (int i = 0; i < 6; ++i) iterate(100, 0);
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_GE(psx_cycle_count, vblank_cycles);
    EXPECT_EQ(g_fake_gpu.vblank_ticks, 1);
}

TEST_F(IdleSkip, RegisterPollingLoopNeverIdles) {
    for (int i = 0; i < 20; ++i) iterate(10, 0, true);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, LongQuantumOrLongSkipIsNotTaken) {
    for (int i = 0; i < 10; ++i) iterate(32769, 0);
    EXPECT_EQ(g_idle_skip_count, 0u);
    vblank_cycles = 3000000;  // the next event is further than the longest skip
    for (int i = 0; i < 10; ++i) iterate(1000, 0);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, OffByDefaultAndWhenSwitchedOff) {
    g_idle_skip_enabled = -1;  // unread, PSX_IDLE_SKIP unset
    for (int i = 0; i < 10; ++i) iterate(10, 0);
    EXPECT_EQ(g_idle_skip_count, 0u);
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
}

}  // namespace
