// Forwarding to a built product and relaunching into it, each in a child process, with a fake
// product that records its working folder and arguments.
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "codegen_test_util.h"
#include "core/psx_bios_backend.h"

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
        write_file(product, "#!/bin/sh\n{ pwd; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + record.string() + "'\n", true);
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

// The product opens its launcher, unless the start already said whether the launcher runs: an
// explicit --no-launcher or --headless (or the environment's switches) must not be overruled by
// the --launcher that forward would add.
TEST_F(Forward, TheProductGetsOneLauncherOptionInTheProjectRoot) {
    struct Case {
        std::vector<std::string> args;
        const char* env;  // NAME=value set for this start, or null
        std::string want;
    } cases[] = {
        {{"setup", "--fullscreen", "--disc", "a b.cue"}, nullptr, "--fullscreen\n--disc\na b.cue\n--launcher\n"},
        {{"setup", "--launcher", "--headless"}, nullptr, "--launcher\n--headless\n"},
        {{"setup"}, nullptr, "--launcher\n"},
        {{"setup", "--demo-mod", "--no-launcher"}, nullptr, "--demo-mod\n--no-launcher\n"},
        {{"setup", "--no-launcher", "--launcher"}, nullptr, "--no-launcher\n--launcher\n"},
        {{"setup", "--headless"}, nullptr, "--headless\n"},
        {{"setup", "--no-launcher=1"}, nullptr, "--no-launcher=1\n--launcher\n"},  // not the option
        {{"setup"}, "PSX_HEADLESS=1", ""},
        {{"setup"}, "PSX_HEADLESS=0", "--launcher\n"},  // off, as start-up reads it
        {{"setup"}, "PSX_NO_LAUNCHER=1", ""},
        {{"setup"}, "PSX_NO_LAUNCHER=", ""},  // start-up reads it as set whatever its value
    };
    for (const Case& c : cases) {
        std::string name;
        if (c.env) {
            name = std::string(c.env).substr(0, std::string(c.env).find('='));
            setenv(name.c_str(), std::strchr(c.env, '=') + 1, 1);
        }
        EXPECT_EQ(forward(c.args), 0);
        EXPECT_EQ(recorded(), root.string() + "\n" + installed_product().string() + "\n" + c.want)
            << (c.env ? c.env : "") << " " << c.args.back();
        if (c.env) unsetenv(name.c_str());
    }
    EXPECT_NE(read_file(top / "stderr.txt").find("kestrovan-codegen: setup host forwarding to product build:\n  " +
                                                  installed_product().string() + "\n"),
              std::string::npos);
}

// The product runs from its copy beside the setup executable, in the player's folder with the
// setup's own cards and settings; a newer build replaces the copy. Every project installs its
// product under the same name there: a newer copy that is not this build (another project's) is
// left alone and the build folder's product runs, as it does where no copy can be made. The
// rebuild installs by the same rule and names a copy it cannot make in the same stderr line.
TEST_F(Forward, TheProductRunsFromItsCopyBesideTheSetupExecutable) {
    const std::string other = "#!/bin/sh\necho another build > '" + record.string() + "'\n";
    const std::string ours = read_file(product);
    make_pack(top / "cache/latest");
    enum class Copy { none, this_build, other_build };
    struct Case {
        const char* what;
        Copy copy;
        int newer_s;  // the copy's time after the build's
        bool runs_copy;
    } cases[] = {
        {"no copy yet", Copy::none, 0, true},
        {"this build's copy", Copy::this_build, 2, true},
        {"this build's copy, of exactly the build's time", Copy::this_build, 0, true},  // the bytes decide
        {"another build's copy, newer than the build", Copy::other_build, 2, false},
        {"another build's copy, older than the build", Copy::other_build, -2, true},
    };
    const std::string refused = "kestrovan-codegen: cannot install the product beside " + setup_exe().string() +
                                " (the copy there is another build, newer than " + product.string() + ")\n";
    for (const Case& c : cases) {
        const auto copy_at = fs::last_write_time(product) + std::chrono::seconds(c.newer_s);
        auto place_copy = [&] {
            fs::remove(installed_product());
            if (c.copy == Copy::none) return;
            write_file(installed_product(), c.copy == Copy::this_build ? ours : other, true);
            fs::last_write_time(installed_product(), copy_at);
        };
        auto check_copy = [&](const char* how) {
            EXPECT_EQ(read_file(installed_product()), c.runs_copy ? ours : other) << c.what << how;
            if (c.copy == Copy::this_build) {  // used as it is, not copied again
                EXPECT_TRUE(fs::last_write_time(installed_product()) == copy_at) << c.what << how;
            }
        };
        place_copy();
        EXPECT_EQ(forward({"setup"}), 0) << c.what;
        const fs::path ran = c.runs_copy ? installed_product() : product;
        EXPECT_EQ(recorded(), root.string() + "\n" + ran.string() + "\n--launcher\n") << c.what;
        check_copy("");
        EXPECT_EQ(read_file(top / "stderr.txt").find(refused) != std::string::npos, !c.runs_copy)
            << c.what << "\n" << read_file(top / "stderr.txt");

        // The rebuild (its tool builds nothing: the product is there): the progress line is
        // replaced at once, so stderr keeps the reason; the build is done either way.
        place_copy();
        codegen_host_reset_for_tests();
        RecompLauncherCGameInfo info{};
        kestrovan_codegen_host_apply(&info, demo_config());
        Progress progress;
        char out[1400] = "", err[256] = "";
        ::testing::internal::CaptureStderr();
        const int built = host_rebuild_game("", out, sizeof out, err, sizeof err, Progress::fn, &progress);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(built, 1) << c.what << ": " << err;
        EXPECT_EQ(std::string(out), ran.string()) << c.what;
        check_copy(" (rebuild)");
        EXPECT_EQ(said.find(refused) != std::string::npos, !c.runs_copy) << c.what << "\n" << said;
        EXPECT_EQ(progress.saw("Could not install the product beside the setup executable: the copy there is another "
                               "build, newer than " + product.string(), -1.0f),
                  !c.runs_copy) << c.what;
        EXPECT_TRUE(progress.saw("Build complete", 1.0f)) << c.what;
    }
    EXPECT_TRUE((fs::status(installed_product()).permissions() & fs::perms::owner_exec) != fs::perms::none);

    fs::remove(installed_product());
    fs::permissions(setup_exe().parent_path(), fs::perms::owner_write, fs::perm_options::remove);
    const bool writable = access(setup_exe().parent_path().c_str(), W_OK) == 0;  // root writes anyway
    EXPECT_EQ(forward({"setup"}), 0);
    fs::permissions(setup_exe().parent_path(), fs::perms::owner_write, fs::perm_options::add);
    if (!writable) {
        EXPECT_EQ(recorded(), root.string() + "\n" + product.string() + "\n--launcher\n");
        EXPECT_NE(read_file(top / "stderr.txt").find("kestrovan-codegen: cannot install the product beside " +
                                                      setup_exe().string()),
                  std::string::npos);
    }
}

// The installed demo's project lies below the Kestrovan folder: the folder of the game.toml named
// on the command line is its root when the other places have none.
TEST_F(Forward, TheGameNamedOnTheCommandLineLocatesItsProject) {
    unsetenv("ZANDROVO_PROJECT_ROOT");
    EXPECT_EQ(forward({"setup", "--disc", "x.cue"}), kReturned);  // no project anywhere
    EXPECT_EQ(forward({"setup", "--game", (root / "game.toml").string(), "--disc", "x.cue"}), 0);
    EXPECT_EQ(recorded(), root.string() + "\n" + installed_product().string() + "\n--game\n" +
                              (root / "game.toml").string() + "\n--disc\nx.cue\n--launcher\n");
    fs::current_path(top);
    EXPECT_EQ(forward({"setup", "--game", "project/game.toml"}), 0);  // relative to the working folder

    // apply in the same process finds it too
    codegen_host_reset_for_tests();
    char a0[] = "setup", a1[] = "--game", a2[] = "project/game.toml";
    char* argv[] = {a0, a1, a2, nullptr};
    setenv("KESTROVAN_NO_FORWARD", "1", 1);
    kestrovan_codegen_host_forward_if_built(demo_config(), 3, argv);
    RecompLauncherCGameInfo info{};
    kestrovan_codegen_host_apply(&info, demo_config());
    EXPECT_EQ(codegen_host_view().project_root, root.string());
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
    use_own_setup_exe();
    EXPECT_EQ(forward({"setup"}), 0);
    setenv("APPIMAGE", installed_product().c_str(), 1);  // so is its copy
    EXPECT_EQ(forward({"setup"}), kReturned);
    use_own_setup_exe();

    static const DispatchEntry rows[1] = {};
    static const uint32_t bodies[2] = {};
    static const PsxGameCode game = {rows, bodies, 0, 0, 0, "TEST.EXE"};
    EXPECT_EQ(in_child([&] {  // a process with compiled game code is a product wherever it runs from
        psx_game_code_register(&game);
        char a0[] = "elsewhere";
        char* argv[] = {a0, nullptr};
        kestrovan_codegen_host_forward_if_built(demo_config(), 1, argv);
    }), kReturned);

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
    setenv("LNG_SCRIPT", "wait:3;key:Return", 1);
    write_file(product, "#!/bin/sh\n{ pwd; echo \"$0\"; echo \"script=${LNG_SCRIPT-unset}\"; } > '" + record.string() + "'\n", true);
    EXPECT_EQ(in_child([] { kestrovan_codegen_host_relaunch_or_exit("/d/game.cue"); }), 0);
    // The launcher run that asked for the relaunch used its script up; the product's starts bare.
    EXPECT_EQ(recorded(), root.string() + "\n" + product.string() + "\nscript=unset\n");
    unsetenv("LNG_SCRIPT");
    for (const fs::path& dir : {root, top / "cwd", product.parent_path()}) {
        EXPECT_EQ(read_file(dir / "disc.cfg"), "/d/game.cue\n") << dir;
        EXPECT_EQ(read_file(dir / "bios.cfg"), fs::canonical(root / "game.toml").string() + "\n") << dir;
    }

    // A forced setup was for the start that asked for it: the rebuilt product opens its dashboard.
    // The variable the game's record names goes, and the general one; others stay.
    CodegenGameConfig own = *demo_config();
    own.force_setup_env = "MYGAME_FORCE_SETUP";
    CodegenGameConfig unnamed = *demo_config();
    unnamed.force_setup_env = nullptr;
    const char* const names[] = {"ZANDROVO_FORCE_SETUP", "MYGAME_FORCE_SETUP", "KESTROVAN_FORCE_SETUP",
                                 "ZANDROVO_FORCE_SETUP_NOT", "LNG_SCRIPT"};
    struct Case {
        const char* what;
        const CodegenGameConfig* cfg;
        std::string kept;  // of `names`, those the product still has
    } cases[] = {
        {"the demo's record", demo_config(), "MYGAME_FORCE_SETUP ZANDROVO_FORCE_SETUP_NOT "},
        {"a record of its own", &own, "ZANDROVO_FORCE_SETUP ZANDROVO_FORCE_SETUP_NOT "},
        {"a record that names none", &unnamed, "ZANDROVO_FORCE_SETUP MYGAME_FORCE_SETUP ZANDROVO_FORCE_SETUP_NOT "},
    };
    const std::string listing = "#!/bin/sh\nenv > '" + (top / "env.txt").string() + "'\n";
    write_file(product, listing, true);
    setenv("TEST_RELAUNCH_EXE", product.c_str(), 1);
    for (const Case& c : cases) {
        codegen_host_reset_for_tests();
        kestrovan_codegen_host_apply(&info, c.cfg);
        for (const char* n : names) setenv(n, "1", 1);
        fs::remove(top / "env.txt");
        EXPECT_EQ(in_child([] { kestrovan_codegen_host_relaunch_or_exit("/d/game.cue"); }), 0) << c.what;
        for (const char* n : names) unsetenv(n);
        std::string kept;
        const std::string env = "\n" + read_file(top / "env.txt");
        for (const char* n : names)
            if (env.find("\n" + std::string(n) + "=") != std::string::npos) kept += std::string(n) + " ";
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_NE(env.find("\nTEST_RELAUNCH_EXE=" + product.string() + "\n"), std::string::npos) << c.what;
    }

    setenv("TEST_RELAUNCH_EXE", (top / "missing-product").c_str(), 1);
    EXPECT_EQ(in_child([] { kestrovan_codegen_host_relaunch_or_exit(""); }), 1);
    EXPECT_NE(read_file(top / "stderr.txt").find("kestrovan-codegen: execv failed: No such file or directory"),
              std::string::npos);
    unsetenv("TEST_RELAUNCH_EXE");
}

}  // namespace
