// A vblank that falls inside a card transfer is held back until the transfer ends. The device
// service treats the hold's release as an event instead of stepping one cycle at a time; the
// guest must see exactly what one-cycle stepping gives. A guest program reads card sectors back
// to back (every vblank lands inside a transfer) once each way; everything observable matches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "../../guest/tests/sio/sio_link.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"
#include "host_frame.h"
#include "memcard_test_util.h"

namespace {

struct Outcome {
    bool done = false;
    uint64_t cycles = 0, services = 0;
    std::vector<uint64_t> vblank_at;  // guest cycle of every vblank
    std::vector<uint8_t> ram;
    int sio_seq = 0;  // bytes the port processed
    double host_ms = 0;
};

Outcome* s_out;
uint64_t s_budget;

void on_vblank() {
    s_out->vblank_at.push_back(psx_get_cycle_count());
    if (guest_harness_ram_word(kGuestResultAddr) == kGuestDoneMagic || psx_get_cycle_count() >= s_budget)
        psx_request_return_to_lobby();
}

Outcome run(bool release_as_event, uint32_t sectors) {
    static CPUState cpu;
    memcard_test::TempDir dir;
    const std::string exe = guest_harness_exe_path("sio_pad_card");
    Outcome out;
    s_out = &out;
    s_budget = 100000000;
    guest_harness_boot_exe(&cpu, exe);
    memcard_init_slots(dir.str().c_str(), nullptr);
    const uint32_t mode = 1;
    std::memcpy(memory_get_ram_ptr() + (SIO_HOST_MODE & 0x1FFFFF), &mode, 4);
    std::memcpy(memory_get_ram_ptr() + (SIO_HOST_COUNT & 0x1FFFFF), &sectors, 4);
    gpu_set_vblank_callback(on_vblank);
    g_vblank_hold_horizon = release_as_event ? 1 : 0;
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    const int seq0 = sio_get_seq();
    const auto t0 = std::chrono::steady_clock::now();
    const GuestRun r = guest_harness_run(&cpu, s_budget);
    out.host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    g_plp_cycle_diag = 0;
    g_vblank_hold_horizon = 1;
    out.done = r.done;
    out.cycles = r.cycles;
    out.services = g_plp_svc_calls;
    out.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + kRamSize);
    out.sio_seq = sio_get_seq() - seq0;
    return out;
}

TEST(SioVblankHold, ReleaseAsAnEventGivesWhatOneCycleStepsGive) {
    constexpr uint32_t kSectors = 24;  // about 7 vblanks, each inside a transfer
    const Outcome fast = run(true, kSectors);
    const Outcome slow = run(false, kSectors);
    ASSERT_TRUE(fast.done);
    ASSERT_TRUE(slow.done);
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 4 * SIO_RES_SECTORS), kSectors);
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 4 * SIO_RES_ERROR), 0u);
    EXPECT_EQ(fast.cycles, slow.cycles);
    EXPECT_EQ(fast.vblank_at, slow.vblank_at);
    EXPECT_EQ(fast.sio_seq, slow.sio_seq);
    EXPECT_TRUE(fast.ram == slow.ram) << "guest RAM differs";
    ASSERT_GE(fast.vblank_at.size(), 5u);
    // Every vblank came late: the reads leave no gap a vblank could fall into.
    uint32_t late = 0;
    for (size_t i = 0; i < fast.vblank_at.size(); ++i)
        late += fast.vblank_at[i] > (i + 1) * uint64_t(vblank_cycles) + 2000;
    EXPECT_GE(late, fast.vblank_at.size() - 1);
    std::printf("%u sectors, %zu vblanks held, %llu guest cycles (%.1f ms guest):\n"
                "  release as an event: %llu device services, %.1f ms host\n"
                "  one-cycle steps:     %llu device services, %.1f ms host\n",
                kSectors, fast.vblank_at.size(), (unsigned long long)fast.cycles,
                1000.0 * double(fast.cycles) / kPsxCyclesPerSecond, (unsigned long long)fast.services, fast.host_ms,
                (unsigned long long)slow.services, slow.host_ms);
    // The program polls the port, so most services come from its register reads either way.
    EXPECT_LT(fast.services * 4, slow.services * 3);
}

}  // namespace
