// The real path with the demo standing in for the game: a project folder made here (the demo's
// game.toml and disc, the recompiler tool, our BIOS image, a fake toolchain pack), Generate with
// the real tool, the product rebuilt with cmake, the setup executable forwarded to it, and the
// demo's whole script run on the compiled code. Slow: runs when KESTROVAN_SLOW_TESTS is set and
// not 0 (scripts/test.sh sets it).
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "codegen_test_util.h"

namespace {

using namespace cgtest;
using Clock = std::chrono::steady_clock;

const fs::path kDemo = KESTROVAN_DEMO_DIR;
const fs::path kSource = KESTROVAN_SOURCE_DIR;

struct Exec {
    int status = -1;
    std::string out;
};

// Runs argv with the driver's environment plus `env`, output into one text.
Exec run(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env = {}) {
    const fs::path log = fs::absolute("demo-product-run.log");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(strdup(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Exec r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(log);
    return r;
}

struct DemoProject : ::testing::Test {
    fs::path top, root, cache;
    Progress progress;
    char out[512] = "", err[256] = "";

    void SetUp() override {
        codegen_host_reset_for_tests();
        // One folder per test: ctest runs them side by side, and each resets its project.
        top = fs::absolute(std::string("demo-product-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = top / "project";
        cache = top / "orvelin-cache";
        // The build folder is kept between runs so that a rebuild is incremental.
        for (const char* gone : {"generated", "kestrovan", "toolchain", ".kestrovan_last_generate", "disc.cfg", "bios.cfg"})
            fs::remove_all(root / gone);
        fs::create_directories(root / "bios");
        for (const char* f : {"game.toml", "KVDM_000.01", "kvdemo.cue", "kvdemo.bin"})
            fs::copy_file(kDemo / f, root / f, fs::copy_options::overwrite_existing);
        fs::create_directories(root / "kestrovan");
        fs::create_symlink(kSource / "kestrovan/kestrovan_cli.py", root / "kestrovan/kestrovan_cli.py");
        fs::create_symlink(kSource / "kestrovan/kestrovan_project.py", root / "kestrovan/kestrovan_project.py");
        fs::copy_file(KESTROVAN_OPENBIOS_BIN, root / "bios/openbios.bin", fs::copy_options::overwrite_existing);
        fs::remove_all(cache);
        make_pack(cache / "1.0.14");
        setenv("ORVELIN_TOOLCHAIN_CACHE", cache.c_str(), 1);
        for (const char* v : {"ORVELIN_TOOLCHAIN_DIR", "KESTROVAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "VRT_TOOLCHAIN_DIR"})
            unsetenv(v);
        setenv("ORVELIN_DATA_HOME", (top / "data").c_str(), 1);
        setenv("XDG_DATA_HOME", (top / "xdg").c_str(), 1);
        setenv("HOME", (top / "home").c_str(), 1);
        setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
        setenv("KESTROVAN_OPENBIOS_BIN", (root / "bios/openbios.bin").c_str(), 1);
        // The setup executable, as the driver sees it, lives in this test's own Kestrovan folder:
        // the product is installed beside it there.
        write_file(top / "kestrovan-home/kestrovan", "#!/bin/sh\n", true);
        setenv("APPIMAGE", (top / "kestrovan-home/kestrovan").c_str(), 1);
        fs::current_path(root);
        RecompLauncherCGameInfo info{};
        kestrovan_codegen_host_apply(&info, demo_config());
        ASSERT_EQ(codegen_host_view().ready, 1);
    }
};

TEST_F(DemoProject, ADiscWhoseBootExeIsNotTheGamesStopsWithTheVerificationText) {
    std::string toml = read_file(root / "game.toml");
    toml = std::regex_replace(toml, std::regex("exe = \"KVDM_000.01\""), "exe = \"KVDM_000.02\"");
    write_file(root / "game.toml", toml);
    EXPECT_EQ(host_prepare_generate((root / "kvdemo.cue").c_str(), out, sizeof out, err, sizeof err, Progress::fn,
                                    &progress),
              0);
    EXPECT_STREQ(err, "Disc verification failed (wrong dump).");
    EXPECT_FALSE(fs::exists(root / "generated/KQXT_046.21_dispatch.c"));
    EXPECT_FALSE(fs::exists(root / ".kestrovan_last_generate"));
}

TEST_F(DemoProject, GenerateRebuildForwardAndTheWholeScriptOnCompiledCode) {
    const char* slow = std::getenv("KESTROVAN_SLOW_TESTS");
    if (!slow || std::string(slow) == "0") GTEST_SKIP() << "set KESTROVAN_SLOW_TESTS=1 (a second build of the whole tree)";
    const fs::path disc = root / "kvdemo.cue";

    auto t0 = Clock::now();
    ASSERT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, Progress::fn, &progress), 1) << err;
    const double generate_s = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(std::string(out), disc.string());
    EXPECT_TRUE(fs::is_regular_file(root / "generated/KQXT_046.21_dispatch.c"));
    EXPECT_TRUE(fs::is_regular_file(root / "kestrovan/generated/OpenBIOS_dispatch.c"));
    EXPECT_TRUE(progress.saw("Discovering the executable's functions", 0.55f));  // the tool's own events
    EXPECT_TRUE(progress.saw("Generate complete", 1.0f));
    EXPECT_EQ(kestrovan_codegen_host_sources_missing(demo_config()), 0);

    t0 = Clock::now();
    progress.calls.clear();
    ASSERT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, Progress::fn, &progress), 1) << err;
    const double rebuild_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const fs::path product = top / "kestrovan-home/Zandrovo_Recompiled";  // installed beside the setup exe
    EXPECT_EQ(std::string(out), product.string());
    EXPECT_TRUE(fs::is_regular_file(root / "build-release/Zandrovo_Recompiled"));
    EXPECT_TRUE(progress.saw("Build complete", 1.0f));
    std::printf("[demo-product] Generate %.1f s, rebuild %.1f s\n", generate_s, rebuild_s);

    // The setup executable forwards to the product, which tries its launcher (there is no video
    // driver, so it cannot open) and then plays the demo's whole script headless on compiled code.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    t0 = Clock::now();
    const Exec whole = run({self.string(), "--gtest_filter=DemoProjectForward.Only"}, top,
                           {"KESTROVAN_FORWARD_PROBE=" + (top / "cards").string(), "SDL_VIDEO_DRIVER=no-such-driver"});
    const double whole_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::string tail = whole.out.substr(whole.out.size() > 4000 ? whole.out.size() - 4000 : 0);
    EXPECT_EQ(whole.status, 0) << tail;
    EXPECT_NE(whole.out.find("kestrovan-codegen: setup host forwarding to product build:\n  " + product.string()),
              std::string::npos) << tail;
    EXPECT_NE(whole.out.find("kestrovan runtime: execution completed, PC=0x00000000"), std::string::npos) << tail;
    std::printf("[demo-product] forwarded product, whole script headless on compiled code: %.1f s\n", whole_s);

    // The scripted run of the demo test built against the compiled code: where the guest ran, and
    // its golden frame hashes and SPU CRC (those of the interpreted run), which it checks itself.
    const std::string cmake = codegen_host_view().cmake;
    const Exec build =
        run({cmake, "--build", (root / "build-release").string(), "--target", "test_demo_run", "demo_mod"}, root);
    ASSERT_EQ(build.status, 0) << build.out.substr(build.out.size() > 4000 ? build.out.size() - 4000 : 0);
    const Exec scripted = run({(root / "build-release/tests/demo/test_demo_run").string(),
                               "--gtest_filter=DemoRun.ScriptedPadsGiveTheGoldenRunTwiceAndEveryDeviceWorks:"
                               "DemoRun.TheModdedRunHasItsGoldensAndModsOffOrAbsentKeepTheStockOnes:"
                               "DemoRun.CompiledAndInterpretedRatesOfTheSameScript"},
                              root / "build-release/tests/demo");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(scripted.out, m,
                                  std::regex(R"(compiled game text (\d+), compiled BIOS (\d+), interpreted (\d+))")))
        << scripted.out;
    const double game = std::stod(m[1]), bios = std::stod(m[2]), interp = std::stod(m[3]);
    std::printf("[demo-product] scripted run on compiled code (status %d):\n%s\n", scripted.status, scripted.out.c_str());
    EXPECT_GT(game, 100000.0);
    EXPECT_LT(interp / (game + bios + interp), 0.01);
    // Its golden frames and SPU CRC are those of the interpreted run: the same hashes compiled,
    // stock and with the demo mod's widescreen (whose code sites the interpreter takes); and the
    // same script compiled and interpreted in one process, with both rates.
    EXPECT_EQ(scripted.status, 0) << "the compiled run's frames or sound differ from the interpreted run";
    EXPECT_NE(scripted.out.find("[  PASSED  ] 3 tests"), std::string::npos);
    EXPECT_NE(scripted.out.find("[demo-speed] compiled/interpreted: whole run "), std::string::npos);
}

// The child of the forward check: the setup executable's first step, in the parent's environment.
TEST(DemoProjectForward, Only) {
    const char* cards = std::getenv("KESTROVAN_FORWARD_PROBE");
    if (!cards) GTEST_SKIP() << "run by GenerateRebuildForward...";
    const std::string root = std::getenv("ZANDROVO_PROJECT_ROOT");
    std::vector<std::string> args = {"setup", "--headless", "--game", root + "/game.toml", "--disc",
                                     root + "/kvdemo.cue", "--memcard-dir", cards, "--bios", root + "/bios/openbios.bin"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    kestrovan_codegen_host_forward_if_built(demo_config(), static_cast<int>(args.size()), argv.data());
    FAIL() << "did not forward";
}

}  // namespace
