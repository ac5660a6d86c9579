// Finding, testing, repairing and activating portable toolchain packs made by the test.
#include <cstring>

#include "codegen_test_util.h"

namespace {

using namespace cgtest;

// Fixture for tests that build packs by hand under cache(). The project root has to be in the
// environment before kestrovan_codegen_host_apply runs. The assertion proves the host view took it
// over, and because a fatal failure in SetUp skips the test body, no test goes on with a view of
// some other project.
struct Toolchain : World {
    void SetUp() override {
        World::SetUp();
        make_project(root);
        setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
        RecompLauncherCGameInfo info{};
        kestrovan_codegen_host_apply(&info, demo_config());
        ASSERT_EQ(codegen_host_view().project_root, root.string());
    }
    fs::path cache() const { return top / "cache"; }
};

TEST(VersionOrder, Table) {
    // Each row is tried both ways, so want is an exact -1, 0 or 1, not just a sign. Parts compare
    // as numbers: 1.0.9 ranks below 1.0.14 although the text "9" sorts after "14". A part that is
    // absent ranks below a zero that is present, so 1.0.14 is older than 1.0.14.0. A leading small
    // v is ignored but a capital V is not, text after a dash does not count, and a null ranks
    // below "0".
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"v1.0.14", "1.0.14", 0}, {"1.0.9", "1.0.14", -1}, {"1.0.14", "1.0.14.0", -1}, {"2", "1.9.9", 1},
        {"1.2-rc", "1.2", 0},     {"1.0", "1.0.0", -1},    {"V3", "3.0", -1},          {"", "", 0},
        {nullptr, "0", -1},       {"v", "0", -1},          {"1..2", "1", 0},           {"10.0", "9.99", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " vs " << c.b;
        EXPECT_EQ(version_cmp(c.b, c.a), -c.want) << c.b << " vs " << (c.a ? c.a : "null");
    }
}

TEST_F(Toolchain, TheManifestVersionDecidesReadiness) {
    make_pack(cache() / "latest");
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
    // The pack was made after SetUp applied the host configuration, so this folder can only have
    // come from a lookup made since then.
    EXPECT_EQ(codegen_host_view().toolchain_bin, (cache() / "latest/bin").string());

    fs::remove(cache() / "latest/orvelin-toolchain.json");  // no manifest: too old to tell
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    // OFF lifts the version requirement, so the same pack that was refused for its missing
    // manifest is accepted.
    setenv("ORVELIN_TOOLCHAIN_MIN_VERSION", "OFF", 1);
    EXPECT_EQ(host_portable_cmake_ready(), 1);
    // A minimum one patch above the pack's own version: the pack has a manifest again, so this
    // refusal comes from comparing 1.0.14 with 1.0.15.
    setenv("ORVELIN_TOOLCHAIN_MIN_VERSION", "1.0.15", 1);
    make_pack(cache() / "latest", {.version = "1.0.14"});
    EXPECT_EQ(host_portable_cmake_ready(), 0);

    // CMAKE naming a missing file falls back to the pack's cmake.
    unsetenv("ORVELIN_TOOLCHAIN_MIN_VERSION");
    setenv("CMAKE", (top / "no/cmake").c_str(), 1);
    EXPECT_EQ(host_portable_cmake_ready(), 1);
    EXPECT_EQ(codegen_host_view().cmake, (cache() / "latest/bin/cmake").string());
}

TEST_F(Toolchain, ACmakeOnlyOnPathIsNeverReady) {
    write_file(top / "sysbin/cmake", "#!/bin/sh\nexit 0\n", true);
    // The fake cmake goes in front, but the old PATH stays behind it so that sh and the other
    // system tools can still be found.
    setenv("PATH", ((top / "sysbin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    // Finding and readiness are separate answers. The bare name "cmake" is good enough for
    // find_cmake, while readiness still refuses because no pack stands behind it.
    EXPECT_EQ(find_cmake(), 1);
    EXPECT_STREQ(codegen_host_view().cmake, "cmake");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
}

TEST_F(Toolchain, APackThatCannotLinkIsSetAsideAndTheNoteSaysSo) {
    make_pack(cache() / "1.0.14", {.clang_works = false});
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(cache() / "1.0.14"));
    // The pack is renamed, not deleted: its files are still there under the .broken name.
    EXPECT_TRUE(fs::exists(cache() / "1.0.14.broken/bin/cmake"));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_STREQ(host_toolchain_repair_note(),
                 "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the "
                 "latest pack.");

    // A latest link to such a pack is unlinked, the pack behind it stays; three attempts at most.
    make_pack(top / "elsewhere/p1", {.clang_works = false});
    // Four broken packs and the link make five candidates, more than the attempts one readiness
    // call may spend.
    for (const char* n : {"a", "b", "c", "d"}) make_pack(cache() / n, {.clang_works = false});
    fs::create_directory_symlink(top / "elsewhere/p1", cache() / "latest");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    // symlink_status looks at the link itself, so this checks the link and not the pack behind it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "latest")));
    EXPECT_TRUE(fs::exists(top / "elsewhere/p1/bin/cmake"));
    int set_aside = 0;
    for (const char* n : {"a", "b", "c", "d"}) set_aside += fs::exists(cache() / (std::string(n) + ".broken"));
    // Two packs are set aside if the link used up one of the three attempts, three if it did not.
    // In both cases at least one of the four keeps its name. The 1.0.14.broken folder from the
    // first half is not counted.
    EXPECT_LE(set_aside, 3);
    EXPECT_GE(set_aside, 2);
}

TEST_F(Toolchain, ADanglingLatestIsHealedWithTheFirstNote) {
    make_pack(cache() / "1.0.14");
    fs::create_directory_symlink(cache() / "gone", cache() / "latest");
    // A recorded bin path that points into the missing pack. It has to be removed together with
    // the link, or it would go on naming a folder that does not exist.
    write_file(root / "toolchain/.kestrovan-bin", (cache() / "gone/bin").string() + "\n");
    EXPECT_EQ(host_toolchain_is_ready(), 1);  // the pack found by the base scan
    // A plain fs::exists follows links and returns false for a dangling one, so it would pass even
    // if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "latest")));
    // Must stop the test on null, because the next line builds a std::string from the note. A note
    // can accompany a ready toolchain: it reports the repair, not a failure.
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(std::string(host_toolchain_repair_note()).rfind("Removed a broken portable toolchain cache", 0), 0u);
    EXPECT_FALSE(fs::exists(root / "toolchain/.kestrovan-bin"));
}

TEST_F(Toolchain, RepairsNeverTouchAFolderOutsideTheCaches) {
    // TOOLCHAIN_DIR names a home folder whose bin/cmake fails.
    const fs::path fake_home = top / "fakehome";
    make_pack(fake_home, {.cmake_works = false});
    write_file(fake_home / "notes.txt", "mine\n");
    setenv("TOOLCHAIN_DIR", fake_home.c_str(), 1);
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(fake_home / "bin/cmake"));
    EXPECT_EQ(read_file(fake_home / "notes.txt"), "mine\n");
    // A pack in the cache with a failing tool is renamed to .broken; a folder that only
    // TOOLCHAIN_DIR names must keep its name and its contents.
    EXPECT_FALSE(fs::exists(top / "fakehome.broken"));
}

TEST_F(Toolchain, ActivationExportsThePackOnceInOrder) {
    const fs::path pack = cache() / "latest";
    make_pack(pack);
    // The pack's python is a small script that execs the system python3 with the same arguments,
    // so it really runs when probed.
    write_file(pack / "python/bin/python3", "#!/bin/sh\nexec " + system_tool("python3") + " \"$@\"\n", true);
    fs::create_directories(pack / "lib");
    // The three variables get known starting values, because the results are compared as whole
    // strings.
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("CMAKE_PREFIX_PATH", "/opt/x", 1);
    unsetenv("LD_LIBRARY_PATH");
    // Activation may run many times in one process. If each call prepended again, PATH would begin
    // with the same two folders three times over.
    for (int i = 0; i < 3; ++i) host_toolchain_is_ready();
    const std::string bin = (pack / "bin").string(), py = (pack / "python/bin").string();
    EXPECT_EQ(env_of("PATH"), py + ":" + bin + ":/usr/bin:/bin");
    EXPECT_EQ(env_of("CMAKE_PREFIX_PATH"), pack.string() + ":/opt/x");
    // The variable was unset, so the result must be the folder alone. A trailing colon would add
    // an empty entry, which the dynamic loader reads as the current directory.
    EXPECT_EQ(env_of("LD_LIBRARY_PATH"), (pack / "lib").string());
    EXPECT_EQ(env_of("ORVELIN_TOOLCHAIN_DIR"), pack.string());
    EXPECT_EQ(env_of("ZLIB_ROOT"), pack.string());
    EXPECT_EQ(env_of("ORVELIN_PYTHON"), (pack / "python/bin/python3").string());
}

TEST_F(Toolchain, ResolutionOrder) {
    make_pack(cache() / "latest");
    make_pack(top / "viaenv/inner");
    make_pack(root / "toolchain");
    char bin[1400];
    // Fatal on failure, since bin is uninitialized until the call fills it.
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(std::string(bin), (root / "toolchain/bin").string());  // project before the caches
    // viaenv itself is not a pack, only its inner folder is. The variable also has to win over the
    // project's own toolchain folder, which is still in place.
    setenv("VRT_TOOLCHAIN_DIR", (top / "viaenv").c_str(), 1);   // a pack one level below
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(std::string(bin), (top / "viaenv/inner/bin").string());
}

// The pack the install step lays out from Debian's tools, in the data home where the driver looks:
// ready as laid out; not ready once its compiler is gone (the repair note says what happened);
// ready again after the install step runs again.
struct InstalledPack : World {
    fs::path pack_cache() const { return top / "xdg/orvelin/toolchains/cmake-clang-v1"; }
    // The install step as the test command runs it, with this world's data home; the packages and
    // the dependency builds are those of this build (nothing to do for them).
    int install_step() {
        // The overrides are dropped for the script as SetUp drops them for this process, so both
        // settle on the same data home. Single quotes keep paths with spaces whole. The
        // redirection truncates install.log, so each search of the log sees the latest run only.
        const std::string cmd = std::string("env -u ORVELIN_TOOLCHAIN_CACHE -u ORVELIN_DATA_HOME DEPS_PREFIX='") +
                                KESTROVAN_DEPS_PREFIX + "' DEPS_ROOT='" + fs::path(KESTROVAN_DEPS_PREFIX).parent_path().string() +
                                "' bash '" + KESTROVAN_SOURCE_DIR + "/scripts/install-deps.sh' >'" +
                                (top / "install.log").string() + "' 2>&1";
        return std::system(cmd.c_str());
    }
    void SetUp() override {
        World::SetUp();
        // Has to happen before the host configuration is applied, so that the lookup falls back to
        // the data home.
        unsetenv("ORVELIN_TOOLCHAIN_CACHE");
        unsetenv("ORVELIN_DATA_HOME");
        make_project(root);
        setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
        RecompLauncherCGameInfo info{};
        kestrovan_codegen_host_apply(&info, demo_config());
    }
};

TEST_F(InstalledPack, ReadyAsLaidOutNotReadyWithoutItsCompilerReadyAgainAfterTheInstallStep) {
    EXPECT_EQ(host_toolchain_is_ready(), 0);  // nothing installed in this data home yet
    ASSERT_EQ(install_step(), 0) << read_file(top / "install.log");
    const fs::path pack = pack_cache() / "1.0.14";
    EXPECT_EQ(fs::read_symlink(pack_cache() / "latest"), pack);
    // symlink_status does not follow links, so a pack made of links to the system's tools would
    // fail here.
    for (const char* f : {"bin/cmake", "bin/clang", "bin/ld.lld", "python/bin/python3"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pack / f))) << f;
    EXPECT_NE(read_file(pack / "orvelin-toolchain.json").find("\"version\": \"1.0.14\""), std::string::npos);

    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
    // The view names the pack through the latest link, not through its version folder.
    EXPECT_EQ(codegen_host_view().toolchain_bin, (pack_cache() / "latest/bin").string());
    EXPECT_EQ(find_python(), 1);
    EXPECT_EQ(codegen_host_view().python, (pack_cache() / "latest/python/bin/python3").string());

    // Removes the compiler from the version folder; the latest link still resolves, so the pack
    // fails on its contents and not on its path.
    fs::remove(pack / "bin/clang");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_STREQ(host_toolchain_repair_note(),
                 "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest "
                 "pack to continue.");

    ASSERT_EQ(install_step(), 0) << read_file(top / "install.log");
    EXPECT_NE(read_file(top / "install.log").find("toolchain pack 1.0.14 laid out in " + pack.string()), std::string::npos);
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    // A successful check clears the note left by the earlier failure.
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(pack_cache() / "1.0.14.broken")));

    // A second run on a complete pack must still exit with 0 and report the pack as already
    // present instead of laying it out again.
    ASSERT_EQ(install_step(), 0);  // nothing to do the second time
    EXPECT_NE(read_file(top / "install.log").find("toolchain pack 1.0.14 already in"), std::string::npos);
}

}  // namespace
