// The overlay start-up worker: where the capture file goes (environment, capture-location files,
// fallback), the stored compile command, the worker's effects on capture, history and loader,
// and the error that reaches main when no capture path fits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/config_loader.h"
#include "core/psx_bios_backend.h"
#include "disc/disc_fixture.h"
#include "overlay/autocompile.h"
#include "overlay/capture_commit.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay_startup.h"
#include "runtime/run_exe.h"

using namespace runtime_test;

namespace {

// Sets an environment variable for one scope, or unsets it when v is null, and puts the former
// state back at the end. Nested ones for the same name undo in reverse order, which is how a test
// overrides the fixture's two.
struct Env {
    std::string name;
    // Tells a variable that was unset from one that was set but empty; both leave `old` empty.
    bool had;
    std::string old;
    Env(const char* n, const char* v) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        // The text is copied before the change below, since setenv may invalidate the pointer that
        // getenv gave.
        if (o) old = o;
        if (v)
            ::setenv(n, v, 1);
        else
            ::unsetenv(n);
    }
    ~Env() {
        if (had)
            ::setenv(name.c_str(), old.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// Gives a test a project folder and an executable folder three levels below `root`, so that the
// upward search has parents to visit. The path variables are cleared before SetUp, so a
// developer's own environment cannot decide a result.
class OverlayWorker : public ::testing::Test {
protected:
    fs::path root;
    Env captures{"PSX_OVERLAY_CAPTURES", nullptr}, capture_root{"PSX_OVERLAY_CAPTURE_ROOT", nullptr};
    void SetUp() override {
        // The process id keeps test processes that share a working directory out of each other's
        // folders.
        root = fs::absolute("overlay-worker-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "proj");
        fs::create_directories(root / "a" / "b" / "exe");
    }
    void TearDown() override {
        // Capture, loader and autocompile state outlives a test object, so it is reset here or the
        // next test would start with this one's settings.
        overlay_capture_reset_for_tests();
        overlay_loader_reset_for_tests();
        autocompile_reset_for_tests();
        // With an error code a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path proj() const { return root / "proj"; }
    fs::path exe() const { return root / "a" / "b" / "exe"; }
};

// The cases show the order of choice: the environment before the files, the captures key before
// the root key, and a file without either key does not end the search. A relative value is taken
// from the folder of the file that holds it, or from the project folder when it comes from the
// environment. A root value gets the game id and overlay_captures.json added.
TEST_F(OverlayWorker, CaptureLocationTable) {
    struct Case {
        const char* name;
        const char* captures_env;
        const char* root_env;
        std::vector<std::pair<std::string, std::string>> files;  // relative to root
        std::string want;                                        // relative to root
    };
    // Quotes are taken off once: the value \"sub/c.json\" loses its pair, while 'odd' inside
    // double quotes keeps the single ones as part of the name.
    const Case cases[] = {
        {"NothingAnywhere", nullptr, nullptr, {}, "a/b/exe/overlay_captures.json"},
        {"EnvCapturesRelativeUnderProject", "caps/o.json", nullptr,
         {{"proj/.kestrovan.env", "PSX_OVERLAY_CAPTURES=ignored.json\n"}}, "proj/caps/o.json"},
        {"EnvRootWithGameId", nullptr, "{R}/store", {}, "store/GAME/overlay_captures.json"},
        {"EmptyEnvCountsAsUnset", "", "", {{"proj/.env", "PSX_OVERLAY_CAPTURES=from-env-file.json\n"}},
         "proj/from-env-file.json"},
        {"ExeParentFileQuotedWithSpaces", nullptr, nullptr,
         {{"proj/.kestrovan.env", "# only a comment\n\n"},
          {"a/.kestrovan.env", "OTHER=1\n  PSX_OVERLAY_CAPTURES = \"sub/c.json\"  \n"}},
         "a/sub/c.json"},
        {"BothKeysCapturesWins", nullptr, nullptr,
         {{"a/b/exe/.kestrovan.env", "PSX_OVERLAY_CAPTURE_ROOT=r\nPSX_OVERLAY_CAPTURES='x.json'\n"}},
         "a/b/exe/x.json"},
        {"RootKeyFromFile", nullptr, nullptr, {{"a/b/.kestrovan.env", "PSX_OVERLAY_CAPTURE_ROOT=r\n"}},
         "a/b/r/GAME/overlay_captures.json"},
        {"OnlyOtherKeysSearchGoesOn", nullptr, nullptr,
         {{"proj/.kestrovan.env", "FOO=bar\nnot a pair\n"}, {"proj/.env", "PSX_OVERLAY_CAPTURES=\"'odd'\"\n"}},
         "proj/'odd'"},
        {"LaterLineOverrides", nullptr, nullptr,
         {{"proj/.env", "PSX_OVERLAY_CAPTURES=first.json\nPSX_OVERLAY_CAPTURES=second.json\n"}}, "proj/second.json"},
        {"AbsoluteValueKept", nullptr, nullptr, {{"proj/.env", "PSX_OVERLAY_CAPTURES={R}/abs/c.json\n"}}, "abs/c.json"},
    };
    // {R} stands for the test folder, whose name changes with the process id: {R}/store becomes
    // the store folder below `root`.
    auto expand = [&](std::string s) {
        for (size_t at; (at = s.find("{R}")) != std::string::npos;) s.replace(at, 3, root.string());
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the case before would be found by the search, so the five possible places are
        // emptied first.
        for (const char* f : {"proj/.kestrovan.env", "proj/.env", "a/b/exe/.kestrovan.env", "a/b/.kestrovan.env",
                              "a/.kestrovan.env"})
            fs::remove(root / f);
        for (const auto& [rel, text] : c.files) write_text(root / rel, expand(text));
        // Null unsets the variable and an empty string sets it to nothing, which the table treats
        // as two different inputs. The temporary string lives until the constructor is done, and
        // setenv keeps a copy of its own.
        Env e1("PSX_OVERLAY_CAPTURES", c.captures_env ? expand(c.captures_env).c_str() : nullptr);
        Env e2("PSX_OVERLAY_CAPTURE_ROOT", c.root_env ? expand(c.root_env).c_str() : nullptr);
        const fs::path got = resolve_overlay_capture_path(proj(), exe(), "GAME");
        EXPECT_EQ(got, (root / c.want).lexically_normal());
        EXPECT_TRUE(fs::is_directory(got.parent_path())) << "the parent folder is created";
    }
}

// The executable's own folder counts as the first, so from folder 9 upwards folder 2 is the eighth
// and folder 1 the ninth.
TEST_F(OverlayWorker, SearchStopsAfterEightFolders) {
    // exe is 3 levels below root; put the exe 9 levels deep so root's file is the 10th folder.
    const fs::path deep = root / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8" / "9";
    fs::create_directories(deep);
    write_text(root / "1" / "2" / ".kestrovan.env", "PSX_OVERLAY_CAPTURES=eighth.json\n");  // 8th folder
    EXPECT_EQ(resolve_overlay_capture_path(proj(), deep, "G"), root / "1" / "2" / "eighth.json");
    // The nearer file has to go, or it would be found again and the ninth folder would not be put
    // to the test.
    fs::remove(root / "1" / "2" / ".kestrovan.env");
    write_text(root / "1" / ".kestrovan.env", "PSX_OVERLAY_CAPTURES=ninth.json\n");  // 9th: not read
    EXPECT_EQ(resolve_overlay_capture_path(proj(), deep, "G"), deep / "overlay_captures.json");
}

TEST_F(OverlayWorker, UncreatableStoreFallsBackBesideTheExecutable) {
    // A plain file stands where a folder is wanted, so creating the store below it fails whatever
    // rights the test runs with.
    write_text(root / "file", "x");
    Env e("PSX_OVERLAY_CAPTURES", (root / "file" / "sub" / "c.json").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_overlay_capture_path(proj(), exe(), "G"), exe() / "overlay_captures.json");
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 tests for a prefix; the system's reason after the last colon differs
    // between machines and is left out.
    EXPECT_EQ(err.rfind("kestrovan: cannot create overlay capture store " + (root / "file" / "sub").string() + ": ", 0),
              0u)
        << err;
}

TEST_F(OverlayWorker, CompileCommandText) {
    // The mode is a global of the process, so it is kept here and put back at the end. The checks
    // in between are EXPECTs, which do not leave the function early.
    const int saved = g_psx_cps_mode;
    const fs::path e = "/opt/kv";
    g_psx_cps_mode = 0;
    EXPECT_EQ(overlay_compile_command("gcc", e, "/d/c.json", "/p/game.toml"),
              "\"/opt/kv/overlay_toolchain/python/bin/python3\" \"/opt/kv/overlay_toolchain/compile_overlays.py\""
              " --captures \"/d/c.json\" --game-toml \"/p/game.toml\""
              " --recompiler \"/opt/kv/overlay_toolchain/kestrovan-game\""
              " --runtime-include \"/opt/kv/overlay_toolchain/include\" --project-root \"/opt/kv/overlay_toolchain\""
              " --out-dir \"/opt/kv/cache\" --compiler gcc");
    // Mode 1 adds --cps before the compiler; in mode 0 above the whole text is compared and has no
    // such word.
    g_psx_cps_mode = 1;
    // An empty game file path falls back to the bare name game.toml.
    const std::string tcc = overlay_compile_command("tcc", e, "/d/c.json", "");
    EXPECT_NE(tcc.find(" --game-toml \"game.toml\" "), std::string::npos);
    EXPECT_NE(tcc.find("\" --cps --compiler tcc --tcc \"/opt/kv/overlay_toolchain/tcc/tcc\""), std::string::npos) << tcc;
    // The last 8 characters are compared to show that nothing follows the path of tcc.
    EXPECT_EQ(tcc.substr(tcc.size() - 8), "tcc/tcc\"");
    g_psx_cps_mode = saved;
}

// Runs the worker's body in this process and then asks capture history, loader and autocompile
// what they were given. The printed lines are checked too, as some of the choices are told there.
TEST_F(OverlayWorker, BodyConfiguresCaptureHistoryAndLoader) {
    OverlayStartupConfig c;
    c.project_root = proj();
    // The space in the id comes back as an underscore, so capture history reports KV_DEMO.
    c.game_id = "KV DEMO";
    c.config_hash = 0x1234;
    c.capture_history = true;
    // A relative folder is placed below the project folder and created by the worker.
    c.capture_persist_dir = "hist/runs";
    c.native_blocks = {0x80098000, 0x800A0000, 0x800B0000};
    c.autocompile_cmd = "make shards";
    // The value 0 does not switch autocompile off: the line saying that it is enabled is expected
    // below.
    Env off("PSX_OVERLAY_AUTOCOMPILE_OFF", "0");
    // With this variable unset, the command from the configuration is the one that gets stored.
    Env cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", nullptr);
    testing::internal::CaptureStdout();
    overlay_startup_worker_body(c, exe());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrovan: additive overlay capture store = " + (exe() / "overlay_captures.json").string() +
                       " (+ .d history)\n"),
              std::string::npos);
    EXPECT_NE(out.find("kestrovan: overlay native blocklist seeded with 3 entries\n"), std::string::npos) << out;
    EXPECT_NE(out.find("; immutable dir=" + (proj() / "hist/runs").string()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(proj() / "hist" / "runs"));
    EXPECT_STREQ(capture_history_game_id(), "KV_DEMO");
    // A null buffer of size 0 asks for the count alone.
    EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), 3);
    EXPECT_STREQ(autocompile_command(), autocompile_toolchain_available() ? "make shards" : "make shards");
    EXPECT_NE(out.find("kestrovan: overlay autocompile enabled ("), std::string::npos) << out;
    // The first start-up of the process: an empty cache declines every PC (a range index left
    // zeroed would loop for ever here).
    EXPECT_EQ(overlay_find_by_range(0x10000), -1);
    int active = 0;
    overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 1);
}

// Both variables are set on purpose: the command from the environment is still taken and reported,
// and then the off switch wins and leaves the stored command empty.
TEST_F(OverlayWorker, EnvironmentSwitchesAutocompileOff) {
    OverlayStartupConfig c;
    c.project_root = proj();
    c.game_id = "G";
    c.native_blocks = {0x80098000};
    Env cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", "from env");
    Env off("PSX_OVERLAY_AUTOCOMPILE_OFF", "1");
    testing::internal::CaptureStdout();
    overlay_startup_worker_body(c, exe());
    const std::string out = testing::internal::GetCapturedStdout();
    // One address takes the singular \"entry\", where three in the test above give \"entries\".
    EXPECT_NE(out.find("seeded with 1 entry\n"), std::string::npos);
    EXPECT_NE(out.find("kestrovan: overlay autocompile command overridden by environment\n"), std::string::npos);
    EXPECT_NE(out.find("kestrovan: overlay autocompile disabled by environment\n"), std::string::npos);
    EXPECT_EQ(out.find("autocompile enabled"), std::string::npos);
    EXPECT_STREQ(autocompile_command(), "");
}

// The folder is refused while the configuration is loaded, before a worker could see it. The third
// case starts inside the project, but a/../../up comes down to ../up.
TEST_F(OverlayWorker, PersistFolderOutsideTheProjectNeverReachesTheWorker) {
    const std::pair<const char*, const char*> cases[] = {{"/abs/hist", "must be project-relative"},
                                                         {"../up", "must stay inside the project"},
                                                         {"a/../../up", "must stay inside the project"}};
    for (const auto& [dir, why] : cases) {
        SCOPED_TRACE(dir);
        write_text(proj() / "game.toml", game_toml(std::string("[runtime]\noverlay_cache = true\n"
                                                               "overlay_capture_history = true\n"
                                                               "overlay_capture_persist_dir = \"") +
                                                   dir + "\"\n"));
        try {
            KestrovanV4::load_game_config(proj() / "game.toml");
            // Reached when loading did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            // The key's full name must stand directly before the reason, so that a user can tell
            // which setting to change.
            EXPECT_NE(std::string(e.what()).find(std::string("runtime.overlay_capture_persist_dir ") + why),
                      std::string::npos)
                << e.what();
        }
    }
}

// An early end after start-up (here: no disc) with the capture writer running ends with its own
// status, not an abort.
TEST(OverlayWorkerExit, AnEarlyEndWithCaptureOnKeepsItsStatus) {
    const fs::path dir = install_dir("overlay-early-end");
    write_text(dir / "game.toml", game_toml("[runtime]\noverlay_cache = true\n"));
    // No disc is given and the launcher is off, so the run has to stop soon after start-up.
    const ExeRun run = run_kestrovan(dir, {"--headless", "--no-launcher"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("kestrovan: no disc image selected; exiting.\n"), std::string::npos) << run.err;
    // Destroying a thread that is still joinable ends in std::terminate. The abort would come back
    // from run_kestrovan as status -1, so the 1 above also shows an ordinary exit.
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Neither the resolved capture path nor the fallback beside the executable fits: the worker's
// error reaches main, which ends the run with status 1.
TEST(OverlayWorkerExit, NoCapturePathFitsEndsTheRun) {
    std::string name = "overlay-long";
    // A name of 200 characters fits the usual limit of 255 for one folder, and four of them with
    // their slashes add 804 to the path.
    for (int i = 0; i < 4; ++i) name += "/" + std::string(200, 'd');
    const fs::path dir = install_dir(name);
    // Stops here if the path came out too short, since the run would then prove nothing about the
    // limit.
    ASSERT_GE((dir / "overlay_captures.json").string().size(), 768u);
    // Without a disc the run would end with the message about a missing image, as in the test
    // above, and also with status 1.
    const fs::path iso = make_serial_iso(dir, "SLUS_000.01");
    write_text(dir / "game.toml", game_toml("[runtime]\noverlay_cache = true\n"));
    const ExeRun run = run_kestrovan(dir, {"--headless", "--disc", iso.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    // Two messages are expected: the first for the resolved path, the second for the error that
    // ends the run after the fallback did not fit either.
    EXPECT_NE(run.err.find("kestrovan: overlay capture path is too long ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("overlay capture path exceeds runtime limit"), std::string::npos) << run.err;
}

}  // namespace
