// RAM stores that the interpreter lands directly while the write recorder listens: the recorder
// hears what the full bus chain would have told it (the same stores in the same order, old and
// new contents, width and store pc), and the stores stay on the direct path.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "harness/guest_harness.h"

namespace {

struct Heard {
    uint64_t count = 0, hash = 1469598103934665603ull;
    uint64_t bus_words = 0;  // word stores that went the bus chain
};
Heard s_heard;

void mix(uint64_t v) { s_heard.hash = (s_heard.hash ^ v) * 1099511628211ull; }

void listen(uint32_t off, uint32_t old_value, uint32_t new_value, int width) {
    ++s_heard.count;
    mix(uint64_t(off) << 8 | uint32_t(width));
    mix(uint64_t(old_value) << 32 | new_value);
    mix(g_debug_last_store_pc);
}

BusGameHooks s_machine_bus;  // the machine's own hook, which the counter passes on to

bool count_bus_word(uint32_t off, uint32_t value, uint32_t old) {
    ++s_heard.bus_words;
    return s_machine_bus.ram_word_store && s_machine_bus.ram_word_store(off, value, old);
}

Heard run(const char* program, uint32_t hooks) {
    static CPUState cpu;
    EXPECT_NE(guest_harness_boot_exe(&cpu, guest_harness_exe_path(program)), 0u);
    const CoreTraceHooks saved = g_core_trace;
    const BusGameHooks saved_bus = s_machine_bus = g_bus_game_hooks;
    s_heard = Heard{};
    g_core_trace.write_check = listen;
    g_bus_game_hooks.ram_word_store = count_bus_word;
    g_psx_ram_store_hooks = hooks;
    const GuestRun r = guest_harness_run(&cpu, 1ull << 36);
    g_psx_ram_store_hooks = 0;
    g_core_trace = saved;
    g_bus_game_hooks = saved_bus;
    EXPECT_TRUE(r.done) << program;
    return s_heard;
}

TEST(StoreTrace, DirectStoresReportWhatTheBusChainWould) {
    // The card-data bit alone changes nothing but sends every store along the bus chain.
    const uint32_t chain = kRamStoreHookWriteTrace | kRamStoreHookCardData;
    for (const char* program : {"loop_bench", "cpu_ops"}) {
        SCOPED_TRACE(program);
        const Heard bus = run(program, chain);
        const Heard direct = run(program, kRamStoreHookWriteTrace);
        EXPECT_GT(bus.count, 100u);
        EXPECT_EQ(direct.count, bus.count);
        EXPECT_EQ(direct.hash, bus.hash);
        EXPECT_GT(bus.bus_words, 0u);
        if (std::string(program) == "loop_bench") {
            EXPECT_GE(bus.bus_words, 1u << 20);
            EXPECT_LT(direct.bus_words, bus.bus_words / 100) << "the loop's stores leave the direct path";
        }
    }
}

}  // namespace
