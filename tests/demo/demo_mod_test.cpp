// The demo's bundled mod through the real executable: enabled it sets 16:9 and the demo's
// game.toml draws natively wide; present but disabled, or without a mods folder, the run is stock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/run_exe.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDemoDir = KESTROVAN_DEMO_DIR;
const fs::path kBundled = fs::path(KESTROVAN_EXE).parent_path() / "mods" / "bundled";

runtime_test::ExeRun play(const fs::path& dir) {
    return runtime_test::run_kestrovan(dir,
                                       {"--headless", "--no-launcher", "--game", (kDemoDir / "game.toml").string(),
                                        "--disc", (kDemoDir / "kvdemo.cue").string(), "--memcard-dir",
                                        (dir / "cards").string()},
                                       {}, 60, {}, "kestrovan runtime: executing from PC");
}

TEST(DemoMod, EnabledWidensThePictureDisabledOrAbsentStaysStock) {
    ASSERT_TRUE(fs::exists(kBundled / "kestrovan.demo-wide" / "1.0.0" / "manifest.toml"));
    struct Case {
        const char* name;
        bool bundled;
        const char* state;  // state.toml, or null for none
        bool wide;
    };
    const Case cases[] = {
        {"an empty mods folder", false, nullptr, false},
        {"bundled, disabled by default", true, nullptr, false},
        {"bundled and enabled", true,
         "format_version = 2\n[[feature]]\npackage_id = \"kestrovan.demo-wide\"\nid = \"wide\"\nenabled = true\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = runtime_test::install_dir(std::string("demo-mod-") + (c.bundled ? "b" : "n") + (c.state ? "e" : "d"));
        fs::create_directories(dir / "mods" / "bundled");
        if (c.bundled) fs::copy(kBundled, dir / "mods" / "bundled", fs::copy_options::recursive);
        if (c.state) runtime_test::write_text(dir / "mods" / "state.toml", c.state);
        const runtime_test::ExeRun r = play(dir);
        EXPECT_EQ(r.err.find("kestrovan: mods unavailable"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("kestrovan: mod selected fixed display aspect 16:9\n") != std::string::npos, c.wide) << r.out;
        EXPECT_EQ(r.out.find("kestrovan: widescreen 16:9 (native-wide") != std::string::npos, c.wide) << r.out;
    }
}

}  // namespace
