#pragma once
// Scratch paths of a fuzz process: on tmpfs where there is one (most harnesses rewrite their file
// for every input), named with the process id so parallel jobs never share one, and removed with
// everything under them when the process exits (libFuzzer's time and run limits end with exit()).
// A job that crashed or timed out cannot remove its own: the next process to start removes the
// scratch paths of processes that no longer exist.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::filesystem::path fuzz_scratch(const std::string& name) {
    namespace fs = std::filesystem;
    static std::vector<fs::path> made;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    if (made.empty()) {
        std::atexit([] {
            std::error_code ec;
            for (const fs::path& p : made) fs::remove_all(p, ec);
        });
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(base, ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("kv-fuzz-", 0) != 0) continue;
            const long pid = std::strtol(n.c_str() + 8, nullptr, 10);
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
        }
    }
    made.push_back(base / ("kv-fuzz-" + std::to_string(::getpid()) + "-" + name));
    return made.back();
}
