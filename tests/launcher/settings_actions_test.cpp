// Settings actions: every cycle from its edge values, and the labels the Settings page shows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

namespace {

// Holds the settings actions and labels to tables of start values and results, with many starts
// outside the valid range, as a damaged settings file might hold. psx_model builds a PlayStation
// model with the movie filter, rewind and vsync options offered; tests that need other offers fill
// in their own game info, since launcher_model_init takes the offers from there. Rows write a
// settings field directly, call one action or label function, and compare. The table loops build a
// new model for each row, so no row depends on the one before it.
std::unique_ptr<LauncherModel> psx_model() {
    auto m = std::make_unique<LauncherModel>();
    RecompLauncherCGameInfo g{};
    g.system_label = "PLAYSTATION";
    g.fmv_filter_offered = g.rewind_offered = g.vsync_offered = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    return m;
}

// One field, a start value, the action, the value after it.
struct Cycle {
    const char* name;
    // A pointer to member lets one loop set and read whichever field a row names; it fits int32_t
    // fields, so the deadzone array and the shader path have tests of their own.
    int32_t RecompLauncherCSettings::*field;
    void (*action)(LauncherModel*);
    // The start value is stored as it is, so it may be one the actions themselves never produce.
    int32_t from, to;
};

// Shows that an action brings a bad value back into its list in one call, besides the normal step
// and the wrap at the end.
TEST(LauncherSettingsActions, CyclesFromEveryEdge) {
    using S = RecompLauncherCSettings;
    // An unknown value often counts as the one its label shows, and the step starts from there.
    // Supersampling 7 shows as 4x and so wraps to 1, while 0 shows as 1x and goes to 2. Vsync 0
    // shows as On, like 1, and goes to 2; a rewind interval of 7 shows as 15 and goes to 30. Too
    // large a screen kind counts as the last, so 9 goes to 0, and a negative one as the first, so
    // -2 goes to 1. Toggles treat a nonzero value as on: renderer 5 gives 0.
    const Cycle cases[] = {
        {"scale 6", &S::window_scale, launcher_model_cycle_scale, 6, 1},
        {"scale -4", &S::window_scale, launcher_model_cycle_scale, -4, 1},
        {"scale 0", &S::window_scale, launcher_model_cycle_scale, 0, 1},
        {"scale 3", &S::window_scale, launcher_model_cycle_scale, 3, 4},
        {"freq 22050", &S::audio_rate, launcher_model_cycle_freq, 22050, 32000},
        {"freq 32000", &S::audio_rate, launcher_model_cycle_freq, 32000, 44100},
        {"freq 48000", &S::audio_rate, launcher_model_cycle_freq, 48000, 32040},
        {"freq 32040", &S::audio_rate, launcher_model_cycle_freq, 32040, 32000},
        {"width 1000", &S::window_width, launcher_model_cycle_window_size, 1000, 1280},
        {"width 1920", &S::window_width, launcher_model_cycle_window_size, 1920, 960},
        {"supersampling 7", &S::supersampling, launcher_model_cycle_supersampling, 7, 1},
        {"supersampling 0", &S::supersampling, launcher_model_cycle_supersampling, 0, 2},
        {"supersampling 4", &S::supersampling, launcher_model_cycle_supersampling, 4, 1},
        {"supersampling 1", &S::supersampling, launcher_model_cycle_supersampling, 1, 2},
        {"aa 1", &S::antialiasing, launcher_model_cycle_aa, 1, 0},
        {"aa 0", &S::antialiasing, launcher_model_cycle_aa, 0, 2},
        {"aa 8", &S::antialiasing, launcher_model_cycle_aa, 8, 0},
        {"fmv 4", &S::fmv_filter, launcher_model_cycle_fmv_filter, 4, 1},
        {"fmv 9", &S::fmv_filter, launcher_model_cycle_fmv_filter, 9, 1},
        {"fmv 2", &S::fmv_filter, launcher_model_cycle_fmv_filter, 2, 3},
        {"interp 100", &S::interpolation_fps, launcher_model_cycle_interp_fps, 100, 90},
        {"interp 240", &S::interpolation_fps, launcher_model_cycle_interp_fps, 240, 0},
        {"rewind interval 30", &S::rewind_interval, launcher_model_cycle_rewind_interval, 30, 1},
        {"rewind interval 7", &S::rewind_interval, launcher_model_cycle_rewind_interval, 7, 30},
        {"rewind depth 200", &S::rewind_depth, launcher_model_cycle_rewind_depth, 200, 50},
        {"rewind depth 75", &S::rewind_depth, launcher_model_cycle_rewind_depth, 75, 100},
        {"vsync 0", &S::vsync, launcher_model_cycle_vsync, 0, 2},
        {"vsync 3", &S::vsync, launcher_model_cycle_vsync, 3, 1},
        {"fullscreen 2", &S::fullscreen, launcher_model_cycle_fullscreen, 2, 0},
        {"fullscreen 9", &S::fullscreen, launcher_model_cycle_fullscreen, 9, 0},
        {"fullscreen -3", &S::fullscreen, launcher_model_cycle_fullscreen, -3, 1},
        {"screen kind 3", &S::screen_kind, launcher_model_cycle_screen_kind, 3, 0},
        {"screen kind -2", &S::screen_kind, launcher_model_cycle_screen_kind, -2, 1},
        {"screen kind 9", &S::screen_kind, launcher_model_cycle_screen_kind, 9, 0},
        {"renderer 0", &S::renderer, launcher_model_toggle_renderer, 0, 1},
        {"renderer 5", &S::renderer, launcher_model_toggle_renderer, 5, 0},
        {"texture filter 7", &S::texture_filtering, launcher_model_toggle_texture_filter, 7, 0},
        {"spu hq 0", &S::spu_hq, launcher_model_toggle_spu_hq, 0, 1},
        {"skip fmv 1", &S::skip_fmv, launcher_model_toggle_skip_fmv, 1, 0},
        {"fullscreen toggle 2", &S::fullscreen, launcher_model_toggle_fullscreen, 2, 0},
    };
    for (const Cycle& c : cases) {
        auto m = psx_model();
        // Written past the actions, which is the way to get an out-of-range value into the model.
        m->settings.*c.field = c.from;
        c.action(m.get());
        EXPECT_EQ(m->settings.*c.field, c.to) << c.name;
    }
}

TEST(LauncherSettingsActions, LabelsShowTheValue) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers. A row may set two fields,
        // as the window size label depends on both width and aspect.
        void (*set)(RecompLauncherCSettings&);
        const char* (*label)(const LauncherModel*);
        // The height is worked out from width and aspect: 1280 gives 960 at 4:3, 720 at 16:9 and
        // 548 at 21:9, where 1280 × 9 / 21 = 548.57 loses its fraction. With no width and an
        // aspect of -1 the label falls back to 960 wide at 4:3, so 720 high. Other bad values show
        // the nearest or default entry: a deadzone of 120 reads 50%, aspect 5 reads 21:9, and a
        // rewind depth of 0 reads 50.
        const char* text;
    } cases[] = {
        {"21:9 width", [](RecompLauncherCSettings& s) { s.window_width = 1280, s.aspect = 2; },
         launcher_model_window_size_label, "1280 \u00d7 548"},
        {"16:9 width", [](RecompLauncherCSettings& s) { s.window_width = 1280, s.aspect = 1; },
         launcher_model_window_size_label, "1280 \u00d7 720"},
        {"4:3 width", [](RecompLauncherCSettings& s) { s.window_width = 1280, s.aspect = 0; },
         launcher_model_window_size_label, "1280 \u00d7 960"},
        {"no width", [](RecompLauncherCSettings& s) { s.window_width = 0, s.aspect = -1; },
         launcher_model_window_size_label, "960 \u00d7 720"},
        {"supersampling 7", [](RecompLauncherCSettings& s) { s.supersampling = 7; },
         launcher_model_supersampling_label, "4x"},
        {"supersampling 1", [](RecompLauncherCSettings& s) { s.supersampling = 1; },
         launcher_model_supersampling_label, "1x"},
        {"supersampling 0", [](RecompLauncherCSettings& s) { s.supersampling = 0; },
         launcher_model_supersampling_label, "1x"},
        {"aa true", [](RecompLauncherCSettings& s) { s.antialiasing = 1; }, launcher_model_aa_label, "On"},
        {"aa 4", [](RecompLauncherCSettings& s) { s.antialiasing = 4; }, launcher_model_aa_label, "4x"},
        {"interp 0", [](RecompLauncherCSettings& s) { s.interpolation_fps = 0; }, launcher_model_interp_fps_label,
         "Display refresh"},
        {"interp 144", [](RecompLauncherCSettings& s) { s.interpolation_fps = 144; },
         launcher_model_interp_fps_label, "144 fps"},
        {"rewind interval 7", [](RecompLauncherCSettings& s) { s.rewind_interval = 7; },
         launcher_model_rewind_interval_label, "15"},
        {"rewind interval 30", [](RecompLauncherCSettings& s) { s.rewind_interval = 30; },
         launcher_model_rewind_interval_label, "30"},
        {"rewind depth 0", [](RecompLauncherCSettings& s) { s.rewind_depth = 0; },
         launcher_model_rewind_depth_label, "50"},
        {"rewind depth 150", [](RecompLauncherCSettings& s) { s.rewind_depth = 150; },
         launcher_model_rewind_depth_label, "150"},
        {"vsync 0", [](RecompLauncherCSettings& s) { s.vsync = 0; }, launcher_model_vsync_label, "On"},
        {"vsync 2", [](RecompLauncherCSettings& s) { s.vsync = 2; }, launcher_model_vsync_label, "Off"},
        {"vsync 3", [](RecompLauncherCSettings& s) { s.vsync = 3; }, launcher_model_vsync_label, "Adaptive"},
        {"freq", [](RecompLauncherCSettings& s) { s.audio_rate = 32040; }, launcher_model_freq_label, "32040 Hz"},
        {"scale -2", [](RecompLauncherCSettings& s) { s.window_scale = -2; }, launcher_model_scale_label, "1x"},
        {"fmv 3", [](RecompLauncherCSettings& s) { s.fmv_filter = 3; }, launcher_model_fmv_filter_label, "Sharp"},
        {"fmv 0", [](RecompLauncherCSettings& s) { s.fmv_filter = 0; }, launcher_model_fmv_filter_label, "Bicubic"},
        {"fullscreen 7", [](RecompLauncherCSettings& s) { s.fullscreen = 7; }, launcher_model_fullscreen_label,
         "Exclusive"},
        {"screen kind 9", [](RecompLauncherCSettings& s) { s.screen_kind = 9; }, launcher_model_screen_kind_label,
         "Trinitron"},
        {"renderer 0", [](RecompLauncherCSettings& s) { s.renderer = 0; }, launcher_model_renderer_label,
         "Software"},
        {"renderer 2", [](RecompLauncherCSettings& s) { s.renderer = 2; }, launcher_model_renderer_label, "OpenGL"},
        {"texture filter", [](RecompLauncherCSettings& s) { s.texture_filtering = 1; },
         launcher_model_texture_filter_label, "Bilinear"},
        {"deadzone 120", [](RecompLauncherCSettings& s) { s.deadzone_pct[0] = 120; },
         launcher_model_deadzone_pct_label, "50%"},
        {"aspect 5", [](RecompLauncherCSettings& s) { s.aspect = 5; }, launcher_model_aspect_label,
         "21:9 (Ultrawide)"},
    };
    for (const auto& c : cases) {
        auto m = psx_model();
        c.set(m->settings);
        // Compares the text, not the pointer, while the model is still alive, so it doesn't matter
        // whether a label is a constant or is kept in the model.
        EXPECT_STREQ(c.label(m.get()), c.text) << c.name;
    }
    // Without a model these five labels give their default text, so a caller can draw them
    // unguarded. That is not so for each label: the antialiasing one gives an empty string, as
    // ClosedGatesChangeNothing shows.
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

TEST(LauncherSettingsActions, DeadzoneStepsInFivesAndWrapsForBothPlayers) {
    struct Case {
        // The step goes to the next multiple of five, so 48 gives 50 and 23 gives 25, not 53 and
        // 28. From 50 it wraps to 0. Values outside the range count as its nearest end first: 120
        // as 50, which wraps to 0, and -7 as 0, which gives 5.
        int from, to;
    } cases[] = {{48, 50}, {50, 0}, {120, 0}, {0, 5}, {-7, 5}, {23, 25}};
    for (const Case& c : cases) {
        auto m = psx_model();
        // Only the first player's value is set; the result for both players is worked out from it.
        m->settings.deadzone_pct[0] = c.from;
        launcher_model_cycle_deadzone_pct(m.get());
        EXPECT_EQ(m->settings.deadzone_pct[0], c.to) << c.from;
        // The second player gets the same value, whatever was there before, so the two can't drift
        // apart through this action.
        EXPECT_EQ(m->settings.deadzone_pct[1], c.to) << c.from;
    }
}

TEST(LauncherSettingsActions, VolumeStepsClamp) {
    auto m = psx_model();
    m->settings.volume = 90;
    launcher_model_volume_delta(m.get(), 30);
    // 90 + 30 = 120 is held at 100. Volume stops at its ends, unlike the cycles, which wrap.
    EXPECT_EQ(m->settings.volume, 100);
    launcher_model_volume_delta(m.get(), -200);
    // 100 - 200 = -100 is held at 0.
    EXPECT_EQ(m->settings.volume, 0);
}

TEST(LauncherSettingsActions, ClosedGatesChangeNothing) {
    auto m = std::make_unique<LauncherModel>();
    // No offer is filled in, so the options below are closed.
    RecompLauncherCGameInfo g{};
    g.system_label = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Copied after the init, so that values set up there don't count as changes.
    const RecompLauncherCSettings before = m->settings;
    launcher_model_cycle_fmv_filter(m.get());
    launcher_model_cycle_vsync(m.get());
    launcher_model_cycle_rewind_depth(m.get());
    launcher_model_cycle_rewind_interval(m.get());
    launcher_model_toggle_rewind_enabled(m.get());
    // A closed shader option must ignore the path as a whole; storing it, or switching the
    // renderer as the next test shows for an open one, would show up in the comparison.
    launcher_model_set_shader_path(m.get(), "/x.glsl");
    launcher_model_cycle_display_layout(m.get());
    launcher_model_cycle_scaling_filter(m.get());
    launcher_model_toggle_affine_filter(m.get());
    launcher_model_cycle_language(m.get());
    // One comparison of the whole struct also catches an action that changes a field other than
    // its own.
    EXPECT_EQ(std::memcmp(&before, &m->settings, sizeof before), 0);
    // Null models are ignored everywhere.
    launcher_model_cycle_scale(nullptr);
    launcher_model_cycle_aa(nullptr);
    launcher_model_volume_delta(nullptr, 3);
    // An empty string and not a null pointer, so the result can still be printed or compared.
    EXPECT_STREQ(launcher_model_aa_label(nullptr), "");
}

TEST(LauncherSettingsActions, ShaderPathIsCutAndSelectsOpenGL) {
    auto m = std::make_unique<LauncherModel>();
    RecompLauncherCGameInfo g{};
    g.system_label = "PLAYSTATION";
    // Opens the gate that ClosedGatesChangeNothing leaves shut; without it the path would be
    // ignored.
    g.shader_offered = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Starts from the software renderer, so that the switch to OpenGL below can be seen.
    m->settings.renderer = 0;
    launcher_model_set_shader_path(m.get(), "");
    // An empty path selects no shader, so it must not switch the renderer either.
    EXPECT_EQ(m->settings.renderer, 0);
    EXPECT_STREQ(m->settings.shader_path, "");
    // Longer than the field takes, to show that a long path is cut and not refused.
    const std::string long_path(600, 'p');
    launcher_model_set_shader_path(m.get(), long_path.c_str());
    // 511 characters are kept, followed by the closing null.
    EXPECT_EQ(std::strlen(m->settings.shader_path), 511u);
    // Setting a shader also selects renderer 1 and display mode 2, so one call changes three
    // settings.
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_EQ(m->settings.display_mode, 2);
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "");
    // Clearing the path does not bring back the renderer used before: it was 0 at the start and
    // stays 1.
    EXPECT_EQ(m->settings.renderer, 1);
}

TEST(LauncherSettingsActions, HostListsDriveLayoutsRenderersAndLanguages) {
    auto m = std::make_unique<LauncherModel>();
    const char* layouts[] = {"Single", "Stacked", "Side by side"};
    const char* renderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    const char* languages[] = {"English", "Deutsch"};
    RecompLauncherCGameInfo g{};
    g.system_label = "PLAYSTATION";
    g.display_layouts = layouts;
    // Each list travels with its own count, which must match the array; indexes are wrapped and
    // clamped by that count.
    g.display_layout_count = 3;
    g.renderer_labels = renderers;
    g.renderer_label_count = 3;
    g.languages = languages;
    g.language_count = 2;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Past the three layouts, so 5 counts as the last one, index 2, and the step wraps to 0.
    m->settings.display_layout = 5;
    launcher_model_cycle_display_layout(m.get());
    EXPECT_EQ(m->settings.display_layout, 0);
    // Set again because the cycle has just changed it; the label clamps the same 5 to the last
    // layout and shows its name.
    m->settings.display_layout = 5;
    EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Side by side");
    m->settings.renderer = 2;
    // With a host list, the name comes from it. Without one, LabelsShowTheValue has renderer 2
    // shown as "OpenGL".
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Vulkan");
    launcher_model_toggle_renderer(m.get());
    // With three renderers the toggle steps through the list, and from the last it goes back to 0.
    EXPECT_EQ(m->settings.renderer, 0);
    m->settings.language_index = 1;
    launcher_model_cycle_language(m.get());
    // Two languages, so index 1 is the last and wraps to 0.
    EXPECT_EQ(m->settings.language_index, 0);
    m->settings.language_index = 9;
    // An index too high shows the last language and a negative one the first, so a stale setting
    // still names a language on offer.
    EXPECT_STREQ(launcher_model_language_label(m.get()), "Deutsch");
    m->settings.language_index = -2;
    EXPECT_STREQ(launcher_model_language_label(m.get()), "English");
}

TEST(LauncherSettingsActions, AspectAndViewModeFollowTheMask) {
    auto m = std::make_unique<LauncherModel>();
    RecompLauncherCGameInfo g{};
    g.system_label = "PLAYSTATION";
    // Bit n of the mask offers aspect n: 4 is bit 2, and aspect 2 is 21:9.
    g.aspect_mask = 4;  // 21:9 only
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->settings.aspect = 0;
    launcher_model_cycle_aspect(m.get());
    // Steps over 16:9, whose bit is not set, and goes straight from 0 to 2.
    EXPECT_EQ(m->settings.aspect, 2);
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect, 0);
    // Aspect 0 is offered although its bit is clear, so the cycle has a second value to return to.
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 0), 1);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 1), 0);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 2), 1);
    // The view mode works on the same aspect field, so with a mask it follows the same two stops,
    // 0 and 2.
    launcher_model_cycle_view_mode(m.get());
    EXPECT_EQ(m->settings.aspect, 2);
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "21:9 (Ultrawide)");
    launcher_model_cycle_view_mode(m.get());
    EXPECT_EQ(m->settings.aspect, 0);

    // No mask: Native -> 16:9 fixed -> Adaptive -> Native.
    g.aspect_mask = 0;
    // Both offers are needed for the full round of three view modes.
    g.widescreen_offered = g.adaptive_view_offered = 1;
    // The changed game info takes effect through a new init of the same model, which then starts
    // at Native.
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const char* expected[] = {"16:9 fixed", "Adaptive", "Native"};
    for (const char* label : expected) {
        // Steps before it reads, so the first label is the one after Native, and the third step
        // shows the round closing.
        launcher_model_cycle_view_mode(m.get());
        EXPECT_STREQ(launcher_model_view_mode_label(m.get()), label);
    }
}

}  // namespace
