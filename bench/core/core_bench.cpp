// Figures are ns per operation; 1x real time is 33,868,800 guest cycles per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "fakes/core_fake_devices.h"
#include "fakes/core_fake_exec.h"
#include "fakes/core_fake_gpu.h"

// No BIOS backend is linked here; the registry is empty.
const PsxBiosBackend* const psx_bios_registry[1] = {nullptr};
const uint32_t psx_bios_registry_count = 0;

namespace {

CPUState g_cpu;

void boot() {
    core_fake_devices_reset();
    core_fake_gpu_reset();
    core_fake_exec_reset();
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    psx_cpu_state_init(&g_cpu);
    psx_cpu_state_bind(&g_cpu);
    psx_advance_cycles(0);
}

// One instruction's cycle step outside compiled code: batched, the bound test, device service.
void BM_CycStep(benchmark::State& state) {
    boot();
    for (auto _ : state) psx_cyc_step(&g_cpu, 0x0000000C);
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_CycStep);

// The same inside a compiled body: a flush every 8 instructions (a basic block).
void BM_CycStepInBlock(benchmark::State& state) {
    boot();
    ++g_psx_cyc_bb_defer;
    uint32_t n = 0;
    for (auto _ : state) {
        psx_cyc_step(&g_cpu, 0x0000000C);
        if ((++n & 7) == 0) psx_cyc_batch_flush();
    }
    psx_cyc_bb_defer_end();
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_CycStepInBlock);

// A RAM word load through the timed path (fast path: shadow bookkeeping, batched charge, read).
void BM_LoadWordRam(benchmark::State& state) {
    boot();
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += psx_cyc_load_word(&g_cpu, 0x80010000 + (a & 0xFFFC), 2, 1u << 4);
        a += 4;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_LoadWordRam);

// The same word through the CPU's bus hook (what DMA, the interpreter and slow paths pay).
void BM_BusReadWordRam(benchmark::State& state) {
    boot();
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += g_cpu.read32(0x80010000 + (a & 0xFFFC));
        a += 4;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BusReadWordRam);

void noop_fn(CPUState*) {}

// Binary search of a table the size of the built-in BIOS's (3,989 rows) for random listed keys.
void BM_DispatchLookup(benchmark::State& state) {
    std::vector<DispatchEntry> rows;
    for (uint32_t i = 0; i < 3989; ++i) rows.push_back({0x1FC00000 + 8 * i, noop_fn});
    std::mt19937 rng(1);
    std::vector<uint32_t> keys(4096);
    for (uint32_t& k : keys) k = rows[rng() % rows.size()].key;
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_dispatch_table_find(rows.data(), 3989, keys[i++ & 4095]));
    }
}
BENCHMARK(BM_DispatchLookup);

// A whole dispatch: key, lookup, run of a function that leaves, interrupt check at the end.
void BM_DispatchRun(benchmark::State& state) {
    boot();
    std::vector<DispatchEntry> rows;
    for (uint32_t i = 0; i < 3989; ++i) rows.push_back({0x1FC00000 + 8 * i, noop_fn});
    uint32_t i = 0;
    for (auto _ : state) {
        psx_dispatch_table_run(&g_cpu, 0xBFC00000 + 8 * (i++ % 3989), 0, rows.data(), 3989);
    }
}
BENCHMARK(BM_DispatchRun);

}  // namespace

BENCHMARK_MAIN();
