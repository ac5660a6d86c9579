#pragma once
// Scratch paths of a fuzz process: on tmpfs where there is one (most harnesses rewrite their file
// for every input), named with the process id so parallel jobs never share one, and removed with
// everything under them when the process exits (libFuzzer's time and run limits end with exit()).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::filesystem::path fuzz_scratch(const std::string& name) {
    namespace fs = std::filesystem;
    static std::vector<fs::path> made;
    if (made.empty())
        std::atexit([] {
            std::error_code ec;
            for (const fs::path& p : made) fs::remove_all(p, ec);
        });
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    made.push_back(base / ("kv-fuzz-" + std::to_string(::getpid()) + "-" + name));
    return made.back();
}
