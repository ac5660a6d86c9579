// The recompiler tool runner against a stand-in tool that prints given lines and ends as told.
#include <cmath>
#include <cstring>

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

TEST_F(Runner, ExitStatusBecomesOneMessage) {
    struct Case {
        const char* status;
        std::vector<std::string> lines;
        const char* want;
    } cases[] = {
        {"2", {"compiling", R"({"event":"error","message":"no boot file"})", "trailing words"},
         "kestrovan generate failed (exit 2): no boot file"},
        {"2", {"Traceback (most recent call last):", "  File x"}, "kestrovan generate failed (exit 2): Traceback (most recent call last):"},
        {"4", {"first", "last words"}, "kestrovan generate failed (exit 4): last words"},
        {"4", {}, "kestrovan generate failed (exit 4)."},
        {"3", {R"({"event":"error","message":"boot EXE differs"})"}, "Disc verification failed (wrong dump)."},
        // A signal counts as exit status 1, in each of the three forms.
        {"KILL", {"step failed badly", "after"}, "kestrovan generate failed (exit 1): step failed badly"},
        {"KILL", {"only a line"}, "kestrovan generate failed (exit 1): only a line"},
        {"KILL", {}, "kestrovan generate failed (exit 1)."},
    };
    for (const Case& c : cases) {
        std::snprintf(err, sizeof err, "untouched");
        EXPECT_EQ(run(c.status, c.lines), 0);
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

}  // namespace
