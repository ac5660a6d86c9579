// The crash drill: a separate process runs a guest program in a temporary folder and ends by a
// guest fault, a fatal signal or a soft-exit signal; the test checks its status and the files it
// leaves. The process is debug_crash_drill (the real libraries, handlers and card flushing around
// the guest harness) until start-up can boot a program headless.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_util.h"

extern char** environ;

using namespace debug_test;

namespace {

constexpr const char* kReport = "psx_last_run_report.json";

std::string guest_exe(const char* name) { return std::string(KESTROVAN_GUEST_DIR) + "/" + name + ".exe"; }

// One run of the drill program in `dir`, its stdout in <dir>/out.txt.
struct Drill {
    pid_t pid = -1;
    fs::path dir;

    Drill(const fs::path& folder, const char* program, bool with_cards) : dir(folder) {
        std::vector<std::string> args = {DRILL_EXE, guest_exe(program)};
        if (with_cards) args.push_back((dir / "cards").string());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, DRILL_EXE, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }

    // Waits until the guest runs (the program prints "running").
    bool wait_running() {
        for (int i = 0; i < 1000; ++i) {
            if (read_text(dir / "out.txt").find("running") != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the guest loop
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The wait status, or -1 after a timeout (the process is then killed).
    int wait(double seconds = 20) {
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

// Card 1's sector 100 holds what the drill wrote before the run: the exit handlers flushed it.
void expect_card_flushed(const fs::path& dir) {
    const std::string card = read_text(dir / "cards" / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t>(card[100 * 128 + i]), static_cast<uint8_t>(0xC0 + i)) << i;
}

class CrashDrill : public InFolder {};

TEST_F(CrashDrill, WildJumpExitsOneWithTheReportAndOneFreezeDump) {
    Drill run(dir, "crash_wild", false);
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(json_keys(kReport),
              "reason\nexit_origin\nautocompile_degraded\nautocompile_degraded_reason\nbuild\ntimestamp\nframe\n"
              "dispatch_depth\nlast_func_addr\nlast_store_pc\ninterp_unsupported\ncpu\nram_peeks\noverlay_loader\n"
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

TEST_F(CrashDrill, TrapWritesTheCrashText) {
    Drill run(dir, "crash_break", false);
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(std::regex_match(read_text("psx_crash.txt"), std::regex("BREAK @ PC=0x[0-9A-F]{8}, code=0x[0-9A-F]{5}\n")));
    EXPECT_TRUE(std::regex_match(json_expr(kReport, "d['reason']"),
                                 std::regex("BREAK @ PC=0x[0-9A-F]{8}, code=0x[0-9A-F]{5}")));
    expect_one_fatal_dump(dir);
    EXPECT_NE(read_text("err.txt").find("FATAL: BREAK @ PC="), std::string::npos);
}

TEST_F(CrashDrill, SegvWritesSignal11AndDiesBySignal) {
    Drill run(dir, "spin", false);
    ASSERT_TRUE(run.wait_running());
    kill(run.pid, SIGSEGV);
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(json_expr(kReport, "d['reason']"), "signal_11");
    expect_one_fatal_dump(dir);
    expect_no_temporaries(dir);
}

TEST_F(CrashDrill, AbortWritesSignal6) {
    Drill run(dir, "spin", false);
    ASSERT_TRUE(run.wait_running());
    kill(run.pid, SIGABRT);
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(json_expr(kReport, "d['reason']"), "signal_6");
    expect_one_fatal_dump(dir);
}

class SoftExit : public InFolder, public ::testing::WithParamInterface<int> {};

TEST_P(SoftExit, EndsWithStatusZeroAnAtexitReportAndFlushedCards) {
    Drill run(dir, "spin", true);
    ASSERT_TRUE(run.wait_running());
    kill(run.pid, GetParam());
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(json_expr(kReport, "d['reason'], d['exit_origin']"), "atexit unknown");
    EXPECT_TRUE(dumps(dir).empty());
    expect_card_flushed(dir);
    expect_no_temporaries(dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, SoftExit, ::testing::Values(SIGINT, SIGTERM, SIGUSR1),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(CrashDrill, InterruptStormNeitherHangsNorLosesTheCards) {
    Drill run(dir, "spin", true);
    ASSERT_TRUE(run.wait_running());
    // Signals keep arriving while the process runs its exit handlers and after.
    for (int i = 0; i < 2000; ++i)
        if (kill(run.pid, SIGINT) != 0) break;
    const int status = run.wait(10);
    ASSERT_NE(status, -1) << "hung";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(json_expr(kReport, "d['reason']"), "atexit");
    expect_card_flushed(dir);
    expect_no_temporaries(dir);
}

}  // namespace
