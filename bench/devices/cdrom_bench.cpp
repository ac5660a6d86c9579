// CD-ROM read path on the whole machine, no guest CPU: the device scheduler steps the controller,
// DMA channel 3 moves every sector into RAM, a driver loop plays the guest's part through the
// registers (wait for INT1, request, start the DMA, acknowledge). cdrom_alone_bench.cpp measures
// the controller on its own.
//   BM_CdromSectorDevicePath: host ns per delivered sector at the 500-cycle instant floor.
//   BM_CdromStream600Sectors: a 600-sector file at the default instant rate (32 per frame);
//                             x_real_time = guest seconds streamed / host seconds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "harness/guest_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSectors = 600;

// A raw Mode 2 image of 600 data sectors (headers only: the controller does not check EDC).
std::string make_disc() {
    const fs::path dir = fs::temp_directory_path() / "kv_cdrom_bench";
    fs::create_directories(dir);
    const fs::path bin = dir / "bench.bin";
    if (fs::exists(bin) && fs::file_size(bin) == uint64_t(kSectors + 16) * 2352) return bin.string();
    std::ofstream out(bin, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> raw(2352);
    for (uint32_t lba = 0; lba < kSectors + 16; ++lba) {
        std::fill(raw.begin(), raw.end(), uint8_t(lba));
        std::memset(raw.data() + 1, 0xFF, 10);
        raw[0] = raw[11] = 0;
        const uint32_t a = lba + 150;
        raw[12] = uint8_t((a / 4500 / 10) << 4 | a / 4500 % 10);
        raw[13] = uint8_t((a / 75 % 60 / 10) << 4 | a / 75 % 60 % 10);
        raw[14] = uint8_t((a % 75 / 10) << 4 | a % 75 % 10);
        raw[15] = 2;
        raw[16] = raw[17] = raw[19] = raw[20] = raw[21] = raw[23] = 0;
        raw[18] = raw[22] = 0x08;
        out.write(reinterpret_cast<const char*>(raw.data()), 2352);
    }
    return bin.string();
}

uint8_t flag() {
    cdrom_write(0x1F801800, 1);
    return uint8_t(cdrom_read(0x1F801803) & 7);
}

void ack() {
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
}

void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
    cdrom_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, cmd);
}

// A guest polling loop: 64 cycles per status read.
void wait_flag(uint8_t code) {
    while (flag() != code) psx_advance_cycles(64);
}

void boot(CPUState* cpu, const std::string& disc, int rate) {
    guest_harness_boot(cpu, 0x80010000);
    cdrom_init(disc.c_str());
    cdrom_set_speed(0);
    cdrom_set_instant_rate(rate);
    dma_write(0x1F8010F0, dma_read(0x1F8010F0) | 0x8000);
    command(0x0E, {0x80});
    wait_flag(3);
    ack();
}

// Setloc + ReadN, then count sectors, each moved by DMA channel 3 to RAM 0x100000.
void read_sectors(uint32_t count) {
    command(0x02, {0x00, 0x02, 0x00});
    wait_flag(3);
    ack();
    command(0x06, {});
    wait_flag(3);
    ack();
    for (uint32_t i = 0; i < count; ++i) {
        wait_flag(1);
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801803, 0x80);
        dma_write(0x1F8010B0, 0x100000);
        dma_write(0x1F8010B4, 0x00010200);
        dma_write(0x1F8010B8, 0x11000000);
        while (dma_read(0x1F8010B8) & 0x01000000) psx_advance_cycles(64);
        ack();
    }
    command(0x09, {});
    wait_flag(3);
    ack();
}

void BM_CdromSectorDevicePath(benchmark::State& state) {
    static CPUState cpu;
    boot(&cpu, make_disc(), 4096);
    uint64_t sectors = 0;
    for (auto _ : state) {
        read_sectors(100);
        sectors += 100;
    }
    state.counters["ns_per_sector"] =
        benchmark::Counter(double(sectors), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CdromSectorDevicePath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CdromStream600Sectors(benchmark::State& state) {
    static CPUState cpu;
    boot(&cpu, make_disc(), 32);
    uint64_t guest = 0;
    for (auto _ : state) {
        const uint64_t t0 = psx_get_cycle_count();
        read_sectors(kSectors);
        guest += psx_get_cycle_count() - t0;
    }
    state.counters["guest_s"] = double(guest) / kPsxCyclesPerSecond / double(state.iterations());
    state.counters["x_real_time"] = benchmark::Counter(double(guest) / kPsxCyclesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CdromStream600Sectors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
