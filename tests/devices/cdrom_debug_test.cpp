// Diagnostics and the post-load boost: trace ring, command and sector histories, the last-sector
// probe, and the clamps a save-state load applies to pending delays.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/psx_cycles.h"
#include "devices/cdrom_state.h"
#include "devices/cdrom_test_env.h"

using cdt::Answer;

namespace {

const cdt::TestDisc& disc() {
    static const cdt::TestDisc d = cdt::make_disc("debug", 16);
    return d;
}

struct CdromDebug : ::testing::Test {
    void SetUp() override { cdt::reset(disc().cue.c_str()); }
};

TEST_F(CdromDebug, CommandHistoryRecordsExecutedAndQueuedCommands) {
    cdrom_debug_clear_command_history();
    cdt::command(0x02, {0x00, 0x02, 0x05});  // Setloc
    cdt::command(0x19, {0x20});              // queued behind Setloc's INT3
    const CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 2u);
    EXPECT_EQ(ring[0].kind, 'C');
    EXPECT_EQ(ring[0].cmd, 0x02);
    EXPECT_EQ(ring[0].param_count, 3);
    EXPECT_EQ(ring[0].params[2], 0x05);
    EXPECT_EQ(ring[0].seek_sect, 5) << "recorded after it ran";
    EXPECT_EQ(ring[0].irq_flag, 3);
    EXPECT_EQ(ring[1].kind, 'Q');
    EXPECT_EQ(ring[1].cmd, 0x19);
    EXPECT_EQ(ring[1].queued_valid, 1);
    cdt::ack();
    EXPECT_EQ(cdrom_debug_get_command_history(nullptr), 3u);
    EXPECT_EQ(ring[2].kind, 'C');
    EXPECT_EQ(ring[2].queued_valid, 0);
}

TEST_F(CdromDebug, TraceRingAndSectorHistory) {
    cdrom_debug_clear_trace();
    cdrom_debug_clear_sector_history();
    cdt::run(0x02, cdt::setloc_params(3));
    cdt::run(0x06);
    cdt::advance_to_irq(2000000);
    const CdromTraceEntry* trace = nullptr;
    const uint64_t n = cdrom_debug_get_trace(&trace);
    std::string kinds;
    for (uint64_t i = 0; i < n; ++i) kinds += char(trace[i].kind);
    // Setloc: W W W W (index, 3 parameters) W (command) C I; flag and response reads; ReadN ...;
    // then the sector: S, I for INT1, F when signalled.
    EXPECT_NE(kinds.find("WCI"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("SIF"), std::string::npos) << kinds;
    EXPECT_EQ(trace[n - 1].kind, 'F');
    EXPECT_EQ(trace[n - 1].value, 1);
    EXPECT_EQ(trace[n - 1].irq_flag, 1);
    EXPECT_EQ(trace[n - 1].reading, 1);

    const CdromSectorRecord* sectors = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&sectors), 1u);
    EXPECT_EQ(sectors[0].lba, 3);
    EXPECT_EQ(sectors[0].size, 2048u);
    EXPECT_EQ(sectors[0].delivered, 1);
    EXPECT_EQ(sectors[0].raw_mode, 2);
    EXPECT_EQ(sectors[0].xa_submode, 0x08);
    EXPECT_EQ(sectors[0].preview_len, 128);
    EXPECT_EQ(sectors[0].preview[0], 3);

    uint8_t buf[4096];
    CdromLastSectorInfo info{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 100, buf, &info), 8u);
    EXPECT_EQ(buf[0], cdt::data_byte(3, 2040));
    EXPECT_EQ(info.last_lba, 3);
    EXPECT_EQ(info.slot_size, 2048);
    EXPECT_EQ(info.slot_has_data, 1u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 10, buf, nullptr), 0u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, &info), 0u);

    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_debug_get_sector_history(nullptr), 0u) << "cdrom_init clears the histories";
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 1u) << "and the trace, then records its own entry";
    // Readers holding the raw rings see every slot written before the clear as zero again.
    auto zero_bytes = [](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
    };
    EXPECT_TRUE(zero_bytes(&sectors[0], sizeof sectors[0]));
    EXPECT_TRUE(zero_bytes(&trace[1], sizeof trace[0] * (n - 1)));
}

TEST_F(CdromDebug, PostLoadBoostClampsPendingDelays) {
    cdt::run(0x1A);  // GetID: second response 33,868 cycles ahead
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    const uint64_t t0 = cdt::now();
    cdt::advance_until_flag(100000);
    EXPECT_EQ(cdt::now() - t0, 4096u);
    cdt::take();
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);

    // A ReadN during the boost: every vblank pulls the next sector within 4096 cycles.
    cdt::run(0x02, cdt::setloc_params(0));
    cdt::run(0x06);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    EXPECT_EQ(cdrom_savestate_boost_vblank(), 179);
    uint64_t t = cdt::now();
    cdt::advance_until_flag(2000000);
    EXPECT_EQ(cdt::now() - t, 4096u);
    cdt::take();
    t = cdt::now();
    cdt::advance_until_flag(2000000);
    EXPECT_EQ(cdt::now() - t, 451584u) << "between vblanks the drive keeps its own pace";
    cdt::take();
    for (int i = 0; i < 200; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(CdromDebug, DebugSnapshotAndResync) {
    cdt::command(0x01);
    CdromDebugSnapshot d;
    cdrom_debug_snapshot(&d);
    EXPECT_EQ(d.disc_present, 1);
    EXPECT_EQ(d.irq_flag, 3);
    EXPECT_EQ(d.present_due_cycles, 5000);
    EXPECT_EQ(d.speed_divisor, 1);
    EXPECT_EQ(d.last_lba, -1);
    cdrom_debug_snapshot(nullptr);
    debug_force_cd_reinsert();
    EXPECT_EQ(cdrom_has_disc(), 0);
    cdrom_resync_deadlines_after_restore();
    EXPECT_EQ(cdrom_has_disc(), 1) << "closes the lid without an interrupt";
}

}  // namespace

// The controller holds every response until the guest acknowledges the code before it, so a
// replaced code only comes from a caller that arms over it: the first such stays, the last follows.
TEST_F(CdromDebug, ReplacedInterruptCodesKeepTheirFirstAndLast) {
    cdt::run(0x02, cdt::setloc_params(3));
    cdt::command(0x06);  // ReadN: INT3, then sectors that wait for its acknowledgement
    cdt::advance(8000000);
    EXPECT_EQ(g_cd_overwrite_count, 0u) << "nothing arms over a pending code by itself";
    cdrom_debug_clear_trace();
    s_frame_count = 40;
    cd_note_overwrite(3, 1);
    s_frame_count = 41;
    cd_note_overwrite(1, 5);
    EXPECT_EQ(g_cd_overwrite_count, 2u);
    EXPECT_EQ((std::vector<uint32_t>{g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
                                     g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame}),
              (std::vector<uint32_t>{3, 1, 40, 1, 5, 41}));
    const CdromTraceEntry* trace = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&trace), 2u);
    EXPECT_EQ((std::vector<int>{trace[0].kind, trace[0].addr, trace[0].value, trace[1].kind}), (std::vector<int>{'O', 3, 1, 'O'}));
}
