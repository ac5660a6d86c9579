#include "debug_test_util.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace debug_test {

// A folder of our own rather than a scratch folder: death-test children run the exit handlers
// that remove scratch folders.
void InFolder::SetUp() {
    std::string templ = (fs::temp_directory_path() / "kv_debug.XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
    old_ = fs::current_path();
    fs::current_path(dir);
}

void InFolder::TearDown() {
    fs::current_path(old_);
    if (!HasFailure()) fs::remove_all(dir);
}

// Spawned, not forked through a shell: these test processes map hundreds of MiB of rings, and
// copying their page tables for every helper would cost seconds.
std::string py(const std::string& script, const std::vector<std::string>& args) {
    // The system's interpreter when there is one: a version-manager shim costs a second a call.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> all = {python, "-c", script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, python, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string json_expr(const fs::path& file, const std::string& expr) {
    return py("import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" + expr + ")", {file.string()});
}

std::string json_keys(const fs::path& file) {
    return py("import json, sys\nfor k, _ in json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p): print(k)",
              {file.string()});
}

std::vector<std::string> files_with_prefix(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace debug_test
