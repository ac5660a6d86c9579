// Interpreter speed: a CPU-bound guest loop (ALU, a load and a store, branches) run headless.
// Reports guest cycles per host second as a multiple of real time (33,868,800 cycles/s).
// KESTROVAN_DEBUG_PORT starts the debug server as the executable does, with its recorders hearing
// every guest store.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/debug_server_rings.h"
#include "harness/guest_harness.h"

namespace {

void BM_InterpreterLoop(benchmark::State& state) {
    static CPUState cpu;
    const std::string exe = guest_harness_exe_path("loop_bench");
    uint64_t cycles = 0;
    static const bool server = [] {
        if (!debug_server_start_from_env()) return false;
        std::atexit(debug_server_shutdown);
        return true;
    }();
    for (auto _ : state) {
        if (!guest_harness_boot_exe(&cpu, exe)) state.SkipWithError("loop_bench did not load");
        if (server) debug_server_hooks_attach();  // the boot registered the machine's own hooks again
        const GuestRun r = guest_harness_run(&cpu, 1ull << 40);
        if (!r.returned || !r.done) state.SkipWithError("loop_bench did not finish");
        cycles += r.cycles;
    }
    state.counters["guest_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(cycles) / kPsxCyclesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
