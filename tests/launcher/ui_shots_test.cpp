// Shots of the launcher window at 1100x880 through LNG_SCRIPT, read back and checked where the
// picture says something plain (a button's face, the modal's dimming). KV_UI_SHOTS_DIR keeps the
// pictures in that folder for a person to look at; otherwise they go with the test's folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/launcher_capi.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher_test_util.h"
#include "png_test_util.h"
#include "ui_test_util.h"

using namespace launcher_test;

namespace {

struct Screens {
    TempDir dir{"ui_shots"};
    ScopedCwd cwd{dir.root};
    std::string keep = std::getenv("KV_UI_SHOTS_DIR") ? std::getenv("KV_UI_SHOTS_DIR") : "";
    RecompLauncherCSettings settings{};
    std::string disc = dir.write("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    Screens() { dir.write("game.bin", std::string(2352 * 16, '\0')); }

    // Runs the launcher with `script` before the shot; the shot is read back.
    Png take(const char* name, RecompLauncherCGameInfo info, const std::string& before, const char* rom,
              int* result = nullptr) {
        const std::string path = (keep.empty() ? dir.root.string() : keep) + "/" + name + ".png";
        ScopedEnv script("LNG_SCRIPT", ("size:1100x880;wait:10;" + before + "shot:" + path + ";quit").c_str());
        launcher_debug_reset();
        char out[512];
        const int r = recomp_launcher_run_window(name, &settings, &info, nullptr, rom, out, sizeof out);
        if (result) *result = r;
        launcher_debug_reset();
        return Png(path);
    }
};

int toolchain_missing() { return 0; }
int host_job(const char*, char*, size_t, char*, size_t, HostProgressFn, void*) { return 1; }

// The widths of the lighter runs (button faces) along row y between x0 and x1.
std::vector<int> light_runs(const Png& s, int y, int x0, int x1, int above) {
    std::vector<int> runs;
    int start = -1;
    for (int x = x0; x <= x1; ++x) {
        const bool on = x < x1 && s.luma(x, y) > above;
        if (on && start < 0) start = x;
        if (!on && start >= 0) {
            if (x - start > 20) runs.push_back(x - start);
            start = -1;
        }
    }
    return runs;
}

}  // namespace

TEST(LauncherShots, DashboardAndHeaders) {
    Screens s;
    RecompLauncherCGameInfo info = ui_test::psx_info();
    const Png one = s.take("header_one", info, "", s.disc.c_str());
    ASSERT_EQ(one.w, 1100);
    ASSERT_EQ(one.h, 880);
    // The header row carries one 110-wide button: "Settings".
    const int bg = one.luma(700, 47);
    EXPECT_EQ(light_runs(one, 36, 560, 1090, bg + 6).size(), 1u);

    static const RecompLauncherCModProvider provider{};
    info.mods = &provider;
    info.assist_tools_offered = 1;
    info.credits_text = "Made by the project.";
    const Png four = s.take("header_four", info, "", s.disc.c_str());
    EXPECT_EQ(light_runs(four, 36, 560, 1090, bg + 6).size(), 4u);
}

TEST(LauncherShots, WizardPages) {
    Screens s;
    RecompLauncherCGameInfo info = ui_test::psx_info();
    info.generate_block_present = 1;
    info.toolchain_step = 1;
    info.toolchain_is_ready = toolchain_missing;
    const Png toolchain = s.take("wizard_toolchain", info, "", nullptr);
    // The modal greys the launcher behind it (the window's corner is lighter than the theme's
    // background, luma 12) and the popup's own body in the centre stays dark.
    ASSERT_EQ(toolchain.w, 1100);
    EXPECT_GT(toolchain.luma(20, 860), 50);
    EXPECT_LT(toolchain.luma(550, 440), 40);

    info.toolchain_step = 0;
    info.setup_needed = 1;
    info.bios_selectable = 1;
    info.generate_offered = 1;
    info.prepare_generate = host_job;
    const std::string track = s.dir.write("GAME.BIN", std::string(2352 * 16, '\0'));
    const Png media = s.take("wizard_media", info, "", track.c_str());
    ASSERT_EQ(media.w, 1100);
    // The track-image warning is drawn in the theme's warning colour (red-orange over blue).
    int warm = 0;
    for (int y = 100; y < 800; ++y)
        for (int x = 230; x < 870; ++x) warm += media.at(x, y)[0] > 180 && media.at(x, y)[2] < 120;
    EXPECT_GT(warm, 200);
}

TEST(LauncherShots, BuiltinPicker) {
    Screens s;
    ScopedEnv picker("TESSEL_UI_BUILTIN_FILE_PICKER", "1");
    ScopedEnv home("HOME", s.dir.root.c_str());
    ScopedEnv hint("RECOMP_DISC_HINT", s.dir.root.c_str());
    s.dir.write("Discs/Other Game.cue", "x");
    s.dir.write("notes.txt", "x");
    int result = -1;
    const Png shot = s.take("builtin_picker", ui_test::psx_info(), "click:224,637;wait:3;", s.disc.c_str(), &result);
    ASSERT_EQ(shot.w, 1100);
    EXPECT_EQ(result, RECOMP_LAUNCHER_CLOSED);
    EXPECT_GT(shot.luma(20, 860), 50);  // behind the picker's modal
    EXPECT_LT(shot.luma(550, 500), 40);  // the list
}
