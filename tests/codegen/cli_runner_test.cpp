// The recompiler tool runner against a stand-in tool that prints given lines and ends as told.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "codegen_test_util.h"

namespace {

using namespace cgtest;

// argv[1]: exit status, or "KILL" to die by a signal; argv[2..]: lines to print as they are.
constexpr const char* kStandIn = R"(import os, signal, sys
for line in sys.argv[2:]:
    print(line, flush=True)
if sys.argv[1] == "KILL":
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(sys.argv[1]))
)";

struct Runner : World {
    fs::path tool;
    Progress progress;
    char err[256] = "";

    void SetUp() override {
        World::SetUp();
        tool = top / "tool.py";
        write_file(tool, kStandIn);
    }
    int run(const std::string& status, const std::vector<std::string>& lines, const char* label = "kestrovan generate") {
        std::vector<std::string> args = {"python3", tool.string(), status};
        args.insert(args.end(), lines.begin(), lines.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        return run_cli_posix(argv.data(), Progress::fn, &progress, err, sizeof err, label);
    }
};

TEST_F(Runner, EventLinesBecomeProgressCalls) {
    struct Case {
        const char* line;
        bool called;
        bool null_text;
        const char* text;
        float fraction;
    } cases[] = {
        {R"({"event":"phase","phase":"emit","message":"Writing unit 1","pct":0.375})", true, false, "Writing unit 1", 0.375f},
        {R"({"event":"phase","phase":"emit","pct":37.5})", true, false, "emit", 37.5f},  // passed on unchanged
        {R"({"event":"phase","phase":"scan","message":"","pct":  0.5})", true, false, "scan", 0.5f},
        {R"({"event":"phase","pct":"soon"})", true, true, "", -1.0f},  // no text, no number
        {R"({"event":"log","message":"said \"hi\" \\ twice"})", true, false, "said \"hi\" \\ twice", -1.0f},
        {R"({"event":"error","message":"cannot read disc"})", true, false, "cannot read disc", -1.0f},
        {R"({"event": "log","message":"blank after the colon"})", false, false, "", 0},
        {R"({"event":"log","message": "blank after the colon"})", false, false, "", 0},
        {R"({"event":"log"})", false, false, "", 0},
        {R"({"event":"result","message":"done"})", false, false, "", 0},
        {R"({broken json "event":"log","message":"still read)", true, false, "still read", -1.0f},
        {"plain text line", false, false, "", 0},
    };
    for (const Case& c : cases) {
        progress.calls.clear();
        ASSERT_EQ(run("0", {c.line}), 1) << c.line << ": " << err;
        if (!c.called) {
            EXPECT_TRUE(progress.calls.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(progress.calls.size(), 1u) << c.line;
        EXPECT_EQ(progress.calls[0].null_text, c.null_text) << c.line;
        EXPECT_EQ(progress.calls[0].text, c.text) << c.line;
        EXPECT_EQ(progress.calls[0].fraction, c.fraction) << c.line;
    }
}

// A refused disc (exit status 3) keeps its one text; the tool's reason, its error event before
// the plain line the tool also prints, goes to stderr.
TEST_F(Runner, ExitStatusBecomesOneMessage) {
    const std::string wrong = "disc verification failed: the disc boots OTHER.EXE, game.toml expects GAME.EXE";
    struct Case {
        const char* status;
        std::vector<std::string> lines;
        const char* want;
        std::string said;  // on stderr
    } cases[] = {
        {"2", {"compiling", R"({"event":"error","message":"no boot file"})", "trailing words"},
         "kestrovan generate failed (exit 2): no boot file", ""},
        {"2", {"Traceback (most recent call last):", "  File x"},
         "kestrovan generate failed (exit 2): Traceback (most recent call last):", ""},
        {"4", {"first", "last words"}, "kestrovan generate failed (exit 4): last words", ""},
        {"4", {}, "kestrovan generate failed (exit 4).", ""},
        {"3", {R"({"event":"error","message":")" + wrong + "\"}", "kestrovan_cli: error: " + wrong},
         "Disc verification failed (wrong dump).", "kestrovan-codegen: kestrovan generate: " + wrong + "\n"},
        {"3", {"kestrovan_cli: error: " + wrong}, "Disc verification failed (wrong dump).",
         "kestrovan-codegen: kestrovan generate: kestrovan_cli: error: " + wrong + "\n"},
        {"3", {}, "Disc verification failed (wrong dump).",
         "kestrovan-codegen: kestrovan generate: the disc was refused without a reason\n"},
        // A signal counts as exit status 1, in each of the three forms.
        {"KILL", {"step failed badly", "after"}, "kestrovan generate failed (exit 1): step failed badly", ""},
        {"KILL", {"only a line"}, "kestrovan generate failed (exit 1): only a line", ""},
        {"KILL", {}, "kestrovan generate failed (exit 1).", ""},
    };
    for (const Case& c : cases) {
        std::snprintf(err, sizeof err, "untouched");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.status, c.lines), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said) << c.status << " " << c.want;
        EXPECT_STREQ(err, c.want) << c.status;
    }
    std::snprintf(err, sizeof err, "untouched");
    EXPECT_EQ(run("0", {"error words on success"}), 1);
    EXPECT_STREQ(err, "untouched");
}

TEST_F(Runner, AResultEventNamesTheToolchainBinOnlyWhenItExists) {
    const fs::path bin = top / "pack/bin";
    fs::create_directories(bin);
    ASSERT_EQ(run("0", {R"({"event":"result","toolchain_bin":")" + (top / "missing/bin").string() + "\"}"}), 1);
    EXPECT_STREQ(codegen_host_view().cli_toolchain_bin, "");
    ASSERT_EQ(run("0", {R"({"event":"result","toolchain_bin":")" + bin.string() + "\"}"}), 1);
    EXPECT_EQ(codegen_host_view().cli_toolchain_bin, bin.string());
    EXPECT_EQ(env_of("KESTROVAN_TOOLCHAIN_DIR"), (top / "pack").string());
}

TEST_F(Runner, HugeLinesArriveInPiecesAndLongMessagesAreCut) {
    const std::string huge(40000, 'x');
    const std::string long_error = R"({"event":"error","message":")" + std::string(900, 'e') + "\"}";
    EXPECT_EQ(run("5", {huge, long_error}), 0);
    // The message is cut to what the error buffer holds.
    EXPECT_EQ(std::strlen(err), sizeof err - 1);
    EXPECT_EQ(std::string(err).rfind("kestrovan generate failed (exit 5): eeee", 0), 0u) << err;
}

TEST_F(Runner, AProgramThatCannotStartIsReportedWithTheLabel) {
    const char* argv[] = {"/nonexistent/python-for-test", nullptr};
    EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, err, sizeof err, "kestrovan rebuild"), 0);
    EXPECT_STREQ(err, "Failed to spawn kestrovan rebuild: No such file or directory");
}

// A process the test saw running: gone once /proc has no live process of that id started then
// (a zombie counts as gone: it has ended and waits only to be reaped by whoever adopted it).
struct Seen {
    pid_t pid;
    std::string start;  // field 22 of /proc/<pid>/stat
    std::string what;
};

bool stat_fields(pid_t pid, char& state, std::string& start, pid_t* parent = nullptr) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(f, text)) return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string w; rest >> w;) fields.push_back(w);
    if (fields.size() < 20) return false;
    state = fields[0][0];
    start = fields[19];
    if (parent) *parent = static_cast<pid_t>(std::stol(fields[1]));
    return true;
}

bool alive(const Seen& s) {
    char state;
    std::string start;
    return stat_fields(s.pid, state, start) && start == s.start && state != 'Z';
}

// The processes the stand-in build lists in its pid file ("what pid" lines), as running now.
std::vector<Seen> seen_from(const fs::path& list) {
    std::vector<Seen> out;
    std::istringstream in(read_file(list));
    for (std::string what, pid; in >> what >> pid;) {
        Seen s{static_cast<pid_t>(std::stol(pid)), "", what};
        char state;
        if (stat_fields(s.pid, state, s.start)) out.push_back(s);
    }
    return out;
}

// Waits for the job's supervisor to end: it ends only after its last descendant has ended and been
// reaped. The limit only tells a hang (a descendant it cannot end keeps it waiting for ever); the
// time it took is a printed figure. True when it ended.
bool supervisor_ends(const Seen& supervisor, const char* how) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1200 && alive(supervisor); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (alive(supervisor)) return false;
    std::printf("[descendants] %s: the supervisor ended %.0f ms after the process that runs the job\n", how,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    return true;
}

// Those of `seen` still running.
std::vector<Seen> alive_of(const std::vector<Seen>& seen) {
    std::vector<Seen> out;
    for (const Seen& s : seen)
        if (alive(s)) out.push_back(s);
    return out;
}

std::string names(const std::vector<Seen>& seen) {
    std::string out;
    for (const Seen& s : seen) out += s.what + " " + std::to_string(s.pid) + "; ";
    return out;
}

// The stand-in recompiler tool's rebuild, which "builds" as a build tool does (see the script).
struct Descendants : Runner {
    fs::path orders, list;
    std::vector<Seen> started;

    void SetUp() override {
        Runner::SetUp();
        orders = top / "orders";
        list = orders / "compilers.txt";
        fs::create_directories(orders);
        setenv("KV_STANDIN_DIR", orders.c_str(), 1);
    }
    void TearDown() override {
        for (const Seen& s : started)  // what a failing case left must not outlive the test
            if (alive(s)) kill(s.pid, SIGKILL);
        unsetenv("KV_STANDIN_DIR");
        Runner::TearDown();
    }
    // order: "hang" (the build waits for ever) or "leave" (it ends at once, leaving its compilers).
    int run_build(const char* order) {
        fs::remove(orders / "hang");
        fs::remove(orders / "leave");
        write_file(orders / order, "");
        const std::string tool = std::string(KESTROVAN_SOURCE_DIR) + "/tests/codegen/standin_build_tool.py";
        const std::string build = (top / "build").string();
        const char* argv[] = {"python3", tool.c_str(), "rebuild", "--build-dir", build.c_str(), "--exe-basename", "p",
                              nullptr};
        return run_cli_posix(argv, nullptr, nullptr, err, sizeof err, "kestrovan rebuild");
    }
};

// However the process that runs the job ends, nothing the job started outlives the job's supervisor:
// not the tool, not its compilers in their own sessions and groups, not one that ignores SIGTERM,
// not a daemon.
TEST_F(Descendants, NothingTheJobStartedOutlivesTheProcessThatRunsIt) {
    struct Case {
        const char* how;
        int sig;  // 0: the process ends normally, with the job running
    } cases[] = {{"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}, {"normal end", 0}};
    const fs::path go = top / "go";
    for (const Case& c : cases) {
        fs::remove(list);
        fs::remove(go);
        std::fflush(nullptr);
        const pid_t launcher = fork();
        if (launcher == 0) {
            std::thread job([&] { run_build("hang"); });
            job.detach();
            while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (c.sig) kill(getpid(), c.sig);
            _exit(0);
        }
        for (int i = 0; i < 2400 && !fs::exists(list); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<Seen> seen = seen_from(list);
        started.insert(started.end(), seen.begin(), seen.end());
        // The tool's parent ("runner") is the supervisor the launcher forked.
        const auto supervisor = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.what == "runner"; });
        pid_t supervisor_parent = -1;
        char state;
        std::string start;
        if (supervisor != seen.end()) stat_fields(supervisor->pid, state, start, &supervisor_parent);
        write_file(go, "");  // the launcher ends once the test has seen what runs
        ASSERT_TRUE(fs::exists(list)) << c.how << ": the stand-in build never started";
        int status = 0;
        waitpid(launcher, &status, 0);
        EXPECT_EQ(c.sig ? WTERMSIG(status) : WEXITSTATUS(status), c.sig) << c.how;
        ASSERT_EQ(seen.size(), 7u) << c.how << ": " << read_file(list);
        ASSERT_NE(supervisor, seen.end()) << read_file(list);
        ASSERT_EQ(supervisor_parent, launcher) << c.how << ": the tool's parent is not the launcher's child";
        ASSERT_TRUE(supervisor_ends(*supervisor, c.how))
            << c.how << ": the supervisor never ends; still running: " << names(alive_of(seen));
        EXPECT_EQ(names(alive_of(seen)), "") << c.how << ": still running after the supervisor ended";
    }
}

// A tool that ends leaves nothing behind either, also what no longer holds its output.
TEST_F(Descendants, WhatAToolLeavesBehindEndsWithIt) {
    ASSERT_EQ(run_build("leave"), 1) << err;
    const std::vector<Seen> seen = seen_from(list);
    started = seen;
    EXPECT_EQ(names(alive_of(seen)), "") << "still running when the job returned";
}

}  // namespace
