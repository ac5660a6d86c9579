// The same instruction snippets run compiled (the recompiled kernel image of a test ROM,
// at RAM 0x500) and interpreted (a copy of their bytes at RAM 0x100500, same cache
// index): registers, RAM and guest cycles must agree. Also the speed ratio of the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "machine_hooks.h"

extern const PsxBiosBackend DiffROM_psx_bios_backend;
extern const DispatchEntry DiffROM_dispatch_table[];
extern const uint32_t DiffROM_dispatch_table_count;

void DiffROM_psx_dispatch(CPUState* cpu, uint32_t pc) {
    psx_dispatch_table_run(cpu, pc, 0, DiffROM_dispatch_table, DiffROM_dispatch_table_count);
}
void DiffROM_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    psx_dispatch_table_run(cpu, pc, ret, DiffROM_dispatch_table, DiffROM_dispatch_table_count);
}
const PsxBiosBackend* const psx_bios_registry[] = {&DiffROM_psx_bios_backend};
const uint32_t psx_bios_registry_count = 1;

namespace {

constexpr uint32_t kKernelRam = 0x500, kKernelRomOff = 0x1E4D4, kKernelBytes = 0x480;
constexpr uint32_t kCopyBase = 0x100000;      // the interpreted copy: RAM 0x100500.., always dirty
constexpr uint32_t kData = 0x80060000;        // snippet data buffer
constexpr uint32_t kDataBytes = 0x100;
constexpr uint32_t kRet = 0x80000040;         // return address the call waits for
constexpr uint32_t kSp = 0x801FF000;

struct Outcome {
    uint32_t r[32], hi, lo, sr;
    uint64_t cycles;
    std::vector<uint8_t> data;
};

class BiosDiff : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override {
        machine_register_hooks();
        psx_cycles_reset_for_boot();
        memory_init(KESTROVAN_DIFF_ROM);
        dma_init();
        timers_init();
        interrupts_init();
        psx_cpu_state_init(&cpu);
        psx_cpu_state_bind(&cpu);
        psx_advance_cycles(0);
        ASSERT_EQ(psx_bios_activate(&DiffROM_psx_bios_backend), 1);
        uint8_t* ram = memory_get_ram_ptr();
        const uint8_t* rom = memory_get_bios_ptr();
        // The kernel copy as the BIOS would make it, and the copy that must be interpreted.
        std::memcpy(ram + kKernelRam, rom + kKernelRomOff, kKernelBytes);
        std::memcpy(ram + kCopyBase + kKernelRam, rom + kKernelRomOff, kKernelBytes);
        dirty_ram_mark_executable_range(kKernelRam, kKernelBytes);  // written as the BIOS's stores would
    }

    // Runs the snippet at RAM offset off from the given registers, compiled or interpreted.
    Outcome run(uint32_t off, const uint32_t (&args)[4], bool interpreted, const uint8_t* data_init) {
        std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFF), data_init, kDataBytes);
        for (uint32_t i = 1; i < 32; ++i) cpu.r[i] = 0x11110000u + i;
        for (int i = 0; i < 4; ++i) cpu.r[4 + i] = args[i];
        cpu.r[29] = kSp;
        cpu.r[31] = kRet;
        cpu.hi = 0x12345678;
        cpu.lo = 0x9ABCDEF0;
        cpu.cop0[COP0_SR] = 0;
        // Same pipeline state for both runs: no load in flight, hi/lo ready, cold cache.
        std::memset(cpu.reg_delay, 0, sizeof cpu.reg_delay);
        cpu.delay_index = 0;
        cpu.last_load_reg = 0;
        cpu.pending_load_reg = 32;
        cpu.pending_load_delay = 0;
        cpu.muldiv_ready = cpu.gte_ready = 0;
        psx_icache_reset();
        const uint32_t base = interpreted ? 0x80000000u | kCopyBase : 0x80000000u;
        const uint64_t before = psx_get_cycle_count();
        psx_dispatch_call(&cpu, base + off, kRet);
        Outcome o{};
        o.cycles = psx_get_cycle_count() - before;
        std::memcpy(o.r, cpu.r, sizeof o.r);
        o.hi = cpu.hi;
        o.lo = cpu.lo;
        o.sr = cpu.cop0[COP0_SR];
        const uint8_t* d = memory_get_ram_ptr() + (kData & 0x1FFFFF);
        o.data.assign(d, d + kDataBytes);
        EXPECT_EQ(cpu.pc, 0u) << std::hex << off << " did not return to its caller";
        return o;
    }
};

TEST_F(BiosDiff, CompiledAndInterpretedSnippetsAgree) {
    uint8_t data[kDataBytes];
    for (uint32_t i = 0; i < kDataBytes; ++i) data[i] = static_cast<uint8_t>(0x80 + 37 * i);
    struct Case {
        const char* name;
        uint32_t off;
        uint32_t args[4];
        uint32_t link_regs;  // registers holding return addresses: compared relative to the copy
    } cases[] = {
        {"alu and shifts", 0x500, {0x80000010, 0x00000003, 35, 0xFFFFFFE1}, 0},
        {"alu, negative operands", 0x500, {0xFFFF8000, 0x7FFFFFFF, 0, 31}, 0},
        {"div, divide by zero, mult", 0x580, {0xFFFFFFF9, 2, 0x80000000, 0xFFFFFFFF}, 0},
        {"div INT_MIN by -1", 0x580, {0x80000000, 0xFFFFFFFF, 5, 0x10001}, 0},
        {"lwl/lwr and the load delay", 0x600, {kData + 0x20, 0xCAFEBABE, 0, 0}, 0},
        {"delay slot makes the operands equal", 0x680, {4, 5, 0xFFFFFFFF, 0}, 0},
        {"delay slot makes them differ", 0x680, {5, 5, 7, 0}, 0},
        {"fall through to bltz taken", 0x680, {5, 7, 0x80000000, 0}, 0},
        {"jal, bgezal and jalr link values", 0x700, {10, 0, 0, 0}, (1u << 8) | (1u << 16) | (1u << 17) | (1u << 18) | (1u << 19) | (1u << 31)},
        {"rfe pops the mode stack", 0x800, {0x0000003C, 0, 0, 0}, 0},
        {"checksum loop", 0x880, {kData, kDataBytes / 4 - 8, 0, 0}, 0},
        {"byte copy loop", 0x900, {kData + 0x80, kData + 3, 61, 0}, 0},
    };
    for (const Case& c : cases) {
        const Outcome a = run(c.off, c.args, false, data);
        const Outcome b = run(c.off, c.args, true, data);
        for (int i = 0; i < 32; ++i) {
            uint32_t want = a.r[i];
            if ((c.link_regs >> i) & 1 && (want & 0x1FFFFFFF) >= kKernelRam && (want & 0x1FFFFFFF) < 0x1000)
                want = 0x80000000u | kCopyBase | (want & 0xFFF);  // the interpreted copy's own address
            EXPECT_EQ(b.r[i], want) << c.name << ": r" << i;
        }
        EXPECT_EQ(b.hi, a.hi) << c.name;
        EXPECT_EQ(b.lo, a.lo) << c.name;
        EXPECT_EQ(b.sr, a.sr) << c.name;
        EXPECT_EQ(b.data, a.data) << c.name;
        EXPECT_EQ(b.cycles, a.cycles) << c.name;  // hi/lo waits included
        EXPECT_GT(a.cycles, 0u) << c.name;
    }
}

TEST_F(BiosDiff, CompiledChecksumOutrunsTheInterpreter) {
    // 64 KiB of data checksummed repeatedly, both ways; the figure is printed for the notes.
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 0x10000; ++i) ram[0x70000 + i] = static_cast<uint8_t>(i * 7 + 1);
    // Thread CPU time, best of several interleaved trials: the machine may be busy with other work.
    auto cpu_now = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    };
    auto time_it = [&](uint32_t base, int reps, uint32_t* sum, uint64_t* cycles) {
        const double t0 = cpu_now();
        const uint64_t c0 = psx_get_cycle_count();
        for (int i = 0; i < reps; ++i) {
            cpu.r[4] = 0x80070000;
            cpu.r[5] = 0x4000;
            cpu.r[29] = kSp;
            cpu.r[31] = kRet;
            psx_dispatch_call(&cpu, base + 0x880, kRet);
            *sum = cpu.r[2];
        }
        *cycles = (psx_get_cycle_count() - c0) / reps;
        return (cpu_now() - t0) / reps;
    };
    uint32_t sum_c = 0, sum_i = 0;
    uint64_t cyc_c = 0, cyc_i = 0;
    time_it(0x80000000, 2, &sum_c, &cyc_c);  // warm up both paths
    time_it(0x80000000 | kCopyBase, 2, &sum_i, &cyc_i);
    double compiled = 1e9, interpreted = 1e9;
    for (int trial = 0; trial < 5; ++trial) {
        compiled = std::min(compiled, time_it(0x80000000, 8, &sum_c, &cyc_c));
        interpreted = std::min(interpreted, time_it(0x80000000 | kCopyBase, 2, &sum_i, &cyc_i));
    }
    EXPECT_EQ(sum_c, sum_i);  // cycles are compared cold in the test above; here the caches differ
    const double ratio = interpreted / compiled;
    std::printf("checksum of 64 KiB: compiled %.1f us, interpreted %.1f us, ratio %.1fx; %.1fx real time compiled\n",
                compiled * 1e6, interpreted * 1e6, ratio, cyc_c / compiled / kPsxCyclesPerSecond);
    RecordProperty("compiled_vs_interpreted_ratio", std::to_string(ratio));
    // The target is 4x (reported from pinned runs); on a shared machine the floor only catches a collapse.
    EXPECT_GE(ratio, 2.0);
}

}  // namespace
