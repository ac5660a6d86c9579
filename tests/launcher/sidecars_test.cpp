// Setup sidecars: what goes into rom.cfg, disc.cfg and bios.cfg in the working folder, beside the
// executable and beside a rebuilt product, read back by the runtime's own cached-path reader. The
// launcher writes beside the running executable, so each case runs in a copy of this test binary
// placed in a temporary folder, with a temporary working folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_notice.h"
#include "model_test_util.h"
#include "runtime_paths.h"

using namespace lm_test;

namespace {

// In the child: the case named by KV_SIDECAR_CASE, against the media folder KV_SIDECAR_MEDIA.
void run_child_case(const std::string& which, const fs::path& media) {
    auto m = new_model();
    RecompLauncherCGameInfo g = psx_game();
    g.bios_selectable = 1;
    const std::string d1 = (media / "Game (Disc 1).cue").string(), d2 = (media / "Game (Disc 2).cue").string();
    const RecompLauncherCDiscEntry roster[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    if (which == "two-discs" || which == "two-discs-none") {
        g.disc_roster = roster;
        g.disc_roster_count = 2;
    }
    const std::string rom = (media / (which == "two-discs-none" ? "solo.bin" : "Game (Disc 2).cue")).string();
    launcher_model_init(m.get(), nullptr, &g, rom.c_str());
    if (which == "openbios") {
        launcher_model_set_bios_path(m.get(), (media / "bios.bin").c_str());  // writes bios.cfg
        launcher_model_request_bios_path(m.get(), "");                        // OpenBIOS removes it
        return;
    }
    if (which == "relaunch") {
        std::snprintf(m->relaunch_path, sizeof m->relaunch_path, "%s/product/game.exe", media.c_str());
        launcher_model_set_bios_path(m.get(), (media / "bios.bin").c_str());
        return;
    }
    lm_persist_setup_sidecars(m.get());
}

struct ChildRun {
    TempDir tmp;
    fs::path bin_dir, work, media;
    explicit ChildRun(const std::string& which) {
        bin_dir = tmp.path / "bin";
        work = tmp.path / "work";
        media = tmp.path / "media";
        for (const fs::path& p : {bin_dir, work, media, media / "product"}) fs::create_directories(p);
        if (which != "two-discs-none") write_size(media / "Game (Disc 2).cue", 100);
        write_size(media / "bios.bin", 524288);
        fs::copy_file("/proc/self/exe", bin_dir / "child");
        fs::permissions(bin_dir / "child", fs::perms::owner_all);
        const std::string cmd = "cd '" + work.string() + "' && KV_SIDECAR_CASE=" + which + " KV_SIDECAR_MEDIA='" +
                                media.string() + "' '" + (bin_dir / "child").string() +
                                "' > /dev/null 2>&1";
        status = std::system(cmd.c_str());
    }
    int status = -1;
    // The runtime's reader of the file beside the executable and in the working folder.
    fs::path beside(const char* name) const { return read_cached_path((bin_dir / "child").c_str(), name); }
};

// The copied binary runs its case before the test runner starts, then ends.
[[maybe_unused]] const bool s_child_ran = [] {
    const char* which = std::getenv("KV_SIDECAR_CASE");
    const char* media = std::getenv("KV_SIDECAR_MEDIA");
    if (!which || !media) return false;
    run_child_case(which, media);
    std::_Exit(0);
}();

TEST(LauncherSidecars, ChoosingOpenBiosRemovesBiosCfgEverywhere) {
    ChildRun r("openbios");
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(r.work / "bios.cfg"));
    EXPECT_FALSE(fs::exists(r.bin_dir / "bios.cfg"));
    EXPECT_EQ(r.beside("rom.cfg"), r.media / "Game (Disc 2).cue");
    EXPECT_EQ(read_text(r.work / "rom.cfg"), (r.media / "Game (Disc 2).cue").string() + "\n");
}

TEST(LauncherSidecars, TwoDiscSetIsWrittenOnePerLine) {
    ChildRun r("two-discs");
    ASSERT_EQ(r.status, 0);
    const std::string list = (r.media / "Game (Disc 1).cue").string() + "\n" + (r.media / "Game (Disc 2).cue").string() + "\n";
    EXPECT_EQ(read_text(r.work / "disc.cfg"), list);
    EXPECT_EQ(read_text(r.bin_dir / "disc.cfg"), list);
    // The runtime reads the first line back as the disc to boot.
    EXPECT_EQ(r.beside("disc.cfg"), r.media / "Game (Disc 1).cue");
    EXPECT_FALSE(fs::exists(r.work / "bios.cfg"));  // no BIOS chosen: OpenBIOS
}

TEST(LauncherSidecars, SetWhereNoDiscOpensFallsBackToTheGameFile) {
    ChildRun r("two-discs-none");
    ASSERT_EQ(r.status, 0);
    // solo.bin does not exist either, but it is the selected file.
    EXPECT_EQ(read_text(r.work / "disc.cfg"), (r.media / "solo.bin").string() + "\n");
}

TEST(LauncherSidecars, BiosAndRelaunchTarget) {
    ChildRun r("relaunch");
    ASSERT_EQ(r.status, 0);
    const fs::path bios = fs::canonical(r.media / "bios.bin");
    for (const fs::path& dir : {r.work, r.bin_dir, r.media / "product"}) {
        EXPECT_EQ(read_text(dir / "bios.cfg"), bios.string() + "\n") << dir;
        EXPECT_EQ(read_text(dir / "rom.cfg"), (r.media / "Game (Disc 2).cue").string() + "\n") << dir;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    EXPECT_EQ(r.beside("bios.cfg"), bios);
}

TEST(LauncherSidecars, FileHelpers) {
    TempDir dir;
    EXPECT_EQ(lps_streq_ci("PSX", "psx"), 1);
    EXPECT_EQ(lps_streq_ci("ps", "psx"), 0);
    EXPECT_EQ(lps_streq_ci("", ""), 1);
    write_size(dir.path / "empty", 0);
    unsigned char* data = nullptr;
    size_t size = 99;
    ASSERT_EQ(lm_read_whole_file((dir.path / "empty").c_str(), &data, &size), 1);
    EXPECT_EQ(size, 0u);
    std::free(data);
    EXPECT_EQ(lm_read_whole_file((dir.path / "missing").c_str(), &data, &size), 0);
    write_size(dir.path / "big", 4096);
    EXPECT_EQ(lm_read_whole_file_capped((dir.path / "big").c_str(), 4095, &data, &size), 0);
    lm_copy_file((dir.path / "big").c_str(), (dir.path / "copy").c_str());
    EXPECT_EQ(fs::file_size(dir.path / "copy"), 4096u);
    lm_write_sidecar_in_dir(dir.path.c_str(), "x.cfg", "value");
    EXPECT_EQ(read_text(dir.path / "x.cfg"), "value\n");
    lm_write_sidecar_in_dir((dir.path.string() + "/").c_str(), "x.cfg", "");
    EXPECT_FALSE(fs::exists(dir.path / "x.cfg"));
    // A sidecar that cannot be written says so, on stderr and in the launcher's notice; a folder
    // in its place is left as it is.
    fs::create_directory(dir.path / "disc.cfg");
    launcher_notice_clear();
    testing::internal::CaptureStderr();
    lm_write_sidecar_in_dir(dir.path.c_str(), "disc.cfg", "/discs/game.cue");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string path = (dir.path / "disc.cfg").string();
    EXPECT_EQ(err, "launcher: cannot write " + path + ": Is a directory\n");
    EXPECT_EQ(launcher_notice_text(), "Could not save " + path + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(dir.path / "disc.cfg"));
    launcher_notice_clear();
}

}  // namespace

namespace {

// "New" on a card slot whose chosen name cannot be written: the slot keeps its card and the
// launcher says why.
TEST(LauncherSidecars, NewCardThatCannotBeWritten) {
    TempDir dir;
    auto m = new_model();
    RecompLauncherCGameInfo g = psx_game();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const std::string before = m->settings.memcard1_path;
    const fs::path folder = dir.path / "card.mcd";
    fs::create_directory(folder);
    launcher_notice_clear();
    testing::internal::CaptureStderr();
    launcher_model_new_memcard(m.get(), 0, folder.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "launcher: cannot create the memory card " + folder.string() + ": Is a directory\n");
    EXPECT_EQ(launcher_notice_text(), "Could not save " + folder.string() + ": Is a directory");
    EXPECT_EQ(m->settings.memcard1_path, before);
    EXPECT_FALSE(m->memcard_created[0]);
    EXPECT_TRUE(fs::is_directory(folder));
    launcher_notice_clear();
}

}  // namespace
