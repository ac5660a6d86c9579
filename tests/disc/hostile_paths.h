#pragma once
// Hostile paths and a bounded runner for the reader tests: a reader that hangs on a fifo,
// crashes, eats memory or reads round a loop must fail the test, not take the test process down
// with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace hostile {

namespace fs = std::filesystem;

// Sanitizer runtimes keep freed memory in quarantine, reserve huge address ranges and run several
// times slower: the resource figures only mean something without them. (A fuzz build links the
// runtime through instrumented libraries, so the test's own compile flags do not tell.)
extern "C" void __asan_init() __attribute__((weak));
inline bool measured() { return &__asan_init == nullptr; }

// What a process has read, as the kernel counts it (/proc/PID/io): read system calls and bytes.
// A count of work, not a time: the same input costs the same on a quiet machine and a busy one.
struct ReadWork {
    long long calls = -1;  // syscr
    long long bytes = -1;  // rchar
    bool known() const { return calls >= 0 && bytes >= 0; }
    bool beyond(const ReadWork& bound) const { return known() && (calls > bound.calls || bytes > bound.bytes); }
};

// `who` is "self" or a process id.
inline ReadWork read_work(const std::string& who) {
    std::ifstream in("/proc/" + who + "/io");
    ReadWork w;
    std::string key;
    long long value;
    while (in >> key >> value) {
        if (key == "syscr:") w.calls = value;
        if (key == "rchar:") w.bytes = value;
    }
    return w;
}

// The reading every reader keeps on the tests' inputs: the most any of them costs is 21 read calls
// (a whole CHD image read sector by sector) and 1 MiB (a cue sheet at the text cap, in 4 or 5
// calls). A reader that goes round a loop of reads passes it within a few milliseconds.
inline constexpr ReadWork kReaderReads{1000, 8ll << 20};

// Counts of work a reader keeps itself where parsing text already read does the work (a test seam
// of the reader: the TOML lexical pass, the cue sheet reader). The kernel counts a process's reads,
// not the instructions spent on what was read, and these machines offer no instruction counter.
using WorkCounts = std::vector<unsigned long long>;
using WorkCounter = std::function<WorkCounts()>;

struct Outcome {
    bool finished = false;      // the child returned from the reader (no hang, no crash)
    bool read_too_much = false; // it read past the bound and was stopped there (or ended past it)
    int signal = 0;             // the signal that killed it, when it crashed
    double cpu_seconds = 0;     // user + system time of the child: printed, never a bound
    double wall_seconds = 0;
    long peak_growth_kib = 0;   // peak resident memory above the child's size at the start
    ReadWork reads;             // what the reader read (what the child had read, when stopped)
    WorkCounts work;            // the reader's own counts over its call (empty when none was asked for)
    std::string result;         // what the reader reported
};

inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
    return 0;
}

// Runs `reader` in a child process and reports how it ended. A child that reads past `bound` is
// stopped there: a reader that goes round a loop of reads is told by that count, whatever the
// machine's pace. A child still running after `timeout_s` is killed and reported as not finished:
// the limit only tells a hang (a reader that blocks, or loops without reading, never ends) from a
// finished read, so it is far beyond what a busy machine makes of one. `work`, when given, is
// read in the child before and after the reader; the differences come back in Outcome::work.
inline Outcome run_bounded(const std::function<std::string()>& reader, double timeout_s = 120.0,
                           const ReadWork& bound = kReaderReads, const WorkCounter& work = nullptr) {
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
        const WorkCounts work0 = work ? work() : WorkCounts{};
        const ReadWork before = read_work("self");
        std::string r = reader();
        const ReadWork after = read_work("self");
        const WorkCounts work1 = work ? work() : WorkCounts{};
        const long growth = status_kib("VmHWM:") - rss0;
        const bool known = before.known() && after.known();
        std::string msg = std::to_string(growth) + " " + std::to_string(known ? after.calls - before.calls : -1) + " " +
                          std::to_string(known ? after.bytes - before.bytes : -1);
        for (size_t i = 0; i < work1.size() && i < work0.size(); ++i) msg += " " + std::to_string(work1[i] - work0[i]);
        msg += "\n" + r;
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
        // The child's reads so far, between waits for its reply.
        out.reads = read_work(std::to_string(pid));
        if (out.reads.beyond(bound)) {
            out.read_too_much = true;
            break;
        }
        const double left = timeout_s - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, std::min(int(left * 1000) + 1, 50)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (timed_out || out.read_too_much) ::kill(pid, SIGKILL);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (timed_out || out.read_too_much) return out;
    if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
        return out;
    }
    const size_t nl = reply.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos) return out;
    std::istringstream head(reply.substr(0, nl));
    head >> out.peak_growth_kib >> out.reads.calls >> out.reads.bytes;
    for (unsigned long long w; head >> w;) out.work.push_back(w);
    out.result = reply.substr(nl + 1);
    // A reader quicker than the checks above is held to the same bound by its own count.
    out.read_too_much = out.reads.beyond(bound);
    out.finished = !out.read_too_much;
    return out;
}

inline std::string reads_text(const ReadWork& w) {
    return w.known() ? std::to_string(w.calls) + " read calls, " + std::to_string(w.bytes) + " bytes" : "reads not counted";
}

inline std::string describe(const Outcome& o) {
    if (o.finished) {
        std::string work;
        for (unsigned long long w : o.work) work += (work.empty() ? ", work " : "/") + std::to_string(w);
        return "finished in " + std::to_string(o.cpu_seconds) + " s CPU, +" + std::to_string(o.peak_growth_kib) +
               " KiB, " + reads_text(o.reads) + work + ": " + o.result;
    }
    if (o.read_too_much) return "read past the bound (" + reads_text(o.reads) + ") and was stopped";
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


// A reader's own count of work on a text of `size` bytes, held to what a linear pass meets with
// margin: the TOML check looks at each byte at most 5 times on the tests' texts (it walks the text,
// scans its strings and finds each line's ends), the cue sheet reader once. A pass that looks
// again at every key or line before the current one passes the bound hundreds of times over on
// texts of 8,000 keys.
inline unsigned long long linear_bound(unsigned long long size) { return 10 * size + 4096; }

// The peak memory every reader keeps above its start on any input up to its cap.
inline constexpr long kReaderKib = 64 * 1024;

}  // namespace hostile
