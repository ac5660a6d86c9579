// Serial-port cost on the whole machine: a guest program reads 128 card sectors (140 bytes each,
// 1258 guest cycles a byte) by polling, as a game's card driver does. The figure is guest time
// over host time (1x = real time), with the card transfers holding back the vblanks they span;
// argument 1 schedules the hold's release as an event, 0 steps the held time one cycle at a time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../../guest/tests/sio/sio_link.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "devices/memcard.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"

namespace {

uint64_t s_budget;

void on_vblank() {
    if (guest_harness_ram_word(kGuestResultAddr) == kGuestDoneMagic || psx_get_cycle_count() >= s_budget)
        psx_request_return_to_lobby();
}

void BM_CardRead128Sectors(benchmark::State& state) {
    static CPUState cpu;
    const std::string dir = "/tmp/kv_sio_bench_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string exe = guest_harness_exe_path("sio_pad_card");
    uint64_t guest = 0, vblanks = 0;
    g_vblank_hold_horizon = int(state.range(0));
    for (auto _ : state) {
        guest_harness_boot_exe(&cpu, exe);
        memcard_init_slots(dir.c_str(), nullptr);
        uint32_t one = 1;
        std::memcpy(memory_get_ram_ptr() + (SIO_HOST_MODE & 0x1FFFFF), &one, 4);
        s_budget = 200000000;
        gpu_set_vblank_callback(on_vblank);
        const uint64_t v0 = g_vblank_raise_count;
        const GuestRun r = guest_harness_run(&cpu, s_budget);
        if (!r.done || guest_harness_ram_word(kGuestResultAddr + 4 * SIO_RES_SECTORS) != 128) {
            state.SkipWithError("the guest program did not read 128 sectors");
            break;
        }
        guest += r.cycles;
        vblanks += g_vblank_raise_count - v0;
    }
    g_vblank_hold_horizon = 1;
    std::filesystem::remove_all(dir);
    const double guest_s = double(guest) / double(kPsxCyclesPerSecond);
    state.counters["guest_ms"] = 1000.0 * guest_s / double(state.iterations());
    state.counters["vblanks"] = double(vblanks) / double(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(guest_s, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CardRead128Sectors)->Arg(1)->Arg(0)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
