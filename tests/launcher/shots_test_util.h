#pragma once
// The launcher window run for its pictures: a folder of its own with a test disc, the settings
// record, and a run of recomp_launcher_run_window under an LNG_SCRIPT that ends in a shot. The
// picture goes to KV_UI_SHOTS_DIR when set (for a person to look at), else to the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher/launcher_capi.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_notice.h"
#include "launcher_test_util.h"
#include "png_test_util.h"

namespace launcher_test {

struct Screens {
    TempDir dir;
    ScopedCwd cwd{dir.root};
    std::string keep = std::getenv("KV_UI_SHOTS_DIR") ? std::getenv("KV_UI_SHOTS_DIR") : "";
    RecompLauncherCSettings settings{};
    std::string disc = dir.write("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    explicit Screens(const char* tag = "ui_shots") : dir(tag) {
        dir.write("game.bin", std::string(2352 * 16, '\0'));
        launcher_notice_clear();  // an earlier test's notice would move every page down
    }

    // Runs the launcher with `before` ahead of the shot (in a window of `size`); the shot read
    // back. `err` receives what the run printed on stderr.
    Png take(const char* name, RecompLauncherCGameInfo info, const std::string& before, const char* rom,
             int* result = nullptr, const char* size = "1100x880", std::string* err = nullptr) {
        const std::string path = (keep.empty() ? dir.root.string() : keep) + "/" + name + ".png";
        ScopedEnv script("LNG_SCRIPT",
                         ("size:" + std::string(size) + ";wait:30;" + before + "shot:" + path + ";quit").c_str());
        launcher_debug_reset();
        char out[512];
        if (err) testing::internal::CaptureStderr();
        const int r = recomp_launcher_run_window(name, &settings, &info, nullptr, rom, out, sizeof out);
        if (err) *err = testing::internal::GetCapturedStderr();
        if (result) *result = r;
        launcher_debug_reset();
        return Png(path);
    }
};

}  // namespace launcher_test
