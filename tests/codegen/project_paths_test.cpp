// Finding the project root, the build folder and the product's name; apply's use of them.
#include "codegen_test_util.h"

namespace {

using namespace cgtest;

// Within a test, info keeps its values from one apply() to the next, so tests that call it again
// clear info first; otherwise a field filled by the earlier call could satisfy a later check.
struct Paths : World {
    RecompLauncherCGameInfo info{};
    void apply() { kestrovan_codegen_host_apply(&info, demo_config()); }
};

TEST_F(Paths, ARootVariableWithoutTheToolFallsThroughToTheWorkingFolder) {
    const fs::path bad = top / "no-cli";
    write_file(bad / "game.toml", "[game]\n");
    make_project(root);
    setenv("ZANDROVO_PROJECT_ROOT", bad.c_str(), 1);
    fs::current_path(root / "kestrovan");  // the walk up from a subfolder finds it
    apply();
    EXPECT_EQ(codegen_host_view().project_root, root.string());
    EXPECT_EQ(info.generate_offered, 1);

    // The reverse case: the variable now names a usable project and the working folder has left
    // it, so the match has to come from the variable and not from the walk up.
    setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
    fs::current_path(top / "cwd");
    info = {};
    apply();
    EXPECT_EQ(codegen_host_view().project_root, root.string());
}

TEST_F(Paths, ASetupExeInAReleasesFolderFindsSrcCurrent) {
    const fs::path install = top / "install";
    make_project(install / "src/current");
    // The project is not above the working folder: the search has to climb three levels, from
    // releases/1.2.3/bin to install, and then go down into src/current.
    fs::create_directories(install / "releases/1.2.3/bin");
    fs::current_path(install / "releases/1.2.3/bin");
    apply();
    EXPECT_EQ(codegen_host_view().project_root, (install / "src/current").string());
}

TEST_F(Paths, BuildFolderAndProductName) {
    make_project(root);
    setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
    apply();  // no build folder on disk: the preferred name, not created
    EXPECT_EQ(codegen_host_view().build_dir, (root / "build-release").string());
    EXPECT_EQ(codegen_host_view().exe_path, (root / "build-release/Zandrovo_Recompiled").string());
    EXPECT_FALSE(fs::exists(root / "build-release"));
    EXPECT_STREQ(info.generate_title, "Generate & rebuild\xE2\x80\xA6");

    fs::create_directories(root / "build");  // an existing fallback folder wins over a missing preferred one
    // A name file holding only whitespace counts as no name, so the default product name stays,
    // now under build.
    write_file(root / "build/kestrovan_exe_name-psx-runtime.txt", " \t\r\n");
    info = {};
    apply();
    EXPECT_EQ(codegen_host_view().exe_path, (root / "build/Zandrovo_Recompiled").string());

    // Only the first line counts, and its trailing space and carriage return are cut: "Other_Name
    // \r\n" gives Other_Name.
    write_file(root / "build/kestrovan_exe_name-psx-runtime.txt", "Other_Name \r\nsecond line\n");
    info = {};
    apply();
    EXPECT_EQ(codegen_host_view().exe_path, (root / "build/Other_Name").string());

    setenv("ZANDROVO_BUILD_DIR", (top / "elsewhere").c_str(), 1);  // used unchanged
    info = {};
    apply();
    EXPECT_EQ(codegen_host_view().build_dir, (top / "elsewhere").string());
}

TEST_F(Paths, ARecordWithoutTargetOrNameDoesNothing) {
    make_project(root);
    setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
    // A copy, so that clearing a field leaves the shared record whole for the checks at the end.
    CodegenGameConfig c = *demo_config();
    c.cmake_target = nullptr;
    // The sources do not exist yet, so this 0 comes from the null target; the complete record
    // gives 1 for the same folder below.
    EXPECT_EQ(kestrovan_codegen_host_sources_missing(&c), 0);
    kestrovan_codegen_host_apply(&info, &c);
    EXPECT_EQ(info.generate_block_present, 0);
    c = *demo_config();
    c.exe_basename = nullptr;
    kestrovan_codegen_host_apply(&info, &c);
    EXPECT_EQ(info.generate_block_present, 0);
    EXPECT_EQ(kestrovan_codegen_host_sources_missing(demo_config()), 1);
    make_sources(root);
    EXPECT_EQ(kestrovan_codegen_host_sources_missing(demo_config()), 0);
}

}  // namespace
