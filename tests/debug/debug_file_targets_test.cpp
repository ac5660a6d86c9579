// The files the debug commands write, against a folder laid out as a player's installation is:
// the executable and a script, the BIOS and bios/, the launcher's assets, a disc whose cue names
// two track files, the game configuration, the demo's project (its game.toml, boot EXE, bios/,
// generated/, kestrovan/, build-release/), hidden files, disc images and cue sheets under other
// names, another disc's tracks, copies of the boot EXE and the BIOS, mods with
// a derived disc, the shard cache, cards, settings and states. start-up's registration
// (debug_files_protect) names the program's own; every command that writes a file refuses each of
// them with the file and the rule, answers a file it cannot write with its own text (the reason on
// stdout), and answers its empty ring or log as it always has. Whatever a command refuses or
// fails to write, every file of the folder keeps its bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/audio_trace.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_files.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/event_ring.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "host_file.h"
#include "host_readers.h"
#include "state/savestate.h"
#include "debug_reply.h"
#include "debug_test_util.h"

using namespace debug_test;

namespace {

void put(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every entry under the folder: a file's bytes, a link's target, a folder's mark.
std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
        const std::string name = e.path().lexically_normal().string();
        if (e.is_symlink())
            t[name] = "link:" + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            t[name] = "folder";
        else
            t[name] = read_text(e.path());
    }
    return t;
}

// The first difference between two trees, for the failure message.
std::string first_change(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    for (const auto& [k, v] : a) {
        const auto it = b.find(k);
        if (it == b.end()) return k + " went away";
        if (it->second != v) return k + " changed";
    }
    for (const auto& [k, v] : b)
        if (!a.count(k)) return k + " appeared";
    return "";
}

ino_t inode_of(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A full disk for the length of one request: writes past the first byte fail with EFBIG.
std::string run_on_a_full_disk(const std::string& line) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &full);
    const std::string r = run(line);
    ::setrlimit(RLIMIT_FSIZE, &old);
    return r;
}

// The error text of a reply, under whichever key its family uses.
std::string error_of(const std::string& reply) {
    const std::string e = member(reply, "error");
    return e.empty() ? member(reply, "err") : e;
}

// A command that writes a file, with the keys that bring it to its file.
struct FileCommand {
    const char* name;
    std::string (*request)(const std::string& path);
    const char* failed;  // its own text for a file it cannot write
    bool one_text = false;  // that text answers a name the path rules refuse too
};

std::string keyed(const char* cmd, const std::string& key, const std::string& path, const std::string& extra = "") {
    return std::string(R"({"cmd":")") + cmd + R"(","id":4,")" + key + R"(":")" + path + "\"" + extra + "}";
}

constexpr const char* kShotFailed = "cannot open file";
constexpr const char* kDumpFileFailed = "open failed";

const FileCommand kCommands[] = {
    {"screenshot_file", [](const std::string& p) { return keyed("screenshot_file", "path", p); }, kShotFailed},
    {"screenshot", [](const std::string& p) { return keyed("screenshot", "path", p); }, kShotFailed},
    {"screenshot_hires", [](const std::string& p) { return keyed("screenshot_hires", "path", p); }, kShotFailed},
    {"dump_buffer", [](const std::string& p) { return keyed("dump_buffer", "path", p); }, kShotFailed},
    {"display_ring_get", [](const std::string& p) { return keyed("display_ring_get", "path", p, R"(,"frame":1000)"); },
     kShotFailed},
    {"display_ring_aux", [](const std::string& p) { return keyed("display_ring_aux", "path", p, R"(,"frame":1000)"); },
     kShotFailed},
    {"audio_wav", [](const std::string& p) { return keyed("audio_wav", "path", p); },
     "dump failed (bad tap/path or empty ring)"},
    {"dirty_block_dump_file", [](const std::string& p) { return keyed("dirty_block_dump_file", "path", p); }, kDumpFileFailed,
     true},
    {"dirty_insn_dump_file", [](const std::string& p) { return keyed("dirty_insn_dump_file", "path", p); }, kDumpFileFailed,
     true},
    {"overlay_fp_dump", [](const std::string& p) { return keyed("overlay_fp_dump", "path", p); }, kDumpFileFailed,
     true},
    {"event_ring_dump", [](const std::string& p) { return keyed("event_ring_dump", "path", p); }, "event_ring file open failed",
     true},
    {"ws_census", [](const std::string& p) { return keyed("ws_census", "out", p, R"(,"start":0,"end":99)"); },
     "census dump: cannot open file"},
};

// What the program prints on stdout while it lives, through a pipe (a full disk does not stop a
// pipe; the lines are far shorter than its buffer).
class StdoutSeen {
public:
    StdoutSeen() {
        std::fflush(stdout);
        if (::pipe(fds_) == 0) {
            saved_ = ::dup(1);
            ::dup2(fds_[1], 1);
        }
    }
    std::string text() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        ::close(fds_[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        ::close(fds_[0]);
        return out;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

// The reply of a request and what the program printed on stdout meanwhile.
struct Answer {
    std::string reply, out;
};
Answer run_seen(const std::string& line, std::string (*runner)(const std::string&) = run) {
    StdoutSeen seen;
    Answer a;
    a.reply = runner(line);
    a.out = seen.text();
    return a;
}

class DebugFileTargets : public InFolder {
protected:
    void SetUp() override {
        InFolder::SetUp();
        // The installation.
        fs::copy_file("/bin/true", "kestrovan");
        put("tools/make_disc.sh", "#!/bin/sh\nexit 0\n");
        put("bios/openbios.bin", std::string(4096, 'B'));
        put("bios/SCPH1001.BIN", std::string(4096, 'R'));
        put("assets/fonts/main.ttf", std::string("\0\1\0\0", 4) + std::string(60, 'F'));
        put("assets/brand.png", "\x89PNG\r\n\x1a\n");
        put(".pst_bios_isolated", "1\n");
        // The installed demo, a project of the build driver.
        put("demo/game.toml", "[game]\nexe = \"KVDM_000.01\"\n");
        put("demo/KVDM_000.01", "PS-X EXE" + std::string(2040, 'X'));
        put("demo/.gitignore", "build-release/\n");
        put("demo/bios/openbios.bin", std::string(4096, 'B'));
        put("demo/generated/game_funcs.c", "int f;\n");
        put("demo/kestrovan/kestrovan_cli.py", "import sys\n");
        put("demo/build-release/build.ninja", "rule cc\n");
        // Disc images under other names: a raw one (sync bytes first), its cue, a 2048-byte ISO,
        // a raw one whose first sector holds no sync, a CHD.
        put("other.bin", std::string("\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0", 12) + std::string(2340, 'O'));
        put("other.cue", "REM made by hand\r\nFILE \"other.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n");
        put("image.iso", std::string(0x8001, '\0') + "CD001" + std::string(2042, '\0'));
        put("tracks.img", std::string(0x9319, '\0') + "CD001" + std::string(64, '\0'));
        put("game.dat", "MComprHD" + std::string(120, '\0'));
        put("demo/kvdemo.cue", "FILE \"kvdemo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                               "FILE \"kvdemo_cdda.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        put("demo/kvdemo.bin", std::string(2352 * 4, 'D'));
        put("demo/kvdemo_cdda.bin", std::string(2352 * 4, 'A'));
        put("game.toml", "[game]\nid = \"KVDM_000.01\"\n");
        put("mods/demo-wide/manifest.toml", "id = \"demo-wide\"\n");
        put("mods/cache/0123abcd.bin", std::string(2352 * 4, 'M'));
        put("cache/KVDM_000.01/shard_0001.so", std::string(64, 'S'));
        put("cache/index.json", "{}\n");
        put("cards/card1.mcd", std::string(128 * 1024, 'C'));
        put("settings.toml", "[video]\n");
        put("states/openbios_slot01.pst", "PST");
        // Files the program reads, under names of no disc or BIOS it knows: another disc whose
        // sheet names its data and audio tracks, a MODE2/2336 image, sheets the cue parser reads
        // but a line-by-line look at the first 37 KB does not, copies of the boot EXE and of the BIOS.
        put("another/disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "FILE \"disc (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        put("another/disc.bin", std::string(2352 * 4, 'd'));
        put("another/disc (Track 2).bin", std::string(2352 * 4, 'a'));
        put("mode2_2336.bin", std::string(0x9209, '\0') + "CD001" + std::string(2043, '\0'));
        const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        std::string rem;
        while (rem.size() < 45 * 1024) rem += "REM COMMENT \"a tool wrote a long note here, line after line\"\n";
        put("cr_only.txt", "FILE \"other.bin\" BINARY\r  TRACK 01 MODE2/2352\r    INDEX 01 00:00:00\r");
        put("more_words.lst", "FILE \"other.bin\" BINARY made by a tool\n" + track);
        put("no_blank.sheet", "FILE\"other.bin\" BINARY\n" + track);
        put("long_rem.txt", rem + "FILE \"other.bin\" BINARY\n" + track);
        put("vtab.txt", "\vFILE \"other.bin\" BINARY\n" + track);
        put("backup/KVDM_000.01", read_text("demo/KVDM_000.01"));
        put("backup/scph1001.bin", read_text(KESTROVAN_OPENBIOS_BIN));
        // Earlier dumps, which a command replaces.
        put("old.png", "\x89PNG\r\n\x1a\n");
        put("old.wav", std::string("RIFF\0\0\0\0WAVE", 12));
        put("old.json", "{\"old\":1}\n");
        // As start-up passes them: the disc is the cue's data file (the launch path of a cue).
        host_readers_register();
        debug_files_protect({.bios = fs::absolute("bios/openbios.bin"), .stock_disc = fs::absolute("demo/kvdemo.bin"),
                             .mounted_disc = fs::absolute("mods/cache/0123abcd.bin"), .game_config = fs::absolute("game.toml"),
                             .mods = fs::absolute("mods"),
                             .shard_cache = fs::absolute("cache"), .exe_dir = fs::current_path(),
                             .projects = {{.game_config = fs::absolute("demo/game.toml"),
                                           .boot_exe = fs::absolute("demo/KVDM_000.01"),
                                           .root = {}}}});
        savestate_configure("states", 0, 0, nullptr, 0);
    }
    void TearDown() override {
        savestate_configure(nullptr, 0, 0, nullptr, 0);
        KestrovanV4::host_forget_own_files();
        KestrovanV4::host_set_own_readers({});
        InFolder::TearDown();
    }

    // Something for every command to write: a displayed frame, a recorded frame, sound, the
    // interpreter's logs, events and a census.
    static void give_every_command_data() {
        gr_set_backend(0);
        gpu_init();
        gpu_write_gp1(0x03000000);  // display on
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        ASSERT_FALSE(d.disabled);
        ASSERT_GT(d.width, 0);
        ASSERT_GT(d.height, 0);
        s_frame_count = 1000;
        debug_server_disp_ring_record(d);
        audio_trace_init();
        audio_trace_set_tap_rate(0, 44100);
        StereoFrame f[64] = {};
        audio_trace_pcm(0, f, 64);
        g_dirty_interp_stats.block_log_seq = 1;
        g_dirty_interp_stats.insn_log_seq = 1;
        event_ring_record(1, 0);
        gpu_ws_census_set(1);
        GpuCensusRecord census{};
        census.frame = 5;
        ws_census_record(census);
    }
};

// Every target of the program's own refused by every command, with the file and the rule; the
// folder is left as it was.
TEST_F(DebugFileTargets, OwnFilesAreRefusedByEveryCommand) {
    give_every_command_data();
    const struct {
        const char* path;
        const char* error;
    } targets[] = {
        {"kestrovan", "kestrovan: a program (ELF header) is never replaced"},
        {"tools/make_disc.sh", "tools/make_disc.sh: a script (#! first line) is never replaced"},
        {"bios/openbios.bin", "bios/openbios.bin: the BIOS image in use is never replaced"},
        {"bios/SCPH1001.BIN", "bios/SCPH1001.BIN: nothing under the BIOS folder is replaced"},
        {"bios/shot.png", "bios/shot.png: nothing under the BIOS folder is replaced"},
        {"demo/kvdemo.cue", "demo/kvdemo.cue: the disc image in use is never replaced"},
        {"demo/kvdemo.bin", "demo/kvdemo.bin: the disc image in use is never replaced"},
        {"demo/kvdemo_cdda.bin", "demo/kvdemo_cdda.bin: a track file of the disc in use is never replaced"},
        {"game.toml", "game.toml: the game configuration in use is never replaced"},
        {"mods/demo-wide/manifest.toml", "mods/demo-wide/manifest.toml: nothing under the mods folder is replaced"},
        {"mods/cache/0123abcd.bin", "mods/cache/0123abcd.bin: the disc image in use is never replaced"},
        {"mods/new.wav", "mods/new.wav: nothing under the mods folder is replaced"},
        {"cache/index.json", "cache/index.json: nothing under the shard cache is replaced"},
        {"cache/KVDM_000.01/shard_0001.so", "cache/KVDM_000.01/shard_0001.so: nothing under the shard cache is replaced"},
        {"cards/card1.mcd", "cards/card1.mcd: the player's cards, states and settings are never replaced"},
        {"settings.toml", "settings.toml: the player's cards, states and settings are never replaced"},
        {"states/openbios_slot01.pst", "states/openbios_slot01.pst: the player's cards, states and settings are never replaced"},
        {"states/dump.json", "states/dump.json: the player's cards, states and settings are never replaced"},
        {"assets/fonts/main.ttf", "assets/fonts/main.ttf: nothing under the launcher's assets folder is replaced"},
        {"assets/new.png", "assets/new.png: nothing under the launcher's assets folder is replaced"},
        {".pst_bios_isolated", ".pst_bios_isolated: a file whose name begins with a dot is never replaced"},
        {".new.png", ".new.png: a file whose name begins with a dot is never replaced"},
        {"demo/.gitignore", "demo/.gitignore: a file whose name begins with a dot is never replaced"},
        {"demo/game.toml", "demo/game.toml: the project's game configuration is never replaced"},
        {"demo/KVDM_000.01", "demo/KVDM_000.01: the project's boot executable is never replaced"},
        {"demo/bios/openbios.bin", "demo/bios/openbios.bin: nothing under the project's BIOS folder is replaced"},
        {"demo/generated/game_funcs.c", "demo/generated/game_funcs.c: nothing under the project's generated sources is replaced"},
        {"demo/kestrovan/kestrovan_cli.py", "demo/kestrovan/kestrovan_cli.py: nothing under the project's recompiler tool is replaced"},
        {"demo/build-release/build.ninja", "demo/build-release/build.ninja: nothing under the project's build folder is replaced"},
        {"demo/build-release/new.png", "demo/build-release/new.png: nothing under the project's build folder is replaced"},
        {"other.bin", "other.bin: a disc image (CD sync bytes) is never replaced"},
        {"other.cue", "other.cue: a disc image (cue sheet) is never replaced"},
        {"image.iso", "image.iso: a disc image (ISO 9660 volume) is never replaced"},
        {"tracks.img", "tracks.img: a disc image (ISO 9660 volume) is never replaced"},
        {"game.dat", "game.dat: a disc image (CHD) is never replaced"},
        {"another/disc.cue", "another/disc.cue: a disc image (cue sheet) is never replaced"},
        {"another/disc.bin", "another/disc.bin: a disc file named by disc.cue is never replaced"},
        {"another/disc (Track 2).bin", "another/disc (Track 2).bin: a disc file named by disc.cue is never replaced"},
        {"mode2_2336.bin", "mode2_2336.bin: a disc image (ISO 9660 volume) is never replaced"},
        {"cr_only.txt", "cr_only.txt: a disc image (cue sheet) is never replaced"},
        {"more_words.lst", "more_words.lst: a disc image (cue sheet) is never replaced"},
        {"no_blank.sheet", "no_blank.sheet: a disc image (cue sheet) is never replaced"},
        {"long_rem.txt", "long_rem.txt: a disc image (cue sheet) is never replaced"},
        {"vtab.txt", "vtab.txt: a disc image (cue sheet) is never replaced"},
        {"backup/KVDM_000.01", "backup/KVDM_000.01: a program (PS-X EXE header) is never replaced"},
        {"backup/scph1001.bin", "backup/scph1001.bin: a BIOS image is never replaced"},
    };
    const auto before = tree();
    for (const FileCommand& c : kCommands)
        for (const auto& t : targets) {
            const std::string r = run(c.request(t.path));
            EXPECT_EQ(error_of(r), t.error) << c.name << " " << t.path << " -> " << r;
            EXPECT_EQ(r.find("\"ok\":true"), std::string::npos) << c.name << " " << t.path;
        }
    // The presenter's shot is refused when asked for, before anything is staged.
    for (const auto& t : targets)
        EXPECT_EQ(member(run(std::string(R"({"cmd":"present_shot","path":")") + t.path + "\"}"), "error"), t.error) << t.path;
    EXPECT_EQ(first_change(before, tree()), "");
}

// Earlier pictures, sounds and dumps are replaced: the rule refuses the program's files, not
// every file that exists. So is what each command wrote itself, beside another disc's sheet.
TEST_F(DebugFileTargets, EarlierDumpsAreReplaced) {
    give_every_command_data();
    for (const FileCommand& c : kCommands)
        for (const char* old : {"old.png", "old.wav", "old.json"}) {
            const std::string before = read_text(old);
            const std::string r = run(c.request(old));
            EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << c.name << " " << old << " -> " << r;
            EXPECT_NE(read_text(old), before) << c.name << " " << old;
            put(old, before);
        }
    for (const FileCommand& c : kCommands) {
        const std::string own = std::string("another/own_") + c.name;
        const std::string first = run(c.request(own));
        ASSERT_NE(first.find("\"ok\":true"), std::string::npos) << c.name << " -> " << first;
        const ino_t earlier = inode_of(own);
        const std::string again = run(c.request(own));
        EXPECT_NE(again.find("\"ok\":true"), std::string::npos) << c.name << " -> " << again;
        EXPECT_NE(inode_of(own), earlier) << c.name << ": its earlier file was not replaced";
    }
}

// A disk that takes nothing: every command answers ok:false with its own text, the reason goes to
// stdout in one line, and nothing in the folder changes, no temporary left behind.
TEST_F(DebugFileTargets, AFileThatCannotBeWrittenIsTheCommandsOwnText) {
    give_every_command_data();
    const auto before = tree();
    for (const FileCommand& c : kCommands) {
        const std::string name = std::string("out_") + c.name + ".bin";
        const Answer a = run_seen(c.request(name), run_on_a_full_disk);
        EXPECT_EQ(a.reply.rfind("{\"id\":4,\"ok\":false,", 0), 0u) << c.name << " -> " << a.reply;
        EXPECT_EQ(error_of(a.reply), c.failed) << c.name << " -> " << a.reply;
        EXPECT_EQ(a.out, "kestrovan: debug server cannot write " + name + ": File too large\n") << c.name;
    }
    EXPECT_EQ(first_change(before, tree()), "");
}

// A name in a folder that is not there: the command's own text, the folder named on stdout, and
// no folder is made.
TEST_F(DebugFileTargets, AMissingFolderIsNamedOnStdoutAndNotMade) {
    give_every_command_data();
    const auto before = tree();
    for (const FileCommand& c : kCommands)
        for (const char* path : {"shots/a.png", "old.png/a.png", "shots/deeper/a.png"}) {
            const Answer a = run_seen(c.request(path));
            EXPECT_EQ(error_of(a.reply), c.failed) << c.name << " " << path << " -> " << a.reply;
            EXPECT_EQ(a.out, "kestrovan: debug server cannot write " + std::string(path) + ": no such folder " +
                                 fs::path(path).parent_path().string() + "\n")
                << c.name << " " << path;
        }
    EXPECT_EQ(first_change(before, tree()), "");
    // Once the folder exists the same name is written, and nothing is said.
    fs::create_directory("shots");
    const Answer a = run_seen(R"({"cmd":"screenshot_file","id":2,"path":"shots/a.png"})");
    EXPECT_EQ(member(a.reply, "path"), "shots/a.png") << a.reply;
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(read_text("shots/a.png").substr(1, 3), "PNG");
}

// A name the path rules refuse: the commands whose Part gives one text for a file they cannot
// open answer that text, with the rule on stdout; the others name the rule.
TEST_F(DebugFileTargets, APathRuleRefusalIsTheOneTextWhereTheCommandHasOne) {
    give_every_command_data();
    fs::create_directory("adir");
    const auto before = tree();
    const struct {
        const char* path;
        const char* rule;
    } names[] = {
        {"../x.json", "path must not contain .."},
        {"/tmp/x.json", "path must be relative to the current directory"},
        {"adir", "path is not a regular file"},
    };
    for (const FileCommand& c : kCommands)
        for (const auto& n : names) {
            const Answer a = run_seen(c.request(n.path));
            EXPECT_EQ(error_of(a.reply), c.one_text ? c.failed : n.rule) << c.name << " " << n.path << " -> " << a.reply;
            EXPECT_EQ(a.out, c.one_text ? "kestrovan: debug server cannot write " + std::string(n.path) + ": " + n.rule + "\n" : "")
                << c.name << " " << n.path;
        }
    EXPECT_EQ(first_change(before, tree()), "");
}

// A stream the command gives up (a picture it could not encode) publishes nothing and reports
// nothing: no file, no stdout line, the earlier dump as it was.
TEST_F(DebugFileTargets, AGivenUpFileIsNeitherWrittenNorReported) {
    StdoutSeen seen;
    const char* err = nullptr;
    FILE* f = debug_server_open_output("old.png", "wb", &err, {"cannot open file", true});
    ASSERT_NE(f, nullptr) << err;
    std::fputs("half a picture", f);
    debug_server_discard_output(f);
    EXPECT_EQ(seen.text(), "");
    EXPECT_EQ(read_text("old.png"), "\x89PNG\r\n\x1a\n");
}

// With nothing recorded, each command answers as it always has: an empty log or ring still
// writes its file and is ok; a command with nothing to write says so or writes nothing.
TEST_F(DebugFileTargets, EmptyRingsAndLogs) {
    gr_set_backend(0);
    gpu_init();
    audio_trace_init();
    event_ring_clear();
    g_dirty_interp_stats.block_log_seq = 0;
    g_dirty_interp_stats.insn_log_seq = 0;
    const struct {
        const char* command;
        const char* reply;  // the whole reply
        const char* file;   // what it wrote, or null for no file
    } cases[] = {
        {"dirty_block_dump_file", "{\"id\":4,\"ok\":true,\"file\":\"e.json\",\"entries\":0}\n\n", "[]\n"},
        {"dirty_insn_dump_file", "{\"id\":4,\"ok\":true,\"file\":\"e.json\",\"entries\":0}\n\n", "[]\n"},
        {"overlay_fp_dump", "{\"id\":4,\"ok\":true,\"file\":\"e.json\",\"entries\":0}\n\n", "[]\n"},
        {"event_ring_dump", "{\"id\":4,\"ok\":true,\"file\":\"e.json\",\"entries\":0}\n\n", "[]\n"},
        {"audio_wav", "{\"id\":4,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n", nullptr},
        {"ws_census", "{\"id\":4,\"ok\":true,\"rows\":0,\"path\":\"e.json\",\"seq\":0}\n", nullptr},
        {"display_ring_get", "{\"id\":4,\"ok\":false,\"error\":\"display ring not started\"}\n", nullptr},
        {"display_ring_aux", "{\"id\":4,\"ok\":false,\"error\":\"display ring not started\"}\n", nullptr},
        {"screenshot_file", "{\"id\":4,\"ok\":false,\"error\":\"display disabled\"}\n", nullptr},
        {"screenshot_hires", "{\"id\":4,\"ok\":false,\"error\":\"display disabled\"}\n", nullptr},
    };
    for (const auto& c : cases) {
        fs::remove("e.json");
        std::string request;
        for (const FileCommand& f : kCommands)
            if (std::string(f.name) == c.command) request = f.request("e.json");
        ASSERT_FALSE(request.empty()) << c.command;
        EXPECT_EQ(run(request), c.reply) << c.command;
        if (c.file)
            EXPECT_EQ(read_text("e.json"), c.file) << c.command;
        else
            EXPECT_FALSE(fs::exists("e.json")) << c.command;
    }
}

// The bytes of a read_ram reply's "hex".
std::string bytes_of_hex(const std::string& hex) {
    std::string b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
}

// overlay_dump names a folder: one of the program's own is refused before anything is made; a
// folder already there is used again. A region's file holds the RAM of its address and size, as
// read_ram answers it (nothing runs the guest here), under the CRC-32 of those bytes; a second
// dump into the folder replaces it; a region file that cannot be written fails the command.
TEST_F(DebugFileTargets, OverlayDumpFolders) {
    for (uint32_t& w : g_dirty_ram_bitmap) w = 0;
    // Two dirty pages at 0xA0000 among RAM whose every byte tells its place, so that bytes taken
    // from elsewhere or cut short differ.
    uint8_t* ram = memory_get_ram_ptr();
    const std::string kept(reinterpret_cast<const char*>(ram) + 0x9E000, 0x6000);
    for (uint32_t a = 0x9E000; a < 0xA4000; ++a) ram[a] = uint8_t(a * 7 + (a >> 8) + (a >> 12));
    g_dirty_ram_bitmap[160 / 32] |= 3u << (160 % 32);
    const auto before = tree();
    const struct {
        const char* dir;
        const char* error;
    } refused[] = {
        {"mods", "mods: nothing under the mods folder is replaced"},
        {"mods/dumps", "mods/dumps: nothing under the mods folder is replaced"},
        {"cache", "cache: nothing under the shard cache is replaced"},
        {"bios", "bios: nothing under the BIOS folder is replaced"},
        {"assets/dumps", "assets/dumps: nothing under the launcher's assets folder is replaced"},
        {"demo/generated", "demo/generated: nothing under the project's generated sources is replaced"},
        {".dumps/a", ".dumps/a: nothing under a folder whose name begins with a dot is replaced"},
        {"/tmp", "path must be relative to the current directory"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(member(run(std::string(R"({"cmd":"overlay_dump","dir":")") + c.dir + "\"}"), "error"), c.error) << c.dir;
    EXPECT_EQ(first_change(before, tree()), "");

    const std::string first = run(R"({"cmd":"overlay_dump","dir":"dumps/a"})");
    ASSERT_EQ(first.find("\"ok\":false"), std::string::npos) << first;
    const std::string file = "dumps/a/" + member(first, "file");
    EXPECT_EQ(member(first, "addr"), "0x000A0000") << first;
    EXPECT_EQ(member(first, "size"), "8192") << first;
    const std::string ram_reply = run(R"({"cmd":"read_ram","id":5,"addr":"800A0000","len":8192})");
    const std::string dumped = read_text(file), in_ram = bytes_of_hex(member(ram_reply, "hex"));
    ASSERT_EQ(in_ram.size(), 8192u) << ram_reply.substr(0, 200);
    EXPECT_EQ(dumped.size(), in_ram.size());
    EXPECT_TRUE(dumped == in_ram) << "the region's file is not the RAM read_ram answers; first difference at byte "
                                  << std::mismatch(dumped.begin(), dumped.end(), in_ram.begin(), in_ram.end()).first - dumped.begin();
    const std::string crc = py("import sys, zlib; print('%08X' % zlib.crc32(open(sys.argv[1], 'rb').read()))", {file});
    EXPECT_EQ(member(first, "file"), crc + ".bin");
    EXPECT_EQ(member(first, "crc32"), "0x" + crc);

    // The program's own dump is replaced by the next one into the same folder.
    const ino_t earlier = inode_of(file);
    const std::string again = run(R"({"cmd":"overlay_dump","dir":"dumps/a"})");  // the folder again
    EXPECT_EQ(member(again, "file"), crc + ".bin") << again;
    EXPECT_NE(inode_of(file), earlier) << "the earlier dump was not replaced";
    EXPECT_EQ(read_text(file), dumped);
    fs::remove(file);
    fs::create_symlink("../../kestrovan", file);
    EXPECT_EQ(member(run(R"({"cmd":"overlay_dump","id":3,"dir":"dumps/a"})"), "error"), file + ": path is a link");
    EXPECT_TRUE(fs::is_symlink(file));
    for (uint32_t& w : g_dirty_ram_bitmap) w = 0;
    std::memcpy(ram + 0x9E000, kept.data(), kept.size());
}

}  // namespace
