#pragma once
// Helpers shared by the launcher's tests: a temporary folder removed at the end, and environment
// changes that SDL's own environment copy sees as well.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace launcher_test {

namespace fs = std::filesystem;

struct TempDir {
    fs::path root;
    explicit TempDir(const std::string& tag) {
        root = fs::temp_directory_path() / ("kv_launcher_" + tag + "_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string path(const std::string& rel) const { return (root / rel).string(); }
    std::string write(const std::string& rel, const std::string& bytes) const {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

// Sets (value non-null) or removes a variable for this process, its children and SDL.
inline void set_env(const char* name, const char* value) {
    if (value) SDL_setenv_unsafe(name, value, 1);
    else SDL_unsetenv_unsafe(name);
}

// Restores a variable's old value when the scope ends.
struct ScopedEnv {
    std::string name, old;
    bool had;
    ScopedEnv(const char* n, const char* value) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        if (had) old = o;
        set_env(n, value);
    }
    ~ScopedEnv() { set_env(name.c_str(), had ? old.c_str() : nullptr); }
};

// Runs the scope in another working folder: the launcher run writes its binds files beside the
// names the game info gives, the working folder without one.
struct ScopedCwd {
    fs::path old;
    explicit ScopedCwd(const fs::path& dir) : old(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old); }
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace launcher_test
