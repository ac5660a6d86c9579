// Forwarding to a built product and relaunching into it, each in a child process, with a fake
// product that records its working folder and arguments.
#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>

#include "codegen_test_util.h"

// The launcher's stored relaunch path, replaced here by what the test puts in the environment.
int recomp_launcher_relaunch_exe(char* buffer, size_t capacity) {
    const char* p = std::getenv("TEST_RELAUNCH_EXE");
    if (!buffer || capacity == 0 || !p || !p[0]) return 0;
    std::snprintf(buffer, capacity, "%s", p);
    return 1;
}

namespace {

using namespace cgtest;

constexpr int kReturned = 42;

struct Forward : World {
    fs::path product, record;

    void SetUp() override {
        World::SetUp();
        make_project(root);
        make_sources(root);
        product = root / "build-release/Zandrovo_Recompiled";
        record = top / "record.txt";
        write_file(product, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + record.string() + "'\n", true);
        setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
    }

    // Runs `body` in a child; its exit status (kReturned when the body came back).
    int in_child(const std::function<void()>& body) {
        fs::remove(record);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open((top / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            body();
            _exit(kReturned);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int forward(std::vector<std::string> args) {
        return in_child([&] {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            kestrovan_codegen_host_forward_if_built(demo_config(), static_cast<int>(args.size()), argv.data());
        });
    }
    std::string recorded() { return fs::exists(record) ? read_file(record) : std::string("(not run)"); }
};

TEST_F(Forward, TheProductGetsOneLauncherOptionInTheProjectRoot) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"setup", "--fullscreen", "--disc", "a b.cue"}, "--fullscreen\n--disc\na b.cue\n--launcher\n"},
        {{"setup", "--launcher", "--headless"}, "--launcher\n--headless\n"},
        {{"setup"}, "--launcher\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forward(c.args), 0);
        EXPECT_EQ(recorded(), root.string() + "\n" + c.want);
    }
    EXPECT_NE(read_file(top / "stderr.txt").find("kestrovan-codegen: setup host forwarding to product build:\n  " +
                                                  product.string() + "\n"),
              std::string::npos);
}

TEST_F(Forward, WhenItDoesNotForward) {
    setenv("KESTROVAN_NO_FORWARD", "0", 1);
    EXPECT_EQ(forward({"setup"}), 0);
    setenv("KESTROVAN_NO_FORWARD", "1", 1);
    EXPECT_EQ(forward({"setup"}), kReturned);
    unsetenv("KESTROVAN_NO_FORWARD");

    setenv("ZANDROVO_FORCE_SETUP", "1", 1);
    EXPECT_EQ(forward({"setup"}), kReturned);
    unsetenv("ZANDROVO_FORCE_SETUP");

    setenv("APPIMAGE", product.c_str(), 1);  // the product itself is running
    EXPECT_EQ(forward({"setup"}), kReturned);
    unsetenv("APPIMAGE");

    fs::remove(root / "generated/KQXT_046.21_dispatch.c");  // an unfinished setup
    EXPECT_EQ(forward({"setup"}), kReturned);
    make_sources(root);
    fs::remove(product);
    EXPECT_EQ(forward({"setup"}), kReturned);
    EXPECT_EQ(recorded(), "(not run)");
}

TEST_F(Forward, RelaunchStartsTheStoredProductOrExits) {
    EXPECT_EQ(in_child([] { kestrovan_codegen_host_relaunch_or_exit("/d/game.cue"); }), 1);
    EXPECT_EQ(read_file(top / "stderr.txt"), "kestrovan-codegen: relaunch requested but no path\n");

    RecompLauncherCGameInfo info{};
    kestrovan_codegen_host_apply(&info, demo_config());
    write_file(top / "cwd/bios.cfg", "../project/game.toml\n");  // a remembered BIOS, relative
    setenv("TEST_RELAUNCH_EXE", product.c_str(), 1);
    EXPECT_EQ(in_child([] { kestrovan_codegen_host_relaunch_or_exit("/d/game.cue"); }), 0);
    EXPECT_EQ(recorded(), root.string() + "\n--launcher\n");
    for (const fs::path& dir : {root, top / "cwd", product.parent_path()}) {
        EXPECT_EQ(read_file(dir / "disc.cfg"), "/d/game.cue\n") << dir;
        EXPECT_EQ(read_file(dir / "bios.cfg"), fs::canonical(root / "game.toml").string() + "\n") << dir;
    }

    setenv("TEST_RELAUNCH_EXE", (top / "missing-product").c_str(), 1);
    EXPECT_EQ(in_child([] { kestrovan_codegen_host_relaunch_or_exit(""); }), 1);
    EXPECT_NE(read_file(top / "stderr.txt").find("kestrovan-codegen: execv failed: No such file or directory"),
              std::string::npos);
    unsetenv("TEST_RELAUNCH_EXE");
}

}  // namespace
