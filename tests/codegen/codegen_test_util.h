/*
 * Gives each test a directory tree of its own and steers the driver into it through environment
 * variables, the working folder and small shell scripts. World::SetUp fixes the paths that the
 * other helpers build on, so a derived fixture calls it before anything else. Environment and
 * driver state belong to the whole process: TearDown puts back the working folder, PATH and the
 * driver's state, and other variables stay as the test left them. A test passes Progress::fn with
 * a Progress's address to the driver, then asks it what was reported.
 */
#pragma once
// A private world for one build-driver test: temp folders for every toolchain location, a project
// folder, fake toolchain packs wrapping the system tools, and a recorder for progress calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/kestrovan_codegen_host.h"

namespace cgtest {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& text, bool exec = false) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // mode changes or anything runs the file.
    std::ofstream(p, std::ios::binary) << text;
    // Replaces the whole mode (0750). Rewriting an existing script without `exec` keeps the mode
    // it had.
    if (exec) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A missing file reads as an empty string, so a test that must tell the two apart checks for
// existence first.
inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Progress {
    struct Call {
        // Kept apart because a null text is stored as "", just like an empty one.
        bool null_text;
        std::string text;
        float fraction;
    };
    std::vector<Call> calls;
    // Static, to serve as a plain function pointer; `user` must be a Progress that outlives the
    // driver call. The text is copied, so the caller may reuse its buffer.
    static void fn(void* user, const char* text, float fraction) {
        static_cast<Progress*>(user)->calls.push_back({text == nullptr, text ? text : "", fraction});
    }
    // Text and fraction must match exactly within one call; a null text also matches "".
    bool saw(const std::string& text, float fraction) const {
        for (const Call& c : calls)
            if (c.text == text && c.fraction == fraction) return true;
        return false;
    }
};

// The system tools a fake pack wraps.
inline std::string system_tool(const char* name) {
    // An absolute path keeps a wrapper from finding itself when its own folder is on PATH.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    // Left to the shell's PATH lookup when the wrapper runs.
    return name;
}

struct PackOptions {
    std::string version = "1.0.14";  // empty: no manifest
    // False gives a script that is present and executable but exits 1 whatever its arguments.
    bool clang_works = true;
    bool cmake_works = true;
};

// bin/cmake, bin/clang and bin/ld.lld wrapping the system tools, and the manifest.
inline void make_pack(const fs::path& root, const PackOptions& o = {}) {
    // `exec` makes the tool's exit status the wrapper's own, and the quoted "$@" keeps arguments
    // with spaces whole.
    write_file(root / "bin/cmake", o.cmake_works ? "#!/bin/sh\nexec " + system_tool("cmake") + " \"$@\"\n" : "#!/bin/sh\nexit 1\n", true);
    write_file(root / "bin/clang", o.clang_works ? "#!/bin/sh\nexec " + system_tool("clang") + " \"$@\"\n" : "#!/bin/sh\nexit 1\n", true);
    write_file(root / "bin/ld.lld", "#!/bin/sh\nexec " + system_tool("ld.lld") + " \"$@\"\n", true);
    // An empty version writes nothing, so a manifest already in `root` stays.
    if (!o.version.empty()) write_file(root / "orvelin-toolchain.json", "{\n  \"version\": \"" + o.version + "\"\n}\n");
}

inline const CodegenGameConfig* demo_config() {
    // Positional values, so their order follows the struct's fields. The names must agree with the
    // variables SetUp clears, the files make_project and make_sources write, and
    // installed_product().
    static const CodegenGameConfig c = {
        "Zandrovo", "ZANDROVO_PROJECT_ROOT", "ZANDROVO_BUILD_DIR", "ZANDROVO_FORCE_SETUP", "kestrovan/kestrovan_cli.py",
        "game.toml", "game.toml", "generated/KQXT_046.21_dispatch.c", "build-release", "psx-runtime",
        "Zandrovo_Recompiled", "help build", "help external", "help generate only"};
    return &c;
}

// Every test starts in a fresh folder with every toolchain location pointing into it.
struct World : ::testing::Test {
    fs::path top, home, root;
    fs::path old_cwd;
    std::string old_path;

    void SetUp() override {
        codegen_host_reset_for_tests();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Made absolute before the working folder changes below. Suite and test name, as in
        // "Forward.WhenItDoesNotForward", keep tests running side by side apart.
        top = fs::absolute(fs::path("codegen-world") / (std::string(info->test_suite_name()) + "." + info->name()));
        // Clears what an earlier run left; TearDown keeps the folder.
        fs::remove_all(top);
        home = top / "home";
        root = top / "project";
        for (const fs::path& d : {home, root, top / "cwd", top / "cache", top / "data", top / "xdg", top / "none"})
            fs::create_directories(d);
        old_cwd = fs::current_path();
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::current_path(top / "cwd");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (top / "xdg").c_str(), 1);
        setenv("ORVELIN_TOOLCHAIN_CACHE", (top / "cache").c_str(), 1);
        setenv("ORVELIN_DATA_HOME", (top / "data").c_str(), 1);
        // These point at an existing but empty folder, so no pack is found through them.
        for (const char* v : {"ORVELIN_TOOLCHAIN_DIR", "KESTROVAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "VRT_TOOLCHAIN_DIR"})
            setenv(v, (top / "none").c_str(), 1);
        // Values from the caller's shell or an earlier test would otherwise change what the driver
        // does.
        for (const char* v : {"ZANDROVO_PROJECT_ROOT", "ZANDROVO_BUILD_DIR", "ZANDROVO_FORCE_SETUP", "KESTROVAN_FORCE_SETUP",
                              "KESTROVAN_NO_FORWARD", "ORVELIN_PYTHON", "PYTHON", "CMAKE",
                              "ORVELIN_TOOLCHAIN_MIN_VERSION", "ORVELIN_TOOLCHAIN_SKIP_UPDATE", "KESTROVAN_PROJECT_ROOT",
                              "CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER", "CCACHE_NOHASHDIR",
                              "CCACHE_DEPEND", "CCACHE_BASEDIR", "KESTROVAN_ASSETS_FROM", "PSX_HEADLESS",
                              "PSX_NO_LAUNCHER"})
            unsetenv(v);
        use_own_setup_exe();
    }
    // The running executable, as the driver sees it, is a file of this world: the product's copy
    // beside it lands in this world's Kestrovan folder, not beside the test binary.
    fs::path setup_exe() const { return top / "kestrovan-home/kestrovan"; }
    fs::path installed_product() const { return top / "kestrovan-home/Zandrovo_Recompiled"; }
    void use_own_setup_exe() {
        // Written only when absent, so a test can call this again just to point APPIMAGE back
        // here.
        if (!fs::exists(setup_exe())) write_file(setup_exe(), "#!/bin/sh\n", true);
        setenv("APPIMAGE", setup_exe().c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        setenv("PATH", old_path.c_str(), 1);
        codegen_host_reset_for_tests();
    }

    // A project folder: game.toml and a recompiler tool script (a stand-in unless given).
    void make_project(const fs::path& r, const std::string& cli = "import sys\nsys.exit(0)\n") {
        write_file(r / "game.toml", "[game]\nname = \"Test\"\n");
        // The default tool succeeds without generating anything; make_sources supplies the files.
        write_file(r / "kestrovan/kestrovan_cli.py", cli);
    }
    void make_sources(const fs::path& r) {
        write_file(r / "generated/KQXT_046.21_dispatch.c", "// game\n");
        write_file(r / "kestrovan/generated/OpenBIOS_dispatch.c", "// bios\n");
    }
    // Unset and empty both give "". The result is copied out before `buf` goes away.
    std::string env_of(const char* name) {
        char buf[8192];
        const char* v = codegen_host_getenv(name, buf, sizeof buf);
        return v ? v : "";
    }
};

}  // namespace cgtest
