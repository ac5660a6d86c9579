// Autocapture with injected frame and millisecond clocks on the harness machine, the provider's
// refusals and a stand-in provider's acceptance (futility), and the autocompile reports.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "harness/guest_harness.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay_test_util.h"

namespace {

// Both clocks, the CD flag and the accept counter are plain globals because the hooks passed to
// the module are functions that take no arguments. Time stands still unless a test adds to it, so
// each tick sees exact frame and millisecond distances.
uint64_t g_frame, g_ms;
uint64_t frame_now() { return g_frame; }
uint64_t ms_now() { return g_ms; }
int g_cd_loading;
int cd_loading() { return g_cd_loading; }

int g_accepts;
// Counts the request and then returns 1 through the comma operator, so g_accepts tells how often
// the provider was asked.
int accept_request() { return ++g_accepts, 1; }
int never_busy() { return 0; }
const CodeProvider kAccepting = {"stand-in", nullptr, accept_request, never_busy, nullptr};

// Boots the guest and resets capture and loader state before each test. The clock, flag and
// counter values are set ahead of autocapture_test_begin, which receives the hooks that read them.
class Autocapture : public ::testing::Test {
protected:
    CPUState cpu{};
    TempTree t;
    void SetUp() override {
        guest_harness_boot(&cpu, 0x80010000);
        overlay_capture_reset_for_tests();
        overlay_loader_reset_for_tests();
        g_frame = 1000;
        g_ms = 100000;
        g_cd_loading = 0;
        g_accepts = 0;
        ASSERT_TRUE(autocapture_test_begin(&cpu, t.path("overlay_captures.json"), frame_now, ms_now, cd_loading));
    }
    void TearDown() override { autocapture_test_end(); }
    // One tick after the interval with the given pressure.
    void tick_after(uint64_t dispatches, uint64_t insns) {
        // 120 frames are a full sampling interval by themselves, so the 10 ms added here need not
        // reach the time limit. The pressure is added to running counters, and the tick judges the
        // growth since its previous sample.
        g_frame += 120;
        g_ms += 10;
        g_dirty_interp_stats.window_dispatches += dispatches;
        g_dirty_interp_stats.insns_run += insns;
        overlay_autocapture_tick();
    }
    // Fetches all six gate values and returns one, so the index must be 0 to 5. These tests read
    // slot 1 as a write still running, slot 2 as 1 after a tick that started a capture, slot 4 as
    // a commit waiting for the provider, and slot 5 as the number of provider attempts.
    static uint32_t gate(int which) {
        uint32_t v[6] = {};
        overlay_autocapture_get_gates(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v[which];
    }
    // Waits for the write thread, then one tick joins it.
    void join_write() {
        while (gate(1) == 1) std::this_thread::yield();
        ++g_frame;
        overlay_autocapture_tick();
    }
};

// Either clock can complete the interval: 120 frames or 2000 ms since the last sample.
TEST_F(Autocapture, SampleGates) {
    struct Step {
        uint64_t frames, ms;
        const char* gate;
    };
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none") << "the first tick samples";
    // Steps are increments, and a tick that stops at "interval" does not restart the count. After
    // the second step samples, 1999 ms is too short, and 1 ms more makes 2000 and samples although
    // only one frame has passed. The last step, with no time added, shows that this sample started
    // a new interval.
    const Step steps[] = {{119, 1999, "interval"}, {120, 0, "none"}, {1, 1999, "interval"},
                          {0, 1, "none"},          {0, 0, "interval"}};
    for (const Step& s : steps) {
        g_frame += s.frames;
        g_ms += s.ms;
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), s.gate) << s.frames << " frames, " << s.ms << " ms";
    }
    // 500 frames would satisfy the interval, so "disabled" shows that the switch is tested first.
    overlay_autocapture_set_enabled(0);
    g_frame += 500;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
}

// Each limit is enough alone and is inclusive: 128 dispatches or 100000 interpreted instructions
// start a capture, one less of either does not.
TEST_F(Autocapture, PressureThresholds) {
    struct Case {
        uint64_t dispatches, insns;
        bool captures;
    };
    const Case cases[] = {{127, 0, false}, {128, 0, true}, {0, 99999, false}, {0, 100000, true}};
    for (const Case& c : cases) {
        // A case that captures must not influence the next, so each starts from reset capture
        // state and sets path, switches and one loaded region again.
        overlay_capture_reset_for_tests();
        ASSERT_EQ(overlay_capture_set_path(t.path("overlay_captures.json").c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_capture_on_dma(0x1F0000, 4, memory_get_ram_ptr() + 0x1F0000);
        overlay_autocapture_set_enabled(1);
        overlay_autocapture_tick();  // first sample sets the readings
        tick_after(c.dispatches, c.insns);
        EXPECT_EQ(gate(2), c.captures ? 1u : 0u) << c.dispatches << "/" << c.insns;
        // The deltas are reported for cases below the limits too, and must equal just what
        // tick_after added since the first sample.
        uint64_t delta = 0;
        overlay_autocapture_get_status(nullptr, nullptr, &delta);
        EXPECT_EQ(delta, c.dispatches);
        EXPECT_EQ(overlay_autocapture_last_insns_delta(), c.insns);
    }
}

// 1000 dispatches are far above the limit of 128, so the loading flag alone holds back the first
// capture. Fresh pressure is added after the flag clears, so the test does not settle whether the
// blocked pressure is kept.
TEST_F(Autocapture, NothingDuringACdromDataLoad) {
    overlay_autocapture_tick();
    g_cd_loading = 1;
    tick_after(1000, 0);
    EXPECT_EQ(gate(2), 0u);
    g_cd_loading = 0;
    tick_after(1000, 0);
    EXPECT_EQ(gate(2), 1u);
}

TEST_F(Autocapture, ThisProvidersRefusalsKeepTheCapturePending) {
    put_words(0x800A0000, {0x03E00008, 0});
    // Each bitmap element covers 128 bytes, so address 0xA0000 falls in element 0x1400, and its
    // lowest bit marks the start of that block as executed. The capture file must later name this
    // address.
    g_dirty_ram_exec_pc_bitmap[0xA0000 >> 7] |= 1;
    overlay_autocapture_tick();
    tick_after(200, 0);
    ASSERT_EQ(gate(2), 1u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0xA0000 >> 7], 0u) << "a started write begins a new epoch";
    // The tick that joins the write also makes the first provider request, hence one attempt and a
    // pending commit straight afterwards.
    join_write();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    EXPECT_EQ(gate(4), 1u) << "committed, refused, pending";
    EXPECT_EQ(gate(5), 1u);
    EXPECT_NE(read_text(t.path("overlay_captures.json")).find("0x800A0000"), std::string::npos);
    // Refused again at each retry frame: 6, 12, ... 60 frames later, then every 60 frames.
    uint64_t last = g_frame;
    for (uint32_t attempt = 2; attempt <= 12; ++attempt) {
        // The wait grows by 6 frames per refusal: attempt 2 comes after 6, attempt 11 after 60,
        // and attempt 12 would need 66 but is held to 60. One frame early must leave the attempt
        // count alone. Milliseconds stand still here, so frames alone drive the retries.
        const uint64_t wait = std::min<uint64_t>(6ull * (attempt - 1), 60);
        g_frame = last + wait - 1;
        overlay_autocapture_tick();
        EXPECT_EQ(gate(5), attempt - 1) << "not yet at " << attempt;
        EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
        g_frame = last + wait;
        overlay_autocapture_tick();
        EXPECT_EQ(gate(5), attempt);
        last = g_frame;
    }
    // Starts at a nonzero value so that the 0 must really be written by the call. Refused attempts
    // do not count as triggers.
    uint32_t triggers = 9;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 0u);
}

// A capture that brings nothing new after an accepted request is futile, and each one doubles the
// multiplier until it stays at 64.
TEST_F(Autocapture, FutilityDoublesTheBackOffUpTo64) {
    overlay_autocapture_set_provider_for_tests(&kAccepting);
    g_dirty_ram_exec_pc_bitmap[0xA0000 >> 7] |= 1;
    overlay_autocapture_tick();
    tick_after(200, 0);
    join_write();
    EXPECT_EQ(g_accepts, 1);
    uint32_t mult = 0, futile = 0;
    // The second 64 checks the cap: the seventh futile capture still counts but no longer raises
    // the multiplier.
    for (uint32_t want : {2u, 4u, 8u, 16u, 32u, 64u, 64u}) {
        // The same RAM again: the same capture, the same candidate count.
        g_dirty_ram_exec_pc_bitmap[0xA0000 >> 7] |= 1;
        // 19201 frames and 320001 ms exceed even the largest back-off on both clocks, so each
        // round captures whatever the current multiplier is.
        g_frame += 64ull * 300 + 1;
        g_ms += 64ull * 5000 + 1;
        g_dirty_interp_stats.window_dispatches += 500;
        overlay_autocapture_tick();
        ASSERT_EQ(gate(2), 1u) << want;
        join_write();
        overlay_autocapture_get_futility(&mult, nullptr);
        EXPECT_EQ(mult, want);
    }
    overlay_autocapture_get_futility(&mult, &futile);
    EXPECT_EQ(futile, 7u);
    // The provider was asked just for the first capture; the seven repeats are committed without a
    // new request.
    EXPECT_EQ(g_accepts, 1);
    // The back-off holds the next capture for 64 x 300 frames unless that many ms passed too.
    g_dirty_interp_stats.window_dispatches += 500;
    g_frame += 120;
    g_ms += 2000;
    overlay_autocapture_tick();
    EXPECT_EQ(gate(2), 0u);
}

TEST(Autocompile, StatusJson) {
    autocompile_reset_for_tests();
    autocompile_configure("cc -shared", "/w");
    autocompile_set_degraded_for_tests("no \"gcc\"\nfound\t\r\x01\xC3");
    char buf[2048];
    autocompile_status_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"degraded\":1,\"degraded_reason\":\"no \\\"gcc\\\"\\nfound\\t\\u0001\\u00c3\",\"configured\":1,"
                 "\"state\":\"idle\",\"runs\":0,\"fails\":0,\"rescans\":0,\"last_exit\":-1,\"consecutive_fails\":0,"
                 "\"retry_ms\":0,\"shard_ok\":0,\"shard_fail\":0,\"shard_skipped\":0,\"shard_fail_total\":0,"
                 "\"shard_result_seen\":0,\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,"
                 "\"publish_prepare_count\":0,\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,"
                 "\"publish_prepare_giveup\":0,\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,"
                 "\"publish_prepare_last_us\":0,\"output_tail\":\"\"}");
    // The buffer is larger than the size passed, so a write past the limit would show. With size 8
    // the text is cut to 7 characters plus the terminator, and byte 8 keeps its fill.
    char small[16];
    std::memset(small, 'Z', sizeof small);
    autocompile_status_json(small, 8);
    EXPECT_STREQ(small, "{\"degra");
    EXPECT_EQ(small[8], 'Z');
    EXPECT_EQ(autocompile_request(), 0) << "this build never starts a run";
    EXPECT_STREQ(code_provider_active()->name, "gcc");
    autocompile_reset_for_tests();
}

// The delay doubles from 1000 ms with each finished run; after 256000 the next would be 512000 and
// is held to 300000. A finished run still counts as busy until the main-thread poll takes it in.
TEST(Autocompile, PollBackOffAfterFinishedRuns) {
    autocompile_reset_for_tests();
    const uint64_t want[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000};
    for (uint64_t w : want) {
        autocompile_set_done_for_tests();
        EXPECT_EQ(autocompile_busy(), 1);
        autocompile_poll_main();
        EXPECT_EQ(autocompile_retry_ms(), w);
        EXPECT_EQ(autocompile_busy(), 0);
    }
    autocompile_reset_for_tests();
}

// A PATH folder of 479 characters is searched and one of 480 is passed over, although it holds a
// compiler file too.
TEST(Autocompile, ToolchainSearchOnPath) {
    TempTree t;
    // Nested folders (a name may not exceed 255 bytes) of 479 and 480 characters.
    std::string long479 = t.root;
    while (long479.size() < 479) long479 += "/" + std::string(std::min<size_t>(200, 478 - long479.size()), 'p');
    const std::string long480 = long479 + "q";
    ASSERT_EQ(long479.size(), 479u);
    struct Case {
        std::string path;
        int want;
    };
    make_dirs(long479);
    make_dirs(long480);
    write_text(long479 + "/cc", "");
    write_text(long480 + "/gcc", "");
    make_dirs(t.path("bin"));
    write_text(t.path("bin/clang"), "");
    // Empty entries between colons find nothing and do not end the search, nor does a folder that
    // does not exist.
    const Case cases[] = {
        {":" + long479 + ":", 1},       {long480, 0}, {":" + t.path("bin") + ":", 1}, {"::", 0},
        {t.path("none") + ":" + t.path("bin"), 1}, {"", 0},
    };
    const char* old = std::getenv("PATH");
    // Copied because the string returned by getenv may change or vanish once setenv runs.
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        // Reset before each query so that no result from the previous PATH can answer for this
        // one.
        autocompile_reset_for_tests();
        EXPECT_EQ(autocompile_toolchain_available(), c.want) << c.path.size() << " " << c.path.substr(0, 40);
    }
    ::unsetenv("PATH");
    autocompile_reset_for_tests();
    EXPECT_EQ(autocompile_toolchain_available(), 0);
    ::setenv("PATH", saved.c_str(), 1);
    // Reset once more so that later tests do not inherit state from the unset PATH.
    autocompile_reset_for_tests();
}

}  // namespace
