// The tick's frame policies (60 fps smoothing, fast forward, load acceleration) and the
// frontend's observation side (present and load rings, stack profile, diagnostic switches, the
// screenshot hand-off).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_pacing.h"
#include "frame_policy.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "gpu/gpu.h"
#include "host_osd.h"
#include "presentation.h"
#include "screenshots.h"

namespace {

constexpr uint32_t kW = 128, kH = 96;  // 12,288 pixels: the hash samples every third one

std::vector<uint32_t> solid(uint32_t argb) { return std::vector<uint32_t>(kW * kH, argb); }

// Halves each colour channel before adding, so no sum exceeds 0xFE or carries into the next
// channel. The mask drops the bit that the shift moved in from the channel above. 0x20 and 0x40
// give 0x10 + 0x20 = 0x30; alpha is forced to opaque.
uint32_t half_blend(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

// The setting and the smoothing state are globals, so each test starts from a boot reset and
// switches smoothing off again for the tests that follow.
struct SmoothTest : testing::Test {
    void SetUp() override {
        g_settings.video.smooth_60fps = 1;
        frame_policy_reset_for_boot();
    }
    void TearDown() override {
        g_settings.video.smooth_60fps = 0;
        smooth_60_reset();
    }
    // Presents a copy and returns what would be shown.
    std::vector<uint32_t> show(const std::vector<uint32_t>& frame, int enabled = 1) {
        // The present call blends in place, so it gets a copy; the caller's frame stays usable as
        // the expected unblended picture.
        std::vector<uint32_t> px = frame;
        smooth_60_present(px.data(), kW, kH, enabled);
        return px;
    }
};

// Follows one sequence of frames: f1 repeats, so the change to f2 is blended; f3 comes straight
// after a change and is not; f3 then repeats, which makes the next change eligible again.
TEST_F(SmoothTest, OnlyTheFirstChangeAfterARepeatIsBlended) {
    const auto f1 = solid(0xFF204060), f2 = solid(0xFF40A0C0), f3 = solid(0xFF60B0D0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show(f1), f1);
    EXPECT_EQ(show(f1), f1);
    EXPECT_EQ(show(f1), f1);
    EXPECT_EQ(show(f2), solid(half_blend(0xFF204060, 0xFF40A0C0)));
    EXPECT_EQ(show(f3), f3) << "a change without a repeat before it is shown as it is";
    EXPECT_EQ(show(f3), f3);
    // Red shows what was stored: 0x60 and 0x40 give 0x30 + 0x20 = 0x50, which holds only if f3
    // itself was kept as the previous frame.
    EXPECT_EQ(show(f2), solid(half_blend(0xFF60B0D0, 0xFF40A0C0))) << "the stored copy is the unblended frame";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrovan: 60 FPS smoothing active (guest timing preserved)\n") << "announced once per run";
}

// A pixel's change is the sum of its three channel differences: black to white is 3 * 255 = 765,
// white to 0x8D8E8E is 114 + 113 + 113 = 340. A cut needs both a high mean and more than three
// quarters of the samples with a big change.
TEST_F(SmoothTest, SceneCutsAreShownUnblended) {
    const auto dark = solid(0xFF000000), bright = solid(0xFFFFFFFF), dim = solid(0xFF8D8E8E);
    show(dark);
    show(dark);
    EXPECT_EQ(show(bright), bright) << "every sample changed by 765";
    show(bright);
    // Every sample changes by 340: all big, but the mean stays under 360, so no cut.
    EXPECT_EQ(show(dim), solid(half_blend(0xFFFFFFFF, 0xFF8D8E8E)));
    // Black in exactly three samples of four after white: the big share must exceed 3/4.
    const auto with_black_groups = [](int of_eight) {
        auto f = solid(0xFFFFFFFF);
        // i / 3 is the sample's index, as the hash takes every third pixel. The 4,096 samples fall
        // into 512 groups of eight, and of_eight of each group turn black: 6 gives 3,072 samples,
        // exactly 3/4.
        for (size_t i = 0; i < f.size(); i++)
            if ((i / 3) % 8 < static_cast<size_t>(of_eight)) f[i] = 0xFF000000;
        return f;
    };
    // Forgets the dim frame, so that the white pair below is a clean first frame and its repeat.
    smooth_60_reset();
    show(bright);
    show(bright);
    const auto three_quarters = with_black_groups(6);
    // The mean here is 3/4 * 765, about 574 and well over 360, so the share of big changes alone
    // decides. Pixel 0 is in a black group and must show the blend.
    EXPECT_EQ(show(three_quarters)[0], half_blend(0xFFFFFFFF, 0xFF000000)) << "3/4 big is not a cut";
    smooth_60_reset();
    show(bright);
    show(bright);
    const auto seven_eighths = with_black_groups(7);
    EXPECT_EQ(show(seven_eighths), seven_eighths) << "7/8 big with a mean of 669 is a cut";
}

TEST_F(SmoothTest, AHashCollisionWithDifferentPixelsCountsAsNew) {
    auto f1 = solid(0xFF102030), f1b = f1;
    f1b[1] = 0xFFF0F0F0;  // not a sampled pixel (stride 3): same hash, different frame
    ASSERT_EQ(smooth_60_hash(f1.data(), kW * kH), smooth_60_hash(f1b.data(), kW * kH));
    show(f1);
    show(f1);
    // After the repeat, a comparison by hash alone would take this frame for one more f1 and show
    // pixel 1 unblended.
    const auto shown = show(f1b);
    EXPECT_EQ(shown[1], half_blend(0xFF102030, 0xFFF0F0F0)) << "treated as the new frame after a repeat";
    EXPECT_EQ(show(f1b), f1b) << "and stored as the last frame";
}

TEST_F(SmoothTest, IneligibleFramesResetAndSmoothingOffLeavesPixelsAlone) {
    const auto f1 = solid(0xFF000040), f2 = solid(0xFF004000);
    show(f1);
    show(f1);
    // With enabled at 0 the stored frame is dropped, so the next f1 counts as a first frame, not
    // as another repeat.
    show(f1, 0);  // a plain 4:3 or hardware present
    EXPECT_FALSE(g_smooth_60_state.valid);
    show(f1);
    EXPECT_EQ(show(f2), f2) << "the repeat before the reset is forgotten";
    g_settings.video.smooth_60fps = 0;
    // f2 was the last frame shown, so this is a repeat and the change to f1 would be blended if
    // smoothing were still on.
    show(f2);
    EXPECT_EQ(show(f1), f1);
    // Any non-zero request is meant to end up as 1: here 7 is stored and returned as 1.
    EXPECT_EQ(psx_smooth_60fps_set(7), 1);
    EXPECT_EQ(g_settings.video.smooth_60fps, 1);
}

// Fast forward: the speed switch, the present cadence and the pacer period.
struct FastForwardCase {
    const char* speed;  // null: unset
    int every;          // presented every n-th tick
    int divisor;        // pacer period divisor, 0 for none
    const char* osd;
};

// Runs eight ticks for each speed text. Refused texts ("1", "17", "2x") act like an unset variable
// and give 4x, while "max" and "0" both mean no pacing at all.
TEST(FastForward, SpeedsPresentEveryNthTickAndPaceAtTheShortenedPeriod) {
    const FastForwardCase cases[] = {
        {nullptr, 2, 4, "Fast forward: 4x"}, {"3", 2, 3, "Fast forward: 3x"},   {"8", 4, 8, "Fast forward: 8x"},
        {"max", 4, 0, "Fast forward: max"},  {"0", 4, 0, "Fast forward: max"},  {"1", 2, 4, "Fast forward: 4x"},
        {"17", 2, 4, "Fast forward: 4x"},    {"2x", 2, 4, "Fast forward: 4x"},  {"16", 4, 16, "Fast forward: 16x"},
    };
    const double period = 8.0;
    g_settings.frame_period_ms = period;
    const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    for (const FastForwardCase& c : cases) {
        if (c.speed) setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        else unsetenv("PSX_FAST_FORWARD_SPEED");
        frame_policy_reset_for_boot();
        // With a deadline of 0 the pacer starts afresh, and for the unlimited speeds a value still
        // at 0 afterwards proves that it was never called.
        s_frame_pacer = 0;
        int present = 0, off_present = 0;
        EXPECT_EQ(fast_forward_step(0, &off_present), 0);
        // With fast forward off the function returns 0 but still asks for the tick to be
        // presented.
        EXPECT_EQ(off_present, 1);
        std::vector<int> shown;
        host_osd_reset();
        // The deadline advances by one period per call (the smallest step: a call late by twelve
        // periods on a busy machine resynchronises instead).
        uint64_t step = UINT64_MAX;
        for (int i = 0; i < 8; i++) {
            const uint64_t before = s_frame_pacer;
            EXPECT_EQ(fast_forward_step(1, &present), 1);
            // The first tick is left out, because there the deadline jumps from 0 to a point after
            // the current time, not by one period.
            if (i > 0 && s_frame_pacer - before < step) step = s_frame_pacer - before;
            shown.push_back(present);
            if (i == 0) {
                EXPECT_STREQ(host_osd_message(), c.osd) << (c.speed ? c.speed : "unset");
                host_osd_reset();
            }
        }
        EXPECT_STREQ(host_osd_message(), "") << (c.speed ? c.speed : "unset") << ": shown on the first tick only";
        // A cadence of 2 shows ticks 2, 4, 6 and 8 of the eight; a cadence of 4 shows ticks 4 and
        // 8.
        for (int i = 0; i < 8; i++) EXPECT_EQ(shown[i], (i + 1) % c.every == 0) << (c.speed ? c.speed : "unset") << i;
        if (c.divisor == 0) {
            EXPECT_EQ(s_frame_pacer, 0u) << "unlimited never waits";
        } else {
            // At 4x the 8 ms period shrinks to 2 ms. The tolerance is two counter ticks, enough
            // for rounding to whole ticks.
            EXPECT_NEAR(static_cast<double>(step), freq * period / c.divisor / 1000.0, 2.0) << c.speed;
        }
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    g_settings.frame_period_ms = kFramePeriodNtscMs;
}

TEST(FastForward, ToggleLatchesAndNamesItsState) {
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    frame_policy_reset_for_boot();
    // The latch is a global, so it is cleared first; otherwise the first flip could switch fast
    // forward off.
    g_manual_turbo_latched = 0;
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_message(), "Fast forward: max (locked)");
    int present = 0;
    EXPECT_EQ(fast_forward_step(0, &present), 1) << "latched runs without the hotkey";
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_message(), "Fast forward: off");
    EXPECT_EQ(fast_forward_step(0, &present), 0);
    setenv("PSX_FAST_FORWARD_SPEED", "6", 1);
    // The reset comes after the variable is changed and before the flip, so the next message names
    // the new speed.
    frame_policy_reset_for_boot();
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_message(), "Fast forward: 6x (locked)");
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_message(), "Fast forward: off");
    unsetenv("PSX_FAST_FORWARD_SPEED");
}

// Feeds the decision one tick at a time, with all its memory in the state passed in. The fourth
// loading tick in a row starts the turbo, and three more turbo ticks follow after the load ends.
TEST(LoadAcceleration, StartsOnTheFourthLoadingTickAndOwesTheReleaseFrames) {
    struct Step {
        int enabled, load, turbo;
    };
    // Release of 3 ticks.
    const Step steps[] = {
        {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1},  // four loading ticks to start
        {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 0},             // three owed after the load
        {1, 1, 0}, {1, 0, 0},                                   // one loading tick is not enough
        {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1},  // again, then switched off mid-release
        {0, 0, 0}, {1, 0, 0},
    };
    // The last rows check the switch: the load ends, one of the three owed ticks is used, then the
    // feature is disabled. Enabling it again gives 0, so the two remaining ticks were dropped, not
    // postponed.
    LoadAccelState st{};
    int i = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(load_accel_decide(&st, s.enabled, s.load, 3), s.turbo) << "step " << i;
        ++i;
    }
    EXPECT_EQ(st.load_run, 0);
    EXPECT_EQ(st.release_run, 0);
}

TEST(LoadAcceleration, OneTickInThirtyIsPresentedAndTheWallMultiplierPaces) {
    frame_policy_reset_for_boot();
    // A multiplier of 1 leaves the ticks unpaced, so the 90 calls below run without waiting.
    g_settings.turbo.load_wall_multiplier = 1;
    int shown = 0, paced = 1;
    for (int i = 1; i <= 90; i++) {
        const int s = load_accel_frames_step(&paced);
        EXPECT_EQ(paced, 0);
        if (s) {
            EXPECT_EQ(i % 30, 0) << i;
            ++shown;
        }
    }
    EXPECT_EQ(shown, 3);
    // The counter takes in every tick since the boot reset, not just the three that were
    // presented.
    EXPECT_EQ(g_turbo_loads_frames, 90u);
    g_settings.turbo.load_wall_multiplier = 4;
    // 4 ms divided by the multiplier of 4 makes a 1 ms step, which is the counter frequency / 1000
    // checked below.
    g_settings.frame_period_ms = 4.0;
    s_frame_pacer = 0;
    // This first paced call moves the deadline away from 0 and is not measured; the four after it
    // give the step.
    load_accel_frames_step(&paced);
    EXPECT_EQ(paced, 1);
    uint64_t step = UINT64_MAX;  // the smallest deadline step, as in the fast-forward test
    for (int i = 0; i < 4; i++) {
        const uint64_t a = s_frame_pacer;
        load_accel_frames_step(&paced);
        step = std::min(step, s_frame_pacer - a);
    }
    EXPECT_NEAR(static_cast<double>(step), SDL_GetPerformanceFrequency() / 1000.0, 2.0);
    g_settings.turbo.load_wall_multiplier = 0;
    g_settings.frame_period_ms = kFramePeriodNtscMs;
}

// ---------------------------------------------------------------------------------------------
// Observation.
// ---------------------------------------------------------------------------------------------

TEST(FrontendRings, PresentRingKeepsTheLast4096AndLoadRingRecordsChangesOnly) {
    frontend_diag_reset_for_tests();
    // Widths repeat every 7 records, which does not divide 4,096, so two records that share a ring
    // slot have different widths and a stale one would be noticed.
    for (int i = 0; i < 5000; i++) present_ring_commit(1 + (i & 1), 320, 240, 320 + i % 7);
    const uint64_t total = present_ring_total();
    ASSERT_EQ(total, 5000u);
    PresentRingRecord r{};
    EXPECT_EQ(present_ring_get(total - 4096, &r), 1);
    // Record 904 is the oldest still held, with width 320 + 904 % 7 = 321. Record 903 lost its
    // slot to the last one, 4999.
    EXPECT_EQ(r.presented_width, 320 + (5000 - 4096) % 7);
    EXPECT_EQ(present_ring_get(total - 4097, &r), 0) << "overwritten";
    EXPECT_EQ(present_ring_get(total, &r), 0) << "not written yet";
    EXPECT_EQ(present_ring_get(total - 1, &r), 1);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.rows, 240);

    load_transition_note(0, 0, 0, 0);
    EXPECT_EQ(load_transition_total(), 0u) << "nothing changed";
    load_transition_note(1, 1, 0, 1);
    // Only the run length differs from the call before, so this adds no record; the next call
    // changes a flag and becomes record 1.
    load_transition_note(1, 1, 0, 2);
    load_transition_note(1, 1, 1, 70000);
    load_transition_note(0, 0, 0, 0);
    ASSERT_EQ(load_transition_total(), 3u);
    LoadTransitionRecord t{};
    ASSERT_EQ(load_transition_get(1, &t), 1);
    EXPECT_EQ(t.load_run, 65535) << "saturated";
    EXPECT_EQ(t.accelerated, 1);
    // The first of these repeats the all-zero state and adds nothing, so 599 new records bring the
    // total to 602. The ring holds 512: record 90 is the oldest left and 89 is gone.
    for (int i = 0; i < 600; i++) load_transition_note(i & 1, 0, 0, 0);
    EXPECT_EQ(load_transition_get(load_transition_total() - 512, &t), 1);
    EXPECT_EQ(load_transition_get(load_transition_total() - 513, &t), 0);
}

TEST(FrontendRings, StackProfileJsonSamplesEvery128FramesAndFitsItsBuffer) {
    frontend_diag_reset_for_tests();
    for (uint64_t f = 1; f <= 384; f++) stack_profile_tick(f);
    char buf[512];
    const int n = stack_profile_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "{\"now\":{\"f\":384,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":3,\"samples\":[{\"f\":128,\"kb\":0},"
              "{\"f\":256,\"kb\":0},{\"f\":384,\"kb\":0}]}");
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    // The full text has 121 characters, 69 of them before the first sample. With 16 characters per
    // sample, 90 bytes have room for one sample, the closing brackets and the terminator.
    char small[90];
    stack_profile_json(small, sizeof small);
    const std::string s = small;
    EXPECT_EQ(s.substr(s.size() - 2), "]}") << "closed even when samples were cut: " << s;
}

TEST(FrontendDiagnostics, SwitchParsing) {
    struct Interval {
        const char* text;
        long ms;
    };
    // Valid numbers are clamped to 250 through 600,000 ms. Text that isn't digits throughout gives
    // -1, including the leading space that strtol would skip.
    for (const Interval& c : {Interval{"100", 250}, Interval{"10000000", 600000}, Interval{"5000", 5000},
                              Interval{"5s", -1}, Interval{"", -1}, Interval{"-3", -1}, Interval{" 300", -1}})
        EXPECT_EQ(perf_diag_parse_interval(c.text), c.ms) << c.text;
    uint64_t a = 0, b = 0;
    EXPECT_TRUE(perf_diag_parse_bench("100:400", &a, &b));
    EXPECT_EQ(a, 100u);
    EXPECT_EQ(b, 400u);
    // A range needs two whole numbers, a start above 0 and an end greater than the start.
    for (const char* bad : {"100:100", "0:50", "50", "a:b", "5:", ":5", "9:8"})
        EXPECT_FALSE(perf_diag_parse_bench(bad, &a, &b)) << bad;
}

// A state load arms the probe only under PSX_POST_LOAD_PROBE=1; it then traces 300 vblanks: a line
// for each of the first 32 probes, every 15th and the last; vblanks without a GP0 word make a
// stall, reported with its PC tables once GP0 moves again.
TEST(FrontendDiagnostics, PostLoadProbeTracesThe300VblanksAfterALoad) {
    frontend_diag_reset_for_tests();
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_arm();
    EXPECT_EQ(post_load_probe_remaining(), 0) << "switched off: a load arms nothing";

    // Resets again after the switched-off attempt, so that the new value of the variable decides
    // the next arming.
    frontend_diag_reset_for_tests();
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_arm();
    // The variable matters when the probe is armed; removing it now must leave the 300 vblanks
    // pending.
    unsetenv("PSX_POST_LOAD_PROBE");
    ASSERT_EQ(post_load_probe_remaining(), 300);
    testing::internal::CaptureStderr();
    // Ten vblanks more than the probe covers, to show that it stops by itself.
    for (int v = 1; v <= 310; ++v) {
        // GP0 command 0 does nothing on the GPU but still counts as a word written. Ten of the 300
        // probes get none, hence the total of 290 in the final line.
        if (v <= 10 || v > 20) gpu_write_gp0(0);  // probes 11-20: nothing reaches GP0
        post_load_probe_on_vblank(0, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(post_load_probe_remaining(), 0);

    std::vector<int> probes;
    // The marker is 17 characters long, so atoi starts at the probe number and stops at the colon.
    for (size_t at = err.find("post_load_probe #"); at != std::string::npos; at = err.find("post_load_probe #", at + 1))
        probes.push_back(std::atoi(err.c_str() + at + 17));
    std::vector<int> want;
    // That is 1 to 32, then 45, 60 and so on up to 300: 50 lines in all.
    for (int i = 1; i <= 300; ++i)
        if (i <= 32 || i % 15 == 0) want.push_back(i);
    EXPECT_EQ(probes, want);
    EXPECT_NE(err.find("post_load_probe #11: "), std::string::npos);
    EXPECT_NE(err.find(" gp0=0 "), std::string::npos) << "a stalled probe's GP0 difference";
    EXPECT_NE(err.find(" gp0=1 "), std::string::npos);
    // Probes 11 to 20 see no word, so the stall lasts 10 vblanks and is reported at 21, the first
    // probe with a word again.
    EXPECT_NE(err.find("post_load_probe STALL_END at #21 after 10 vblanks"), std::string::npos) << err.substr(0, 4000);
    EXPECT_NE(err.find("post_load_probe stall_pcs (end): 0x"), std::string::npos);
    EXPECT_NE(err.find("post_load_probe live_pcs (end): 0x"), std::string::npos);
    EXPECT_EQ(err.find("done-still-stalled"), std::string::npos);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=290\n"), std::string::npos);
    EXPECT_EQ(err.find("post_load_probe #301"), std::string::npos) << "nothing after the last probe";
    frontend_diag_reset_for_tests();
}

// Walks through a request slot that holds one path: a request fills it, a take empties it, and
// done publishes the outcome through a sequence number and a success flag.
TEST(Screenshots, RequestTakeAndDoneProtocol) {
    g_settings.headless = 0;
    g_vk_active = 0;
    char buf[600];
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);
    g_vk_active = 1;
    EXPECT_EQ(present_shot_request("/tmp/a.png"), 0) << "the Vulkan presenter takes no requests";
    g_vk_active = 0;
    g_settings.headless = 1;
    EXPECT_EQ(present_shot_request("/tmp/a.png"), 0);
    g_settings.headless = 0;
    EXPECT_EQ(present_shot_request("/tmp/first.png"), 1);
    EXPECT_EQ(present_shot_request("/tmp/second.png"), 1) << "a later request replaces the pending path";
    EXPECT_EQ(present_shot_take(nullptr, 10), 0);
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    // Room for seven characters and the terminator. "/tmp/se" shows both the cut and that the
    // second request replaced the first; even a shortened take uses up the request.
    char tiny[8];
    ASSERT_EQ(present_shot_take(tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, "/tmp/se");
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0) << "taken once";
    const std::string long_path(700, 'p');
    ASSERT_EQ(present_shot_request(long_path.c_str()), 1);
    // The buffer has 600 bytes, so the limit of 511 comes from the request side, not from this
    // copy.
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_EQ(std::strlen(buf), 511u) << "the request keeps 511 characters";
    const uint32_t seq = present_shot_seq();
    // A failed shot advances the sequence too, so a waiting caller can tell that it is over and
    // then read the flag.
    EXPECT_EQ(present_shot_done(0), 0);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    // The result is reduced to 0 or 1: 5 comes back as 1.
    EXPECT_EQ(present_shot_done(5), 1);
    EXPECT_EQ(present_shot_ok(), 1);
}

}  // namespace
