// The real executable started with a --disc it cannot use: the launcher opens its first-run setup
// on the media page, whose error line names the disc and the reason the disc check gave. The
// pictures go to KV_UI_SHOTS_DIR when set (for a person to look at), else to the run's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "png_test_util.h"
#include "runtime/run_exe.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

// Pixels of the theme's warning colour (errors, "Needed") in a rectangle.
int warning_pixels(const Png& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += p.at(x, y)[0] > 180 && p.at(x, y)[2] < 120;
    return n;
}

// The launcher's first picture for this command line, and what the run printed.
Png media_page(const char* name, const std::vector<std::string>& disc_args, std::string* printed) {
    const fs::path dir = runtime_test::install_dir(name);
    runtime_test::write_text(dir / "game.toml", runtime_test::game_toml());
    runtime_test::write_text(dir / "notes.cue", "These are my notes, not a cue sheet.\n");
    const char* keep = std::getenv("KV_UI_SHOTS_DIR");
    const std::string shot = (keep && *keep ? fs::path(keep) : dir).string() + "/" + name + ".png";
    std::vector<std::string> args{"--launcher"};
    for (const std::string& a : disc_args) args.push_back(a.rfind("{D}/", 0) == 0 ? dir.string() + a.substr(3) : a);
    const std::vector<fs::path> kept = {dir / "game.toml", dir / "notes.cue", dir / "bios" / "openbios.bin"};
    std::vector<std::string> before;
    for (const fs::path& p : kept) before.push_back(runtime_test::read_text(p));
    const runtime_test::ExeRun run = runtime_test::run_kestrovan(
        dir, args, {{"LNG_SCRIPT", "size:1100x880;wait:30;shot:" + shot + ";quit"}}, 120);
    *printed = run.out + run.err;
    EXPECT_EQ(run.status, 0) << *printed;
    EXPECT_NE(run.out.find("kestrovan: launcher closed; exiting."), std::string::npos) << *printed;
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(runtime_test::read_text(kept[i]), before[i]) << kept[i];
    return Png(shot);
}

}  // namespace

TEST(LauncherShots, TheMediaPageNamesAnUnusableDiscArgument) {
    std::string printed;
    const Png plain = media_page("media_no_disc", {}, &printed);
    const Png named = media_page("media_bad_disc", {"--disc", "{D}/notes.cue"}, &printed);
    ASSERT_EQ(plain.w, 1100);
    ASSERT_EQ(named.w, 1100);
    // Both pages show "Needed" in the warning colour at the modal's left edge, beside "(none
    // selected)". Right of it (the modal is 640 wide, in the middle) only the error line under
    // the steps has that colour: none without it, a line or two of text with it.
    EXPECT_EQ(warning_pixels(plain, 320, 100, 860, 800), 0);
    EXPECT_GT(warning_pixels(named, 320, 100, 860, 800), 400) << "no error line on the media page";
}
