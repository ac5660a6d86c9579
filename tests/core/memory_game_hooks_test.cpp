// The bus with the game's and the BIOS image's hooks left out is the plain console; with them
// registered, the dropped stores, the watched word and the copy loop's GP0 source behave as before
// (the interrupt record's game word: exec_units_test.cpp).
#include "core/fntrace.h"
#include "core/memory_debug.h"
#include "core/memory_game_hooks.h"
#include "core_test_machine.h"

namespace {

// The game range and the environment variable outlive a single machine, so TearDown puts both back
// before another case or test runs.
class BusGameHooksTest : public CoreMachine {
protected:
    void TearDown() override {
        fntrace_set_game_range(0);
        unsetenv("PSX_DRUV_CARD_EVCB_PROTECT");
    }
    void start_game() {
        fntrace_set_game_range(0x80010000);
        fntrace_mark_game_started(&cpu);
    }
    // A memory-card event control block in the state the protection keeps.
    static void evcb_at(uint32_t addr) {
        psx_write_word(addr - 4, 0xF0000011);
        psx_write_word(addr, 0x4000);
        psx_write_word(addr + 4, 0x100);
        psx_write_word(addr + 8, 0x2000);
    }
};

// The last field applies to the pass with hooks; in the plain pass each of these stores must land.
struct StoreCase {
    const char* name;
    uint32_t pc, addr, value;
    bool game_started, evcb, protect_env;
    bool dropped_with_hooks;
};

// Rows are near neighbours that show where a rule stops: pc 0x80012434 against 0x80012438, word 0
// against word 4, value 0x2000 against 0x2001, and the same card store with and without the
// environment setting.
constexpr StoreCase kStores[] = {
    {"bios_low_word_store_after_start", 0xBFC10A00, 0x8000000C, 0x11, true, false, false, true},
    {"listed_pc_zeroes_word_0", 0x80012434, 0x80000000, 0x22, true, false, false, true},
    {"listed_pc_at_word_4_lands", 0x80012434, 0x80000004, 0x33, true, false, false, false},
    {"before_game_start_lands", 0xBFC10A00, 0x80000008, 0x44, false, false, false, false},
    {"other_pc_lands", 0x80012438, 0x80000000, 0x55, true, false, false, false},
    {"card_evcb_kept_when_protected", 0xBFC117E4, 0x80100000, 0x2000, true, true, true, true},
    {"card_evcb_written_when_not_protected", 0xBFC117E4, 0x80100000, 0x2000, true, true, false, false},
    {"card_evcb_other_value_lands", 0xBFC117E4, 0x80100000, 0x2001, true, true, true, false},
};

TEST_F(BusGameHooksTest, WordStoresAreDroppedOnlyByTheRegisteredHooks) {
    for (bool hooks : {false, true}) {
        for (const StoreCase& c : kStores) {
            SCOPED_TRACE(std::string(c.name) + (hooks ? " (hooks)" : " (plain)"));
            // SetUp and TearDown are called by hand to give each row a fresh machine, in addition
            // to the calls the test framework makes around the whole test.
            SetUp();
            if (c.protect_env) setenv("PSX_DRUV_CARD_EVCB_PROTECT", "1", 1);
            if (hooks) memory_game_hooks_register();
            // The control block is written before the game is marked as started, so the rules
            // under test do not apply yet to the stores that build it.
            if (c.evcb) evcb_at(c.addr);
            if (c.game_started) start_game();
            const uint32_t before = psx_read_word(c.addr);
            g_debug_last_store_pc = c.pc;
            // The interpreter's and compiled code's inline store, then the bus hook itself.
            psx_store_word(&cpu, c.addr, c.value);
            const bool dropped = psx_read_word(c.addr) == before;
            // The old word goes back so that the second path starts from the same contents, and
            // the pc is set again so that the second store is attributed to the same instruction.
            psx_write_word(c.addr, before);
            g_debug_last_store_pc = c.pc;
            psx_write_word(c.addr, c.value);
            EXPECT_EQ(psx_read_word(c.addr) == before, hooks && c.dropped_with_hooks);
            EXPECT_EQ(dropped, hooks && c.dropped_with_hooks);
            TearDown();
        }
    }
}

TEST_F(BusGameHooksTest, WatchedWordIsRecordedOnlyWithHooks) {
    // The ring's sequence number may already be above zero, so records are located relative to
    // this value. The store of 7 lands without being recorded and shows up later as the first
    // record's previous value.
    const uint64_t seq = g_d44_ring.seq;
    psx_store_word(&cpu, 0x80079D44, 7);
    EXPECT_EQ(g_d44_ring.seq, seq);
    memory_game_hooks_register();
    g_debug_last_store_pc = 0x80011234;
    psx_store_word(&cpu, 0x80079D44, 1);  // the inline path must leave this word to the bus
    psx_write_word(0x80079D44, 2);
    ASSERT_EQ(g_d44_ring.seq, seq + 2);
    const D44Record& first = g_d44_ring.at(seq);
    const D44Record& r = g_d44_ring.at(seq + 1);
    EXPECT_EQ(first.previous, 7u);
    EXPECT_EQ(r.value, 2u);
    EXPECT_EQ(r.previous, 1u);
    EXPECT_EQ(r.store_pc, 0x80011234u);
    EXPECT_EQ(psx_read_word(0x80079D44), 2u);
}

TEST_F(BusGameHooksTest, Gp0SourceNamesTheCopyLoopsRamWordOnlyWithHooks) {
    debug_cpu_ptr = &cpu;
    // The recognised pc reports the word just below r4 as a physical address: 0x80123458 - 4
    // becomes 0x123454. The store from the next instruction falls back to the port's own address.
    cpu.r[4] = 0x80123458;
    // The plain pass has to come first, because nothing in this loop takes the hooks out again.
    for (bool hooks : {false, true}) {
        core_fake_gpu_reset();
        if (hooks) memory_game_hooks_register();
        g_debug_last_store_pc = 0xBFC38B1C;
        psx_write_word(0x1F801810, 0x01000000);
        g_debug_last_store_pc = 0xBFC38B20;
        psx_write_word(0x1F801810, 0x02000000);
        const std::vector<uint32_t> want =
            hooks ? std::vector<uint32_t>{0x123454, 0x1F801810} : std::vector<uint32_t>{0x1F801810, 0x1F801810};
        EXPECT_EQ(g_fake_gpu.gp0_source, want) << hooks;
    }
}

}  // namespace
