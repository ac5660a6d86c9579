// The crash drill: a separate process runs a guest program in a temporary folder and ends by a
// guest fault, a fatal signal or a soft-exit signal; the test checks its status and the files it
// leaves. Every case runs twice: in debug_crash_drill (the real libraries, handlers and card
// flushing around the guest harness, no BIOS) and in the real executable, headless, booting the
// program from a disc through our BIOS.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_util.h"
#include "harness/test_client_pace.h"

extern char** environ;

using namespace debug_test;

namespace {

constexpr const char* kReport = "psx_last_run_report.json";
constexpr uint32_t kCardSector = 100;  // written before the run (drill) or by the guest (executable)

enum class Host { Drill, Executable };
enum class Program { Wild, Break, Spin };

std::string guest_exe(const char* name) { return std::string(KESTROVAN_GUEST_DIR) + "/" + name + ".exe"; }

const char* program_name(Host host, Program p) {
    switch (p) {
    case Program::Wild: return "crash_wild";
    case Program::Break: return "crash_break";
    default: return host == Host::Drill ? "spin" : "card_spin";
    }
}

// A disc whose SYSTEM.CNF boots the program (made once per program and test process).
fs::path boot_disc(const char* program) {
    static std::map<std::string, fs::path> made;
    fs::path& iso = made[program];
    if (!iso.empty()) return iso;
    static const fs::path root = disc_fixture::scratch("drill-discs");
    const fs::path tree = root / program;
    fs::create_directories(tree);
    disc_fixture::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFF00\r\n");
    fs::copy_file(guest_exe(program), tree / "PROG.EXE", fs::copy_options::overwrite_existing);
    const fs::path out = tree.parent_path() / (std::string(program) + ".iso");
    if (disc_fixture::run(std::string(KV_GENISOIMAGE) + " -quiet -o " + disc_fixture::shell_quote(out.string()) + " " +
                          disc_fixture::shell_quote(tree.string())) == 0)
        iso = out;
    return iso;
}

// One run of a guest program in `dir`, its stdout in <dir>/out.txt. The executable runs as
// installed there: <dir>/kestrovan with bios/openbios.bin beside it, its cards in <dir>/cards.
struct Drill {
    pid_t pid = -1;
    Host host;
    fs::path dir;

    Drill(Host h, const fs::path& folder, Program program, bool with_cards = false) : host(h), dir(folder) {
        const char* name = program_name(host, program);
        std::vector<std::string> args;
        if (host == Host::Drill) {
            args = {DRILL_EXE, guest_exe(name)};
            if (with_cards) args.push_back((dir / "cards").string());
        } else {
            fs::create_symlink(KESTROVAN_EXE, dir / "kestrovan");
            fs::create_directories(dir / "bios");
            fs::copy_file(KESTROVAN_OPENBIOS_BIN, dir / "bios" / "openbios.bin");
            args = {(dir / "kestrovan").string(), "--headless", "--no-launcher", "--disc", boot_disc(name).string(),
                    "--memcard-dir", (dir / "cards").string()};
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A hang-up as the default whatever this process was started with (a run under nohup would
        // leave it ignored, and the program keeps an ignored one).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        posix_spawnattr_setsigdefault(&attr, &hup);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
    }

    // Waits until the guest runs: the drill prints "running"; under the executable the program's
    // card write reaches the card file. The limit (120 s) only tells a guest that never gets there.
    bool wait_running() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            test_client_pace();
            const bool running = host == Host::Drill ? read_text(dir / "out.txt").find("running") != std::string::npos
                                                     : card_holds_the_sector();
            if (running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the guest loop
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool card_holds_the_sector() const {
        const std::string card = read_text(dir / "cards" / "card1.mcd");
        if (card.size() != 131072u) return false;
        for (uint32_t i = 0; i < 128; ++i)
            if (static_cast<uint8_t>(card[kCardSector * 128 + i]) != static_cast<uint8_t>(0xC0 + i)) return false;
        return true;
    }

    // The wait status, or -1 after the limit (the process is then killed): the limit only tells a
    // process that never ends.
    int wait(double seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
};

std::vector<std::string> dumps(const fs::path& dir) { return files_with_prefix(dir, "psx_freeze_dump_"); }

void expect_one_fatal_dump(const fs::path& dir) {
    const auto d = dumps(dir);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(std::regex_match(d[0], std::regex("psx_freeze_dump_psx-runtime_[0-9]+_0\\.json"))) << d[0];
    EXPECT_EQ(json_expr(dir / d[0], "d['wedge_kind_name']"), "fatal");
}

void expect_no_temporaries(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".kvtmp-"), std::string::npos) << e.path();
}

std::string host_name(const ::testing::TestParamInfo<Host>& info) {
    return info.param == Host::Drill ? "Drill" : "Executable";
}

class CrashDrill : public InFolder, public ::testing::WithParamInterface<Host> {};

TEST_P(CrashDrill, WildJumpExitsOneWithTheReportAndOneFreezeDump) {
    Drill run(GetParam(), dir, Program::Wild);
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << read_text("err.txt");
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_text("err.txt");
    EXPECT_EQ(json_keys(kReport),
              "reason\nexit_origin\nautocompile_degraded\nautocompile_degraded_reason\nbuild\ntimestamp\nframe\n"
              "dispatch_depth\nlast_func_addr\nlast_store_pc\ngame_code\ninterp_unsupported\ncpu\nram_peeks\noverlay_loader\n"
              "recursion_func\nrecent_fn\nreentry_interp_8001A954\ndispatch_8001A954\ndispatch_80046264\n"
              "stack_profile\nxprobe\nce_profile\ndispatch_tail\nunknown_dispatch_tail\ndirty_block_tail");
    EXPECT_TRUE(std::regex_search(json_expr(kReport, "d['reason']"),
                                  std::regex("^FAIL-FAST unknown dispatch: addr=0x1F801000 phys=0x1F801000")));
    EXPECT_EQ(json_expr(kReport, "(lambda t: (t['total'], t['entries'][0]['addr']))(d['unknown_dispatch_tail'])"),
              "(1, '0x1F801000')");
    EXPECT_EQ(json_expr(kReport, "d['cpu']['gpr'][16]"), "0x80010000") << "the bound CPU state";
    expect_one_fatal_dump(dir);
    EXPECT_TRUE(fs::exists("psx_crash.txt"));
    expect_no_temporaries(dir);
}

TEST_P(CrashDrill, TrapWritesTheCrashText) {
    Drill run(GetParam(), dir, Program::Break);
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << read_text("err.txt");
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_text("err.txt");
    EXPECT_TRUE(std::regex_match(read_text("psx_crash.txt"), std::regex("BREAK @ PC=0x[0-9A-F]{8}, code=0x[0-9A-F]{5}\n")));
    EXPECT_TRUE(std::regex_match(json_expr(kReport, "d['reason']"),
                                 std::regex("BREAK @ PC=0x[0-9A-F]{8}, code=0x[0-9A-F]{5}")));
    expect_one_fatal_dump(dir);
    EXPECT_NE(read_text("err.txt").find("FATAL: BREAK @ PC="), std::string::npos);
}

// SIGSEGV and SIGABRT: the report names the signal, one fatal freeze dump, death by the signal.
TEST_P(CrashDrill, FatalSignalWritesItsNameAndDiesByIt) {
    for (const int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        const fs::path run_dir = dir / sigabbrev_np(sig);
        fs::create_directories(run_dir);
        Drill run(GetParam(), run_dir, Program::Spin, GetParam() == Host::Executable);
        ASSERT_TRUE(run.wait_running()) << read_text(run_dir / "err.txt");
        kill(run.pid, sig);
        const int status = run.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(json_expr(run_dir / kReport, "d['reason']"), "signal_" + std::to_string(sig));
        expect_one_fatal_dump(run_dir);
        expect_no_temporaries(run_dir);
    }
}

// INT, TERM, USR1 and HUP end the run through exit: status 0, the "atexit" report, no freeze dump
// and the card written before the signal on disk.
TEST_P(CrashDrill, SoftExitEndsWithStatusZeroAnAtexitReportAndTheCards) {
    for (const int sig : {SIGINT, SIGTERM, SIGUSR1, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        const fs::path run_dir = dir / sigabbrev_np(sig);
        fs::create_directories(run_dir);
        Drill run(GetParam(), run_dir, Program::Spin, true);
        ASSERT_TRUE(run.wait_running()) << read_text(run_dir / "err.txt");
        kill(run.pid, sig);
        const int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(json_expr(run_dir / kReport, "d['reason'], d['exit_origin']"), "atexit unknown");
        EXPECT_TRUE(dumps(run_dir).empty());
        EXPECT_TRUE(run.card_holds_the_sector());
        expect_no_temporaries(run_dir);
    }
}

TEST_P(CrashDrill, InterruptStormNeitherHangsNorLosesTheCards) {
    Drill run(GetParam(), dir, Program::Spin, true);
    ASSERT_TRUE(run.wait_running()) << read_text("err.txt");
    // Signals keep arriving while the process runs its exit handlers and after.
    for (int i = 0; i < 2000; ++i)
        if (kill(run.pid, SIGINT) != 0) break;
    const int status = run.wait();
    ASSERT_NE(status, -1) << "hung";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(json_expr(kReport, "d['reason']"), "atexit");
    EXPECT_TRUE(run.card_holds_the_sector());
    expect_no_temporaries(dir);
}

// With the debug server switched on a fatal halt keeps the process alive and serving: the rings
// are read after the fault, the report's dispatch tail and the dump's ring sections are filled.
class CrashDrillServer : public InFolder {};

TEST_F(CrashDrillServer, FatalHaltKeepsServingRingQueries) {
    const int port = 20000 + ::getpid() % 20000;
    ::setenv("KESTROVAN_DEBUG_PORT", std::to_string(port).c_str(), 1);
    Drill run(Host::Executable, dir, Program::Wild);
    ::unsetenv("KESTROVAN_DEBUG_PORT");
    ASSERT_GT(run.pid, 0);
    bool halted = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!halted && std::chrono::steady_clock::now() < end) {
        test_client_pace();
        halted = read_text(dir / "err.txt").find("TCP debug server stays live") != std::string::npos;
        if (!halted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(halted) << read_text(dir / "out.txt") << read_text(dir / "err.txt");
    test_client_pace();
    const std::string reply = py(R"(
import json, socket, sys
def ask(line):
    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
    s.sendall(line.encode() + b'\n')
    data = b''
    while True:
        k = s.recv(65536)
        if not k: return json.loads(data.split(b'\n')[0])
        data += k
m = ask('{"cmd":"mmio_dump","id":3,"count":4,"newest":1}')
print(m['id'], m['ok'], m['emitted'] > 0, ask('{"cmd":"wtrace_all_stats"}')['total'] > 0)
)",
                                 {std::to_string(port)});
    EXPECT_EQ(reply, "3 True True True");
    kill(run.pid, SIGKILL);
    int status = 0;
    waitpid(run.pid, &status, 0);
    EXPECT_EQ(json_expr(dir / kReport, "(lambda t: t['count'] > 0 and t['addrs'][-1].startswith('0x'))(d['dispatch_tail'])"),
              "True");
    const auto d = dumps(dir);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(json_expr(dir / d[0], "(len(d['wtrace_all']) > 0, list(d['wtrace_all'][0]))"),
              "(True, ['seq', 'addr', 'new', 'pc', 'ra', 'frame', 'w'])");
}

INSTANTIATE_TEST_SUITE_P(Hosts, CrashDrill, ::testing::Values(Host::Drill, Host::Executable), host_name);

}  // namespace
