// The demo's bundled mod through the real executable: enabled it sets 16:9 and the demo's
// game.toml draws natively wide; present but disabled, or without a mods folder, the run is stock.
// English comes from the demo's tables when the language asks for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/run_exe.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDemoDir = KESTROVAN_DEMO_DIR;
const fs::path kBundled = fs::path(KESTROVAN_EXE).parent_path() / "mods" / "bundled";

runtime_test::ExeRun play(const fs::path& dir, const char* lang) {
    std::vector<std::pair<std::string, std::string>> env;
    if (lang) env.push_back({"PSX_LANG", lang});
    return runtime_test::run_kestrovan(dir,
                                       {"--headless", "--no-launcher", "--game", (kDemoDir / "game.toml").string(),
                                        "--disc", (kDemoDir / "kvdemo.cue").string(), "--memcard-dir",
                                        (dir / "cards").string()},
                                       env, 60, {}, "kestrovan runtime: executing from PC");
}

TEST(DemoMod, EnabledWidensThePictureDisabledOrAbsentStaysStock) {
    ASSERT_TRUE(fs::exists(kBundled / "kestrovan.demo-wide" / "1.0.0" / "manifest.toml"));
    struct Case {
        const char* name;
        bool bundled;
        const char* state;  // state.toml, or null for none
        bool wide;
        const char* lang;  // PSX_LANG, as `./scripts/run.sh --demo-mod` sets it, or null
    };
    const Case cases[] = {
        {"an empty mods folder", false, nullptr, false, nullptr},
        {"bundled, disabled by default", true, nullptr, false, nullptr},
        {"bundled and enabled, English", true,
         "format_version = 2\n[[feature]]\npackage_id = \"kestrovan.demo-wide\"\nid = \"wide\"\nenabled = true\n", true, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = runtime_test::install_dir(std::string("demo-mod-") + (c.bundled ? "b" : "n") + (c.state ? "e" : "d"));
        fs::create_directories(dir / "mods" / "bundled");
        if (c.bundled) fs::copy(kBundled, dir / "mods" / "bundled", fs::copy_options::recursive);
        if (c.state) runtime_test::write_text(dir / "mods" / "state.toml", c.state);
        const runtime_test::ExeRun r = play(dir, c.lang);
        EXPECT_EQ(r.err.find("kestrovan: mods unavailable"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("kestrovan: mod selected fixed display aspect 16:9\n") != std::string::npos, c.wide) << r.out;
        EXPECT_EQ(r.out.find("kestrovan: widescreen 16:9 (native-wide") != std::string::npos, c.wide) << r.out;
        // The demo's tables, whatever the mods: only the language arms them.
        const std::string tables = (kDemoDir / "translations").string();
        EXPECT_NE(r.err.find(c.lang ? "[xlate] loaded 5 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s) in " +
                                          tables + " (lang=en apply=on)\n"
                                    : "[xlate] loaded 5 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 1 file(s) in " +
                                          tables + " (lang=jp apply=off)\n"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
