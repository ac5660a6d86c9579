/*
 * Drives the instruction-cache model one fetch at a time and checks the cycles charged and the
 * tags left behind. The tag table has one entry per word, picked by address bits 2 to 11 and
 * holding the word's full address, or 1 while empty. Later tests cover the load shadow, the off
 * switch and lockstep replay, where a recorded run's starting tags are put back for a second pass.
 */
#include <cstdlib>
#include <cstring>

#include "core_test_machine.h"

namespace {

class Icache : public CoreMachine {
protected:
    uint64_t fetch(uint32_t pc) {
        uint64_t t0 = now();
        psx_icache_fetch(&cpu, pc);
        return now() - t0;
    }
};

TEST_F(Icache, MissFillsFromTheMissedWordToTheLineEnd) {
    // A cached miss costs 3 cycles plus one per word up to the line end: offset 0 gives 7, offset
    // 4 gives 6, offset 0xC gives 4. Rows share one cache, so their order matters: 0x80010100 and
    // 0x00010100 both use entry 0x40 and evict each other.
    struct Step {
        uint32_t pc, cost;
    } steps[] = {
        {0x80010000, 7}, {0x80010000, 0}, {0x80010004, 0}, {0x8001000C, 0},  // whole line filled
        {0x8001002C, 4}, {0x80010020, 7}, {0x80010028, 0},                  // last word first
        {0x80010048, 5}, {0x80010044, 6}, {0x80010040, 7},                  // earlier words miss alone
        {0xBFC00000, 4}, {0xBFC00000, 4}, {0xA0010000, 4},                  // KSEG1 is uncached
        {0x00010100, 7}, {0x80010100, 7}, {0x00010100, 7},                  // segments never hit each other
        {0x80010000, 0},                                                    // the first line survived
    };
    for (const Step& s : steps) EXPECT_EQ(fetch(s.pc), s.cost) << std::hex << s.pc;
    EXPECT_EQ(g_psx_icache_tv[(0x8001002Cu >> 2) & 0x3FF], 0x8001002Cu);
    EXPECT_EQ(g_psx_icache_tv[0], 0x80010000u);  // the uncached fetches at slot 0 left its tag
}

TEST_F(Icache, MissEndsTheCurrentLoadShadow) {
    cpu.delay_index = 4;
    cpu.reg_delay[4] = 3;
    fetch(0x80040000);
    EXPECT_EQ(cpu.reg_delay[4], 0);
    EXPECT_EQ(cpu.delay_index, 0);
    cpu.delay_index = 4;
    // Armed again because the miss cleared it; the first fetch also filled 0x80040004, making the
    // next one a hit.
    cpu.reg_delay[4] = 3;
    fetch(0x80040004);  // a hit leaves it
    EXPECT_EQ(cpu.reg_delay[4], 3);
}

TEST_F(Icache, SwitchedOffFetchesAreFreeAndTagsStay) {
    setenv("PSX_ICACHE", "0", 1);
    psx_icache_reset();
    EXPECT_EQ(psx_icache_enabled(), 0);
    EXPECT_EQ(fetch(0x80010000), 0u);
    EXPECT_EQ(fetch(0xBFC00000), 0u);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 1u);
    unsetenv("PSX_ICACHE");
}

TEST_F(Icache, LockstepReplayWithoutShadowReplayChangesNothing) {
    // With no shadow replay begun, a fetch here neither costs cycles nor fills a tag.
    g_ls_replay_active = 1;
    EXPECT_EQ(fetch(0x80010000), 0u);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 1u);
    g_ls_replay_active = 0;
}

TEST_F(Icache, ShadowRecordReplayRestoresTheLiveTags) {
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);  // nothing recorded
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    // Refused while a recording is already open.
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch(0x80010000);  // the interpreted run fills a line
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 1u);  // back to the entry tags
    g_ls_replay_active = 1;
    uint64_t start = psx_cycle_count;
    ASSERT_EQ(psx_cycle_replay_begin(start), 1);
    psx_icache_fetch(&cpu, 0x80010000);  // fetches count during the shadow replay
    EXPECT_EQ(psx_cycle_replay_end(), start + 7);
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 0x80010000u);
    g_ls_replay_active = 0;
    psx_icache_shadow_replay_end();
    EXPECT_EQ(g_psx_icache_tv[(0x80010000u >> 2) & 0x3FF], 0x80010000u);
    // Ending the replay, like aborting, frees the shadow for a new recording.
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
}

}  // namespace
