// One game per folder of cards and states: the lock between processes in process, and two real
// executables on one folder (the second refused with its line and nothing of the first touched).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "instance_lock.h"
#include "runtime/run_exe.h"

using namespace runtime_test;

namespace {

// A child that takes the folder's lock, says so on the pipe, then holds it (or execs `then`).
pid_t child_holding(const fs::path& folder, const char* then = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const InstanceLockAnswer a = instance_lock_acquire(folder);
        const char said = a.held ? 'y' : 'n';
        if (write(fds[1], &said, 1) != 1) _exit(2);
        if (then) execl(then, then, "30", static_cast<char*>(nullptr));
        pause();
        _exit(0);
    }
    close(fds[1]);
    char said = 0;
    const bool heard = read(fds[0], &said, 1) == 1;
    close(fds[0]);
    return heard && said == 'y' ? pid : -1;
}

void end_child(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(InstanceLock, SecondProcessIsRefusedAndNamesTheFirst) {
    const fs::path dir = install_dir("lock-two", false) / "cards";  // made by the lock when missing
    const pid_t first = child_holding(dir);
    ASSERT_GT(first, 0);
    const InstanceLockAnswer refused = instance_lock_acquire(dir);
    EXPECT_FALSE(refused.held);
    EXPECT_TRUE(refused.error.empty()) << refused.error;
    EXPECT_EQ(refused.other, first);
    end_child(first);
    // The holder gone, the lock is free: taken, taken again by the holder itself, given back.
    const InstanceLockAnswer mine = instance_lock_acquire(dir);
    EXPECT_TRUE(mine.held);
    EXPECT_TRUE(instance_lock_acquire(dir).held);
    instance_lock_release();
    const pid_t next = child_holding(dir);
    EXPECT_GT(next, 0) << "a released lock is free for another process";
    if (next > 0) end_child(next);
}

// A process that replaces itself (forward to the product, relaunch after a build) lets the lock go:
// the new program holds no descriptor of it.
TEST(InstanceLock, AnExecLetsTheLockGo) {
    const fs::path dir = install_dir("lock-exec", false);
    const pid_t first = child_holding(dir, "/bin/sleep");
    ASSERT_GT(first, 0);
    bool taken = false;
    for (int i = 0; i < 500 && !taken; ++i) {
        taken = instance_lock_acquire(dir).held;
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the exec'd program still runs";
    instance_lock_release();
    end_child(first);
}

// A planted link or fifo under the lock's name is never followed or waited on; the run goes on
// without a lock and says why.
TEST(InstanceLock, PlantedLinkOrFifoIsNotUsed) {
    const fs::path dir = install_dir("lock-planted", false);
    const fs::path target = dir / "card1.mcd";
    write_text(target, "card");
    fs::create_symlink(target, dir / kInstanceLockName);
    InstanceLockAnswer a = instance_lock_acquire(dir);
    EXPECT_FALSE(a.held);
    EXPECT_FALSE(a.error.empty());
    EXPECT_EQ(runtime_test::read_text(target), "card");
    fs::remove(dir / kInstanceLockName);
    ASSERT_EQ(mkfifo((dir / kInstanceLockName).c_str(), 0644), 0);
    a = instance_lock_acquire(dir);
    EXPECT_FALSE(a.held);
    EXPECT_EQ(a.error, "not a regular file");
}

// Two real games on one folder: the first runs (our BIOS with an empty drive runs until stopped),
// the second is refused at once with the folder and the first's process, status 1, and the card
// is as it was; the launcher alone still opens; once the first ends, the folder is free again.
TEST(InstanceLock, TwoExecutablesOnOneFolder) {
    const fs::path dir = install_dir("lock-exe");
    std::string card(131072, '\0');
    for (size_t i = 0; i < card.size(); ++i) card[i] = char(i * 7);
    write_text(dir / "card1.mcd", card);
    const fs::path out = dir / "first.out";
    const pid_t first = fork();
    if (first == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        unsetenv("PSX_HEADLESS");
        execl((dir / "kestrovan").c_str(), "kestrovan", "--headless", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(first, 0);
    bool running = false;
    for (int i = 0; i < 6000 && !running; ++i) {
        running = runtime_test::read_text(out).find("kestrovan runtime: executing from PC=") != std::string::npos;
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running) << runtime_test::read_text(out);

    const fs::path cwd = install_dir("lock-exe-cwd", false);
    const ExeRun second = run_kestrovan(dir, {"--headless"}, {}, 30, cwd);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("kestrovan: the folder " + dir.string() + " is in use by another game (process " +
                              std::to_string(first) + "); exiting.\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("executing from PC"), std::string::npos) << second.out;
    EXPECT_EQ(runtime_test::read_text(dir / "card1.mcd"), card);

    const ExeRun launcher =
        run_kestrovan(dir, {"--launcher"}, {{"LNG_SMOKE_FRAMES", "2"}, {"SDL_AUDIO_DRIVER", "dummy"}}, 60, cwd);
    EXPECT_EQ(launcher.status, 0) << launcher.err;
    EXPECT_NE(launcher.out.find("kestrovan: launcher closed; exiting."), std::string::npos) << launcher.out;

    end_child(first);
    const ExeRun after = run_kestrovan(dir, {"--headless"}, {}, 60, cwd, "kestrovan runtime: executing from PC=");
    EXPECT_TRUE(after.timed_out) << "reached the guest, then stopped by the test\n" << after.err;
    EXPECT_EQ(after.err.find("in use by another game"), std::string::npos) << after.err;
}

}  // namespace
