// Interpreter speed: a CPU-bound guest loop (ALU, a load and a store, branches) run headless.
// Reports guest cycles per host second as a multiple of real time (33,868,800 cycles/s).
#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"

namespace {

void BM_InterpreterLoop(benchmark::State& state) {
    static CPUState cpu;
    const std::string exe = guest_harness_exe_path("loop_bench");
    uint64_t cycles = 0;
    for (auto _ : state) {
        const GuestRun r = guest_harness_run_exe_cpu(exe, 1ull << 40, &cpu);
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
