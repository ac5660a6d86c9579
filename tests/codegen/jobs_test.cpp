// Generate, rebuild and PGO against a stand-in recompiler tool that records its command line; the
// BIOS choice, the sidecars, the disc roster and the loop-breaker note.
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>

#include "codegen/codegen_internal.h"
#include "codegen_test_util.h"
#include "core/psx_bios_backend.h"
#include "disc/crc32.h"

namespace {

using namespace cgtest;

// Records its argv (one per line) in argv.txt beside the project, then prints a progress line.
constexpr const char* kRecordingCli = R"PY(import os, sys
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(root, "..", "argv.txt"), "w") as f:
    f.write("\n".join(sys.argv[1:]) + "\n")
with open(os.path.join(root, "..", "env.txt"), "w") as f:
    for k in ("CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER", "CCACHE_NOHASHDIR", "CCACHE_DEPEND",
              "CCACHE_BASEDIR", "KESTROVAN_ASSETS_FROM"):
        f.write("%s=%s\n" % (k, os.environ.get(k, "(unset)")))
print('{"event":"phase","phase":"tool","message":"working","pct":0.5}', flush=True)
)PY";

// This is the CRC as finally published, after the closing inversion, so forging an image has to
// undo that inversion first.
constexpr uint32_t kRetailCrc = 0x37157331u;

// 524,288 bytes whose CRC-32 is the retail image's: zeros and four bytes that force the CRC.
std::string forged_retail_image() {
    // Table for the reflected CRC-32 that shifts right and takes the low byte first. The top bytes
    // of its 256 entries all differ, and the backward walk below depends on that.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::string data(524288, '\0');
    // The register after the 524,284 leading zeros, without the closing inversion. The last four
    // bytes are left out because they are what gets solved for.
    const uint32_t prefix = crc32_update(0xFFFFFFFFu, data.data(), data.size() - 4);
    // Undoes the closing inversion to get the register the whole image must end with: 0x37157331
    // becomes 0xC8EA8CCE.
    uint32_t v = kRetailCrc ^ 0xFFFFFFFFu;
    // Runs the CRC backwards over four bytes. A forward step is table[index] ^ (register >> 8), so
    // the top byte of the result comes from the table entry alone and names the index. Removing
    // that entry and shifting left gives the earlier register, with the index as its low byte.
    // After four steps v is the register that four zero bytes would carry to the target.
    for (int step = 0; step < 4; ++step) {
        // The search needs no bound: exactly one of the 256 entries has the wanted top byte, so k
        // stops at 255 or below.
        uint32_t k = 0;
        while ((table[k] >> 24) != (v >> 24)) ++k;
        v = ((v ^ table[k]) << 8) | k;
    }
    // Feeding four bytes gives the same result as XORing them into the register beforehand and
    // feeding zeros. The difference between the needed register and the one reached is therefore
    // the four bytes themselves.
    const uint32_t tail = v ^ prefix;
    // Low byte first, the order in which a reflected CRC consumes the bits of its register.
    for (int i = 0; i < 4; ++i) data[data.size() - 4 + i] = static_cast<char>((tail >> (8 * i)) & 0xFF);
    return data;
}

// Fixture for the job tests: a project whose tool only records how it was called, one disc, and
// the launcher's info as the host last filled it. The build folder exists but holds no product,
// and no generated sources are made, so a test that needs either has to add it.
struct Jobs : World {
    RecompLauncherCGameInfo info{};
    Progress progress;
    // Both buffers are handed to the jobs with their sizes, so a test that compares a whole
    // message relies on the text, temporary paths included, fitting in 255 characters.
    char out[512] = "", err[256] = "";
    fs::path disc;

    void SetUp() override {
        // Comes first because the paths used below belong to the base fixture.
        World::SetUp();
        make_project(root, kRecordingCli);
        fs::create_directories(root / "build-release");
        disc = top / "discs/game.cue";
        write_file(disc, "FILE \"game.bin\" BINARY\n");
        // Has to be set before apply(), which looks the project up through it; a test that points
        // it elsewhere must call apply() again.
        setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
        apply();
    }
    // Fills info from the current files and environment. The reset keeps callbacks and flags of an
    // earlier call from showing through where the host leaves a field alone. Tests call it again
    // after each change they want the host to notice.
    void apply() {
        info = {};
        kestrovan_codegen_host_apply(&info, demo_config());
    }
    // The arguments of the latest tool run, without the script's own path, since each run
    // overwrites argv.txt. For Generate, index 0 is the command, 6 the disc, and 7 is "--bios"
    // with its path at 8, or "--gen-marker" when no BIOS is passed.
    std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        std::istringstream s(read_file(top / "argv.txt"));
        for (std::string l; std::getline(s, l);) lines.push_back(l);
        return lines;
    }
    // Takes ownership of argv: the strings are copied and the array is then freed, so the caller
    // must check argv[0] and argv[1] before calling this. The array has to end in a null pointer.
    std::vector<std::string> tool_args(char** argv) {
        std::vector<std::string> v;
        for (char** p = argv + 2; *p; ++p) v.push_back(*p);  // past the interpreter and the script
        codegen_host_free_argv(argv);
        return v;
    }
    int generate() { return host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, Progress::fn, &progress); }
};

TEST_F(Jobs, CommandLinesOfTheThreeJobs) {
    const std::string r = root.string(), toml = (root / "game.toml").string(), b = (root / "build-release").string();
    char** argv = nullptr;
    // An empty BIOS path leaves the "--bios" pair out altogether instead of passing an empty
    // value.
    ASSERT_EQ(codegen_host_generate_argv("/d/g.cue", "", &argv), 1);
    EXPECT_STREQ(argv[0], "python3");
    EXPECT_EQ(std::string(argv[1]), (root / "kestrovan/kestrovan_cli.py").string());
    EXPECT_EQ(tool_args(argv), (std::vector<std::string>{"generate", "--project-root", r, "--config", toml, "--disc",
                                                         "/d/g.cue", "--gen-marker", "KQXT_046.21_dispatch.c",
                                                         "--json-progress"}));
    ASSERT_EQ(codegen_host_generate_argv("/d/g.cue", "/b/scph.bin", &argv), 1);
    EXPECT_EQ(tool_args(argv),
              (std::vector<std::string>{"generate", "--project-root", r, "--config", toml, "--disc", "/d/g.cue", "--bios",
                                        "/b/scph.bin", "--gen-marker", "KQXT_046.21_dispatch.c", "--json-progress"}));
    // The part that the three rebuild command lines below share; they differ only in the disc, the
    // profile switches and the pruning.
    const std::vector<std::string> rebuild_head = {"rebuild", "--project-root", r, "--config", toml, "--build-dir", b,
                                                   "--target", "psx-runtime", "--exe-basename", "Zandrovo_Recompiled"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> v = rebuild_head;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // The second argument selects the profile-guided job. With 0 the tool gets "--no-pgo" and
    // prunes its intermediates afterwards; with 1 it gets "--force-pgo" and "--pgo-video" and no
    // prune option.
    ASSERT_EQ(codegen_host_rebuild_argv("", 0, &argv), 1);
    EXPECT_EQ(tool_args(argv), with({"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"}));
    ASSERT_EQ(codegen_host_rebuild_argv("/d/g.cue", 0, &argv), 1);
    EXPECT_EQ(tool_args(argv),
              with({"--disc", "/d/g.cue", "--no-pgo", "--prune-after", "build-intermediates", "--json-progress"}));
    ASSERT_EQ(codegen_host_rebuild_argv("/d/g.cue", 1, &argv), 1);
    EXPECT_EQ(tool_args(argv), with({"--disc", "/d/g.cue", "--force-pgo", "--pgo-video", "--json-progress"}));
}

TEST_F(Jobs, GenerateRunsTheToolAndLeavesItsStamp) {
    // Whole seconds taken on both sides of the job, so the stamp can be checked as a range without
    // assuming how long the job ran.
    const long long before = static_cast<long long>(std::time(nullptr));
    ASSERT_EQ(generate(), 1) << err;
    const long long after = static_cast<long long>(std::time(nullptr));
    EXPECT_EQ(std::string(out), disc.string());
    EXPECT_EQ(recorded()[0], "generate");
    EXPECT_EQ(recorded()[6], disc.string());
    EXPECT_EQ(recorded()[7], "--gen-marker");  // no BIOS anywhere: the built-in one
    EXPECT_TRUE(progress.saw("Starting kestrovan generate\xE2\x80\xA6", 0.02f));
    // This message and its 0.5 come from the JSON line the recording script prints, which shows
    // that tool output reaches the callback. The messages around it are the host's own.
    EXPECT_TRUE(progress.saw("working", 0.5f));
    EXPECT_TRUE(progress.saw("Generate complete", 1.0f));
    // The time the job ended, however long it took.
    const long long stamp = std::stoll(read_file(root / ".kestrovan_last_generate"));
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    // The disc given to Generate is remembered as a one-line disc.cfg in the project root.
    EXPECT_EQ(read_file(root / "disc.cfg"), disc.string() + "\n");
    EXPECT_FALSE(fs::exists(root / ".kestrovan_write_probe"));
}

TEST_F(Jobs, GenerateRefusesWithoutToolsDiscOrWritableRoot) {
    // The empty disc path is refused even though the tools are present, and a null progress
    // callback is accepted.
    EXPECT_EQ(host_prepare_generate("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "No disc selected.");
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::remove);
    // When the tests run as root the folder stays writable despite the removed bit, so the refusal
    // can't be provoked and its checks are skipped.
    const bool writable = access(root.c_str(), W_OK) == 0;  // root ignores permissions
    if (!writable) {
        EXPECT_EQ(generate(), 0);
        EXPECT_EQ(std::string(err), "The install folder is not writable: " + root.string() +
                                        ". Move the game folder somewhere writable (e.g. your user folder) or fix its "
                                        "permissions, then retry.");
    }
    // Write permission comes back first, so that the next refusal can only be about the tools.
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::add);
    // Drops what apply() set up. Without another apply() the host has no project to work with, and
    // Generate refuses although the disc is fine.
    codegen_host_reset_for_tests();
    EXPECT_EQ(generate(), 0);
    EXPECT_STREQ(err, "Local codegen tools are not available.");
}

TEST_F(Jobs, TheBiosChoice) {
    // A staged BIOS that vanished stops Generate with the stored path.
    write_file(top / "mine.bin", "bios");
    // Only the BIOS is given here; the disc is passed to Generate directly.
    host_persist_setup(nullptr, nullptr, (top / "mine.bin").c_str());
    const std::string staged = codegen_host_view().wizard_bios;
    // Compared while the file still exists, because fs::canonical throws for a missing path.
    EXPECT_EQ(staged, fs::canonical(top / "mine.bin").string());
    fs::remove(top / "mine.bin");
    EXPECT_EQ(generate(), 0);
    EXPECT_EQ(std::string(err), "Staged BIOS not found: " + staged);

    // A retail image near the project is adopted; with one byte changed it is not.
    for (const fs::path& p : {root, top / "cwd", root / "build-release"}) fs::remove(p / "bios.cfg");
    codegen_host_reset_for_tests();
    apply();
    const fs::path retail = top / "bios/scph1001.bin";
    std::string image = forged_retail_image();
    // Checks the forged image itself, so that a mistake in the forging isn't mistaken for a failed
    // BIOS search.
    ASSERT_EQ(crc32_compute(image.data(), image.size()), kRetailCrc);
    // Flips one bit. The size and file name still match, so only the contents can rule the image
    // out. The same XOR further down restores it.
    image[1000] ^= 1;
    write_file(retail, image);
    ASSERT_EQ(generate(), 1) << err;
    // Generate still succeeds with the altered image nearby; it just runs without a BIOS argument.
    EXPECT_EQ(recorded()[7], "--gen-marker");
    image[1000] ^= 1;
    write_file(retail, image);
    codegen_host_reset_for_tests();  // the last Generate settled the BIOS as none
    apply();
    ASSERT_EQ(generate(), 1) << err;
    EXPECT_EQ(recorded()[7], "--bios");
    EXPECT_EQ(recorded()[8], fs::canonical(retail).string());
    // The adopted path is written down as well, so a later start finds it without searching.
    EXPECT_EQ(read_file(root / "bios.cfg"), fs::canonical(retail).string() + "\n");
    EXPECT_EQ(read_file(top / "cwd/bios.cfg"), fs::canonical(retail).string() + "\n");

    // An empty bios.cfg in the working folder stops the search.
    codegen_host_reset_for_tests();
    apply();
    // The blank file in the working folder has to be the only bios.cfg left. The retail image is
    // still in place and was adopted a moment ago, so a run without "--bios" shows that the blank
    // file ended the search.
    fs::remove(root / "bios.cfg");
    fs::remove(root / "build-release/bios.cfg");
    write_file(top / "cwd/bios.cfg", "\n");
    ASSERT_EQ(generate(), 1) << err;
    EXPECT_EQ(recorded()[7], "--gen-marker");
}

TEST_F(Jobs, RebuildNeedsItsProductAndPgoItsSourcesAndDisc) {
    // Gives the host a toolchain to build with; without one the rebuild would be refused before
    // the tool starts.
    make_pack(top / "cache/latest");
    // The recording script exits normally but builds nothing, so the job gets past the tool and
    // fails on the missing product.
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, Progress::fn, &progress), 0);
    EXPECT_EQ(std::string(err), "Build succeeded but binary missing: " + (root / "build-release/Zandrovo_Recompiled").string());
    EXPECT_TRUE(progress.saw("Starting rebuild (cmake)\xE2\x80\xA6", 0.05f));
    EXPECT_EQ(recorded()[0], "rebuild");

    // The disc is valid here and the generated sources are absent; the next call reverses that, so
    // each refusal has one cause.
    EXPECT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
    make_sources(root);
    EXPECT_EQ(host_pgo_optimize((top / "no.cue").c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Select a playable disc image before optimizing FMV.");

    // Put there by hand because the recording script can't produce it. Its short text also
    // identifies the installed copy.
    write_file(root / "build-release/Zandrovo_Recompiled", "#!/bin/sh\n", true);
    // Forgets the earlier calls, so that the messages checked below must come from this job.
    progress.calls.clear();
    ASSERT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, Progress::fn, &progress), 1) << err;
    // The product is installed beside the setup executable, and that copy is what relaunch starts.
    EXPECT_EQ(std::string(out), installed_product().string());
    EXPECT_EQ(read_file(installed_product()), "#!/bin/sh\n");
    // The install message carries -1 in place of a fraction, since it reports an event and not an
    // amount of progress.
    EXPECT_TRUE(progress.saw("Installed " + installed_product().string(), -1.0f));
    EXPECT_TRUE(progress.saw("FMV optimize complete", 1.0f));
    EXPECT_EQ(recorded().back(), "--json-progress");
    // The command line ends with "--force-pgo", "--pgo-video" and "--json-progress", so the third
    // from the end is the profile switch.
    EXPECT_EQ(recorded()[recorded().size() - 3], "--force-pgo");

    codegen_host_reset_for_tests();
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "CMake build environment is not available.");
}

// The profile-guided job through the launcher's slot and the real project tool, with a stand-in
// cmake and product: whatever stops the job before the build with the profile is done, the product
// in the build folder and its installed copy keep their bytes and times and the next start installs
// nothing; only a finished job replaces both. (What the tool leaves running when it is ended is
// checked where it runs without the launcher's supervisor: test_rebuild.py.)
TEST_F(Jobs, AProfileGuidedJobThatDoesNotFinishLeavesTheProductAndItsInstalledCopy) {
    make_pack(top / "cache/latest");
    make_sources(root);
    // The recording script goes first because create_symlink fails when the path is taken. From
    // here on the real tool runs.
    fs::remove(root / "kestrovan/kestrovan_cli.py");
    fs::create_symlink(fs::path(KESTROVAN_SOURCE_DIR) / "kestrovan/kestrovan_cli.py",
                       root / "kestrovan/kestrovan_cli.py");
    // A compiler that answers any call with a version banner and compiles nothing.
    write_file(top / "bin/c++",
               "#!/bin/sh\necho 'c++ (Debian 12.2.0-14) 12.2.0'\n"
               "echo 'Copyright (C) 2022 Free Software Foundation, Inc.'\n",
               true);
    // The game's disc as the tool reads it: SYSTEM.CNF and the PS-X EXE it boots (a header and a page).
    std::string exe(0x1000, '\0');
    std::memcpy(exe.data(), "PS-X EXE", 8);
    // Little-endian header words: the entry point at 0x10, the load address at 0x18 and the size
    // of the loaded part at 0x1C. 0x80010000 is stored as 00 00 01 80. The 0x800 bytes declared
    // here plus the 0x800-byte header make up the 0x1000 bytes of the file.
    for (const auto& [at, v] : {std::pair{0x10, 0x80010000u}, {0x18, 0x80010000u}, {0x1C, 0x800u}})
        for (int i = 0; i < 4; ++i) exe[at + i] = static_cast<char>(v >> (8 * i));
    write_file(top / "disc-tree/SYSTEM.CNF", "BOOT = cdrom:\\GAME.EXE;1\r\n");
    write_file(top / "disc-tree/GAME.EXE", exe);
    const fs::path iso = top / "discs/game.iso";
    // The paths are single-quoted for the shell, which holds as long as none of them contains a
    // single quote.
    const std::string make_iso =
        std::string("'") + KV_GENISOIMAGE + "' -quiet -o '" + iso.string() + "' '" + (top / "disc-tree").string() + "'";
    ASSERT_EQ(std::system(make_iso.c_str()), 0);
    const fs::path product = root / "build-release/Zandrovo_Recompiled";
    setenv("CMAKE", (fs::path(KESTROVAN_SOURCE_DIR) / "tests/codegen/standin_cmake.py").c_str(), 1);
    setenv("FAKE_CMAKE_LOG", (top / "cmake.log").c_str(), 1);
    setenv("FAKE_CXX", (top / "bin/c++").c_str(), 1);
    setenv("FAKE_PIDS", (top / "pids.txt").c_str(), 1);
    setenv("DEPS_PREFIX", (top / "no-deps").c_str(), 1);
    // One way for the job to end: the variables set while it runs, and the fragments its error
    // text must contain.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<std::string> said;  // empty: the job succeeds
    };
    // The exit codes for signals are 128 plus the signal number: 15 for SIGTERM gives 143, and 2
    // for SIGINT gives 130.
    const Case cases[] = {
        {"a training run that fails", {{"FAKE_TRAINING_STATUS", "1"}},
         {"(exit 1): ", "the training run failed (exit status 1)"}},
        {"SIGTERM during training", {{"FAKE_END_TOOL", "train"}, {"FAKE_END_SIGNAL", "TERM"}},
         {"(exit 143): ", "ended by SIGTERM before the build was done; the product is as it was"}},
        {"SIGINT during the build with the profile", {{"FAKE_END_TOOL", "use-build"}, {"FAKE_END_SIGNAL", "INT"}},
         {"(exit 130): ", "ended by SIGINT before the build was done; the product is as it was"}},
        {"the job finishes", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous product, and its copy installed beside the setup executable after it, both
        // dated an hour back: whatever the job writes is newer than either, however fast it runs.
        write_file(product, "#!/bin/sh\n# the previous product\n", true);
        write_file(installed_product(), read_file(product), true);
        const auto built_at = fs::last_write_time(product) - std::chrono::hours(1);
        fs::last_write_time(product, built_at);
        // One second newer than the product, as a copy made after it would be, so the dates give
        // no reason to install again.
        fs::last_write_time(installed_product(), built_at + std::chrono::seconds(1));
        // Read back from the file system, so the later comparison uses the time as it was actually
        // stored.
        const auto installed_at = fs::last_write_time(installed_product());
        for (const auto& [k, v] : c.env) setenv(k, v, 1);
        // Each case starts from a fresh host, as a newly started launcher would, with the case's
        // variables already in place.
        codegen_host_reset_for_tests();
        apply();
        const int ok = host_pgo_optimize(iso.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr);
        // Removed straight after the job, so that one case's way of stopping doesn't leak into the
        // next.
        for (const auto& [k, v] : c.env) unsetenv(k);
        char installed[1400];
        std::string why;
        // Runs after failed jobs too. Had a stopped job left a changed or newer product behind,
        // this step could carry it into the installed copy, and the checks below would show it.
        ASSERT_TRUE(cg::install_product(installed, sizeof installed, why)) << why;  // what the next start does
        if (c.said.empty()) {
            ASSERT_EQ(ok, 1) << err;
            // The finished product must come from the build that used the profile, not from the
            // instrumented one before it.
            EXPECT_NE(read_file(product).find("-fprofile-use="), std::string::npos);
            EXPECT_EQ(read_file(installed_product()), read_file(product));
            continue;
        }
        EXPECT_EQ(ok, 0);
        for (const std::string& part : c.said) EXPECT_NE(std::string(err).find(part), std::string::npos) << err;
        EXPECT_EQ(read_file(product), "#!/bin/sh\n# the previous product\n");
        // The time is checked along with the bytes, since a rewrite with identical contents would
        // go unnoticed otherwise.
        EXPECT_EQ(fs::last_write_time(product), built_at);
        EXPECT_EQ(read_file(installed_product()), "#!/bin/sh\n# the previous product\n");
        EXPECT_EQ(fs::last_write_time(installed_product()), installed_at);
    }
    for (const char* v : {"CMAKE", "FAKE_CMAKE_LOG", "FAKE_CXX", "FAKE_PIDS", "DEPS_PREFIX"}) unsetenv(v);
}

// The product's build takes what other builds of the same sources compiled: ccache found on the
// PATH becomes the compiler launcher, in depend mode, with the build folder out of its hash and the
// project's paths hashed relative to the project; a launcher, base folder or mode the environment
// already names stays. The pictures and fonts come from the Kestrovan folder's assets/ when it has one.
TEST_F(Jobs, TheProductBuildUsesTheCompilerCache) {
    make_pack(top / "cache/latest");
    // A product that is already there lets the rebuild report success although the recording
    // script builds nothing; what matters here is the environment the tool was given.
    write_file(root / "build-release/Zandrovo_Recompiled", "#!/bin/sh\n", true);
    const std::string ccache = (top / "fakebin/ccache").string();
    write_file(ccache, "#!/bin/sh\nexec \"$@\"\n", true);
    // Placed ahead of the old PATH, so this ccache is found before one installed on the machine.
    setenv("PATH", ((top / "fakebin").string() + ":" + old_path).c_str(), 1);
    ASSERT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
    EXPECT_EQ(read_file(top / "env.txt"), "CMAKE_C_COMPILER_LAUNCHER=" + ccache + "\nCMAKE_CXX_COMPILER_LAUNCHER=" +
                                              ccache + "\nCCACHE_NOHASHDIR=1\nCCACHE_DEPEND=1\nCCACHE_BASEDIR=" +
                                              root.string() +
                                              "\nKESTROVAN_ASSETS_FROM=(unset)\n");

    const fs::path assets = setup_exe().parent_path() / "assets";
    fs::create_directories(assets / "fonts");
    // The first rebuild set the cache variables in this very process. Unless they are cleared, the
    // next round would take them for choices made by the user.
    codegen_host_reset_for_tests();
    for (const char* v : {"CMAKE_C_COMPILER_LAUNCHER", "CCACHE_NOHASHDIR", "CCACHE_DEPEND", "CCACHE_BASEDIR"})
        unsetenv(v);  // set here
    // A launcher for C++ alone is enough to keep the host out: it adds no C launcher and none of
    // the ccache settings.
    setenv("CMAKE_CXX_COMPILER_LAUNCHER", "distcc", 1);
    apply();
    ASSERT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
    EXPECT_EQ(read_file(top / "env.txt"), "CMAKE_C_COMPILER_LAUNCHER=(unset)\nCMAKE_CXX_COMPILER_LAUNCHER=distcc\n"
                                          "CCACHE_NOHASHDIR=(unset)\nCCACHE_DEPEND=(unset)\nCCACHE_BASEDIR=(unset)\n"
                                          "KESTROVAN_ASSETS_FROM=" +
                                              assets.string() + "\n");

    codegen_host_reset_for_tests();
    unsetenv("CMAKE_CXX_COMPILER_LAUNCHER");
    // Only the base folder is chosen this time, so ccache may still be used but that folder has to
    // survive.
    setenv("CCACHE_BASEDIR", "/elsewhere", 1);
    apply();
    ASSERT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
    EXPECT_NE(read_file(top / "env.txt").find("CCACHE_BASEDIR=/elsewhere\n"), std::string::npos);
}

TEST_F(Jobs, SidecarsGoToTheRootTheWorkingFolderAndBesideTheProduct) {
    const fs::path places[] = {root, top / "cwd", root / "build-release"};
    write_file(top / "b.bin", "bios");
    // The disc path is stored as given, and nothing exists at it, while the BIOS path is written
    // in its canonical form.
    host_persist_setup(nullptr, "/discs/one.cue", (top / "b.bin").c_str());
    for (const fs::path& p : places) {
        EXPECT_EQ(read_file(p / "bios.cfg"), fs::canonical(top / "b.bin").string() + "\n") << p;
        EXPECT_EQ(read_file(p / "disc.cfg"), "/discs/one.cue\n") << p;
    }
    // Clearing the BIOS removes every bios.cfg; Generate then looks for none.
    host_persist_setup(nullptr, nullptr, "");
    for (const fs::path& p : places) EXPECT_FALSE(fs::exists(p / "bios.cfg")) << p;
    EXPECT_EQ(codegen_host_view().wizard_bios_explicit, 1);
    // An image the search would adopt if it ran. Generate passing no "--bios" shows that the
    // explicit choice keeps it from looking.
    write_file(top / "bios/scph1001.bin", forged_retail_image());
    ASSERT_EQ(generate(), 1) << err;
    EXPECT_EQ(recorded()[7], "--gen-marker");

    // A set of three with an empty middle entry.
    const char* discs[] = {"/d/1.cue", nullptr, "/d/3.cue"};
    // The null entry becomes an empty line, so the third disc stays on line three and the count
    // stays 3.
    host_persist_setup_discs(nullptr, discs, 3, nullptr);
    EXPECT_EQ(read_file(root / "disc.cfg"), "/d/1.cue\n\n/d/3.cue\n");
    EXPECT_EQ(codegen_host_view().wizard_disc_count, 3);
    const char* blanks[] = {"", nullptr};
    // A set with no path in it leaves the earlier disc.cfg untouched instead of emptying it.
    host_persist_setup_discs(nullptr, blanks, 2, nullptr);  // nothing to write
    EXPECT_EQ(read_file(root / "disc.cfg"), "/d/1.cue\n\n/d/3.cue\n");
}

TEST_F(Jobs, TheDiscRosterComesFromTheGameSection) {
    // In these cases relative entries resolve against the project root, while "/abs/d2.cue" and
    // "C:/d.cue" are kept as they are. The entry without a closing quote is dropped and the one
    // after it still counts. A single disc makes no roster, and neither does a list under a
    // section other than [game].
    struct Case {
        const char* toml;
        std::vector<std::string> want;
    } cases[] = {
        {"[game]\ndiscs = [\"d1.cue\", \"/abs/d2.cue\"]\n", {(root / "d1.cue").string(), "/abs/d2.cue"}},
        {"# set\n[game]\nname = \"x\"\n  discs=[ # the set\n  \"a.cue\", # first\n\n  \"b.cue\" ,\n  \"c\n  \"C:/d.cue\"]\n"
         "[other]\n",
         {(root / "a.cue").string(), (root / "b.cue").string(), "C:/d.cue"}},
        {"[game]\ndiscs = [\"only.cue\"]\n", {}},
        {"[game]\nname = \"x\"\n[extras]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {}},
        {"[gameplay]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {}},
    };
    for (const Case& c : cases) {
        write_file(root / "game.toml", c.toml);
        apply();
        const CodegenHostView v = codegen_host_view();
        ASSERT_EQ(v.num_discs, static_cast<int>(c.want.size())) << c.toml;
        EXPECT_EQ(info.disc_roster_count, v.num_discs);
        // The callback for saving a set of discs is offered only when there is a roster.
        EXPECT_EQ(info.persist_setup_discs != nullptr, !c.want.empty());
        for (size_t i = 0; i < c.want.size(); ++i) {
            // Discs are numbered from 1 in the order of the list.
            EXPECT_EQ(v.roster[i].number, static_cast<int>(i + 1));
            EXPECT_EQ(v.roster[i].label, nullptr);
            EXPECT_EQ(v.roster[i].path, c.want[i]) << c.toml;
        }
    }
}

TEST_F(Jobs, TheLoopBreakerNoteNamesWhatIsMissing) {
    // Two files that don't match the wanted name. The note lists this one but not the bare
    // "_dispatch.c", which has nothing in front of the suffix.
    write_file(root / "generated/KQXT_046.00_dispatch.c", "");
    write_file(root / "generated/_dispatch.c", "");
    const long long now = static_cast<long long>(std::time(nullptr));
    // A minute old, which counts as a recent Generate and brings up the note in place of the usual
    // help.
    write_file(root / ".kestrovan_last_generate", std::to_string(now - 60) + "\n");
    apply();
    EXPECT_EQ(info.setup_needed, 1);
    EXPECT_EQ(info.generate_required, 1);
    EXPECT_STREQ(info.generate_help,
                 "A Generate completed here recently, yet the launcher still cannot find generated/KQXT_046.21_dispatch.c "
                 "and the BIOS backends under kestrovan/generated/. generated/ contains: KQXT_046.00_dispatch.c. Running "
                 "Generate again will very likely loop \xE2\x80\x94 please report this to the port maintainer: the "
                 "project's boot-EXE names disagree.");
    // With one BIOS backend present the note stops mentioning backends and names only the game
    // file.
    write_file(root / "kestrovan/generated/OpenBIOS_dispatch.c", "");
    apply();
    EXPECT_NE(std::string(info.generate_help).find("cannot find generated/KQXT_046.21_dispatch.c. generated/"),
              std::string::npos);
    // Ahead of the clock by a day and older than six hours: neither counts, however long the test takes.
    for (long long stamp : {now + 86400, now - 21601}) {
        write_file(root / ".kestrovan_last_generate", std::to_string(stamp) + "\n");
        apply();
        EXPECT_STREQ(info.generate_help, "help build") << stamp;
    }
    // Once the sources are there, apply deletes the stamp.
    write_file(root / "generated/KQXT_046.21_dispatch.c", "");
    // The product is needed too: with sources alone setup_needed would stay 1.
    write_file(root / "build-release/Zandrovo_Recompiled", "", true);
    apply();
    EXPECT_EQ(info.setup_needed, 0);
    EXPECT_FALSE(fs::exists(root / ".kestrovan_last_generate"));
}

TEST_F(Jobs, ApplyFillsEveryRole) {
    EXPECT_EQ(info.generate_block_present, 1);
    EXPECT_EQ(info.bios_selectable, 1);
    EXPECT_EQ(info.generate_offered, 1);
    EXPECT_EQ(info.setup_needed, 1);  // sources missing
    EXPECT_EQ(info.generate_required, 1);
    // Comparing addresses checks that each launcher slot is wired to its own function, which a
    // test for non-null would miss.
    EXPECT_EQ(info.persist_setup, &host_persist_setup);
    EXPECT_EQ(info.prepare_generate, &host_prepare_generate);
    EXPECT_EQ(info.rebuild_game, &host_rebuild_game);
    EXPECT_EQ(info.pgo_optimize, &host_pgo_optimize);
    EXPECT_EQ(info.ensure_toolchain, &host_ensure_toolchain_with_progress);
    EXPECT_EQ(info.toolchain_is_ready, &host_toolchain_is_ready);
    EXPECT_EQ(info.check_toolchain_update, &host_toolchain_update_available);
    EXPECT_EQ(info.toolchain_repair_note, &host_toolchain_repair_note);
    EXPECT_EQ(info.toolchain_step, 1);
    EXPECT_EQ(info.auto_build, 1);
    EXPECT_EQ(info.restart_after_build, 1);
    EXPECT_STREQ(info.generate_label, "Generate BIOS + game C & rebuild");
    EXPECT_STREQ(info.prepare_running_text, "Generating BIOS + game sources\xE2\x80\xA6");
    EXPECT_STREQ(info.prepare_done_text, "Sources ready \xE2\x80\x94 building\xE2\x80\xA6");
    EXPECT_STREQ(info.generate_title, "Generate & rebuild\xE2\x80\xA6");
    EXPECT_STREQ(info.generate_help, "help build");
    EXPECT_STREQ(info.rebuild_running_text, "Building\xE2\x80\xA6");
    EXPECT_STREQ(info.rebuild_done_text, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
    EXPECT_STREQ(info.pgo_running_text, "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6");
    EXPECT_STREQ(info.pgo_done_text, "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6");

    // Sources and product present: nothing required; forced setup requires it again.
    make_sources(root);
    write_file(root / "build-release/Zandrovo_Recompiled", "", true);
    apply();
    EXPECT_EQ(info.setup_needed, 0);
    EXPECT_EQ(info.generate_required, 0);
    // "1" here and "yes" further down force the setup, while "0" counts as not forced.
    setenv("ZANDROVO_FORCE_SETUP", "1", 1);
    apply();
    EXPECT_EQ(info.setup_needed, 1);
    setenv("ZANDROVO_FORCE_SETUP", "0", 1);
    apply();
    EXPECT_EQ(info.setup_needed, 0);

    // A build folder that does not fit: generate only.
    setenv("ZANDROVO_BUILD_DIR", std::string(1200, 'b').c_str(), 1);
    apply();
    EXPECT_STREQ(info.generate_title, "Generate sources\xE2\x80\xA6");
    EXPECT_STREQ(info.generate_help, "help generate only");
    EXPECT_STREQ(info.prepare_done_text, "Sources generated. Rebuild manually, then relaunch.");
    EXPECT_EQ(info.rebuild_game, nullptr);
    EXPECT_EQ(info.toolchain_step, 0);

    // No project at all: only the block switch and, with forced setup, the requirement.
    unsetenv("ZANDROVO_BUILD_DIR");
    // A folder that is never created, so no project is found there. Forced setup still raises
    // setup_needed, but there is no Generate callback to go with it.
    setenv("ZANDROVO_PROJECT_ROOT", (top / "none").c_str(), 1);
    setenv("ZANDROVO_FORCE_SETUP", "yes", 1);
    apply();
    EXPECT_EQ(info.generate_block_present, 1);
    EXPECT_EQ(info.setup_needed, 1);
    EXPECT_EQ(info.prepare_generate, nullptr);
}

// Sources without a product are a build that stopped part-way (the launcher killed, or the build
// failed): the setup opens as on a first run, whose Generate & rebuild finishes the product. Only
// a regular file at the resolved product path counts as the product, and only where a rebuild
// can be offered.
TEST_F(Jobs, ABuildStoppedPartWayOpensTheSetupAgain) {
    const fs::path product = root / "build-release/Zandrovo_Recompiled";
    // A state of the build folder, made by a function, and the value expected of both setup_needed
    // and generate_required.
    struct Case {
        const char* what;
        std::function<void()> make;
        int setup;
    } cases[] = {
        {"no product", [] {}, 1},
        {"the product", [&] { write_file(product, "", true); }, 0},
        {"a folder where the product goes", [&] { fs::create_directories(product); }, 1},
        {"a link to a product", [&] { write_file(top / "elsewhere/p", "", true); fs::create_symlink(top / "elsewhere/p", product); }, 0},
        {"a dangling link", [&] { fs::create_symlink(top / "elsewhere/none", product); }, 1},
        {"the exe-name file's product", [&] {
             // The name in this file replaces the default product name, so "Other" counts as the
             // product here. In the case after it, a file under the default name no longer does.
             write_file(root / "build-release/kestrovan_exe_name-psx-runtime.txt", "Other\n");
             write_file(root / "build-release/Other", "", true);
         }, 0},
        {"the default name beside an exe-name file", [&] {
             write_file(root / "build-release/kestrovan_exe_name-psx-runtime.txt", "Other\n");
             write_file(product, "", true);
         }, 1},
        {"no product and no build folder that fits", [] { setenv("ZANDROVO_BUILD_DIR", std::string(1200, 'b').c_str(), 1); }, 0},
    };
    make_sources(root);
    for (const Case& c : cases) {
        // Each case starts with an empty build folder. A product that is a link loses only the
        // link here, so its target folder is removed separately.
        fs::remove_all(root / "build-release");
        fs::remove_all(top / "elsewhere");
        // Needed before the link cases, since create_symlink doesn't create missing parent
        // folders.
        fs::create_directories(root / "build-release");
        unsetenv("ZANDROVO_BUILD_DIR");
        // A recent stamp, so that its disappearance can only be the work of apply().
        write_file(root / ".kestrovan_last_generate", std::to_string(std::time(nullptr) - 60) + "\n");
        c.make();
        apply();
        EXPECT_EQ(info.setup_needed, c.setup) << c.what;
        EXPECT_EQ(info.generate_required, c.setup) << c.what;
        EXPECT_FALSE(fs::exists(root / ".kestrovan_last_generate")) << c.what;  // no loop-breaker: the sources are there
        // Generate stays on offer whether or not the setup is required.
        EXPECT_EQ(info.prepare_generate, &host_prepare_generate) << c.what;
    }
    unsetenv("ZANDROVO_BUILD_DIR");
}

// The System panel's line on the game code: interpreted (with what compiles it, in a project), or
// compiled with the number of functions the executable carries.
TEST_F(Jobs, TheBuildStateSaysWhichGameCodeRuns) {
    // This is the text from the apply() in SetUp, where a project exists; without one only the
    // first word remains.
    EXPECT_STREQ(info.build_state_text, "Interpreted: Generate & rebuild compiles it into this game's product.");
    setenv("ZANDROVO_PROJECT_ROOT", (top / "none").c_str(), 1);
    apply();
    EXPECT_STREQ(info.build_state_text, "Interpreted.");

    // Two functions, one with a resume point: three rows.
    static const DispatchEntry rows[] = {{0x10000, nullptr}, {0x10010, nullptr}, {0x10100, nullptr}};
    // One pair for each row: where the function's body starts and its length. The rows at 0x10000
    // and 0x10010 name the same body, 0x10000 to 0x1003F, so three rows make two functions.
    static const uint32_t bodies[] = {0x10000, 0x40, 0x10000, 0x40, 0x10100, 0x20};
    static const PsxGameCode game = {rows, bodies, 3, 0x10000, 0x10200, "TEST_000.01"};
    psx_game_code_register(&game);
    apply();
    // Unregistered before the check, so a failure can't leave the game code behind for other
    // tests. The text must therefore have been made during apply().
    psx_game_code_register(nullptr);
    EXPECT_STREQ(info.build_state_text, "Compiled: 2 functions of TEST_000.01 run as native code.");
}

TEST_F(Jobs, PathsAndNamesWithShellCharactersStayPlainArguments) {
    // Should any of these names be passed through a shell, the $( ) or the backticks would run
    // touch and leave a MARK or MARK2 file behind.
    const std::string odd = "odd \"q\" $(touch MARK) `touch MARK2` 'x'";
    const fs::path cache = top / odd / "cache";
    setenv("ORVELIN_TOOLCHAIN_CACHE", cache.c_str(), 1);
    make_pack(cache / "latest");
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    // Replaces the fixture's disc, so generate() takes the awkward path.
    disc = top / odd / "disc $(touch MARK).cue";
    write_file(disc, "x");
    const fs::path disc2 = top / odd / "disc2 `touch MARK2`.cue";
    write_file(disc2, "y");
    // Writes its arguments to a file beside itself, one per line and with no newline at the end,
    // which is why the expected text has none either.
    write_file(root / "kestrovan/tools/new_project_layout/update_disc_set.py",
               "import sys\nopen(sys.argv[0] + '.args', 'w').write('\\n'.join(sys.argv[1:]))\n");
    const char* discs[] = {disc.c_str(), disc2.c_str()};
    host_persist_setup_discs(nullptr, discs, 2, nullptr);
    ASSERT_EQ(generate(), 1) << err;
    // Recording the set happens after the start message at 0.02 and before the tool's own
    // progress.
    EXPECT_TRUE(progress.saw("Recording the disc set\xE2\x80\xA6", 0.03f));
    EXPECT_EQ(read_file(root / "kestrovan/tools/new_project_layout/update_disc_set.py.args"),
              "--game-toml\n" + (root / "game.toml").string() + "\n" + disc.string() + "\n" + disc2.string());
    // The whole path on a single line means it arrived as one argument, neither split nor
    // expanded.
    EXPECT_EQ(recorded()[6], disc.string());
    // Looks in the folders where a shell started by one of these steps would most likely have
    // created the marks.
    for (const fs::path& d : {top / "cwd", top, root, fs::path(top / odd)})
        for (const char* mark : {"MARK", "MARK2"}) EXPECT_FALSE(fs::exists(d / mark)) << d;
}

}  // namespace
