// Every program the driver starts runs under a small supervisor: a forked copy of this process that
// is a child subreaper, so whatever the program starts (compilers in process groups or sessions of
// their own, daemons that fork twice) stays its descendant. It ends them all when the program ends,
// and when this process ends in any way: it holds the read end of a pipe whose only write end is
// ours, and the kernel closes that with the process, on SIGKILL too.
//
// The supervisor is forked from a multithreaded launcher and never execs, so from fork on it uses
// plain system calls only: no allocation, no stdio, no locks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codegen/codegen_internal.h"

namespace cg {
namespace {

volatile sig_atomic_t s_stop_requested = 0;

void on_stop_signal(int) { s_stop_requested = 1; }
void on_child_signal(int) {}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

// Closes every descriptor but those in keep (at most 8).
void close_all_but(const int* keep, int n) {
    int sorted[8];
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (keep[i] < 0) continue;
        int j = m++;
        while (j > 0 && sorted[j - 1] > keep[i]) {
            sorted[j] = sorted[j - 1];
            --j;
        }
        sorted[j] = keep[i];
    }
    unsigned from = 0;
    for (int i = 0; i < m; ++i) {
        const unsigned k = static_cast<unsigned>(sorted[i]);
        if (k > from) syscall(SYS_close_range, from, k - 1, 0u);
        from = k + 1;
    }
    syscall(SYS_close_range, from, ~0u, 0u);
}

// The parent process id in /proc/<pid>/stat: the field after the command name, which ends at the
// last ')'. -1 when the file cannot be read.
long stat_ppid(const char* pid_digits) {
    char path[64] = "/proc/";
    size_t at = 6;
    for (const char* p = pid_digits; *p && at < 50; ++p) path[at++] = *p;
    const char* tail = "/stat";
    for (const char* p = tail; *p; ++p) path[at++] = *p;
    path[at] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    const char* close_paren = nullptr;
    for (const char* p = buf; *p; ++p)
        if (*p == ')') close_paren = p;
    if (!close_paren) return -1;
    const char* p = close_paren + 1;
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;  // the state letter
    while (*p == ' ') ++p;
    long v = 0;
    if (*p < '0' || *p > '9') return -1;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
}

// Sends sig to every child of this process, found by a walk over /proc.
void signal_children(int sig) {
    const long self = static_cast<long>(getpid());
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buf[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short reclen;
            std::memcpy(&reclen, buf + off + 16, sizeof reclen);
            const char* name = buf + off + 19;
            off += reclen;
            if (name[0] < '1' || name[0] > '9') continue;
            if (stat_ppid(name) != self) continue;
            long pid = 0;
            for (const char* p = name; *p >= '0' && *p <= '9'; ++p) pid = pid * 10 + (*p - '0');
            kill(static_cast<pid_t>(pid), sig);
        }
    }
    close(dir);
}

// Ends every descendant: they all are children of this subreaper once their parents are gone.
// Asked politely first, killed after a short grace; returns when none is left.
void end_descendants() {
    constexpr long long kGraceMs = 2000;
    const long long start = now_ms();
    for (;;) {
        int status;
        pid_t r;
        while ((r = waitpid(-1, &status, WNOHANG)) > 0) {
        }
        if (r < 0 && errno == ECHILD) return;
        signal_children(now_ms() - start < kGraceMs ? SIGTERM : SIGKILL);
        sleep_ms(20);
    }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1; }

struct SpawnPlan {
    const char* prog;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    int io[3];  // descriptors for the program's 0, 1 and 2; -1 keeps ours
    int lifeline_read;
    int error_write;
};

[[noreturn]] void exec_program(const SpawnPlan& p) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = p.io[i] >= 0 ? fcntl(p.io[i], F_DUPFD_CLOEXEC, 3) : -1;
    for (int i = 0; i < 3; ++i)
        if (moved[i] >= 0) dup2(moved[i], i);
    int err = 0;
    if (p.cwd && chdir(p.cwd) != 0) err = errno;
    if (!err) {
        execve(p.prog, p.argv, p.envp);
        err = errno;
    }
    ssize_t ignored = write(p.error_write, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

[[noreturn]] void supervise(const SpawnPlan& p) {
    const int keep[] = {0, 1, 2, p.lifeline_read, p.error_write, p.io[0], p.io[1], p.io[2]};
    close_all_but(keep, 8);
    // A group of its own: a signal to the launcher's whole group ends the launcher, and the
    // supervisor then still ends what the job started.
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
    sa.sa_handler = on_child_signal;  // ends the wait below
    sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    // The signals that end the wait below arrive only inside it (ppoll), so none is missed between
    // a check and the wait.
    sigset_t waited, none;
    sigemptyset(&none);
    sigemptyset(&waited);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&waited, s);
    sigprocmask(SIG_SETMASK, &waited, nullptr);

    const pid_t program = fork();
    if (program == 0) exec_program(p);
    if (program < 0) {
        const int err = errno;
        ssize_t ignored = write(p.error_write, &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(p.error_write);
    for (int fd : p.io)
        if (fd > 2) close(fd);

    int code = 1;
    for (bool done = false;;) {
        int status;
        pid_t r;
        while ((r = waitpid(-1, &status, WNOHANG)) > 0) {
            if (r == program) {
                code = exit_code_of(status);
                done = true;
            }
        }
        if (done || s_stop_requested) break;
        pollfd pf{p.lifeline_read, POLLIN, 0};
        if (ppoll(&pf, 1, nullptr, &none) > 0 && pf.revents) break;  // our parent is gone
    }
    end_descendants();
    _exit(code);
}

}  // namespace

bool spawn_supervised(const char* prog, char* const* argv, char* const* envp, const SpawnIo& io, Supervised& out,
                      int& spawn_errno) {
    out = Supervised{};
    spawn_errno = 0;
    int lifeline[2], errpipe[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0) {
        spawn_errno = errno;
        return false;
    }
    if (pipe2(errpipe, O_CLOEXEC) != 0) {
        spawn_errno = errno;
        close(lifeline[0]);
        close(lifeline[1]);
        return false;
    }
    // Nothing the driver runs reads input: standard input is empty unless given.
    const int null_in = io.fd[0] < 0 ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    const SpawnPlan plan{prog, argv, envp, io.cwd, {io.fd[0] >= 0 ? io.fd[0] : null_in, io.fd[1], io.fd[2]},
                         lifeline[0], errpipe[1]};
    const pid_t pid = fork();
    if (pid == 0) supervise(plan);
    if (null_in >= 0) close(null_in);
    close(lifeline[0]);
    close(errpipe[1]);
    if (pid < 0) {
        spawn_errno = errno;
        close(lifeline[1]);
        close(errpipe[0]);
        return false;
    }
    int err = 0;
    ssize_t n;
    while ((n = read(errpipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(errpipe[0]);
    out.pid = pid;
    out.lifeline = lifeline[1];
    if (n == static_cast<ssize_t>(sizeof err) && err) {
        spawn_errno = err;
        wait_supervised(out);
        return false;
    }
    return true;
}

int wait_supervised(Supervised& s) {
    int status = 0;
    int rc;
    while ((rc = waitpid(s.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const int wait_errno = errno;
    if (s.lifeline >= 0) close(s.lifeline);
    s = Supervised{};
    errno = wait_errno;
    return rc < 0 ? -1 : exit_code_of(status);
}

}  // namespace cg
