// Every early end of the start-up sequence, with the real executable in a folder of its own:
// the exact line, the status, and nothing left running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disc/disc_fixture.h"
#include "runtime/run_exe.h"

using namespace runtime_test;

namespace {

// One row of the exit table. Setup runs in a fresh install folder before the executable is
// launched, so whatever it writes or removes there is the state that start finds. The row's name
// serves as both the gtest parameter name and the folder name, so it must be unique and made of
// letters and digits.
struct ExitCase {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& dir)> setup;  // returns the arguments
    int status;
    // Matched as a substring of stderr, so a row may stop early, as the ones ending in "game.toml:
    // " do, and leave the rest of the reason open.
    std::string stderr_has;  // "{D}" stands for the folder
    // The default lets a row leave the environment out; a row that needs a variable adds it as a
    // last element.
    std::vector<std::pair<std::string, std::string>> env = {};
};

// Works on its own copy of the text. Each pass searches again from the start, so the folder's path
// must not itself contain "{D}" or the loop would not end. With the folder /tmp/a, "{D}/game.cue"
// becomes "/tmp/a/game.cue"; the 3 is the length of the marker.
std::string expand(std::string s, const fs::path& dir) {
    for (size_t at; (at = s.find("{D}")) != std::string::npos;) s.replace(at, 3, dir.string());
    return s;
}

const ExitCase kCases[] = {
    {"GameTomlSyntaxErrorFoundBesideTheExecutable",
     [](const fs::path& d) {
         // The table header is not closed, which is a syntax error in TOML. No --game is passed,
         // yet the expected line still says "--game": a file found beside the executable is
         // reported in the same words as one named on the command line.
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
         // Neither this game.toml nor the command line names a disc, so the start gets as far as
         // needing one and ends there.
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
         // A regular file stands where a parent folder is needed, so creating plain/cards fails
         // with "Not a directory". The argument is relative, while the expected line shows it
         // resolved against the run's folder.
         write_text(d / "plain", "x");
         return std::vector<std::string>{"--headless", "--memcard-dir", "plain/cards"};
     },
     1, "kestrovan: cannot create --memcard-dir {D}/plain/cards: Not a directory\n"},
    {"NoBiosWhenTheBuiltInIsNotAllowed",
     [](const fs::path& d) {
         // No disc is named here either, and NoDiscWithAGameToml shows that this alone ends a
         // start. Getting the BIOS line instead means that the BIOS is settled before the disc.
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
         // Removing the entry first makes the next write create a new file. If the entry were a
         // link, writing through it would change the file it points to, which other tests may
         // share.
         fs::remove(d / "bios" / "openbios.bin");
         // 524288 bytes is 512 KiB, the size the case needs; only the contents differ, so a check
         // of the size alone would let this image through.
         write_text(d / "bios" / "openbios.bin", std::string(524288, '\x5A'));
         return std::vector<std::string>{"--headless"};
     },
     1, "Bundled BIOS Missing: "},
    {"DiscThatCannotBeMounted",
     [](const fs::path& d) {
         // The cue names a WAVE track, which the drive cannot mount; its data file passes the check alone.
         write_text(d / "data.bin", std::string(2352 * 100, '\0'));
         // music.wav is not created, yet the expected notice is about mounting. Compare
         // CueNamingAMissingFile below, where a missing BINARY file is refused earlier as "not
         // found". The data file is 100 raw sectors of 2352 bytes, 235200 in all.
         write_text(d / "game.cue", "FILE \"data.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                                    "FILE \"music.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n");
         return std::vector<std::string>{"--headless", "--disc", "game.cue"};
     },
     1, "Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM drive could not mount it, so "
        "the game would boot with an empty drive.\n\nSelected:\n{D}/game.cue\nMounted as:\n{D}/data.bin\n\nThe cue "
        "sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"data.bin\". CD audio tracks "
        "described by the cue will not be available.\n\nIf this is a .cue, check that every FILE line it names exists "
        "next to it; selecting the .bin directly also works.\n"},
    {"NetplayRequestedWithoutADisc", [](const fs::path&) { return std::vector<std::string>{"--headless", "--netplay"}; },
     1, "kestrovan: netplay refused \u2014 no verified disc TOC fingerprint (mount the supported .cue dump)\n"},
    {"NetplayRequestedWithADisc",
     [](const fs::path& d) {
         // With a real disc the request gets past the fingerprint refusal of the row above and
         // fails at the networked start instead. The slot and the bind address in the expected
         // line are not given here, so they are the defaults. Later tables use this same ending to
         // stop a run that has accepted its disc.
         const fs::path iso = make_serial_iso(d, "SLUS_000.01");
         return std::vector<std::string>{"--headless", "--net-peer", "127.0.0.1:7000", "--disc", iso.string()};
     },
     1, "kestrovan: netplay start failed (-1) \u2014 built without tessel-net, or bind/peer invalid (slot=0 "
        "bind=0.0.0.0:7777 peer=127.0.0.1:7000)\n"},
};

// gtest finds this overload through the type's namespace. Without it, a failure would print the
// bytes of the struct instead of the row's name.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class StartupExit : public ::testing::TestWithParam<ExitCase> {};

// The order matters: the folder must exist before setup fills it, and setup must finish before the
// run. The timeout is asserted first because the status and output of a run that was cut short
// would say nothing about its exit.
TEST_P(StartupExit, PrintsItsLineAndEndsWithItsStatus) {
    const ExitCase& c = GetParam();
    const fs::path dir = install_dir(c.name);
    const std::vector<std::string> args = c.setup(dir);
    const ExeRun r = run_kestrovan(dir, args, c.env);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(expand(c.stderr_has, dir)), std::string::npos) << "stderr:\n" << r.err;
    // Searching backwards from position 0 can match only at position 0, so this checks that stderr
    // begins with the line and not merely that it contains it.
    EXPECT_EQ(r.err.rfind("kestrovan: main() entered\n", 0), 0u);
    // Early ends write no exit trace.
    EXPECT_FALSE(fs::exists(dir / "psx_cps_exit_trace.json"));
}

// The lambda puts the row's name into the test's name, for example
// Table/StartupExit.PrintsItsLineAndEndsWithItsStatus/BundledBiosMissing, so one row can be picked
// with a filter. gtest rejects duplicate names and names with spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, StartupExit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hostile names and non-files: the disc is used as it is named (spaces joined, shell syntax
// left alone), or refused with its notice; nothing runs, nothing hangs.
struct BadInputCase {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& dir)> setup;
    // A substring of stderr, used without "{D}" expansion, unlike in the table above. There is no
    // status field because each row must end with 1.
    std::string stderr_has;
};

// Builds a networked start from a valid disc under an awkward name. A run that ends with
// kStartFailed has accepted the disc, since a netplay request without one ends with the "netplay
// refused" line instead. When disc_words is empty the full path is passed as one word; otherwise
// the given words follow --disc separately, as an unquoted name would arrive.
std::vector<std::string> netplay_with_disc(const fs::path& d, const std::string& file_name,
                                           std::vector<std::string> disc_words = {}) {
    const fs::path iso = make_serial_iso(d, "SLUS_000.01");
    // The disc is made under the helper's own name and then renamed, so its contents stay valid
    // and only the name is under test. The new name must not contain a slash.
    fs::rename(iso, d / file_name);
    std::vector<std::string> args{"--headless", "--net-peer", "127.0.0.1:7000", "--disc"};
    if (disc_words.empty()) disc_words.push_back((d / file_name).string());
    // The disc's words stay last because bare words after --disc may be joined into its name:
    // "my", "game" and "(v1).iso" must find "my game (v1).iso". Callers that add other arguments
    // therefore put them at the front.
    args.insert(args.end(), disc_words.begin(), disc_words.end());
    return args;
}

// Only the start of the line, without the reason and addresses. This and the other shared strings
// must stay above the tables that use them: globals in one file are initialised in order, and the
// tables copy the strings while they are being built.
const std::string kStartFailed = "kestrovan: netplay start failed (-1)";
const std::string kNoDisc = "kestrovan: no disc image selected; exiting.\n";

// Two kinds of row: those expecting kStartFailed need the disc to be accepted under its odd name
// or beside an ignored BIOS, and the others need a refusal that names the problem.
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
         // The folder has a disc image's extension, so only a check of what the path really is can
         // refuse it.
         fs::create_directories(d / "folder.iso");
         return std::vector<std::string>{"--headless", "--disc", (d / "folder.iso").string()};
     },
     "Disc Image Not Found: The selected path is not a disc image file"},
    {"DiscIsAFifo",
     [](const fs::path& d) {
         // A blocking open for reading would wait for a writer that does not exist, so a refusal
         // within the time limit shows that the kind of file is checked before it is read.
         mkfifo((d / "pipe.cue").c_str(), 0644);
         return std::vector<std::string>{"--headless", "--disc", (d / "pipe.cue").string()};
     },
     "Disc Image Not Found: The selected path is not a disc image file"},
    {"DevZeroAsBiosIsIgnoredForTheBuiltIn",
     [](const fs::path& d) {
         std::vector<std::string> args = netplay_with_disc(d, "g.iso");
         // /dev/zero has no end, so reading it whole as a BIOS image would not finish. The option
         // goes in front to keep it clear of the disc's words.
         args.insert(args.begin(), {"--bios", "/dev/zero"});
         return args;
     },
     kStartFailed},
    {"FifoAsBiosIsIgnoredForTheBuiltIn",
     [](const fs::path& d) {
         mkfifo((d / "bios.bin").c_str(), 0644);
         std::vector<std::string> args = netplay_with_disc(d, "g.iso");
         // Passed as a bare word, without --bios. It has to come before --disc, or it could be
         // taken as part of the disc's name.
         args.insert(args.begin(), (d / "bios.bin").string());
         return args;
     },
     kStartFailed},
    {"FolderAsMemcardDirParentFile",
     [](const fs::path& d) {
         // The fifo is the very path given as the card folder, so the name is already taken by
         // something that is not a folder.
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
    // Both names are relative, so a shell that ran the disc's name as a command in the run's
    // folder would leave these files there.
    EXPECT_FALSE(fs::exists(dir / "pwned") || fs::exists(dir / "pwned2"));
}

INSTANTIATE_TEST_SUITE_P(Table, StartupBadInput, ::testing::ValuesIn(kBadInput),
                         [](const auto& info) { return std::string(info.param.name); });

// Bad options and bad discs, each from a folder holding a player's files: the lines and the status,
// and every card, setting, state and mod file byte for byte as it was. Options set aside are named
// one a line while the start goes on (here to the refused networked start, after the machine's
// set-up); a disc the reader cannot open is "not found" with its reason, never run anyway.
struct BadWordsCase {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& dir)> setup;
    int status;
    std::vector<std::string> lines;   // on stderr, in this order; "{D}" stands for the folder
    // The empty default lets rows that forbid nothing leave this out. Unlike the lines above,
    // these texts are searched for as written, without expanding "{D}".
    std::vector<std::string> absent{};  // never on stderr
};

const std::string kNotFound = "Disc Image Not Found: ";
// The end of the warning that WrongSerialWarnsAndBootsAnyway expects. Rows list it as absent to
// show that an unreadable disc is refused outright and not merely warned about.
const std::string kAnyway = "The runtime will try to run it anyway.";
const std::string kUnmounted = "Disc Could Not Be Mounted";

// Puts the words under test first, then adds a networked start with a valid disc. The run thus
// passes through option parsing and the disc check and ends by itself at the refused start, which
// shows that the bad options did not stop it.
std::vector<std::string> with_serial_disc(const fs::path& d, std::vector<std::string> words) {
    const fs::path iso = make_serial_iso(d, "STRT_000.01");
    words.insert(words.end(), {"--net-peer", "127.0.0.1:7000", "--disc", iso.string()});
    return words;
}

const BadWordsCase kBadWords[] = {
    {"HelpVersionAndUnknownOptionsAreNamed",
     [](const fs::path& d) { return with_serial_disc(d, {"--headless", "--help", "-h", "--version", "--fullscreen"}); },
     1,
     {"kestrovan: ignoring unrecognised option --help\n", "kestrovan: ignoring unrecognised option -h\n",
      "kestrovan: ignoring unrecognised option --version\n", "kestrovan: ignoring unrecognised option --fullscreen\n",
      "kestrovan: netplay start failed (-1)"}},
    {"ValueWrittenWithAnEqualsSign",
     [](const fs::path& d) { return with_serial_disc(d, {"--headless", "--renderer=opengl", "--game=x.toml"}); },
     1,
     {"kestrovan: ignoring option --renderer=opengl (write its value as the next word: --renderer opengl)\n",
      "kestrovan: ignoring option --game=x.toml (write its value as the next word: --game x.toml)\n",
      "kestrovan: netplay start failed (-1)"}},
    {"NumericOptionWithoutANumberAndAValueMissing",
     [](const fs::path& d) {
         std::vector<std::string> w = with_serial_disc(d, {"--headless", "--net-delay", "soon"});
         // Added after everything else on purpose: as the last word it has nothing after it that
         // could be taken as its value.
         w.push_back("--memcard-dir");
         return w;
     },
     1,
     {"kestrovan: --net-delay takes a number; ignoring soon\n",
      "kestrovan: ignoring option --memcard-dir: its value is missing\n", "kestrovan: netplay start failed (-1)"}},
    {"SilentCasesOfTheCommandLineStaySilent",
     [](const fs::path& d) { return with_serial_disc(d, {"--headless", "--renderer", "metal", "--debug-port", "99"}); },
     1,
     {"kestrovan: netplay start failed (-1)"},
     {"ignoring", "takes a number"}},
    {"ExplicitDiscMissingWithAGoodOneConfigured",
     [](const fs::path& d) {
         write_text(d / "game.toml", game_toml());
         const fs::path good = make_serial_iso(d, "STRT_000.01");
         // The configured disc is a real one with the game's serial, so falling back to it would
         // work. The expected "no disc image selected" shows that an explicit --disc that fails is
         // not replaced by it.
         write_text(d / "disc.cfg", good.string() + "\n");
         return std::vector<std::string>{"--headless", "--disc", "/nonexistent.cue"};
     },
     1,
     {kNotFound + "The cue sheet \"nonexistent.cue\" could not be read.\n\nSelected path:\n/nonexistent.cue\n", kNoDisc}},
    {"TextFileNamedCue",
     [](const fs::path& d) {
         // The file is readable and not empty, so the missing FILE line is the only reason left to
         // refuse it.
         write_text(d / "notes.cue", std::string(40000, 'n') + "\n");
         return std::vector<std::string>{"--headless", "--disc", "notes.cue"};
     },
     1,
     {kNotFound + "The cue sheet \"notes.cue\" names no FILE.\n\nSelected path:\n{D}/notes.cue\n", kNoDisc},
     {kAnyway, kUnmounted}},
    {"EmptyIso",
     [](const fs::path& d) {
         write_text(d / "empty.iso", "");
         return std::vector<std::string>{"--headless", "--disc", "empty.iso"};
     },
     1,
     {kNotFound + "The disc image file is empty.\n\nSelected path:\n{D}/empty.iso\n", kNoDisc},
     {kAnyway, kUnmounted}},
    {"CueNamingAMissingFile",
     [](const fs::path& d) {
         // A data file lies beside the cue sheet, but the sheet names missing.bin. The start must
         // refuse and not pick up the neighbour instead.
         write_text(d / "data.bin", std::string(2352 * 100, '\0'));
         write_text(d / "game.cue", "FILE \"missing.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
         return std::vector<std::string>{"--headless", "--disc", "game.cue"};
     },
     1,
     {kNotFound + "The cue sheet \"game.cue\" references files that are not next to it: \"missing.bin\".\n\nSelected "
                  "path:\n{D}/game.cue\n",
      kNoDisc},
     {kAnyway, kUnmounted}},
    {"FolderAsTheDisc",
     [](const fs::path& d) {
         fs::create_directories(d / "game.cue");
         return std::vector<std::string>{"--headless", "--disc", "game.cue"};
     },
     1,
     {kNotFound + "The selected path is not a disc image file (it is a folder, a pipe or a device).\n\nSelected "
                  "path:\n{D}/game.cue\n",
      kNoDisc},
     {kAnyway, kUnmounted}},
};

void PrintTo(const BadWordsCase& c, std::ostream* os) { *os << c.name; }

// The player's files a bad start must leave alone, with their bytes.
std::map<std::string, std::string> player_files(const fs::path& dir) {
    // Keyed by path relative to the folder, so comparing two of these maps catches files that were
    // changed, removed or added under the listed names. An entry that does not exist is left out,
    // not stored as empty, so a file created later shows as a difference. Other files in the
    // folder are not compared.
    std::map<std::string, std::string> files;
    for (const char* sub : {"card1.mcd", "card2.mcd", "settings.toml", "keybinds.ini", "openbios", "mods"}) {
        const fs::path p = dir / sub;
        if (fs::is_regular_file(p)) {
            files[sub] = runtime_test::read_text(p);
        } else if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = runtime_test::read_text(e.path());
        }
    }
    return files;
}

class StartupBadWords : public ::testing::TestWithParam<BadWordsCase> {};

TEST_P(StartupBadWords, NamedOrRefusedAndNothingLost) {
    const BadWordsCase& c = GetParam();
    const fs::path dir = install_dir(std::string("bad-") + c.name);
    std::string card(131072, '\0');
    // Gives 1, 14, 27 and so on, wrapping at 256. As 13 is odd, each run of 256 bytes holds every
    // value once, so a card that was cleared, partly overwritten or shifted by a few bytes no
    // longer matches. The second card is filled with one other value, so swapping the two shows as
    // well.
    for (size_t i = 0; i < card.size(); ++i) card[i] = char(i * 13 + 1);
    write_text(dir / "card1.mcd", card);
    write_text(dir / "card2.mcd", std::string(131072, '\xA5'));
    write_text(dir / "settings.toml", "[video]\nrenderer = \"software\"\n");
    write_text(dir / "keybinds.ini", "# mine\n");
    write_text(dir / "openbios" / "state_00000000_slot01.pst", std::string(300, 'S'));
    write_text(dir / "mods" / "state.toml", "format_version = 2\n");
    write_text(dir / "mods" / "installed" / "x" / "manifest.toml", "id = \"x\"\n");
    const std::vector<std::string> args = c.setup(dir);
    // Taken after setup, so files the row itself writes count as part of the starting state and
    // only changes made by the run are caught.
    const auto before = player_files(dir);
    const ExeRun r = run_kestrovan(dir, args);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
        const size_t found = r.err.find(expand(line, dir), at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << expand(line, dir) << "\nstderr:\n" << r.err;
        // The next search starts where this line was found, which enforces the order. It does not
        // step past the match, so a line listed twice would be satisfied by one occurrence. A
        // missing line leaves the position alone, and the remaining lines are still checked.
        if (found != std::string::npos) at = found;
    }
    for (const std::string& text : c.absent) EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    EXPECT_EQ(player_files(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupBadWords, ::testing::ValuesIn(kBadWords),
                         [](const auto& info) { return std::string(info.param.name); });

// A disc whose serial is not the game's is announced and still booted. The netplay request
// stops the run after machine set-up, which proves the start-up went on past the disc.
TEST(StartupDisc, WrongSerialWarnsAndBootsAnyway) {
    const fs::path dir = install_dir("wrong-serial");
    write_text(dir / "game.toml", game_toml());
    // The game.toml just written expects STRT-00001, while this disc boots SLES_999.99, so its
    // header is readable but the expected ID is not in it.
    const fs::path iso = make_serial_iso(dir, "SLES_999.99");
    const ExeRun r = run_kestrovan(dir, {"--headless", "--net-peer", "127.0.0.1:7000", "--disc", iso.string()});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_NE(r.err.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                         "ID STRT-00001 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. "
                         "The runtime will try to run it anyway.\n"),
              std::string::npos)
        << r.err;
    // This line is on stdout, unlike the warning. Together with the next check it shows that the
    // disc was kept and the start went on to load the BIOS.
    EXPECT_NE(r.out.find("kestrovan runtime: loading BIOS from "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("no disc image selected"), std::string::npos) << r.err;
}

}  // namespace
