// The real executable started with a --disc it cannot use: the launcher opens its first-run setup
// on the media page, whose error line names the disc and the reason the disc check gave. The
// pictures go to KV_UI_SHOTS_DIR when set (for a person to look at), else to the run's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "png_test_util.h"
#include "ui_test_util.h"
#include "runtime/run_exe.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

// The launcher's first picture for this command line, and what the run printed.
Png media_page(const char* name, const std::vector<std::string>& disc_args, std::string* printed, fs::path* folder) {
    const fs::path dir = runtime_test::install_dir(name);
    *folder = dir;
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

// The setup's media page as the launcher lays it out with `error` as the model's error line: the
// lines it wraps the text into and where the modal shows them.
ui_test::WrapLayout media_page_error(const std::string& error) {
    RecompLauncherCGameInfo info = ui_test::psx_info();
    info.generate_block_present = 1;  // as the demo's game.toml gives it: the setup can open
    info.bios_selectable = 1;
    info.setup_needed = 1;
    info.media_error_text = error.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->setup_open, 1);
    EXPECT_EQ(std::string(m->job_error), error);
    return ui_test::wrap_layout(m.get(), "First-run setup", error);
}

// The row of the modal's bottom edge below `from`: the first that is as light as the greyed page
// around the modal (the modal's own colours are darker).
int modal_bottom(const Png& p, int x, int from) {
    int y = from;
    while (y < p.h && p.luma(x, y) <= 50) ++y;
    return y;
}

}  // namespace

TEST(LauncherShots, TheMediaPageNamesAnUnusableDiscArgument) {
    std::string printed;
    fs::path plain_dir, named_dir;
    const Png plain = media_page("media_no_disc", {}, &printed, &plain_dir);
    const Png named = media_page("media_bad_disc", {"--disc", "{D}/notes.cue"}, &printed, &named_dir);
    ASSERT_EQ(plain.w, 1100);
    ASSERT_EQ(named.w, 1100);
    const std::string error = "--disc " + (named_dir / "notes.cue").string() + ": The cue sheet \"notes.cue\" names no FILE.";
    const ui_test::WrapLayout modal = media_page_error(error);
    ASSERT_GE(modal.lines, 1);
    EXPECT_FALSE(modal.scrolls);
    // In the modal's column the warning colour shows "Needed" beside "(none selected)" on both
    // pages, and under the steps the error line: every line the launcher wraps it into, the last
    // one whole above the modal's bottom.
    const std::vector<Band> none = warning_bands(plain, modal.left, 0, modal.right, plain.h);
    const std::vector<Band> bands = warning_bands(named, modal.left, 0, modal.right, named.h);
    EXPECT_EQ(none.size(), 1u) << "\"Needed\" alone on the page without an error";
    ASSERT_EQ(bands.size(), size_t(1 + modal.lines)) << "\"Needed\" and the error's lines on the media page";
    const int bottom = modal_bottom(named, modal.left - 4, bands.back().bottom);
    EXPECT_LT(bands.back().bottom, bottom - int(modal.bottom - modal.clip_bottom)) << "the last line is cut at the modal's bottom";
}
