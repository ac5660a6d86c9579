// The real executable's launcher with one of its fonts damaged (cut short, or a picture in its
// place): it starts under the test command's X server, shows its page and quits by script with
// status 0, and one stderr line names the file it left out. The pictures go to KV_UI_SHOTS_DIR
// when set (for a person to look at), else to the run's folder.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "png_test_util.h"
#include "runtime/run_exe.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

struct Damage {
    const char* name;
    void (*apply)(const fs::path& font);
};

void cut_to(const fs::path& font, uintmax_t bytes) { fs::resize_file(font, bytes); }

const char* const kFonts[] = {"LatoLatin-Regular.ttf", "NotoSansJP-Subset.ttf", "NotoSansSymbols2-Regular.ttf"};
const char* const kFontNames[] = {"Main", "Japanese", "Symbols"};
const Damage kDamages[] = {
    {"CutTo100Bytes", [](const fs::path& f) { cut_to(f, 100); }},
    // The offset table and the table directory whole (12 + 16 a table: at most 236 bytes here).
    {"CutAfter1000BytesHeaderWhole", [](const fs::path& f) { cut_to(f, 1000); }},
    {"APictureInItsPlace",
     [](const fs::path& f) {
         std::vector<unsigned char> rgb(16 * 16 * 3, 0x80);
         fs::remove(f);
         ASSERT_NE(stbi_write_png(f.c_str(), 16, 16, 3, rgb.data(), 16 * 3), 0);
     }},
};

// The executable itself in the folder (not a link: the launcher finds its fonts beside the
// executable's real path), its pictures linked, its fonts copied.
fs::path launcher_folder(const std::string& name) {
    const fs::path dir = runtime_test::install_dir(name);
    fs::remove(dir / "kestrovan");
    std::error_code ec;
    fs::create_hard_link(KESTROVAN_EXE, dir / "kestrovan", ec);
    if (ec) fs::copy_file(KESTROVAN_EXE, dir / "kestrovan");
    fs::create_directories(dir / "assets");
    fs::create_directory_symlink(fs::path(KESTROVAN_LAUNCHER_ASSETS) / "img", dir / "assets" / "img");
    fs::copy(fs::path(KESTROVAN_LAUNCHER_ASSETS) / "fonts", dir / "assets" / "fonts");
    runtime_test::write_text(dir / "game.toml", runtime_test::game_toml());
    return dir;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

class DamagedFont : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(DamagedFont, IsLeftOutAsAMissingOneWithOneLine) {
    const char* font = kFonts[std::get<0>(GetParam())];
    const Damage& damage = kDamages[std::get<1>(GetParam())];
    const std::string name = std::string("font_") + kFontNames[std::get<0>(GetParam())] + damage.name;
    const fs::path dir = launcher_folder(name);
    const fs::path damaged = dir / "assets" / "fonts" / font;
    damage.apply(damaged);
    const char* keep = std::getenv("KV_UI_SHOTS_DIR");
    const std::string shot = (keep && *keep ? fs::path(keep) : dir).string() + "/" + name + ".png";
    const runtime_test::ExeRun run = runtime_test::run_kestrovan(
        dir, {"--launcher"}, {{"LNG_SCRIPT", "size:1100x880;wait:30;shot:" + shot + ";quit"}}, 120);
    const std::string printed = run.out + run.err;
    EXPECT_EQ(run.status, 0) << printed;
    EXPECT_NE(run.out.find("kestrovan: launcher closed; exiting."), std::string::npos) << printed;
    const std::vector<std::string> named = lines_with(run.err, damaged.string());
    ASSERT_EQ(named.size(), 1u) << run.err;
    EXPECT_NE(named[0].find("is not a usable font"), std::string::npos) << named[0];
    EXPECT_EQ(lines_with(run.err, "is not a usable font").size(), 1u) << "only the damaged font is named\n" << run.err;
    EXPECT_EQ(Png(shot).w, 1100) << "the launcher drew its page";
}

std::string row_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    return std::string(kFontNames[std::get<0>(info.param)]) + kDamages[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Fonts, DamagedFont, ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, 3)),
                         row_name);

}  // namespace
