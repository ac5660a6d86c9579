// Native code shards against the interpreter on the harness machine: host time per call of a RAM
// routine (six ALU words per round, a few hundred words per call) served by its shard and
// interpreted, and the interpreter's speed with the loader active over an empty cache (every
// RAM PC declined, the miss cache answering) against the loader inactive.
#include <benchmark/benchmark.h>

#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay_test_util.h"

namespace {

constexpr uint32_t kDest = 0x800A0000, kRet = 0x800A1000;
// move v0,zero; li t0,0x1234; 2: addu v0,v0,a0; sll t1,v0,3; xor t0,t0,t1; addiu a0,a0,-1;
// bnez a0,2b; addu v0,v0,t0; sw v0,0(a1); jr ra; nop
const std::vector<uint32_t> kRoutine = {0x00001021, 0x34081234, 0x00441021, 0x000248C0, 0x01094026,
                                        0x2484FFFF, 0x1480FFFB, 0x00481021, 0xACA20000, 0x03E00008, 0};

extern const char* const kShardBody;

struct Machine {
    CPUState cpu{};
    TempTree tree;
    bool shard = false;
    explicit Machine(bool with_shard) : shard(with_shard) {
        overlay_loader_reset_for_tests();
        guest_harness_boot(&cpu, 0x80010000);
        put_words(kDest, kRoutine);
        put_words(kRet, {0, 0});
        if (!with_shard) return;
        const std::string dir = shard_folder(tree.root, "GAME", "gcc", 1);
        std::string src = shard_source({}, 22);
        const std::string flush = "void overlay_flush_cycles(void) {}\n";
        src.erase(src.find(flush), flush.size());
        compile_shard(dir + "/000a0000_00000001.so", src + kShardBody);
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

void routine(benchmark::State& state, bool with_shard) {
    Machine m(with_shard);
    m.call(100);
    uint64_t before = 0;
    overlay_loader_get_dispatch_counts(&before, nullptr, nullptr, nullptr, nullptr);
    for (auto _ : state) m.call(100);
    uint64_t after = 0;
    overlay_loader_get_dispatch_counts(&after, nullptr, nullptr, nullptr, nullptr);
    state.counters["native_calls"] = double(after - before);
    state.counters["words_per_call"] = 2 + 6 * 100 + 3;
}
void BM_RoutineInterpreted(benchmark::State& s) { routine(s, false); }
void BM_RoutineShard(benchmark::State& s) { routine(s, true); }
BENCHMARK(BM_RoutineInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoutineShard)->Unit(benchmark::kMicrosecond);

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
    uint64_t declined = 0;
    overlay_loader_get_dispatch_counts(nullptr, &declined, nullptr, nullptr, nullptr);
    state.counters["declines_last_run"] = double(declined);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(cycles) / kPsxCyclesPerSecond, benchmark::Counter::kIsRate);
    overlay_loader_reset_for_tests();
}
void BM_LoopLoaderInactive(benchmark::State& s) { loop(s, false); }
void BM_LoopLoaderActiveEmptyCache(benchmark::State& s) { loop(s, true); }
BENCHMARK(BM_LoopLoaderInactive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopLoaderActiveEmptyCache)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* const kShardBody = R"(
typedef void (*fetch_fn)(CPUState*, uint32_t);
static uint32_t held;
void overlay_flush_cycles(void) {
    if (held) { uint32_t n = held; held = 0; ((adv_fn)T[3])(n); }
}
#define FETCH(pc) ((fetch_fn)T[21])(cpu, pc)
static inline __attribute__((always_inline)) void step(CPUState* cpu, uint32_t regs) {
    uint8_t* shadow = &cpu->reg_delay[cpu->delay_index];
    if (*shadow) --*shadow; else ++held;
    const uint8_t p = cpu->pending_load_reg, di = cpu->delay_index, pd = (uint8_t)cpu->pending_load_delay;
    regs &= ~1u;
    while (regs) { cpu->reg_delay[__builtin_ctz(regs)] = 0; regs &= regs - 1; }
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    cpu->delay_index = (uint8_t)(di | (p & 31));
    cpu->pending_load_reg = 32;
}
#define R(n) (1u << (n))
void func_800A0000(CPUState* cpu) {
    uint32_t* r = cpu->r;
    FETCH(0x800A0000); step(cpu, R(0) | R(2));          r[2] = 0;
    FETCH(0x800A0004); step(cpu, R(8));                  r[8] = 0x1234;
    for (;;) {
        FETCH(0x800A0008); step(cpu, R(2) | R(4));       r[2] += r[4];
        FETCH(0x800A000C); step(cpu, R(9) | R(2));       r[9] = r[2] << 3;
        FETCH(0x800A0010); step(cpu, R(8) | R(9));       r[8] ^= r[9];
        FETCH(0x800A0014); step(cpu, R(4));              r[4] -= 1;
        FETCH(0x800A0018); step(cpu, R(4));              const int taken = r[4] != 0;
        FETCH(0x800A001C); step(cpu, R(2) | R(8));       r[2] += r[8];
        if (!taken) break;
        overlay_flush_cycles();
        ((ci_at_fn)T[2])(cpu, 0x800A0008);
    }
    overlay_flush_cycles();
    FETCH(0x800A0020); step(cpu, R(2) | R(5));
    ((void (*)(uint32_t, uint32_t))cpu->bus[1])(r[5], r[2]);
    FETCH(0x800A0024); step(cpu, R(31));                const uint32_t target = r[31];
    FETCH(0x800A0028); step(cpu, 0);
    overlay_flush_cycles();
    cpu->pc = target;
}
)";

}  // namespace

BENCHMARK_MAIN();
