// Native code shards against the interpreter on the harness machine: host time per call of a RAM
// routine (six ALU words per round, a few hundred words per call) served by a hand-written shard,
// by the shard the tool builds from a capture of it, and interpreted; the demo's own overlay
// routines, shard and interpreter in turn; and the interpreter's speed with the loader active over
// an empty cache (every RAM PC declined, the miss cache answering) against the loader inactive.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"
#include "core/dirty_ram_guards.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay_test_util.h"
#include "tool_shard_util.h"

namespace {

constexpr uint32_t kDest = 0x800A0000, kRet = 0x800A1000;
// move v0,zero; li t0,0x1234; 2: addu v0,v0,a0; sll t1,v0,3; xor t0,t0,t1; addiu a0,a0,-1;
// bnez a0,2b; addu v0,v0,t0; sw v0,0(a1); jr ra; nop
const std::vector<uint32_t> kRoutine = {0x00001021, 0x34081234, 0x00441021, 0x000248C0, 0x01094026,
                                        0x2484FFFF, 0x1480FFFB, 0x00481021, 0xACA20000, 0x03E00008, 0};
// A loop over RAM words with a load each round, its value used two words later:
// move v0,zero; 1: lw t0,0(a1); addiu a1,a1,4; addu v0,v0,t0; addiu a0,a0,-1; bnez a0,1b; nop;
// jr ra; nop
const std::vector<uint32_t> kLoadRoutine = {0x00001021, 0x8CA80000, 0x24A50004, 0x00481021, 0x2484FFFF,
                                            0x1480FFFB, 0, 0x03E00008, 0};
// A loop storing a word each round: 1: sw a0,0(a1); addiu a1,a1,4; addiu a0,a0,-1; bnez a0,1b; nop;
// jr ra; nop
const std::vector<uint32_t> kStoreRoutine = {0xACA40000, 0x24A50004, 0x2484FFFF, 0x1480FFFC, 0, 0x03E00008, 0};

struct Machine {
    CPUState cpu{};
    TempTree tree;
    bool shard = false;
    // 0 interpreted, 1 the hand-written shard, 2 the shard the tool builds from a capture.
    explicit Machine(int kind, const std::vector<uint32_t>& routine = kRoutine) : shard(kind != 0) {
        overlay_loader_reset_for_tests();
        guest_harness_boot(&cpu, 0x80010000);
        put_words(kDest, routine);
        put_words(kRet, {0, 0});
        if (kind == 2) {
            std::vector<uint32_t> executed;
            for (uint32_t k = 0; k < routine.size(); ++k) executed.push_back(kDest + 4 * k);
            write_text(tree.path("capture.json"), capture_of_ram(kDest, 4100, executed, kDest));
            std::string err;
            if (!build_tool_shard(tree.root, tree.path("capture.json"), &err))
                std::fprintf(stderr, "shard tool failed: %s\n", err.c_str());
            overlay_loader_init(tree.root.c_str(), "GAME", 1);
            return;
        }
        if (!kind) return;
        const std::string dir = shard_folder(tree.root, "GAME", "gcc", 1);
        std::string src = shard_source({}, 22);
        const std::string flush = "void overlay_flush_cycles(void) {}\n";
        src.erase(src.find(flush), flush.size());
        compile_shard(dir + "/000a0000_00000001.so", src + kRoutineShard);
        write_text(dir + "/000a0000_00000001.ranges",
                   manifest_text({{kDest, ram_crc({{kDest & 0x1FFFFF, 44}}), {{kDest, 44}}}}));
        overlay_loader_init(tree.root.c_str(), "GAME", 1);
    }
    ~Machine() { overlay_loader_reset_for_tests(); }
    void call(uint32_t rounds) {
        cpu.r[4] = rounds;
        cpu.r[5] = 0x80100000;
        cpu.r[31] = kRet;
        dirty_ram_dispatch(&cpu, kDest, kRet);
    }
};

void routine(benchmark::State& state, int kind) {
    Machine m(kind);
    m.call(100);
    const uint64_t before = overlay_loader_get_dispatch_counts().native;
    for (auto _ : state) m.call(100);
    const uint64_t after = overlay_loader_get_dispatch_counts().native;
    state.counters["native_calls"] = double(after - before);
    state.counters["words_per_call"] = 2 + 6 * 100 + 3;
}
void BM_RoutineInterpreted(benchmark::State& s) { routine(s, 0); }
void BM_RoutineShard(benchmark::State& s) { routine(s, 1); }
void BM_RoutineToolShard(benchmark::State& s) { routine(s, 2); }
BENCHMARK(BM_RoutineInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoutineShard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoutineToolShard)->Unit(benchmark::kMicrosecond);

void other_routine(benchmark::State& state, int kind, const std::vector<uint32_t>& routine, int words) {
    Machine m(kind, routine);
    for (auto _ : state) m.call(100);
    state.counters["words_per_call"] = words;
}
void load_routine(benchmark::State& state, int kind) { other_routine(state, kind, kLoadRoutine, 1 + 6 * 100 + 2); }
void BM_LoadRoutineInterpreted(benchmark::State& s) { load_routine(s, 0); }
void BM_LoadRoutineToolShard(benchmark::State& s) { load_routine(s, 2); }
BENCHMARK(BM_LoadRoutineInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadRoutineToolShard)->Unit(benchmark::kMicrosecond);
void BM_StoreRoutineInterpreted(benchmark::State& s) { other_routine(s, 0, kStoreRoutine, 5 * 100 + 2); }
void BM_StoreRoutineToolShard(benchmark::State& s) { other_routine(s, 2, kStoreRoutine, 5 * 100 + 2); }
BENCHMARK(BM_StoreRoutineInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreRoutineToolShard)->Unit(benchmark::kMicrosecond);

// The demo's own overlays (OVL/A.BIN: level bars, OVL/B.BIN: a spark burst) at their load address,
// called as the demo calls them: out = its primitive buffer, t = the frame. Each writes up to 48
// three-word primitives with loads, multiplies and stores, so this is the per-call figure that
// matters for the demo rather than a synthetic loop.
constexpr uint32_t kOvlBase = 0x80100000, kOvlPrims = 0x8007CC90, kOvlRet = 0x800A1000;

struct DemoOverlay {
    CPUState cpu{};
    TempTree tree;
    std::string root;
    explicit DemoOverlay(const char* name) {
        overlay_loader_reset_for_tests();
        guest_harness_boot(&cpu, 0x80010000);
        const std::string bin = std::string(KESTROVAN_GUEST_DIR) + "/demo_ovl_" + name + ".bin";
        std::FILE* f = std::fopen(bin.c_str(), "rb");
        std::vector<uint8_t> code(4096, 0);
        const size_t n = f ? std::fread(code.data(), 1, code.size(), f) : 0;
        if (f) std::fclose(f);
        if (n == 0) std::fprintf(stderr, "cannot read %s\n", bin.c_str());
        std::memcpy(memory_get_ram_ptr() + (kOvlBase & 0x1FFFFF), code.data(), code.size());
        put_words(kOvlRet, {0, 0});
        std::vector<uint32_t> executed;
        for (uint32_t k = 0; k < (n + 3) / 4; ++k) executed.push_back(kOvlBase + 4 * k);
        write_text(tree.path("capture.json"), capture_of_ram(kOvlBase, 4096, executed, kOvlBase));
        std::string err;
        if (!build_tool_shard(tree.root, tree.path("capture.json"), &err))
            std::fprintf(stderr, "shard tool failed: %s\n", err.c_str());
        root = tree.root;
    }
    ~DemoOverlay() { overlay_loader_reset_for_tests(); }
    // The loader off (the plain interpreter) or on over the shard cache.
    void serve(bool shard) {
        overlay_loader_reset_for_tests();
        if (shard) overlay_loader_init(root.c_str(), "GAME", 1);
    }
    void call(uint32_t t) {
        cpu.r[4] = kOvlPrims;
        cpu.r[5] = t;
        cpu.r[31] = kOvlRet;
        dirty_ram_dispatch(&cpu, kOvlBase, kOvlRet);
    }
    static uint64_t native_calls() { return overlay_loader_get_dispatch_counts().native; }
};

// One frame's call, its result and what it cost in guest cycles, for the check before timing.
struct OvlOutcome {
    uint32_t v0, cycles;
    std::vector<uint8_t> prims;
    bool operator==(const OvlOutcome&) const = default;
};
OvlOutcome ovl_outcome(DemoOverlay& m, uint32_t t) {
    const uint64_t before = psx_get_cycle_count();
    m.call(t);
    const uint8_t* p = memory_get_ram_ptr() + (kOvlPrims & 0x1FFFFF);
    return {m.cpu.r[2], uint32_t(psx_get_cycle_count() - before), std::vector<uint8_t>(p, p + 48 * 12)};
}

// This thread's CPU time: on a shared machine, time taken from it by others does not count.
double thread_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Shard and interpreter in turn, a round of 64 frames each (a whole spark cycle), timed per call
// in thread CPU time; the ratio is of the sums (the Time column is one round of both). Before
// timing, every frame of the round must give the same primitives, result and guest cycles both
// ways.
void demo_overlay(benchmark::State& state, const char* name) {
    DemoOverlay m(name);
    constexpr uint32_t kFrames = 64;
    m.serve(false);
    m.call(0);  // the instruction cache then holds the routine for both
    for (uint32_t t = 0; t < kFrames; ++t) {
        const CPUState start = m.cpu;
        m.serve(false);
        const OvlOutcome interp = ovl_outcome(m, t);
        m.cpu = start;
        m.serve(true);
        const OvlOutcome native = ovl_outcome(m, t);
        if (!(native == interp)) {
            std::fprintf(stderr, "t=%u: v0 %u/%u cycles %u/%u prims %s\n", t, native.v0, interp.v0, native.cycles,
                         interp.cycles, native.prims == interp.prims ? "same" : "differ");
            state.SkipWithError("the shard's frame differs from the interpreter's");
            return;
        }
    }
    if (DemoOverlay::native_calls() == 0) {
        state.SkipWithError("the shard was not used");
        return;
    }
    double shard_ns = 0, interp_ns = 0;
    uint64_t calls = 0, native = 0;
    uint32_t t = 0;
    for (auto _ : state) {
        for (int kind = 0; kind < 2; ++kind) {
            m.serve(kind == 0);
            m.call(t);  // the shard loads lazily on its first call
            const uint64_t n0 = DemoOverlay::native_calls();
            const double a = thread_ns();
            for (uint32_t k = 0; k < kFrames; ++k) m.call(t + k);
            const double ns = thread_ns() - a;
            if (kind == 0) {
                shard_ns += ns;
                native += DemoOverlay::native_calls() - n0;
            } else {
                interp_ns += ns;
            }
        }
        calls += kFrames;
        t += kFrames;
        state.SetIterationTime((shard_ns + interp_ns) * 1e-9 / double(calls / kFrames));
    }
    state.counters["shard_us_per_call"] = shard_ns / double(calls) / 1000.0;
    state.counters["interp_us_per_call"] = interp_ns / double(calls) / 1000.0;
    state.counters["speedup"] = interp_ns / shard_ns;
    state.counters["native_share"] = double(native) / double(calls);
}
void BM_DemoOverlayA_ShardVsInterpreted(benchmark::State& s) { demo_overlay(s, "a"); }
void BM_DemoOverlayB_ShardVsInterpreted(benchmark::State& s) { demo_overlay(s, "b"); }
BENCHMARK(BM_DemoOverlayA_ShardVsInterpreted)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_DemoOverlayB_ShardVsInterpreted)->Unit(benchmark::kMicrosecond)->UseManualTime();

void loop(benchmark::State& state, bool loader) {
    static CPUState cpu;
    TempTree tree;
    const std::string exe = guest_harness_exe_path("loop_bench");
    uint64_t cycles = 0;
    for (auto _ : state) {
        overlay_loader_reset_for_tests();
        guest_harness_boot_exe(&cpu, exe);
        if (loader) overlay_loader_init(tree.root.c_str(), "GAME", 1);
        const GuestRun r = guest_harness_run(&cpu, 1ull << 40);
        if (!r.returned) state.SkipWithError("loop_bench did not finish");
        cycles += r.cycles;
    }
    const uint64_t declined = overlay_loader_get_dispatch_counts().interp;
    state.counters["declines_last_run"] = double(declined);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(cycles) / kPsxCyclesPerSecond, benchmark::Counter::kIsRate);
    overlay_loader_reset_for_tests();
}
void BM_LoopLoaderInactive(benchmark::State& s) { loop(s, false); }
void BM_LoopLoaderActiveEmptyCache(benchmark::State& s) { loop(s, true); }
BENCHMARK(BM_LoopLoaderInactive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopLoaderActiveEmptyCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The emulation thread's share of a preserve before a DMA (the snapshot copies; the writer thread
// formats and writes) against a bare copy of the same 2 MiB + 2 x 64 KiB into kept buffers.
void BM_PreserveSnapshot(benchmark::State& state) {
    CPUState cpu{};
    guest_harness_boot(&cpu, 0x80010000);
    for (auto _ : state) {
        CaptureSnapshot* s = capture_snapshot_create(0xA0000, 0xA1000);
        benchmark::DoNotOptimize(s);
        capture_snapshot_free(s);
    }
}
void BM_PreserveBareCopy(benchmark::State& state) {
    CPUState cpu{};
    guest_harness_boot(&cpu, 0x80010000);
    std::vector<uint8_t> ram(0x200000), a(0x10000), b(0x10000);
    for (auto _ : state) {
        std::memcpy(ram.data(), memory_get_ram_ptr(), ram.size());
        std::memcpy(a.data(), g_dirty_ram_dispatch_pc_bitmap, a.size());
        std::memcpy(b.data(), g_dirty_ram_exec_pc_bitmap, b.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PreserveSnapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreserveBareCopy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
