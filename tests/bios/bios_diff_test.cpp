// The same instruction snippets run compiled (the recompiled kernel image of a test ROM,
// at RAM 0x500) and interpreted (a copy of their bytes at RAM 0x100500, same cache
// index): registers, RAM and guest cycles must agree. Also the speed ratio of the two, printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp_debug.h"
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
uint64_t g_psx_cc_fast_rounds;  // the generated code counts its loop rounds without bookkeeping

namespace {

constexpr uint32_t kKernelRam = 0x500, kKernelRomOff = 0x1E4D4, kKernelBytes = 0x700;
constexpr uint32_t kCopyBase = 0x100000;      // the interpreted copy: RAM 0x100500.., always dirty
constexpr uint32_t kData = 0x80060000;        // snippet data buffer
constexpr uint32_t kDataBytes = 0x100;
constexpr uint32_t kRet = 0x80000040;         // return address the call waits for
constexpr uint32_t kSp = 0x801FF000;

struct Outcome {
    uint32_t r[32], hi, lo, sr;
    uint64_t cycles;
    std::vector<uint8_t> data;
    // The load-delay state left behind.
    uint8_t reg_delay[33], delay_index, last_load_reg, pending_load_reg;
    uint32_t pending_load_delay;
};

// The load-delay state a snippet starts from: the shadows not listed are 0.
struct Pipeline {
    const char* name;
    std::vector<std::pair<int, uint8_t>> shadows;
    uint8_t delay_index, last_load_reg, pending_load_reg;
    uint32_t pending_load_delay;
};
const Pipeline kSettled = {"nothing in flight", {}, 0, 0, 32, 0};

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
    // warm: the snippet runs once first, so that it starts with its lines in the cache.
    Outcome run(uint32_t off, const uint32_t (&args)[4], bool interpreted, const uint8_t* data_init,
                const Pipeline& entry = kSettled, bool warm = false) {
        if (warm) run(off, args, interpreted, data_init, entry);
        std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFF), data_init, kDataBytes);
        for (uint32_t i = 1; i < 32; ++i) cpu.r[i] = 0x11110000u + i;
        for (int i = 0; i < 4; ++i) cpu.r[4 + i] = args[i];
        cpu.r[29] = kSp;
        cpu.r[31] = kRet;
        cpu.hi = 0x12345678;
        cpu.lo = 0x9ABCDEF0;
        cpu.cop0[COP0_SR] = 0;
        // Same pipeline state for both runs (by default no load in flight), hi/lo ready, cold cache.
        std::memset(cpu.reg_delay, 0, sizeof cpu.reg_delay);
        for (const auto& [reg, shadow] : entry.shadows) cpu.reg_delay[reg] = shadow;
        cpu.delay_index = entry.delay_index;
        cpu.last_load_reg = entry.last_load_reg;
        cpu.pending_load_reg = entry.pending_load_reg;
        cpu.pending_load_delay = entry.pending_load_delay;
        cpu.muldiv_ready = cpu.gte_ready = 0;
        if (!warm) psx_icache_reset();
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
        std::memcpy(o.reg_delay, cpu.reg_delay, sizeof o.reg_delay);
        o.delay_index = cpu.delay_index;
        o.last_load_reg = cpu.last_load_reg;
        o.pending_load_reg = cpu.pending_load_reg;
        o.pending_load_delay = cpu.pending_load_delay;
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

// Loops of one block run their rounds without load-delay bookkeeping once the shadows hold what
// the block leaves in them; from any shadows they start with, registers, RAM, cycles and the whole
// load-delay state must come out as the interpreter's steps leave them.
TEST_F(BiosDiff, LoopsWithoutBookkeepingLeaveWhatTheStepsLeave) {
    uint8_t data[kDataBytes];
    for (uint32_t i = 0; i < kDataBytes; ++i) data[i] = static_cast<uint8_t>(0x35 + 91 * i);
    struct Loop {
        const char* name;
        uint32_t off;
        uint32_t args[4];
    } loops[] = {
        {"word checksum", 0x880, {kData, kDataBytes / 4 - 8, 0, 0}},
        {"byte copy", 0x900, {kData + 0x80, kData + 3, 61, 0}},
        {"halfword loads and stores", 0x980, {kData + 0x80, kData, 30, 0}},
        {"unaligned words by LWL/LWR", 0xA00, {kData + 0x80, kData + 1, 20, 0}},
        {"loads in flight across the edges", 0xA80, {0, kData + 0x10, 40, 0}},
        {"no loads", 0xB00, {50, 3, 0, 0}},
        {"no loads, long enough for the devices' turns", 0xB00, {6000, 3, 0, 0}},
        {"no loads, resumed at the loop's head", 0xB04, {50, 3, 0, 0}},
        {"stores only", 0xB80, {kData + 0x40, 0xA5C3E1F7, 20, 0}},
    };
    const Pipeline entries[] = {
        kSettled,
        {"settled after a load", {{32, 5}}, 8, 32, 32, 5},
        {"stale shadows", {{0, 3}, {2, 1}, {8, 2}, {9, 4}, {32, 5}}, 8, 8, 32, 5},
        {"a load of t0 in flight", {{8, 1}}, 0, 8, 8, 5},
        {"scratch shadow older than the load delay", {{32, 2}}, 0, 32, 32, 4},
    };
    for (const Loop& l : loops)
        for (const Pipeline& e : entries)
            for (bool warm : {false, true}) {
                SCOPED_TRACE(std::string(l.name) + ", " + e.name + (warm ? ", lines in the cache" : ""));
                g_psx_cc_fast_rounds = 0;
                const Outcome a = run(l.off, l.args, false, data, e, warm);
                EXPECT_GT(g_psx_cc_fast_rounds, 0u);  // rounds once the lines are in and the shadows settled
                const Outcome b = run(l.off, l.args, true, data, e, warm);
                for (int i = 0; i < 32; ++i) EXPECT_EQ(a.r[i], b.r[i]) << "r" << i;
                EXPECT_EQ(a.data, b.data);
                EXPECT_EQ(a.cycles, b.cycles);
                for (int i = 0; i < 33; ++i) EXPECT_EQ(a.reg_delay[i], b.reg_delay[i]) << "reg_delay[" << i << "]";
                EXPECT_EQ(a.delay_index, b.delay_index);
                EXPECT_EQ(a.last_load_reg, b.last_load_reg);
                EXPECT_EQ(a.pending_load_reg, b.pending_load_reg);
                EXPECT_EQ(a.pending_load_delay, b.pending_load_delay);
            }
}

// The compiled checksum runs without the interpreter: it interprets no word, where the copy is
// interpreted word by word. That is counted; the speed ratio (CPU time) is only printed.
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
    uint64_t words_c = 0, words_i = 0;  // words interpreted in the compiled and the interpreted runs
    auto time_it = [&](uint32_t base, int reps, uint32_t* sum, uint64_t* cycles) {
        const uint64_t w0 = g_dirty_interp_stats.insns_run;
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
        const double seconds = (cpu_now() - t0) / reps;
        (base & kCopyBase ? words_i : words_c) += g_dirty_interp_stats.insns_run - w0;
        return seconds;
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
    // The target is 4x (reported from pinned runs). What a test can hold without a clock: the
    // compiled runs never fell back to the interpreter, and the copy was interpreted, at least a
    // word for each of the 16,384 words each of its 12 calls sums.
    std::printf("words interpreted: compiled %llu, interpreted %llu\n", (unsigned long long)words_c,
                (unsigned long long)words_i);
    EXPECT_EQ(words_c, 0u) << "the compiled checksum went through the interpreter";
    EXPECT_GE(words_i, uint64_t(2 + 5 * 2) * 0x4000) << "the copy was not interpreted";
}

}  // namespace
