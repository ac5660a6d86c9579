// The page frame, the footer's Play and the pages drawn without a window.
#include <gtest/gtest.h>

#include "launcher_test_util.h"
#include "ui_test_util.h"

using namespace launcher_test;
using namespace ui_test;

namespace {

struct Fixture {
    TempDir dir{"ui_frame"};
    RecompLauncherCGameInfo info = psx_info();
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    std::string disc;
    explicit Fixture(bool with_disc = true) {
        disc = dir.write("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        launcher_model_init(m.get(), nullptr, &info, with_disc ? disc.c_str() : nullptr);
    }
};

}  // namespace

TEST(LauncherFrame, EnterOnTheFirstFramesPlays) {
    Fixture f;
    HeadlessUi ui;
    g_focus_play = true;
    ui.frames(f.m.get(), 3);
    ui.key(ImGuiKey_Enter, f.m.get());
    EXPECT_EQ(f.m->exit_code, 1);
}
