// Which disc a start without the launcher mounts when settings.toml remembers one: the real
// executable, headless, until the text guard names the mounted disc's boot file and text size.
// Raw discs: the game's, one of the game's serial elsewhere, another game's, a third game's, one
// whose boot file names no serial, and a cue sheet whose track is gone; each boot file has its own
// size, so the guard's line tells them apart. The launcher's dashboard shows the disc chosen the
// same way; its shot goes to KV_UI_SHOTS_DIR when set (for a person to look at).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "launcher/png_test_util.h"
#include "runtime/run_exe.h"

using namespace runtime_test;

namespace {

struct Disc {
    const char* folder;
    const char* boot;   // the boot file, whose name gives the serial
    size_t text_bytes;  // its size after the 2 KiB header
};

const std::map<char, Disc> kDiscs = {
    {'G', {"game", "STRT_000.01", 0x1000}},     // the game's
    {'S', {"copy", "STRT_000.01", 0x2000}},     // the game's serial at another path
    {'O', {"other", "SLES_999.99", 0x3000}},    // another game's
    {'T', {"third", "SCUS_111.11", 0x4000}},    // a third game's
    {'N', {"noserial", "KVBOOT.EXE", 0x5000}},  // boots a file whose name is no serial
};

// The line naming what was mounted: the guard reads the disc's boot file (game.toml's exe is absent).
std::string mounted_line(char d) {
    char range[64];
    std::snprintf(range, sizeof range, "0x80010000..0x%08X", unsigned(0x80010000u + kDiscs.at(d).text_bytes));
    return std::string("kestrovan: text image guard armed (") + range + ", disc " + kDiscs.at(d).boot + ")\n";
}

// game.toml listing the discs, with or without the game's id.
std::string game_toml_listing(const std::vector<fs::path>& discs, bool id) {
    std::string list;
    for (const fs::path& d : discs) list += (list.empty() ? "\"" : ", \"") + d.string() + "\"";
    std::string toml = game_toml("discs = [" + list + "]\n");
    const std::string id_line = "id = \"STRT-00001\"\n";
    if (!id) toml.erase(toml.find(id_line), id_line.size());
    return toml;
}

class StartupDiscChoice : public ::testing::Test {
protected:
    static inline fs::path s_root;
    static inline std::map<char, fs::path> s_cue;

    static void SetUpTestSuite() {
        s_root = install_dir("disc-choice-discs", false);
        for (const auto& [d, disc] : kDiscs)
            s_cue[d] = make_serial_raw_disc(s_root / disc.folder, disc.boot, disc.text_bytes);
        fs::create_directories(s_root / "a-folder.cue");
        write_text(s_root / "broken" / "disc.cue",
                   "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    void SetUp() override {
        for (const auto& [d, cue] : s_cue) ASSERT_FALSE(cue.empty()) << "could not make disc " << d;
    }
};

// Each row: game.toml's id and discs, settings.toml's [disc] path (as written there), the folder
// the start is made from, --disc; then the disc mounted and the line that sets the remembered one
// aside ("" when none is). Remembered paths: a disc's letter, 'M' a disc that is gone, 'F' a
// folder, 'B' a cue sheet whose track is gone, or the relative text of `relative`.
TEST_F(StartupDiscChoice, ARememberedDiscThatCannotServeOrIsAnotherGamesIsSetAside) {
    struct Row {
        const char* name;
        bool id;
        std::vector<char> discs;
        char remembered;
        const char* relative;  // written instead of an absolute path when not null
        bool elsewhere;        // started from a folder that holds nothing the path names
        char disc_arg;
        char mounted;
        const char* why;
    } rows[] = {
        {"another game's disc, game.toml has an id", true, {'G'}, 'O', nullptr, false, 0, 'G',
         "its boot serial is SLES-99999, not STRT-00001"},
        {"the game's serial at another path", true, {'G'}, 'S', nullptr, false, 0, 'S', ""},
        {"another game's disc listed in game.toml", true, {'G', 'O'}, 'O', nullptr, false, 0, 'O', ""},
        {"--disc over the remembered disc", true, {'G'}, 'O', nullptr, false, 'S', 'S', ""},
        {"a remembered disc that is gone", true, {'G'}, 'M', nullptr, false, 0, 'G', "it does not exist"},
        {"no id: another game's serial", false, {'G'}, 'O', nullptr, false, 0, 'G',
         "its boot serial is SLES-99999, not STRT-00001"},
        {"no id: the game's serial at another path", false, {'G'}, 'S', nullptr, false, 0, 'S', ""},
        {"no id: a remembered disc that is gone", false, {'G'}, 'M', nullptr, false, 0, 'G', "it does not exist"},
        {"no id: a folder", false, {'G'}, 'F', nullptr, false, 0, 'G', "it is not a file"},
        {"no id: a cue sheet whose track is gone", false, {'G'}, 'B', nullptr, false, 0, 'G', "it cannot be opened"},
        {"no id: a disc whose boot file names no serial", false, {'G'}, 'N', nullptr, false, 0, 'N', ""},
        {"no id: game.toml's disc names no serial", false, {'N'}, 'O', nullptr, false, 0, 'O', ""},
        {"no id: another game's disc listed in game.toml", false, {'G', 'O'}, 'O', nullptr, false, 0, 'O', ""},
        {"no id: the serial of the set's second disc", false, {'O', 'G'}, 'S', nullptr, false, 0, 'S', ""},
        {"no id: a serial no disc of the set has", false, {'G', 'O'}, 'T', nullptr, false, 0, 'G',
         "its boot serial is SCUS-11111, not STRT-00001 or SLES-99999"},
        {"no id: a relative path, started from another folder, found beside the executable", false, {'G'}, 'S',
         "discs/copy/disc.cue", true, 0, 'S', ""},
        {"no id: a relative path, started from another folder, found above the executable", false, {'G'}, 'S',
         "disc-choice-discs/copy/disc.cue", true, 0, 'S', ""},
        {"no id: a relative path found nowhere", false, {'G'}, 'S', "discs/gone/disc.cue", true, 0, 'G',
         "it does not exist"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = install_dir("disc-choice");
        fs::create_directory_symlink(s_root, dir / "discs");
        std::vector<fs::path> discs;
        for (char d : r.discs) discs.push_back(s_cue.at(d));
        write_text(dir / "project" / "game.toml", game_toml_listing(discs, r.id));
        const std::map<char, fs::path> special = {{'M', s_root / "gone" / "disc.cue"},
                                                  {'F', s_root / "a-folder.cue"},
                                                  {'B', s_root / "broken" / "disc.cue"}};
        const fs::path remembered = r.relative                  ? fs::path(r.relative)
                                    : special.count(r.remembered) ? special.at(r.remembered)
                                                                  : s_cue.at(r.remembered);
        write_text(dir / "settings.toml", "[disc]\npath = \"" + remembered.string() + "\"\n");
        std::vector<std::string> args{"--headless", "--no-launcher", "--game", (dir / "project" / "game.toml").string()};
        if (r.disc_arg) args.insert(args.end(), {"--disc", s_cue.at(r.disc_arg).string()});
        const fs::path cwd = r.elsewhere ? install_dir("disc-choice-elsewhere", false) : fs::path();

        const ExeRun run = run_kestrovan(dir, args, {}, 60, cwd, "kestrovan: text image guard armed");
        EXPECT_NE(run.out.find(mounted_line(r.mounted)), std::string::npos) << run.out << run.err;
        const std::string aside = "kestrovan: settings.toml's remembered disc ";
        if (*r.why) {
            // Named as settings.toml holds it: the cue sheet, a relative path as written.
            const std::string line = aside + remembered.string() + " is set aside (" + r.why;
            const size_t at = run.out.find(line);
            const std::string tail = "; game.toml's disc " + s_cue.at(r.discs[0]).string() + " stays selected\n";
            const size_t end = at == std::string::npos ? at : run.out.find('\n', at);
            EXPECT_TRUE(end != std::string::npos && run.out.substr(end + 1 - tail.size(), tail.size()) == tail)
                << "wanted a line beginning " << line << "\n" << run.out;
        } else {
            EXPECT_EQ(run.out.find(aside), std::string::npos) << run.out;
        }
    }
}

// The launcher shows game.toml's disc, not the remembered one it set aside: its dashboard is the
// dashboard of a start that remembers game.toml's disc itself (the other disc's serial and region
// would show).
TEST_F(StartupDiscChoice, TheLauncherShowsGameTomlsDiscWhenTheRememberedOneIsSetAside) {
    const char* keep = std::getenv("KV_UI_SHOTS_DIR");
    const auto dashboard = [&](const char* name, char remembered, std::string* out) {
        const fs::path dir = install_dir(name);
        write_text(dir / "game.toml", game_toml_listing({s_cue.at('G')}, false));
        write_text(dir / "settings.toml", "[disc]\npath = \"" + s_cue.at(remembered).string() + "\"\n");
        const std::string shot = (keep && *keep ? fs::path(keep) : dir).string() + "/" + name + ".png";
        const ExeRun run =
            run_kestrovan(dir, {"--launcher"}, {{"LNG_SCRIPT", "size:1100x880;wait:30;shot:" + shot + ";quit"}}, 120);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("kestrovan: launcher closed; exiting."), std::string::npos) << run.out << run.err;
        *out = run.out;
        return launcher_test::Png(shot);
    };
    std::string out, reference_out;
    const launcher_test::Png shown = dashboard("disc_choice_dashboard_other_remembered", 'O', &out);
    const launcher_test::Png reference = dashboard("disc_choice_dashboard_own_remembered", 'G', &reference_out);
    EXPECT_NE(out.find("kestrovan: settings.toml's remembered disc " + s_cue.at('O').string() + " is set aside ("),
              std::string::npos)
        << out;
    ASSERT_EQ(reference.w, 1100) << "the launcher drew its page";
    EXPECT_EQ(shown.w, reference.w);
    EXPECT_EQ(shown.h, reference.h);
    EXPECT_TRUE(shown.rgb == reference.rgb) << "the dashboard shows another disc than game.toml's";
}

}  // namespace
