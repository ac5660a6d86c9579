// Every early end of the start-up sequence, with the real executable in a folder of its own:
// the exact line, the status, and nothing left running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "disc/disc_fixture.h"
#include "runtime/run_exe.h"

using namespace runtime_test;

namespace {

struct ExitCase {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& dir)> setup;  // returns the arguments
    int status;
    std::string stderr_has;  // "{D}" stands for the folder
    std::vector<std::pair<std::string, std::string>> env = {};
};

std::string expand(std::string s, const fs::path& dir) {
    for (size_t at; (at = s.find("{D}")) != std::string::npos;) s.replace(at, 3, dir.string());
    return s;
}

const ExitCase kCases[] = {
    {"GameTomlSyntaxErrorFoundBesideTheExecutable",
     [](const fs::path& d) {
         write_text(d / "game.toml", "[game\n");
         return std::vector<std::string>{"--headless"};
     },
     1, "kestrovan: failed to load --game {D}/game.toml: TOML syntax error in {D}/game.toml"},
    {"GameTomlNamedButMissing",
     [](const fs::path&) { return std::vector<std::string>{"--headless", "--game", "nowhere/game.toml"}; }, 1,
     "kestrovan: failed to load --game nowhere/game.toml: "},
    {"GameTomlIsAFifoBesideTheExecutable",  // read as it is found, it would block forever
     [](const fs::path& d) {
         mkfifo((d / "game.toml").c_str(), 0644);
         return std::vector<std::string>{"--headless"};
     },
     1, "kestrovan: failed to load --game {D}/game.toml: "},
    {"NoDiscWithAGameToml",
     [](const fs::path& d) {
         write_text(d / "game.toml", game_toml());
         return std::vector<std::string>{"--headless"};
     },
     1, "kestrovan: no disc image selected; exiting.\n"},
    {"ExplicitDiscMissingRefusesEvenWithoutGameToml",
     [](const fs::path& d) {
         write_text(d / "good.iso", "");  // disc.cfg names something else; it must not be tried
         write_text(d / "disc.cfg", (d / "good.iso").string() + "\n");
         return std::vector<std::string>{"--headless", "--disc", "missing.cue"};
     },
     1, "Disc Image Not Found: "},
    {"MemcardDirUnderAFile",
     [](const fs::path& d) {
         write_text(d / "plain", "x");
         return std::vector<std::string>{"--headless", "--memcard-dir", "plain/cards"};
     },
     1, "kestrovan: cannot create --memcard-dir {D}/plain/cards: Not a directory\n"},
    {"NoBiosWhenTheBuiltInIsNotAllowed",
     [](const fs::path& d) {
         write_text(d / "game.toml", game_toml("[runtime]\nopenbios = false\n"));
         return std::vector<std::string>{"--headless"};
     },
     1, "kestrovan: no BIOS selected; exiting.\n"},
    {"BundledBiosMissing",
     [](const fs::path& d) {
         fs::remove(d / "bios" / "openbios.bin");
         return std::vector<std::string>{"--headless"};
     },
     1, "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or does not "
        "match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.\n"},
    {"BundledBiosOfTheRightSizeButAnotherCrc",
     [](const fs::path& d) {
         fs::remove(d / "bios" / "openbios.bin");
         write_text(d / "bios" / "openbios.bin", std::string(524288, '\x5A'));
         return std::vector<std::string>{"--headless"};
     },
     1, "Bundled BIOS Missing: "},
    {"DiscThatCannotBeMounted",
     [](const fs::path& d) {
         // The cue names a file that is not there; the image beside it is found for the check only.
         write_text(d / "data.bin", std::string(2352 * 100, '\0'));
         write_text(d / "game.cue", "FILE \"missing.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
         return std::vector<std::string>{"--headless", "--disc", "game.cue"};
     },
     1, "Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM drive could not mount it, so "
        "the game would boot with an empty drive.\n\nSelected:\n{D}/game.cue\n\nThe cue sheet \"game.cue\" references "
        "files that are not next to it: \"missing.bin\".\n\nIf this is a .cue, check that every FILE line it names "
        "exists next to it; selecting the .bin directly also works.\n"},
    {"NetplayRequestedWithoutADisc", [](const fs::path&) { return std::vector<std::string>{"--headless", "--netplay"}; },
     1, "kestrovan: netplay refused \u2014 no verified disc TOC fingerprint (mount the supported .cue dump)\n"},
    {"NetplayRequestedWithADisc",
     [](const fs::path& d) {
         const fs::path iso = make_serial_iso(d, "SLUS_000.01");
         return std::vector<std::string>{"--headless", "--net-peer", "127.0.0.1:7000", "--disc", iso.string()};
     },
     1, "kestrovan: netplay start failed (-1) \u2014 built without tessel-net, or bind/peer invalid (slot=0 "
        "bind=0.0.0.0:7777 peer=127.0.0.1:7000)\n"},
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class StartupExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(StartupExit, PrintsItsLineAndEndsWithItsStatus) {
    const ExitCase& c = GetParam();
    const fs::path dir = install_dir(c.name);
    const std::vector<std::string> args = c.setup(dir);
    const ExeRun r = run_kestrovan(dir, args, c.env);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(expand(c.stderr_has, dir)), std::string::npos) << "stderr:\n" << r.err;
    EXPECT_EQ(r.err.rfind("kestrovan: main() entered\n", 0), 0u);
    // Early ends write no exit trace.
    EXPECT_FALSE(fs::exists(dir / "psx_cps_exit_trace.json"));
}

INSTANTIATE_TEST_SUITE_P(Table, StartupExit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hostile names and non-files: the disc is used as it is named (spaces joined, shell syntax
// left alone), or refused with its notice; nothing runs, nothing hangs.
struct BadInputCase {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& dir)> setup;
    std::string stderr_has;
};

std::vector<std::string> netplay_with_disc(const fs::path& d, const std::string& file_name,
                                           std::vector<std::string> disc_words = {}) {
    const fs::path iso = make_serial_iso(d, "SLUS_000.01");
    fs::rename(iso, d / file_name);
    std::vector<std::string> args{"--headless", "--net-peer", "127.0.0.1:7000", "--disc"};
    if (disc_words.empty()) disc_words.push_back((d / file_name).string());
    args.insert(args.end(), disc_words.begin(), disc_words.end());
    return args;
}

const std::string kStartFailed = "kestrovan: netplay start failed (-1)";
const std::string kNoDisc = "kestrovan: no disc image selected; exiting.\n";

const BadInputCase kBadInput[] = {
    {"DiscNameWithSpacesAsSeveralWords",
     [](const fs::path& d) { return netplay_with_disc(d, "my game (v1).iso", {"my", "game", "(v1).iso"}); },
     kStartFailed},
    {"DiscNameWithShellSyntax",
     [](const fs::path& d) { return netplay_with_disc(d, "$(touch pwned); `touch pwned2`.iso"); }, kStartFailed},
    {"DiscNameWithQuotes", [](const fs::path& d) { return netplay_with_disc(d, "it's \"x\".iso"); }, kStartFailed},
    {"DiscNameWithANewline", [](const fs::path& d) { return netplay_with_disc(d, "two\nlines.iso"); }, kStartFailed},
    {"DiscNameNotUtf8", [](const fs::path& d) { return netplay_with_disc(d, "\xff\xfe\x80.iso"); }, kStartFailed},
    {"DiscIsAFolder",
     [](const fs::path& d) {
         fs::create_directories(d / "folder.iso");
         return std::vector<std::string>{"--headless", "--disc", (d / "folder.iso").string()};
     },
     "Disc Image Not Found: The selected path is not a disc image file"},
    {"DiscIsAFifo",
     [](const fs::path& d) {
         mkfifo((d / "pipe.cue").c_str(), 0644);
         return std::vector<std::string>{"--headless", "--disc", (d / "pipe.cue").string()};
     },
     "Disc Image Not Found: The selected path is not a disc image file"},
    {"DevZeroAsBiosIsIgnoredForTheBuiltIn",
     [](const fs::path& d) {
         std::vector<std::string> args = netplay_with_disc(d, "g.iso");
         args.insert(args.begin(), {"--bios", "/dev/zero"});
         return args;
     },
     kStartFailed},
    {"FifoAsBiosIsIgnoredForTheBuiltIn",
     [](const fs::path& d) {
         mkfifo((d / "bios.bin").c_str(), 0644);
         std::vector<std::string> args = netplay_with_disc(d, "g.iso");
         args.insert(args.begin(), (d / "bios.bin").string());
         return args;
     },
     kStartFailed},
    {"FolderAsMemcardDirParentFile",
     [](const fs::path& d) {
         mkfifo((d / "cards").c_str(), 0644);
         return std::vector<std::string>{"--headless", "--memcard-dir", (d / "cards").string()};
     },
     "kestrovan: cannot create --memcard-dir "},
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class StartupBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(StartupBadInput, NoticeOrExitLineAndNothingRuns) {
    const BadInputCase& c = GetParam();
    const fs::path dir = install_dir(c.name);
    const std::vector<std::string> args = c.setup(dir);
    const ExeRun r = run_kestrovan(dir, args);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << "stderr:\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / "pwned") || fs::exists(dir / "pwned2"));
}

INSTANTIATE_TEST_SUITE_P(Table, StartupBadInput, ::testing::ValuesIn(kBadInput),
                         [](const auto& info) { return std::string(info.param.name); });

// A disc whose serial is not the game's is announced and still booted. The netplay request
// stops the run after machine set-up, which proves the start-up went on past the disc.
TEST(StartupDisc, WrongSerialWarnsAndBootsAnyway) {
    const fs::path dir = install_dir("wrong-serial");
    write_text(dir / "game.toml", game_toml());
    const fs::path iso = make_serial_iso(dir, "SLES_999.99");
    const ExeRun r = run_kestrovan(dir, {"--headless", "--net-peer", "127.0.0.1:7000", "--disc", iso.string()});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_NE(r.err.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                         "ID STRT-00001 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. "
                         "The runtime will try to run it anyway.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("kestrovan runtime: loading BIOS from "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("no disc image selected"), std::string::npos) << r.err;
}

}  // namespace
