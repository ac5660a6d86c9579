#pragma once
// Hostile paths and a bounded runner for the reader tests: a reader that hangs on a fifo,
// crashes, or eats memory must fail the test, not take the test process down with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace hostile {

namespace fs = std::filesystem;

// Sanitizer runtimes keep freed memory in quarantine, reserve huge address ranges and run several
// times slower: the resource figures only mean something without them. (A fuzz build links the
// runtime through instrumented libraries, so the test's own compile flags do not tell.)
extern "C" void __asan_init() __attribute__((weak));
inline bool measured() { return &__asan_init == nullptr; }

struct Outcome {
    bool finished = false;      // the child returned from the reader (no hang, no crash)
    int signal = 0;             // the signal that killed it, when it crashed
    double cpu_seconds = 0;     // user + system time of the child
    double wall_seconds = 0;
    long peak_growth_kib = 0;   // peak resident memory above the child's size at the start
    std::string result;         // what the reader reported
};

inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
    return 0;
}

// Runs `reader` in a child process and reports how it ended. A child still running after
// `timeout_s` is killed and reported as not finished: the limit only tells a hang (a reader that
// blocks never ends) from a finished read, so it is far beyond what a busy machine makes of one.
inline Outcome run_bounded(const std::function<std::string()>& reader, double timeout_s = 120.0) {
    Outcome out;
    // Instrumented libraries (a fuzz build) parse 20-40 times slower: the limit only tells hangs.
    if (!measured()) timeout_s *= 12;
    std::fflush(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (measured()) {
            // A reader that runs away must not take the machine with it.
            rlimit lim{size_t(1) << 30, size_t(1) << 30};
            ::setrlimit(RLIMIT_DATA, &lim);
        }
        const long rss0 = status_kib("VmRSS:");
        std::string r = reader();
        const long growth = status_kib("VmHWM:") - rss0;
        const std::string msg = std::to_string(growth) + "\n" + r;
        size_t done = 0;
        while (done < msg.size()) {
            const ssize_t n = ::write(fds[1], msg.data() + done, msg.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string reply;
    bool timed_out = false;
    for (;;) {
        const double left = timeout_s - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (timed_out) return out;
    if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
        return out;
    }
    const size_t nl = reply.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos) return out;
    out.finished = true;
    out.peak_growth_kib = std::atol(reply.substr(0, nl).c_str());
    out.result = reply.substr(nl + 1);
    return out;
}

inline std::string describe(const Outcome& o) {
    if (o.finished)
        return "finished in " + std::to_string(o.cpu_seconds) + " s CPU, +" + std::to_string(o.peak_growth_kib) + " KiB: " + o.result;
    if (o.signal) return "killed by signal " + std::to_string(o.signal);
    return "did not finish (hung) after " + std::to_string(o.wall_seconds) + " s";
}

// A fifo nobody writes to: opening it for reading blocks.
inline fs::path make_fifo(const fs::path& path) {
    ::mkfifo(path.c_str(), 0600);
    return path;
}

// A symbolic link at `path` to `target` (for example /dev/zero).
inline fs::path make_link(const fs::path& path, const fs::path& target) {
    std::error_code ec;
    fs::remove(path, ec);
    fs::create_symlink(target, path, ec);
    return path;
}


// The bound every reader keeps on any input up to its cap.
inline constexpr double kReaderSeconds = 1.0;
inline constexpr long kReaderKib = 64 * 1024;

}  // namespace hostile
