#include "host_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "disc/hostile_paths.h"
#include "host_readers.h"

namespace fs = std::filesystem;
using namespace KestrovanV4;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/kv_host_file_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(HostFile, ReadsOnlyRegularFilesUpToTheCap) {
    TempDir t;
    put(t.path / "ok.txt", "hello");
    put(t.path / "big.txt", std::string(101, 'x'));
    ASSERT_EQ(::mkfifo((t.path / "fifo").c_str(), 0600), 0);
    fs::create_directory(t.path / "dir");
    fs::create_symlink("/dev/zero", t.path / "zero.cue");

    struct Case {
        const char* name;
        fs::path path;
        HostReadStatus want;
    } cases[] = {
        {"regular file", t.path / "ok.txt", HostReadStatus::Ok},
        {"over the cap", t.path / "big.txt", HostReadStatus::TooLarge},
        {"fifo does not block", t.path / "fifo", HostReadStatus::NotRegular},
        {"folder", t.path / "dir", HostReadStatus::NotRegular},
        {"link to a device", t.path / "zero.cue", HostReadStatus::NotRegular},
        {"missing", t.path / "nope", HostReadStatus::Missing},
    };
    for (const auto& c : cases) {
        // In a child: a read that blocks (a fifo opened without a writer) fails the case at the
        // runner's limit instead of holding the test.
        const hostile::Outcome o = hostile::run_bounded([&] {
            std::string out;
            const HostReadStatus st = host_read_file(c.path, 100, out);
            return std::to_string(static_cast<int>(st)) + ":" + out;
        });
        ASSERT_TRUE(o.finished) << c.name << ": " << hostile::describe(o);
        const std::string want = std::to_string(static_cast<int>(c.want)) + ":" + (c.want == HostReadStatus::Ok ? "hello" : "");
        EXPECT_EQ(o.result, want) << c.name;
    }
    EXPECT_EQ(host_read_status_text(HostReadStatus::TooLarge, 1048576, 0), "larger than 1048576 bytes");
}

TEST(HostFile, AtomicWriteKeepsModeLinkAndCleansStaleTemporaries) {
    TempDir t;
    const fs::path real = t.path / "real.toml";
    put(real, "old");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink("real.toml", t.path / "link.toml");
    const std::string stale = host_temp_prefix(real) + "abandoned";
    put(t.path / stale, "half a file");
    // Long abandoned, whatever the clock reads when the writer looks.
    const std::chrono::sys_seconds long_ago = std::chrono::sys_days{std::chrono::year{2001} / 1 / 1};
    fs::last_write_time(t.path / stale, fs::file_time_type::clock::from_sys(long_ago));

    ASSERT_TRUE(host_write_file_atomic(t.path / "link.toml", "new"));
    EXPECT_TRUE(fs::is_symlink(t.path / "link.toml"));
    EXPECT_EQ(get(real), "new");
    struct stat st {};
    ::stat(real.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(fs::exists(t.path / stale));
    int n = 0;
    for (auto& e : fs::directory_iterator(t.path)) n += e.path().filename().string().find(".kvtmp-") != std::string::npos;
    EXPECT_EQ(n, 0);
}

// Another process's temporary of the same file, still being written, is not taken away: two runs
// that publish the same state at once both succeed.
TEST(HostFile, AFreshTemporaryOfAnotherWriterIsLeftAlone) {
    TempDir t;
    const fs::path target = t.path / "state.toml";
    const fs::path in_flight = t.path / (host_temp_prefix(target) + "other");
    put(in_flight, "being written");
    // Still being written however long the steps below take: its time is ahead of the clock.
    fs::last_write_time(in_flight, fs::last_write_time(in_flight) + std::chrono::hours(24));
    ASSERT_TRUE(host_write_file_atomic(target, "mine"));
    EXPECT_EQ(get(in_flight), "being written");
    EXPECT_EQ(get(target), "mine");
}

// The writer of reports never writes through a link planted under the report's name: the link
// (to a file, to nothing) becomes the report and its target is untouched; a regular file keeps its
// mode; a folder of that name is refused.
TEST(HostFile, NoFollowWriteReplacesALinkAndLeavesItsTarget) {
    TempDir t;
    put(t.path / "victim.txt", "precious");
    fs::create_symlink(t.path / "victim.txt", t.path / "report.json");
    fs::create_symlink(t.path / "nowhere/file", t.path / "dangling.json");
    put(t.path / "plain.json", "old");
    ::chmod((t.path / "plain.json").c_str(), 0600);
    fs::create_directory(t.path / "folder.json");
    for (const char* name : {"report.json", "dangling.json", "plain.json"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host_write_file_atomic_nofollow(t.path / name, "report"));
        EXPECT_FALSE(fs::is_symlink(t.path / name));
        EXPECT_EQ(get(t.path / name), "report");
    }
    EXPECT_EQ(get(t.path / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(t.path / "nowhere"));
    struct stat st {};
    ::stat((t.path / "plain.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    int err = 0;
    EXPECT_FALSE(host_write_file_atomic_nofollow(t.path / "folder.json", "report", &err));
    EXPECT_EQ(err, EISDIR);
    int n = 0;
    for (auto& e : fs::directory_iterator(t.path)) n += e.path().filename().string().find(".kvtmp-") != std::string::npos;
    EXPECT_EQ(n, 0);
}

TEST(HostFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir t;
    put(t.path / "card.mcd", "keep");
    // A disk that fills part-way: the file-size limit makes the write fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    int err = 0;
    const bool ok = host_write_file_atomic(t.path / "card.mcd", std::string(4096, 'L'), &err);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(get(t.path / "card.mcd"), "keep");
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(t.path)) n += 1;
    EXPECT_EQ(n, 1);
}

TEST(HostFile, FullDiskReportsAndRefusesFolders) {
    TempDir t;
    int err = 0;
    EXPECT_FALSE(host_write_file_atomic(t.path, "x", &err));
    EXPECT_EQ(err, EISDIR);
    if (fs::exists("/dev/full")) {
        // A write that fails part-way never replaces the target; /dev/full itself is not regular.
        EXPECT_FALSE(host_write_file_atomic("/dev/full", "x", &err));
    }
}

// What a diagnostic write may never replace, by name alone: cards of either extension, states and
// settings, whatever the case and also hidden.
TEST(HostFile, UserFilesAreKnownByTheirNames) {
    const struct {
        const char* path;
        bool user;
    } cases[] = {
        {"cards/card1.mcd", true}, {"CARD1.MCR", true},     {"slot3.pst", true},    {"settings.toml", true},
        {"keybinds.ini", true},    {"disc.cfg", true},      {"game.options", true}, {"cards/.mcd", true},
        {"shot.png", false},       {"event_ring.json", false}, {"mcd", false},      {"card.mcd.png", false},
        {"dir.mcd/shot", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host_is_user_file(c.path), c.user) << c.path;
}

// What a diagnostic file may never replace: the program's own files as start-up registered them
// (under any spelling of their folder), anything under its own folders, programs and scripts, and
// the user's files; an earlier picture, sound or dump is replaced. Every refused file keeps its
// bytes.
TEST(HostFile, DiagnosticFilesSpareTheProgramsOwnFiles) {
    TempDir t;
    const fs::path& d = t.path;
    fs::create_directories(d / "bios");
    fs::create_directories(d / "mods/pkg");
    fs::create_directories(d / "other");
    fs::create_directory_symlink("bios", d / "bioslink");
    put(d / "bios/openbios.bin", std::string(64, 'B'));
    put(d / "disc.bin", std::string(64, 'D'));
    put(d / "mods/pkg/manifest.json", "{}");
    put(d / "prog", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(57, '\0'));
    put(d / "run.sh", "#!/bin/sh\nexit 0\n");
    put(d / "card.mcd", "MC");
    put(d / "old.png", "\x89PNG\r\n\x1a\n");
    put(d / "old.wav", "RIFF\0\0\0\0WAVE");
    put(d / "old.json", "[]\n");
    put(d / "notes.txt", "see ELF and #! inside");
    put(d / "hash", "#");
    host_protect_own_file(d / "bios/openbios.bin", "the BIOS image in use");
    host_protect_own_file(d / "disc.bin", "the disc image in use");
    host_protect_own_folder(d / "mods", "the mods folder");

    const struct {
        fs::path path;
        std::string refusal;  // empty: replaced
    } cases[] = {
        {d / "bios/openbios.bin", ": the BIOS image in use is never replaced"},
        {d / "other/../bios/./openbios.bin", ": the BIOS image in use is never replaced"},
        {d / "bioslink/openbios.bin", ": the BIOS image in use is never replaced"},
        {d / "disc.bin", ": the disc image in use is never replaced"},
        {d / "mods/pkg/manifest.json", ": nothing under the mods folder is replaced"},
        {d / "mods/new.png", ": nothing under the mods folder is replaced"},
        {d / "mods", ": nothing under the mods folder is replaced"},
        {d / "prog", ": a program (ELF header) is never replaced"},
        {d / "run.sh", ": a script (#! first line) is never replaced"},
        {d / "card.mcd", ": the player's cards, states and settings are never replaced"},
        {d / "bios/spare.png", ""},  // the folder is not registered here, only the image in it
        {d / "modsx.png", ""},
        {d / "old.png", ""},
        {d / "old.wav", ""},
        {d / "old.json", ""},
        {d / "notes.txt", ""},
        {d / "hash", ""},
        {d / "new.json", ""},
    };
    for (const auto& c : cases) {
        const std::string before = fs::exists(c.path) && fs::is_regular_file(c.path) ? get(c.path) : "";
        const std::string why = host_diagnostic_refusal(c.path);
        const std::string expected = c.refusal.empty() || c.refusal[0] != ':' ? c.refusal : c.path.string() + c.refusal;
        EXPECT_EQ(why, expected) << c.path;
        int err = 0;
        const bool written = host_write_diagnostic_file(c.path, "written", &err);
        EXPECT_EQ(written, c.refusal.empty()) << c.path;
        if (c.refusal.empty()) {
            EXPECT_EQ(get(c.path), "written") << c.path;
        } else {
            EXPECT_EQ(err, EPERM) << c.path;
            if (fs::is_regular_file(c.path)) {
                EXPECT_EQ(get(c.path), before) << c.path;
            } else {
                EXPECT_FALSE(fs::exists(c.path) && !fs::is_directory(c.path)) << c.path;
            }
        }
    }
    host_forget_own_files();
    EXPECT_EQ(host_diagnostic_refusal(d / "disc.bin"), "");
}

// Whatever its name, an existing file the program reads is no diagnostic's target: a disc image by
// its bytes, a sheet the cue parser reads, a file a cue sheet beside it names, a console program,
// a BIOS image the BIOS resolution accepts; nor is a hidden file or anything in a hidden folder of
// a relative name. Near misses of each stay replaceable.
TEST(HostFile, DiagnosticFilesSpareDiscImagesAndHiddenFilesByAnyName) {
    TempDir t;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(t.path);
    host_readers_register();
    const std::string sync("\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0", 12);
    fs::create_directories(".git");
    fs::create_directories("sub/.cache");
    fs::create_directories("other disc");
    const std::string bios = get(KESTROVAN_OPENBIOS_BIN);
    ASSERT_EQ(bios.size(), 524288u);
    std::string bios_patched = bios;
    bios_patched[0x100] = char(bios_patched[0x100] ^ 1);
    const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    std::string rem;
    while (rem.size() < 45 * 1024) rem += "REM COMMENT \"a tool wrote a long note here, line after line\"\n";
    const struct {
        const char* path;
        std::string bytes;    // planted first; empty: no file there
        const char* refusal;  // after "PATH: "; null: replaced
    } cases[] = {
        {"raw.png", sync + std::string(2340, 'x'), "a disc image (CD sync bytes) is never replaced"},
        {"nearly_raw.bin", sync.substr(0, 11) + '\x01' + std::string(2340, 'x'), nullptr},
        {"image.json", std::string(0x8001, '\0') + "CD001" + std::string(100, '\0'), "a disc image (ISO 9660 volume) is never replaced"},
        {"mode2.wav", std::string(0x9319, '\0') + "CD001", "a disc image (ISO 9660 volume) is never replaced"},
        {"mode2_2336.img", std::string(0x9209, '\0') + "CD001" + std::string(100, '\0'), "a disc image (ISO 9660 volume) is never replaced"},
        {"shifted.iso", std::string(0x8000, '\0') + "CD001" + std::string(100, '\0'), nullptr},
        {"shifted_2336.img", std::string(0x9208, '\0') + "CD001" + std::string(100, '\0'), nullptr},
        {"cut.iso", std::string(0x8001, '\0') + "CD00", nullptr},
        {"game.bin", "MComprHD" + std::string(120, '\0'), "a disc image (CHD) is never replaced"},
        {"sheet.txt", "REM COMMENT x\nFILE \"a b.bin\" BINARY\n  TRACK 01 MODE2/2352\n", "a disc image (cue sheet) is never replaced"},
        {"lower.csv", "\tfile track.bin binary\r\n", "a disc image (cue sheet) is never replaced"},
        {"audio.cue.old", "FILE \"x.wav\" WAVE\n", "a disc image (cue sheet) is never replaced"},
        // What the cue parser reads that a line-by-line look at the first 37 KB does not.
        {"cr_only.txt", "FILE \"x.bin\" BINARY\r  TRACK 01 MODE2/2352\r    INDEX 01 00:00:00\r", "a disc image (cue sheet) is never replaced"},
        {"more_words.txt", "FILE \"x.bin\" BINARY made by a tool\n" + track, "a disc image (cue sheet) is never replaced"},
        {"no_blank.txt", "FILE\"x.bin\" BINARY\n" + track, "a disc image (cue sheet) is never replaced"},
        {"long_rem.txt", rem + "FILE \"x.bin\" BINARY\n" + track, "a disc image (cue sheet) is never replaced"},
        {"vtab.txt", "\vFILE \"x.bin\" BINARY\n" + track, "a disc image (cue sheet) is never replaced"},
        {"prose.txt", "FILE\nFILED x.bin BINARY\nthe FILE x.bin BINARY\nFILE \"\" BINARY\nFILE \"open BINARY\n", nullptr},
        // Another disc's tracks, named by its sheet (the parser finds a name in another case too).
        {"other disc/disc.cue", "FILE \"data.bin\" BINARY\n" + track + "FILE \"AUDIO.BIN\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         "a disc image (cue sheet) is never replaced"},
        {"other disc/audio.bin", std::string(2352 * 4, 'A'), "a disc file named by disc.cue is never replaced"},
        {"other disc/data.bin", std::string(2352 * 4, 'D'), "a disc file named by disc.cue is never replaced"},
        {"other disc/audio2.bin", std::string(2352 * 4, 'A'), nullptr},
        {"other disc/shot.png", "", nullptr},
        // The boot program and a BIOS under other names; the BIOS with one bit changed is no image.
        {"KVDM_000.01.bak", "PS-X EXE" + std::string(2040, 'X'), "a program (PS-X EXE header) is never replaced"},
        {"exe_like.bin", "PS-X EXF" + std::string(2040, 'X'), nullptr},
        {"scph1001.bin", bios, "a BIOS image is never replaced"},
        {"patched.bin", bios_patched, nullptr},
        {"old.wav", std::string("RIFF\0\0\0\0WAVE", 12), nullptr},
        {".hidden.png", "", "a file whose name begins with a dot is never replaced"},
        {".pst_bios_isolated", "1\n", "a file whose name begins with a dot is never replaced"},
        {".git/config", "[core]\n", "nothing under a folder whose name begins with a dot is replaced"},
        {"sub/.cache/x.json", "", "nothing under a folder whose name begins with a dot is replaced"},
        {"./shot.png", "", nullptr},
        {"sub/./shot.png", "", nullptr},
    };
    for (const auto& c : cases)
        if (!c.bytes.empty()) put(c.path, c.bytes);
    for (const auto& c : cases) {
        EXPECT_EQ(host_diagnostic_refusal(c.path), c.refusal ? std::string(c.path) + ": " + c.refusal : "") << c.path;
        int err = 0;
        EXPECT_EQ(host_write_diagnostic_file(c.path, "written", &err), c.refusal == nullptr) << c.path;
        if (c.refusal) {
            EXPECT_EQ(err, EPERM) << c.path;
            EXPECT_TRUE((fs::exists(c.path) ? get(c.path) : "") == c.bytes) << c.path << ": its bytes changed";
        } else {
            EXPECT_EQ(get(c.path), "written") << c.path;
        }
    }
    // The folders of an absolute name are the caller's choice, not part of the name.
    EXPECT_EQ(host_diagnostic_refusal(t.path / ".git" / "shot.png"), "");
    host_set_own_readers({});
    fs::current_path(old_cwd);
}

namespace {
std::vector<std::string> s_sheets_read;
// A reader to which every ".cue" file is a sheet naming the ".bin" of its own stem.
bool sheet_naming_its_stem(const fs::path& sheet, std::vector<fs::path>& files) {
    s_sheets_read.push_back(sheet.filename().string());
    if (sheet.extension() != ".cue") return false;
    files.push_back(fs::path(sheet).replace_extension(".bin"));
    return true;
}
}  // namespace

// A folder of many cue sheets: one request reads 16 of them, the sheet of the target's own stem
// first, so that sheet's track is still seen.
TEST(HostFile, OneRequestReadsAtMostSixteenSheetsOfTheFolder) {
    TempDir t;
    for (int i = 0; i < 40; ++i) put(t.path / ("s" + std::to_string(100 + i) + ".cue"), "");
    put(t.path / "s139.bin", std::string(64, 'A'));
    host_set_own_readers({.cue_sheet_files = sheet_naming_its_stem});
    s_sheets_read.clear();
    EXPECT_EQ(host_diagnostic_refusal(t.path / "new.png"), "");
    EXPECT_EQ(s_sheets_read.size(), 16u);
    s_sheets_read.clear();
    EXPECT_EQ(host_diagnostic_refusal(t.path / "s139.bin"), (t.path / "s139.bin").string() + ": a disc file named by s139.cue is never replaced");
    // The target's own bytes, then its sheet.
    EXPECT_EQ(s_sheets_read, (std::vector<std::string>{"s139.bin", "s139.cue"}));
    host_set_own_readers({});
}
