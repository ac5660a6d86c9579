// The frontend's entry points for mods and the debug server: each setter's accepted and
// rejected values, what it stores and the exact line it prints.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "frontend_savestate.h"
#include "frontend_services.h"
#include "frontend_state.h"
#include "gpu/gpu_ws_config.h"
#include "host_frontend.h"
#include "host_input.h"
#include "host_osd.h"
#include "presentation.h"

namespace {

struct Outcome {
    int result;
    std::string out, err;
};
// Runs one call with both output streams captured. The call is finished before the texts are
// fetched, so they hold what it printed.
Outcome run(const std::function<int()>& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = f();
    return {r, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// One call with its expected result and texts. An empty text is a check of its own: nothing may be
// printed on that stream.
struct SetterCase {
    const char* meaning;
    std::function<int()> call;
    int result;
    const char* out;
    const char* err;
};

// Both texts are compared whole, so an extra line fails as much as a missing one.
void check(const SetterCase& c) {
    const Outcome o = run(c.call);
    EXPECT_EQ(o.result, c.result) << c.meaning;
    EXPECT_EQ(o.out, c.out) << c.meaning;
    EXPECT_EQ(o.err, c.err) << c.meaning;
}

TEST(Services, DisplayAspectSetters) {
    // The cases run in order on the same global settings. 32:9 is the last one accepted, and the
    // five refused after it must leave it alone. 100:75 has the same ratio as 4:3, so it is the
    // size of the numbers that is refused there.
    const SetterCase cases[] = {
        {"16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); }, 1,
         "kestrovan: mod selected fixed display aspect 16:9\n", ""},
        {"4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "kestrovan: mod selected fixed display aspect 4:3\n", ""},
        {"32:9", [] { return psx_mod_set_fixed_display_aspect(32, 9); }, 1,
         "kestrovan: mod selected fixed display aspect 32:9\n", ""},
        {"3:4 is narrower than 4:3", [] { return psx_mod_set_fixed_display_aspect(3, 4); }, 0, "",
         "kestrovan: mod rejected invalid display aspect 3:4\n"},
        {"33:9 is wider than 32:9", [] { return psx_mod_set_fixed_display_aspect(33, 9); }, 0, "",
         "kestrovan: mod rejected invalid display aspect 33:9\n"},
        {"100:75 is out of range", [] { return psx_mod_set_fixed_display_aspect(100, 75); }, 0, "",
         "kestrovan: mod rejected invalid display aspect 100:75\n"},
        {"0:1", [] { return psx_mod_set_fixed_display_aspect(0, 1); }, 0, "",
         "kestrovan: mod rejected invalid display aspect 0:1\n"},
        {"5:4", [] { return psx_mod_set_adaptive_display_aspect(5, 4); }, 0, "",
         "kestrovan: mod rejected invalid adaptive display aspect 5:4\n"},
    };
    // Switched on beforehand, so that a fixed aspect can be seen turning it off.
    g_ws_adaptive_view = 1;
    for (const SetterCase& c : cases) check(c);
    EXPECT_EQ(g_settings.video.aspect_num, 32);
    EXPECT_EQ(g_settings.video.aspect_den, 9);
    EXPECT_EQ(g_ws_adaptive_view, 0) << "a fixed aspect turns the adaptive view off";
    // The initial aspect in the line is the current one, the 32:9 left by the table, although the
    // range ends at 21:9.
    check({"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
           "kestrovan: mod selected adaptive display aspect (initial 32:9, range 4:3 through 21:9)\n", ""});
    EXPECT_EQ(g_ws_adaptive_view, 1);
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    EXPECT_EQ(g_settings.video.aspect_num, 32) << "the current aspect stays";
    // Settings are globals shared by the tests of this process, so the usual 4:3 without adaptive
    // view is put back.
    g_settings.video.aspect_num = 4, g_settings.video.aspect_den = 3, g_ws_adaptive_view = 0;
}

TEST(Services, PacingAndInterpolationSetters) {
    // Vsync starts on, so that 60 FPS leaving it alone and 120 FPS turning it off can be told
    // apart.
    g_settings.video.vsync = 1;
    // The two refused rates lie just outside the range of 60 to 1000. The printed period is 1000 /
    // 60 = 16.6667 ms.
    const SetterCase cases[] = {
        {"59 FPS", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "kestrovan: mod rejected invalid native VBlank rate 59 FPS\n"},
        {"1001 FPS", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
         "kestrovan: mod rejected invalid native VBlank rate 1001 FPS\n"},
        {"60 FPS keeps vsync", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "kestrovan: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", ""},
    };
    for (const SetterCase& c : cases) check(c);
    EXPECT_EQ(g_settings.video.vsync, 1);
    // 1000 / 120 gives 8.3333 ms, stored for both the host's and the guest's frame; the tolerance
    // allows for the digits cut off here.
    check({"120 FPS", [] { return psx_mod_set_native_vblank_rate(120); }, 1,
           "kestrovan: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n", ""});
    EXPECT_NEAR(g_settings.frame_period_ms, 8.3333, 1e-4);
    EXPECT_NEAR(g_settings.guest_frame_period_ms, 8.3333, 1e-4);
    EXPECT_EQ(g_settings.video.vsync, 0);
    // Zero is no rate but the request for no pacing at all, stored as a period of 0.
    check({"uncapped", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
           "kestrovan: mod selected uncapped native guest VBlank pacing\n", ""});
    EXPECT_EQ(g_settings.frame_period_ms, 0.0);

    // The three values are set to the opposite of what interpolation needs, so the checks below
    // see the setter change them.
    g_settings.video.renderer = 0, g_settings.video.vsync = 1, g_settings.video.frame_interpolation = 0;
    check({"interpolation at the display refresh", [] { return psx_mod_set_frame_interpolation(0); }, 1,
           "kestrovan: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
           "motion vectors)\n",
           ""});
    EXPECT_EQ(g_settings.video.renderer, 1);
    EXPECT_EQ(g_settings.video.vsync, 0);
    EXPECT_EQ(g_settings.video.frame_interpolation, 1);
    // Accepted and refused values are mixed: 30 comes after 144 and the empty paths after
    // art/bezel.png, so the stored values below also show that a refusal changes nothing. The last
    // skip case turns the skipping off again for later tests.
    const SetterCase more[] = {
        {"interpolation 144", [] { return psx_mod_set_frame_interpolation(144); }, 1,
         "kestrovan: mod selected presentation-only temporal blending at 144 presents/s; guest timing remains stock (no "
         "motion vectors)\n",
         ""},
        {"interpolation 30", [] { return psx_mod_set_frame_interpolation(30); }, 0, "",
         "kestrovan: mod rejected invalid interpolated frame rate 30 FPS\n"},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "kestrovan: frame-interpolation blend = motion-adaptive clarity\n", ""},
        {"blend 0", [] { return psx_mod_set_frame_interpolation_blend(0); }, 1,
         "kestrovan: frame-interpolation blend = linear crossfade\n", ""},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 0, "",
         "kestrovan: mod rejected invalid frame-interpolation blend 2\n"},
        {"auto skip on", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "kestrovan: mod enabled automatic FMV skipping\n",
         ""},
        {"auto skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
         "kestrovan: mod rejected invalid auto-skip-FMV value 2\n"},
        {"auto skip off", [] { return psx_mod_set_auto_skip_fmv(0); }, 1,
         "kestrovan: mod disabled automatic FMV skipping\n", ""},
        {"bezel", [] { return psx_mod_set_bezel_artwork("art/bezel.png"); }, 1,
         "kestrovan: mod selected bezel artwork art/bezel.png\n", ""},
        {"empty bezel", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "kestrovan: mod rejected empty bezel artwork path\n"},
        {"null bezel", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
         "kestrovan: mod rejected empty bezel artwork path\n"},
    };
    for (const SetterCase& c : more) check(c);
    EXPECT_EQ(g_settings.video.frame_interpolation_fps, 144);
    EXPECT_EQ(g_bezel_path, "art/bezel.png");
    // Pacing, vsync and interpolation go back to ordinary NTSC values for the tests that follow.
    g_settings.frame_period_ms = g_settings.guest_frame_period_ms = kFramePeriodNtscMs;
    g_settings.video.vsync = 1, g_settings.video.frame_interpolation = 0, g_settings.video.frame_interpolation_fps = 0;
}

TEST(Services, LoadDiscAndControllerSetters) {
    // The limits are tried from both sides: 1024 and 60 are taken, 1025 and 61 refused. Players
    // are 0 and 1, so player 2 is refused, and an accepted call here prints nothing. A policy
    // without a callback is refused even though its player and mode are fine.
    const SetterCase cases[] = {
        {"load 1024/60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", ""},
        {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
         "kestrovan: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
        {"load 61 frames", [] { return psx_mod_set_load_acceleration(4, 61); }, 0, "",
         "kestrovan: mod rejected load acceleration (multiplier 4, release frames 61)\n"},
        {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "kestrovan: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"disc 1025", [] { return psx_mod_set_disc_speed(1025, 1); }, 0, "",
         "kestrovan: mod rejected disc speed (divisor 1025, instant budget 1)\n"},
        {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "kestrovan: mod rejected disc speed (divisor 0, instant budget 257)\n"},
        {"mode player 2", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0, "",
         "kestrovan: mod rejected controller-mode override (player 2, mode 1)\n"},
        {"mode 3", [] { return psx_mod_set_controller_mode_override(0, 3); }, 0, "",
         "kestrovan: mod rejected controller-mode override (player 0, mode 3)\n"},
        {"mode digital for pad 2", [] { return psx_mod_set_controller_mode_override(1, 2); }, 1, "", ""},
        {"policy without a callback", [] { return psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0); }, 0, "",
         "kestrovan: mod rejected controller-presentation policy (player 0, initial mode 1)\n"},
    };
    for (const SetterCase& c : cases) check(c);
    // Still the values of the first case, so the two refused calls after it stored neither of
    // their numbers.
    EXPECT_EQ(g_settings.mod.load_wall_multiplier, 1024);
    EXPECT_EQ(g_settings.mod.load_release_frames, 60);
    EXPECT_EQ(g_settings.mod.controller_mode_override[1], 2);
    // With a divisor above 0 the instant budget is not used: the 99 is accepted but stored as -1.
    check({"disc 4/99", [] { return psx_mod_set_disc_speed(4, 99); }, 1, "", ""});
    EXPECT_EQ(g_settings.mod.disc_speed_divisor, 4);
    EXPECT_EQ(g_settings.mod.disc_instant_rate, -1);
    // A divisor of 0 selects the instant budget, for which 256 is the highest value; 0/0 above has
    // neither and is refused.
    check({"disc 0/256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", ""});
    EXPECT_EQ(g_settings.mod.disc_speed_divisor, 0);
    EXPECT_EQ(g_settings.mod.disc_instant_rate, 256);
    // It captures nothing, so it can be passed as a plain function pointer.
    const auto policy = [](const PadPolicyQuery*) { return 1; };
    // The last argument is a yes or no: 7 is stored as 1.
    check({"policy mode 2", [&] { return psx_mod_set_controller_presentation_policy(1, policy, 2, 7); }, 1, "", ""});
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 2u);
    EXPECT_EQ(g_mod_controller_policy[1].config_capable, 1u) << "stored as 0 or 1";
    // Player and callback are the same as in the accepted call, so mode 0 alone is the reason for
    // the refusal.
    check({"policy mode 0", [&] { return psx_mod_set_controller_presentation_policy(1, policy, 0, 0); }, 0, "",
           "kestrovan: mod rejected controller-presentation policy (player 1, initial mode 0)\n"});
    // Drops the policy set for player 1, so that later tests do not run with this test's callback.
    psx_mod_controller_policy_reset();
    // The chained assignment gives -1 to the four load and disc values, so no mod setting is left
    // behind.
    g_settings.mod.load_wall_multiplier = g_settings.mod.load_release_frames = g_settings.mod.disc_speed_divisor =
        g_settings.mod.disc_instant_rate = -1;
    g_settings.mod.controller_mode_override[1] = -1;
}

// Slots are counted from 0 in the call and from 1 in the message, so slot 11 is shown as 12. The
// input guard is set by a load that worked; saves and a failed load leave it at 0.
TEST(Services, SaveStateNotifications) {
    struct Case {
        int is_load, slot, ok;
        const char* message;
        bool guard;
    } cases[] = {
        {0, 0, 1, "Saved slot 1", false},
        {0, 11, 0, "Save failed slot 12", false},
        {1, 2, 0, "Load failed slot 3", false},
        {1, 4, 1, "Loaded slot 5", true},
    };
    for (const Case& c : cases) {
        host_osd_reset();
        // Cleared before each case, so a limit other than 0 must come from the call below.
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_STREQ(host_osd_message(), c.message);
        EXPECT_EQ(g_savestate_input_guard_max_until != 0, c.guard) << c.message;
        if (c.guard) {
            // The distance between the two limits is checked, not the limits themselves.
            EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
        }
    }
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    host_osd_reset();
}

TEST(Services, DebugServerEntryPoints) {
    // A known strength different from the 0.25 set next, so the check cannot pass on an old value.
    g_settings.video.scanline_strength = 0.5f;
    psx_video_set_scanlines(1, 0.25f);
    float s = 0;
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_EQ(s, 0.25f);
    psx_video_set_scanlines(1, 1.5f);
    // NaN compares false with everything, so a test for too low or too high alone would let it in;
    // it has to be refused like 1.5.
    psx_video_set_scanlines(1, NAN);
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_EQ(s, 0.25f) << "out of range strengths keep the stored one";
    psx_video_set_scanlines(0, 0.0f);
    // The caller may pass null when the on or off state is enough.
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
    g_settings.video.scanline_strength = 0.5f;

    // Three values unlike zero and unlike each other, so outputs written in the wrong order would
    // be noticed.
    g_settings.fmv.auto_skip = 1, g_settings.fmv.skip_total_table = 0x80010000,
    g_settings.fmv.skip_movie_id = 0x80020000;
    uint32_t a = 0, t = 0, m = 0, x = 0;
    const char* path = nullptr;
    // An empty path is reported as the text \"(null)\", so the caller gets a string it can print
    // and not a null pointer.
    g_settings.active_config_path.clear();
    debug_get_fmv_config(&a, &t, &m, &x, &path);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(t, 0x80010000u);
    EXPECT_EQ(m, 0x80020000u);
    // The test does not set this field, so the output is compared with whatever the settings hold.
    EXPECT_EQ(x, g_settings.fmv.skip_no_xa_hold);
    EXPECT_STREQ(path, "(null)");
    // Each output may be left out; this call only has to return.
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, nullptr);
    g_settings.fmv.auto_skip = 0, g_settings.fmv.skip_total_table = g_settings.fmv.skip_movie_id = 0;

    // Native wide before the game started only stores the flag; after it, a 4:3 display pushes
    // plain 4:3 whatever the flag.
    const int engaged = g_ws_engaged;
    g_ws_engaged = 0;
    EXPECT_EQ(psx_ws_set_native_wide(1), 0);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
    // No projection has been pushed so far: the mode is still -1, though the flag reads back as 1.
    EXPECT_EQ(g_ws_projection_mode, -1);
    g_ws_engaged = 1;
    g_settings.video.aspect_num = 4, g_settings.video.aspect_den = 3;
    psx_ws_set_native_wide(1);
    EXPECT_EQ(g_ws_projection_mode, 0);
    // On a 16:9 display the flag makes the difference: mode 2 with it and mode 1 without it, where
    // 4:3 gave mode 0 with the flag set.
    g_settings.video.aspect_num = 16, g_settings.video.aspect_den = 9;
    psx_ws_set_native_wide(1);
    EXPECT_EQ(g_ws_projection_mode, 2);
    psx_ws_set_native_wide(0);
    EXPECT_EQ(g_ws_projection_mode, 1);
    EXPECT_EQ(g_ws_projection_num, 16);
    g_ws_engaged = engaged;
    g_settings.video.aspect_num = 4, g_settings.video.aspect_den = 3;
    // Leaves the flag off and the display at 4:3 for later tests.
    psx_ws_set_native_wide(0);
}

}  // namespace
