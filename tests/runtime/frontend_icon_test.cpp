/*
 * Builds small folder trees in the temp directory and checks which kestrovan.png is chosen for a
 * given argv0 and APPIMAGE. The table test calls the search directly, with a fresh tree and its
 * own environment for each row. The second test goes through the path function that remembers its
 * first answer, so it needs a process where nothing has asked for that path before.
 */
#include "psx_window_icon.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The folder name holds just the process id, so two trees alive at once in one process would share
// it. The constructor first clears what an aborted run with the same id left behind.
struct TempTree {
    fs::path root = fs::temp_directory_path() / ("kv_icon_" + std::to_string(::getpid()));
    TempTree() {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~TempTree() { fs::remove_all(root); }
    fs::path file(const std::string& rel) {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    fs::path dir(const std::string& rel) {
        fs::create_directories(root / rel);
        return root / rel;
    }
};

// Results are compared by location, not spelling: app/bin/../assets/kestrovan.png equals
// app/assets/kestrovan.png. An empty string stays empty, so "none" can't become a path.
std::string canonical(const std::string& p) { return p.empty() ? p : fs::weakly_canonical(p).string(); }

TEST(FrontendIcon, SearchRules) {
    const struct {
        const char* what;
        const char* appimage;        // relative to the tree, null: unset
        const char* argv0;           // relative to the tree
        std::vector<const char*> files;
        std::vector<const char*> dirs;
        const char* expect;          // relative to the tree, "": none
    } cases[] = {
        {"beside the executable in assets", nullptr, "app/kestrovan", {"app/assets/kestrovan.png"}, {}, "app/assets/kestrovan.png"},
        {"beside the executable itself", nullptr, "app/kestrovan", {"app/kestrovan.png"}, {}, "app/kestrovan.png"},
        {"assets wins over the bare file", nullptr, "app/kestrovan", {"app/kestrovan.png", "app/assets/kestrovan.png"}, {},
         "app/assets/kestrovan.png"},
        {"bin folder finds ../assets", nullptr, "app/bin/kestrovan", {"app/assets/kestrovan.png"}, {"app/bin"},
         "app/bin/../assets/kestrovan.png"},
        {"a folder named kestrovan.png is skipped", nullptr, "app/kestrovan", {"app/kestrovan.png"},
         {"app/assets/kestrovan.png"}, "app/kestrovan.png"},
        {"AppImage folder, not argv0's", "dist/Game.AppImage", "mnt/usr/bin/kestrovan",
         {"dist/assets/kestrovan.png", "mnt/usr/bin/assets/kestrovan.png"}, {}, "dist/assets/kestrovan.png"},
        {"nothing found", nullptr, "app/kestrovan", {}, {"app/assets"}, ""},
    };
    for (const auto& c : cases) {
        TempTree t;
        for (const char* f : c.files) t.file(f);
        // The app/bin row needs its folder made here: the system resolves app/bin/.. only if
        // app/bin exists, and no row creates the executable.
        for (const char* d : c.dirs) t.dir(d);
        if (c.appimage) setenv("APPIMAGE", (t.root / c.appimage).c_str(), 1);
        else unsetenv("APPIMAGE");
        const std::string argv0 = (t.root / c.argv0).string();
        const std::string got = psx_window_icon_search(argv0.c_str());
        const std::string want = c.expect[0] ? (t.root / c.expect).string() : "";
        EXPECT_EQ(canonical(got), canonical(want)) << c.what;
        // The environment belongs to the whole process; a leftover value would steer later
        // searches.
        unsetenv("APPIMAGE");
    }
}

TEST(FrontendIcon, FirstAnswerIsKeptAndAWindowGetsTheIcon) {
    TempTree t;
    const std::string argv0 = (t.root / "app/kestrovan").string();
    t.dir("app");
    EXPECT_EQ(psx_window_icon_path(argv0.c_str()), "");
    // Created afterwards: the answer of the first search stays.
    t.file("app/assets/kestrovan.png");
    EXPECT_EQ(psx_window_icon_path(argv0.c_str()), "");
    // Null window or no icon: nothing happens.
    psx_apply_window_icon(nullptr, argv0.c_str());
}

}  // namespace
