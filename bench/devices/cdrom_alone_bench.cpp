// The CD-ROM controller on its own (neighbours replaced as in its unit tests): cdrom_advance at the
// scheduler's event points plus the DMA side (512 cdrom_dma_read words) per delivered sector.
#include <benchmark/benchmark.h>

#include "devices/cdrom_test_env.h"

namespace {

void BM_CdromControllerPerSector(benchmark::State& state) {
    static const cdt::TestDisc disc = cdt::make_disc("bench", 616);
    cdt::reset(disc.cue.c_str());
    cdrom_set_speed(0);
    cdrom_set_instant_rate(int(state.range(0)));
    cdt::run(0x0E, {0x80});
    uint64_t sectors = 0;
    for (auto _ : state) {
        cdt::run(0x02, cdt::setloc_params(0));
        cdt::run(0x06);
        for (int i = 0; i < 600; ++i) {
            cdt::advance_until_flag(1u << 24);
            cdt::wr(cdt::kIndex, 0);
            cdt::wr(cdt::kReg3, 0x80);
            for (int w = 0; w < 512; ++w) benchmark::DoNotOptimize(cdrom_dma_read());
            cdt::ack();
        }
        cdt::run(0x09);
        cdt::second();
        sectors += 600;
    }
    state.counters["ns_per_sector"] =
        benchmark::Counter(double(sectors), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CdromControllerPerSector)->Arg(32)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
