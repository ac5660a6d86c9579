// Freeze dumps: the file name, the backend tag, the fatal dump's layout and the dump policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dirty_ram_interp_debug.h"
#include "debug/debug_trace_recorders.h"
#include "debug/freeze_dump_policy.h"
#include "debug/freeze_heartbeat.h"
#include "debug_test_util.h"

using namespace debug_test;

namespace {

TEST(FreezeDumpName, FormatTable) {
    // A null name means the buffer is not looked at after the call; an empty name means the call
    // must have emptied it.
    struct Case {
        size_t size;
        const char* tag;
        long long epoch;
        uint32_t seq;
        int ok;
        const char* name;
    };
    const Case cases[] = {
        {128, "psx-runtime", 1700000000, 0, 1, "psx_freeze_dump_psx-runtime_1700000000_0.json"},
        {128, "x", -5, 4294967295u, 1, "psx_freeze_dump_x_-5_4294967295.json"},
        {27, "x", 1, 0, 1, "psx_freeze_dump_x_1_0.json"},  // 26 characters fit 27 bytes
        {26, "x", 1, 0, 0, ""},                             // and not 26
        {0, "x", 1, 0, 0, nullptr},
        {128, nullptr, 1, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that the 26-byte case passes only if the failing call itself
        // writes the terminator.
        char buf[128] = "untouched";
        EXPECT_EQ(freeze_dump_format_path(buf, c.size, c.tag, c.epoch, c.seq), c.ok) << c.size;
        if (c.name) {
            EXPECT_STREQ(buf, c.name);
        }
    }
    EXPECT_EQ(freeze_dump_format_path(nullptr, 128, "x", 1, 0), 0);
}

// The heartbeat's state is process-wide and allows one fatal dump until it is reset, so each test
// must leave it reset for the next one.
class FatalDump : public InFolder {
protected:
    // The heartbeat is reset while the test's folder is still the current one; the base class then
    // goes back to the old folder and removes this one.
    void TearDown() override {
        freeze_heartbeat_reset_for_tests();
        InFolder::TearDown();
    }
};

TEST_F(FatalDump, OnceWithEmptyRingSectionsAndTheHeaderInOrder) {
    freeze_heartbeat_start("psx-runtime");
    freeze_heartbeat_fatal_dump("first");
    // The dump is written to the current folder, which SetUp made the test's own, so whatever is
    // found here came from this test.
    auto dumps = files_with_prefix(dir, "psx_freeze_dump_");
    ASSERT_EQ(dumps.size(), 1u);
    const fs::path f = dir / dumps[0];
    // The keys are read as a list of pairs, not as a dictionary, so this comparison also catches a
    // changed order or a key written twice.
    EXPECT_EQ(json_keys(f),
              "backend\nwall_clock_epoch\nframe_count\npsx_cycle_count\ncurrent_func\nlast_store_pc\ntotal_checks\n"
              "dispatch_count\nin_exception\nexception_entries\nexception_reentry_blocks\nsio_stat\nsio_ctrl\n"
              "sio_card_active\ni_stat\ni_mask\nmc_max_state\ntx_writes\ndirty_ram_blocks\ndirty_ram_insns\n"
              "dirty_pump_max_gap_insns\ndirty_pump_count\ntcp_send_stall_ms\ntcp_clients_dropped\nbail_first\n"
              "bail_resolved\nbail_flattened\nbail_anomaly\npresent_slow_count\npresent_vsync_disabled\nwedge_kind\n"
              "wedge_kind_name\ncaps\nheartbeat_ring\nwtrace_all\nwtrace\nframe_history\nsio_pc_trace\nthread_trace\n"
              "restore_trace\nfn_entry\ndirty_block\nmain_stack\ncpu\nscratchpad\nram_peeks");
    // Lists the sections that are not empty, so a failure names the ones at fault.
    EXPECT_EQ(json_expr(f, "[k for k in ('heartbeat_ring', 'wtrace_all', 'wtrace', 'frame_history', 'sio_pc_trace', "
                           "'thread_trace', 'restore_trace', 'fn_entry', 'dirty_block', 'main_stack') if d[k] != []]"),
              "[]");
    // The expression is pasted into print(), so values separated by commas come out separated by
    // spaces.
    EXPECT_EQ(json_expr(f, "d['backend'], d['wedge_kind'], d['caps']['dirty_block'], len(d['cpu']['gpr'])"),
              "psx-runtime 4 262144 32");
    // Inside the expression sys.argv[1] is the dump's path: the time in the report must be the one
    // in its file name.
    EXPECT_EQ(json_expr(f, "str(d['wall_clock_epoch']) in sys.argv[1]"), "True");
    // With the first dump removed, a file found after the second call can only be the second dump.
    fs::remove(f);
    freeze_heartbeat_fatal_dump("second");
    EXPECT_TRUE(fs::is_empty(dir)) << "a second fatal dump writes nothing";
}

// The prefix searched for ends in an underscore right after the 31st character, so a tag cut one
// character later would not match.
TEST_F(FatalDump, BackendTagIsCutTo31CharactersAndStaysInTheFolder) {
    freeze_heartbeat_start("0123456789012345678901234567890123456789");
    freeze_heartbeat_fatal_dump(nullptr);
    auto dumps = files_with_prefix(dir, "psx_freeze_dump_0123456789012345678901234567890_");
    EXPECT_EQ(dumps.size(), 1u);
    // Without this reset the second half of the test would get no dump, since one was already
    // written.
    freeze_heartbeat_reset_for_tests();
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    // Slashes and blanks become underscores while dots stay, which gives \".._up_and_away\" and no
    // path separator. The two ignored starts that follow must not replace this tag.
    freeze_heartbeat_start("../up/and away");
    freeze_heartbeat_start("");       // ignored
    freeze_heartbeat_start(nullptr);  // ignored
    freeze_heartbeat_fatal_dump(nullptr);
    dumps = files_with_prefix(dir, "psx_freeze_dump_.._up_and_away_");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(json_expr(dir / dumps[0], "d['backend']"), ".._up_and_away");
}

// The function-entry section holds the newest entries up to its cap, oldest first, skipping slots
// that no longer hold their number; the block section holds the interpreter's latest entry.
TEST_F(FatalDump, FunctionEntriesAndTheLatestBlockEntryFillTheirSections) {
    // A ring of the test's own stands in for the recorder's. The trace points into this vector, so
    // the saved pointer has to be put back before the vector goes away.
    std::vector<FnEntryRecord> ring(kFnRingSize);
    FnTrace& t = g_fn_trace;
    FnEntryRecord* const saved = t.entry;
    const uint64_t saved_seq = t.entry_seq;
    const DirtyRamInterpStats saved_stats = g_dirty_interp_stats;
    t.entry = ring.data();
    // Stores a record as the ring would, in slot seq modulo the ring size. Fields not set here are
    // zero.
    const auto put = [&](uint64_t seq, uint32_t func) {
        FnEntryRecord& e = ring[seq % kFnRingSize];
        e = {};
        e.seq = seq;
        e.func = func;
        e.ra = func + 8;
        e.t1 = 0x77;
        e.frame = uint32_t(seq);
    };
    // The total is the number the next entry would get, so the entries that can be listed are
    // numbered below it.
    struct Case {
        uint64_t total;
        std::vector<uint64_t> written, stale;  // stale: slots whose record is of another number
        const char* funcs;
    };
    // In the second case slot 2 holds a record with a later number and is left out. In the third
    // the window starts at kFnRingSize + 2: kFnRingSize + 1 is one too old, and number 2 sits in
    // the slot where kFnRingSize + 2 is looked for, so two entries remain.
    const Case cases[] = {
        {0, {}, {}, "[]"},
        {4, {0, 1, 3}, {2}, "['0x80010000', '0x80010001', '0x80010003']"},
        // Past the ring's end and past the cap: the last 0x10000 numbers; slot 2 still holds number 2.
        {kFnRingSize + 0x10002, {kFnRingSize + 1, 2, kFnRingSize + 0x10000, kFnRingSize + 0x10001}, {}, "['0x80010000', '0x80010001']"},
    };
    for (const Case& c : cases) {
        // Cleared records carry number 0, which slot 0 would match. In the first case only the
        // total of 0 keeps that record out of the dump.
        std::fill(ring.begin(), ring.end(), FnEntryRecord{});
        // The low 16 bits of the number go into the address, so the expected list shows which
        // entries were kept and in what order.
        for (uint64_t s : c.written) put(s, 0x80010000u + uint32_t(s & 0xFFFF));
        // Three ring lengths later is the same slot under another number; 0xBAD would show up in
        // the list if the number were not checked.
        for (uint64_t s : c.stale) put(s + kFnRingSize * 3, 0xBAD);
        t.entry_seq = c.total;
        // The logged entry is number 41 and the counter stands at 42, one past it. The 7 fills a
        // field that the dump's section does not print.
        g_dirty_interp_stats.block_log = {41, 0x80040000, 0x80041000, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00, 9};
        g_dirty_interp_stats.block_log_seq = 42;
        freeze_heartbeat_reset_for_tests();
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        freeze_heartbeat_start("psx-runtime");
        freeze_heartbeat_fatal_dump("entries");
        auto dumps = files_with_prefix(dir, "psx_freeze_dump_");
        ASSERT_EQ(dumps.size(), 1u);
        const fs::path f = dir / dumps[0];
        EXPECT_EQ(json_expr(f, "[e['func'] for e in d['fn_entry']]"), c.funcs) << c.total;
        // An empty list has no last element, and the Python expression would fail on it.
        if (!c.written.empty()) {
            EXPECT_EQ(json_expr(f, "list(d['fn_entry'][-1].keys()), d['fn_entry'][-1]['t1']"),
                      "['seq', 'func', 'ra', 'a0', 'a1', 'a2', 'a3', 't1', 'frame'] 0x00000077");
        }
        EXPECT_EQ(json_expr(f, "d['dirty_block']"),
                  "[{'seq': 41, 'target': '0x80040000', 'ra': '0x80041000', 'a0': '0x00000001', 'a1': '0x00000002', "
                  "'a2': '0x00000003', 'a3': '0x00000004', 't0': '0x00000005', 't1': '0x00000006', 'sp': '0x801FFF00', "
                  "'frame': 9}]");
    }
    t.entry = saved;
    t.entry_seq = saved_seq;
    g_dirty_interp_stats = saved_stats;
}

// One observation: kind (0 healthy), suppress, result reported afterwards (-1 none), expected answer.
struct Step {
    uint32_t kind;
    int suppress;
    int result;
    int dump;
};

// A result is reported right after the observation it belongs to. With -1 nothing is reported, so
// the policy never learns how that dump ended.
void run(const std::vector<Step>& steps, FreezeDumpPolicy& p) {
    int i = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(freeze_dump_policy_observe(&p, s.kind, s.suppress), s.dump) << "step " << i;
        if (s.result >= 0) freeze_dump_policy_record_result(&p, s.result);
        ++i;
    }
}

TEST(FreezeDumpPolicy, Table) {
    {
        SCOPED_TRACE("a written dump of one kind covers the shared kinds; hard freezes keep their own");
        FreezeDumpPolicy p{};
        std::vector<Step> steps = {{2, 0, 1, 1}};
        // Twenty healthy observations end the episode, so the refusal of kind 3 below comes from
        // the dump already written and not from a running episode.
        for (int i = 0; i < 20; ++i) steps.push_back({0, 0, -1, 0});
        steps.push_back({3, 0, -1, 0});
        // Kind 1 has a done flag of its own, so it still gets a dump although kind 2 has used up
        // the shared one.
        steps.push_back({1, 0, -1, 1});
        run(steps, p);
        EXPECT_EQ(p.dumps_written, 1u);
        EXPECT_EQ(p.dumps_suppressed, 1u);
        EXPECT_EQ(p.done_other, 1u);
        EXPECT_EQ(p.episode_kind, 1u) << "the hard freeze escalated the episode";
    }
    {
        SCOPED_TRACE("three failed hard-freeze dumps give up");
        FreezeDumpPolicy p{};
        // A failed dump is asked for again at the next observation, in the same episode. The third
        // failure marks the kind as done, and the fourth observation counts as suppressed.
        run({{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, -1, 0}}, p);
        EXPECT_EQ(p.failures_hard, 3u);
        EXPECT_EQ(p.done_hard, 1u);
        EXPECT_EQ(p.dumps_failed, 3u);
        EXPECT_EQ(p.dumps_suppressed, 1u);
    }
    {
        SCOPED_TRACE("19 healthy observations keep the episode, the 20th ends it");
        FreezeDumpPolicy p{};
        // No result is reported for this dump, so no done flag is set. That is why kind 2 can get
        // a dump later, once a new episode begins.
        std::vector<Step> steps = {{5, 0, -1, 1}};
        for (int i = 0; i < 19; ++i) steps.push_back({0, 0, -1, 0});
        steps.push_back({2, 0, -1, 0});  // same episode: no dump
        for (int i = 0; i < 20; ++i) steps.push_back({0, 0, -1, 0});
        steps.push_back({2, 0, -1, 1});  // new episode, nothing done yet (no result was reported)
        run(steps, p);
        EXPECT_EQ(p.in_episode, 1u);
    }
    {
        SCOPED_TRACE("kind 4, unknown kinds, suppression and a null policy change nothing");
        FreezeDumpPolicy p{};
        // Even kind 1, which would otherwise ask for a dump at once, opens no episode while
        // suppressed.
        run({{4, 0, -1, 0}, {6, 0, -1, 0}, {1, 1, -1, 0}, {0, 0, -1, 0}}, p);
        EXPECT_EQ(p.in_episode, 0u);
        EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
        freeze_dump_policy_record_result(nullptr, 1);
        freeze_dump_policy_record_result(&p, 1);  // nothing pending
        EXPECT_EQ(p.dumps_written, 0u);
    }
}

}  // namespace
