// Which disc a start without the launcher mounts when settings.toml remembers one: the real
// executable, headless, until the text guard names the mounted disc's boot file and text size.
// Three raw discs: the game's, one of the game's serial elsewhere, one of another game's serial;
// each boot file has its own size, so the guard's line tells them apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runtime/run_exe.h"

using namespace runtime_test;

namespace {

struct Disc {
    const char* folder;
    const char* boot;   // the boot file, whose name gives the serial
    size_t text_bytes;  // its size after the 2 KiB header
};

const std::map<char, Disc> kDiscs = {
    {'G', {"game", "STRT_000.01", 0x1000}},   // the game's
    {'S', {"copy", "STRT_000.01", 0x2000}},   // the game's serial at another path
    {'O', {"other", "SLES_999.99", 0x3000}},  // another game's
};

// The line naming what was mounted: the guard reads the disc's boot file (game.toml's exe is absent).
std::string mounted_line(char d) {
    char range[64];
    std::snprintf(range, sizeof range, "0x80010000..0x%08X", unsigned(0x80010000u + kDiscs.at(d).text_bytes));
    return std::string("kestrovan: text image guard armed (") + range + ", disc " + kDiscs.at(d).boot + ")\n";
}

class StartupDiscChoice : public ::testing::Test {
protected:
    static inline fs::path s_root;
    static inline std::map<char, fs::path> s_cue;

    static void SetUpTestSuite() {
        s_root = install_dir("disc-choice-discs", false);
        for (const auto& [d, disc] : kDiscs)
            s_cue[d] = make_serial_raw_disc(s_root / disc.folder, disc.boot, disc.text_bytes);
    }
    void SetUp() override {
        for (const auto& [d, cue] : s_cue) ASSERT_FALSE(cue.empty()) << "could not make disc " << d;
    }
    static fs::path bin(char d) { return s_cue.at(d).parent_path() / "disc.bin"; }
};

// Each row: game.toml's id and discs, settings.toml's [disc] path, --disc; then the disc mounted
// and the line that sets the remembered one aside ("" when none is).
TEST_F(StartupDiscChoice, ARememberedDiscOfAnotherGameIsSetAside) {
    struct Row {
        const char* name;
        bool id;
        std::vector<char> discs;
        char remembered;  // 'M': a disc that is no longer there
        char disc_arg;
        char mounted;
        const char* why;
    } rows[] = {
        {"another game's disc, game.toml has an id", true, {'G'}, 'O', 0, 'G',
         "its boot serial is SLES-99999, not STRT-00001"},
        {"the game's serial at another path", true, {'G'}, 'S', 0, 'S', ""},
        {"another game's disc listed in game.toml", true, {'G', 'O'}, 'O', 0, 'O', ""},
        {"--disc over the remembered disc", true, {'G'}, 'O', 'S', 'S', ""},
        {"no id: nothing tells the games apart", false, {'G'}, 'O', 0, 'O', ""},
        {"a remembered disc that is gone", true, {'G'}, 'M', 0, 'G', "it does not exist"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = install_dir("disc-choice");
        std::string list;
        for (char d : r.discs) list += (list.empty() ? "\"" : ", \"") + s_cue.at(d).string() + "\"";
        std::string toml = game_toml("discs = [" + list + "]\n");
        const std::string id_line = "id = \"STRT-00001\"\n";
        if (!r.id) toml.erase(toml.find(id_line), id_line.size());
        write_text(dir / "project" / "game.toml", toml);
        const fs::path remembered = r.remembered == 'M' ? s_root / "gone" / "disc.cue" : s_cue.at(r.remembered);
        write_text(dir / "settings.toml", "[disc]\npath = \"" + remembered.string() + "\"\n");
        std::vector<std::string> args{"--headless", "--no-launcher", "--game", (dir / "project" / "game.toml").string()};
        if (r.disc_arg) args.insert(args.end(), {"--disc", s_cue.at(r.disc_arg).string()});

        const ExeRun run = run_kestrovan(dir, args, {}, 60, {}, "kestrovan: text image guard armed");
        EXPECT_NE(run.out.find(mounted_line(r.mounted)), std::string::npos) << run.out << run.err;
        const std::string aside = "kestrovan: settings.toml's remembered disc ";
        if (*r.why) {
            const fs::path shown = r.remembered == 'M' ? remembered : bin(r.remembered);
            EXPECT_NE(run.out.find(aside + shown.string() + " is set aside (" + r.why + "); game.toml's disc " +
                                   s_cue.at(r.discs[0]).string() + " stays selected\n"),
                      std::string::npos)
                << run.out;
        } else {
            EXPECT_EQ(run.out.find(aside), std::string::npos) << run.out;
        }
    }
}

}  // namespace
