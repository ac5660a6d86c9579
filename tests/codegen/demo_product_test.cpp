// The build driver's real path with the demo standing in for the game. A disc whose boot executable
// is not the game's is refused in a project made here. The other tests take the product that the
// launcher's Generate & rebuild built in DemoProject.CompiledFromTheLauncherAsAPlayerGetsIt (the
// CTest fixture demo_product, in $KV_WORLD): Generate & rebuild again in process, the setup
// executable forwarded to the product, the demo's whole script run on the compiled code, and the
// game units' objects (no header helper left a call). Those run when KESTROVAN_SLOW_TESTS is set
// and not 0 (scripts/test.sh sets it).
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
        fs::remove_all(top);
        fs::create_directories(root / "bios");
        for (const char* f : {"game.toml", "KVDM_000.01", "kvdemo.cue", "kvdemo.bin"})
            fs::copy_file(kDemo / f, root / f, fs::copy_options::overwrite_existing);
        fs::create_directories(root / "kestrovan");
        fs::create_symlink(kSource / "kestrovan/kestrovan_cli.py", root / "kestrovan/kestrovan_cli.py");
        fs::create_symlink(kSource / "kestrovan/kestrovan_project.py", root / "kestrovan/kestrovan_project.py");
        fs::copy_file(KESTROVAN_OPENBIOS_BIN, root / "bios/openbios.bin", fs::copy_options::overwrite_existing);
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
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(host_prepare_generate((root / "kvdemo.cue").c_str(), out, sizeof out, err, sizeof err, Progress::fn,
                                    &progress),
              0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(err, "Disc verification failed (wrong dump).");
    // The reason is on stderr: the boot executable the disc names and the one game.toml expects.
    EXPECT_NE(said.find("kestrovan-codegen: kestrovan generate: disc verification failed: the disc boots KVDM_000.01, "
                        "game.toml expects KVDM_000.02\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(root / "generated/KQXT_046.21_dispatch.c"));
    EXPECT_FALSE(fs::exists(root / ".kestrovan_last_generate"));
}

std::string tail_of(const std::string& out) { return out.substr(out.size() > 4000 ? out.size() - 4000 : 0); }

// The product the launcher's Generate & rebuild built in the fixture's setup (aot_flow_test.sh):
// the Kestrovan folder with the setup executable and the product installed beside it, the installed
// demo as the driver's project with the product's build folder in it, and the data home with the
// toolchain pack the launcher used.
struct DemoProduct : ::testing::Test {
    fs::path world, home, root, product;

    void SetUp() override {
        const char* slow = std::getenv("KESTROVAN_SLOW_TESTS");
        if (!slow || std::string(slow) == "0") GTEST_SKIP() << "set KESTROVAN_SLOW_TESTS=1 (the product is a second build)";
        const char* w = std::getenv("KV_WORLD");
        ASSERT_NE(w, nullptr) << "run by ctest, after DemoProject.CompiledFromTheLauncherAsAPlayerGetsIt";
        world = w;
        home = world / "home";
        root = home / "demo";
        product = home / "Zandrovo_Recompiled";
        ASSERT_TRUE(fs::is_regular_file(product)) << "the launcher installed no product in " << home;
        for (const char* v : {"ORVELIN_TOOLCHAIN_CACHE", "ORVELIN_DATA_HOME", "ORVELIN_TOOLCHAIN_DIR", "KESTROVAN_TOOLCHAIN_DIR",
                              "TOOLCHAIN_DIR", "VRT_TOOLCHAIN_DIR", "ZANDROVO_PROJECT_ROOT", "ZANDROVO_BUILD_DIR",
                              "KESTROVAN_NO_FORWARD", "LNG_SCRIPT", "APPIMAGE"})
            unsetenv(v);
        setenv("XDG_DATA_HOME", (world / "data").c_str(), 1);
        setenv("ORVELIN_TOOLCHAIN_SKIP_UPDATE", "1", 1);  // no release service here
        // A build here: a job per core unless the caller chose.
        if (const char* cores = std::getenv("KV_CORES")) setenv("CMAKE_BUILD_PARALLEL_LEVEL", cores, 0);
        fs::create_directories(world / "cwd");
        fs::current_path(world / "cwd");
    }
};

// Generate & rebuild again, in process, on the project the launcher built: the real tool's own
// progress events reach the driver, and the same sources and configuration compile nothing (the
// product's file is the one the launcher's build made).
TEST_F(DemoProduct, GenerateAndRebuildAgainCompileNothingWithTheToolsOwnProgress) {
    codegen_host_reset_for_tests();
    setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
    setenv("APPIMAGE", (home / "kestrovan").c_str(), 1);  // the setup executable, as the driver sees it
    fs::current_path(root);
    RecompLauncherCGameInfo info{};
    kestrovan_codegen_host_apply(&info, demo_config());
    ASSERT_EQ(codegen_host_view().ready, 1);
    const fs::path disc = root / "kvdemo.cue", built = root / "build-release/Zandrovo_Recompiled";
    const auto built_at = fs::last_write_time(built);
    Progress progress;
    char out[512] = "", err[256] = "";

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
    EXPECT_EQ(std::string(out), product.string());  // installed beside the setup executable
    EXPECT_TRUE(progress.saw("Build complete", 1.0f));
    EXPECT_TRUE(progress.saw("configuration unchanged since the last build: not configured again", -1.0f));
    EXPECT_TRUE(fs::last_write_time(built) == built_at) << "the product was built again from unchanged sources";
    std::printf("[demo-product] Generate %.1f s, rebuild %.1f s\n", generate_s, rebuild_s);
}

// The setup executable started headless forwards to the product beside it, which tries its
// launcher (there is no video driver, so it cannot open) and then plays the demo's whole script on
// compiled code, on cards of its own.
TEST_F(DemoProduct, TheSetupExecutableForwardsAndTheProductPlaysTheWholeScript) {
    const Exec whole = run({(home / "kestrovan").string(), "--headless", "--game", (root / "game.toml").string(), "--disc",
                            (root / "kvdemo.cue").string(), "--memcard-dir", (world / "cards").string(), "--bios",
                            (root / "bios/openbios.bin").string()},
                           world / "cwd", {"SDL_VIDEO_DRIVER=no-such-driver"});
    EXPECT_EQ(whole.status, 0) << tail_of(whole.out);
    EXPECT_NE(whole.out.find("kestrovan-codegen: setup host forwarding to product build:\n  " + product.string()),
              std::string::npos) << tail_of(whole.out);
    EXPECT_NE(whole.out.find("kestrovan: game code compiled: "), std::string::npos) << tail_of(whole.out);
    EXPECT_NE(whole.out.find("kestrovan runtime: execution completed, PC=0x00000000"), std::string::npos)
        << tail_of(whole.out);
}

// The game's units are built at -O1, which inlines no small function unless forced: none of them keeps
// its own copy of a runtime header's helper, which would be a call at every store or check using it.
TEST_F(DemoProduct, TheGameUnitsLeaveNoHelperACall) {
    std::vector<std::string> argv = {KESTROVAN_PYTHON, (kSource / "tests/bios/inlined_helpers.py").string(), "--nm",
                                     KESTROVAN_NM};
    for (const auto& e : fs::recursive_directory_iterator(root / "build-release/runtime/game"))
        if (e.path().extension() == ".o") argv.push_back(e.path().string());
    ASSERT_GE(argv.size(), 6u) << "no game units built in " << root / "build-release/runtime/game";
    const Exec check = run(argv, world / "cwd");
    EXPECT_EQ(check.status, 0) << check.out;
}

// The value of `key` in a CMake cache.
std::string cache_value(const fs::path& cache, const std::string& key) {
    std::smatch m;
    const std::string text = read_file(cache);
    return std::regex_search(text, m, std::regex("(^|\n)" + key + ":[A-Z]+=([^\n]*)")) ? m[2].str() : "";
}

// The scripted run of the demo test built in the product's build folder, against the compiled
// code: where the guest ran, and its golden frame hashes and SPU CRC (those of the interpreted run),
// which it checks itself.
TEST_F(DemoProduct, TheScriptedRunOnCompiledCodeHasTheInterpretedRunsGoldens) {
    const fs::path build = root / "build-release";
    const std::string cmake = cache_value(build / "CMakeCache.txt", "CMAKE_COMMAND");
    ASSERT_FALSE(cmake.empty()) << "no CMAKE_COMMAND in " << build / "CMakeCache.txt";
    // The compiler cache as the driver uses it for the product: paths inside the project hashed
    // relative to it, so the test objects of the test command's build are taken from the cache.
    // The player's configure leaves the tests out: this folder gets them added.
    const Exec tests_on = run({cmake, "-DKESTROVAN_TESTS=ON", build.string()}, root,
                              {"CCACHE_NOHASHDIR=1", "CCACHE_BASEDIR=" + root.string()});
    ASSERT_EQ(tests_on.status, 0) << tail_of(tests_on.out);
    const Exec built = run({cmake, "--build", build.string(), "--target", "test_demo_run", "demo_mod"}, root,
                           {"CCACHE_NOHASHDIR=1", "CCACHE_BASEDIR=" + root.string()});
    ASSERT_EQ(built.status, 0) << tail_of(built.out);
    const Exec scripted = run({(build / "tests/demo/test_demo_run").string(),
                               "--gtest_filter=DemoRun.ScriptedPadsGiveTheGoldenRunTwiceAndEveryDeviceWorks:"
                               "DemoRun.TheModdedRunHasItsGoldensAndModsOffOrAbsentKeepTheStockOnes:"
                               "DemoRun.CompiledAndInterpretedRatesOfTheSameScript"},
                              build / "tests/demo");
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

}  // namespace
