// GTE command throughput. "x_console_peak" is commands per host second divided by the console's
// own peak rate for that command (33,868,800 cycles per second / the command's latency).
#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "devices/gte.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

void setup_scene(CPUState& cpu) {
    const uint32_t ctrl[32] = {0x01000F00, 0x0080FE00, 0x03000E00, 0xFD000200, 0x0E80, 50, static_cast<uint32_t>(-30),
                               2000, 0x04000C00, 0xFE000200, 0x01000B00, 0x08000300, 0x0A00, 0x200, 0x180, 0x100,
                               0x02000C00, 0x01000100, 0x03000A00, 0x02000080, 0x0900, 0x600, 0x900, 0xC00,
                               0x00A00000, 0x00780000, 0x200, 0xFF00, 0x01400000, 0x155, 0x100, 0};
    for (uint32_t r = 0; r < 32; ++r) gte_write_ctrl(&cpu, r, ctrl[r]);
    // Data registers 0 to 5 hold three vertices, x in the low half and y in the high half of the
    // even register, z in the odd one. 0x00C8FED4 with 150 is (-300, 200, 150); the next two are
    // (400, -100, -250) and (50, 600, 700).
    gte_write_data(&cpu, 0, 0x00C8FED4);
    gte_write_data(&cpu, 1, 150);
    gte_write_data(&cpu, 2, 0xFF9C0190);
    gte_write_data(&cpu, 3, 0xFFFFFF06);
    gte_write_data(&cpu, 4, 0x02580032);
    gte_write_data(&cpu, 5, 700);
    gte_write_data(&cpu, 6, 0x30806040);
    gte_write_data(&cpu, 8, 0x0A00);
}

void run_command(benchmark::State& state, uint32_t command, uint32_t latency) {
    CPUState cpu{};
    setup_scene(cpu);
    for (auto _ : state) {
        gte_execute(&cpu, command);
        // Marks the register as used, so the optimiser cannot treat the command's effect on it as
        // dead.
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
    // For a latency of 22 cycles this is 33,868,800 / 22, about 1.54 million commands per second.
    const double peak = kConsoleHz / latency;
    state.counters["cmds_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Iterations over peak is the time the console would need for the same work; the rate flag
    // divides that by the measured time, which gives the multiple.
    state.counters["x_console_peak"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / peak, benchmark::Counter::kIsRate);
}

// The low six bits of the command word select the operation, here 0x30; the bits above are its
// options.
void BM_RTPT(benchmark::State& state) { run_command(state, 0x0280030, 22); }
void BM_NCDT(benchmark::State& state) { run_command(state, 0x0F80416, 43); }
void BM_RTPS(benchmark::State& state) { run_command(state, 0x0180001, 14); }

}  // namespace

BENCHMARK(BM_RTPT);
BENCHMARK(BM_NCDT);
BENCHMARK(BM_RTPS);
BENCHMARK_MAIN();
