// Play from the launcher window: with the keyboard alone, with an SDL virtual gamepad, and in the
// real executable, where the demo disc then runs in the same process.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "launcher/launcher_capi.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_imgui.h"
#include "launcher_test_util.h"
#include "ui_test_util.h"
#include "runtime/input_test_util.h"
#include "runtime/run_exe.h"

using namespace launcher_test;

namespace {

const char kCue[] = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

struct LauncherRun {
    TempDir dir{"ui_play"};
    ScopedCwd cwd{dir.root};
    RecompLauncherCSettings settings{};
    RecompLauncherCGameInfo info = ui_test::psx_info();
    std::string disc = dir.write("game.cue", kCue);
    char out[512] = "";
    LauncherRun() {
        dir.write("game.bin", std::string(2352 * 16, '\0'));
        settings.volume = 50;
        launcher_debug_reset();
    }
    ~LauncherRun() { launcher_debug_reset(); }
    int play() { return recomp_launcher_run_window("Play", &settings, &info, nullptr, disc.c_str(), out, sizeof out); }
};

}  // namespace

// The keyboard alone: Tab moves the focus off Play, Backspace brings it back and Enter plays.
// The volume step clicked on the settings page ("+" beside the volume at 796,249 with this game
// info) comes back in the settings record.
TEST(LauncherPlay, KeyboardReachesPlayAndTheRecordIsUpdated) {
    LauncherRun r;
    ScopedEnv script("LNG_SCRIPT",
                     "size:1100x880;wait:30;view:settings;wait:10;click:796,249;wait:4;view:dashboard;wait:3;key:Tab;"
                     "key:Tab;key:Tab;wait:2;key:Backspace;wait:2;key:Return;wait:200");
    EXPECT_EQ(r.play(), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(r.settings.volume, 55);
    EXPECT_EQ(std::string(r.out), r.disc);
    // Reaching Play took the script up to Enter, not the end of its commands.
    EXPECT_LT(launcher_backend_frames_presented(), 100);
}

// An SDL virtual gamepad: Start brings the focus to Play and the south face button presses it.
TEST(LauncherPlay, VirtualGamepadReachesPlay) {
    LauncherRun r;
    // The test's X server has no window manager to focus the window; pads count regardless.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    {
        input_test::VirtualPad pad("Launcher Pad", 0x0303);
        ASSERT_NE(pad.js, nullptr) << SDL_GetError();
        ScopedEnv script("LNG_SCRIPT", "wait:400");
        std::atomic<bool> done{false};
        std::thread presser([&] {
            // Each press lasts some frames, so the loop sees it down and then up.
            auto after = [&](int frames) {
                const int start = launcher_backend_frames_presented();
                while (!done && launcher_backend_frames_presented() < start + frames)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
            after(5);
            for (const SDL_GamepadButton b : {SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_SOUTH}) {
                SDL_SetJoystickVirtualButton(pad.js, b, true);
                after(4);
                SDL_SetJoystickVirtualButton(pad.js, b, false);
                after(4);
            }
            SDL_CleanupTLS();  // SDL frees a thread's error buffer itself only for threads it made
        });
        const int result = r.play();
        done = true;
        presser.join();
        EXPECT_EQ(result, RECOMP_LAUNCHER_PLAY);
        EXPECT_LT(launcher_backend_frames_presented(), 300);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

// The product: the launcher opens first on the demo disc, Enter plays, and the demo boots in the
// same process with the settings written beside the executable.
TEST(LauncherPlay, TheDemoRunsAfterPlay) {
    const fs::path dir = runtime_test::install_dir("ui-play");
    const runtime_test::ExeRun run = runtime_test::run_kestrovan(
        dir,
        {"--game", std::string(KESTROVAN_DEMO_DIR) + "/game.toml", "--disc",
         std::string(KESTROVAN_DEMO_DIR) + "/kvdemo.cue", "--memcard-dir", (dir / "cards").string()},
        {{"LNG_SCRIPT", "wait:3;key:Return"}}, 12);
    std::error_code ec;
    const bool settings_written = fs::exists(dir / "settings.toml");
    fs::remove_all(dir, ec);
    // Still playing at the limit, or (when a slow build stretches the limit past the demo's length)
    // played to its end and exited cleanly.
    EXPECT_TRUE(run.timed_out || run.status == 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("launcher closed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("kestrovan runtime: executing from PC=0xBFC00000"), std::string::npos)
        << run.out << run.err;
    EXPECT_TRUE(settings_written);
}
