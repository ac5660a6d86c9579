// What the launcher's disc view makes of paths that are no disc image: a folder (which fopen
// opens and which reads as endless) and a fifo are neither measured nor counted as ready.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "model_test_util.h"

using namespace lm_test;

namespace {

TEST(LauncherMediaBadDisc, FolderOrFifoIsNoDisc) {
    TempDir dir;
    fs::create_directories(dir.path / "folder (disc 1).cue");
    ASSERT_EQ(mkfifo((dir.path / "pipe (disc 2).cue").c_str(), 0644), 0);
    write_size(dir.path / "game (disc 3).cue", 2048);
    const std::string paths[3] = {(dir.path / "folder (disc 1).cue").string(), (dir.path / "pipe (disc 2).cue").string(),
                                  (dir.path / "game (disc 3).cue").string()};
    RecompLauncherCDiscEntry roster[3];
    for (int i = 0; i < 3; ++i) roster[i] = RecompLauncherCDiscEntry{i + 1, nullptr, paths[i].c_str()};
    RecompLauncherCGameInfo g = psx_game();
    g.disc_roster = roster;
    g.disc_roster_count = 3;
    auto m = new_model();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(paths[i]);
        launcher_model_init(m.get(), nullptr, &g, paths[i].c_str());
        EXPECT_STREQ(m->rom_size_text, "--");
        EXPECT_EQ(launcher_model_disc_ready(m.get(), i), 0);
    }
    EXPECT_EQ(launcher_model_disc_ready(m.get(), 2), 1);
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);
    // A folder named like a sibling disc is not taken as one.
    const char* names[] = {"Game (Disc 1).cue", "Game (Disc 2).cue"};
    RecompLauncherCDiscEntry pair[2];
    const std::string located = (dir.path / names[0]).string();
    const std::string want = (dir.path / "other" / names[1]).string();
    pair[0] = RecompLauncherCDiscEntry{1, nullptr, located.c_str()};
    pair[1] = RecompLauncherCDiscEntry{2, nullptr, want.c_str()};
    write_size(located, 16);
    fs::create_directories(dir.path / names[1]);
    g.disc_roster = pair;
    g.disc_roster_count = 2;
    launcher_model_init(m.get(), nullptr, &g, located.c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
}

}  // namespace
