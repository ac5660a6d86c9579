// One game per folder of cards and states: the lock between processes in process, and two real
// executables on one folder (the second refused with its line and nothing of the first touched).
#include <gtest/gtest.h>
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

// A child that takes the folder's lock, says so on the pipe, then holds it (or execs `then`, which
// is given "infinity": /bin/sleep then runs until it is killed).
pid_t child_holding(const fs::path& folder, const char* then = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const InstanceLockAnswer a = instance_lock_acquire(folder);
        const char said = a.held ? 'y' : 'n';
        if (write(fds[1], &said, 1) != 1) _exit(2);
        if (then) execl(then, then, "infinity", static_cast<char*>(nullptr));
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
    // Free once the exec has happened; the program runs until the test ends it, so a lock it kept
    // stays taken, and it still runs when checked however long the wait took. The limit (120 s)
    // only tells that the exec never came.
    bool taken = false;
    for (int i = 0; i < 12000 && !taken; ++i) {
        taken = instance_lock_acquire(dir).held;
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the exec'd program still runs";
    instance_lock_release();
    end_child(first);
}

// Nothing put into the folder gets round the lock, which is on the folder itself: a file under the
// name a lock file would have (replaced while a game holds the folder, or planted before it
// starts), a link there to a card, a fifo there. Each time the second game is refused and told the
// holder's process, nothing planted is followed, written or waited on, the card is as it was, and
// the holder's death frees the folder.
TEST(InstanceLock, NothingInTheFolderSidestepsIt) {
    struct Case {
        const char* name;
        bool while_held;  // done after the holder took the folder, else before it starts
        void (*plant)(const fs::path& name, const fs::path& card);
    } cases[] = {
        {"replaced by a picture while held", true,
         [](const fs::path& name, const fs::path&) {
             fs::remove(name);
             write_text(name, "\x89PNG\r\n\x1a\n");
         }},
        {"planted file naming another process", false,
         [](const fs::path& name, const fs::path&) { write_text(name, "1\n"); }},
        {"link to the card, planted", false,
         [](const fs::path& name, const fs::path& card) { fs::create_symlink(card, name); }},
        {"link to the card, while held", true,
         [](const fs::path& name, const fs::path& card) {
             fs::remove(name);
             fs::create_symlink(card, name);
         }},
        {"fifo, planted", false, [](const fs::path& name, const fs::path&) { ::mkfifo(name.c_str(), 0644); }},
        {"fifo, while held", true,
         [](const fs::path& name, const fs::path&) {
             fs::remove(name);
             ::mkfifo(name.c_str(), 0644);
         }},
        {"a folder, planted", false, [](const fs::path& name, const fs::path&) { fs::create_directory(name); }},
    };
    for (const Case& c : cases) {
        const fs::path dir = install_dir("lock-plant", false);
        const fs::path card = dir / "card1.mcd", name = dir / ".kestrovan.lock";
        const std::string bytes = "card bytes \x01\x02";
        write_text(card, bytes);
        if (!c.while_held) c.plant(name, card);
        const pid_t holder = child_holding(dir);
        ASSERT_GT(holder, 0) << c.name;
        if (c.while_held) c.plant(name, card);
        const InstanceLockAnswer second = instance_lock_acquire(dir);
        EXPECT_FALSE(second.held) << c.name;
        EXPECT_EQ(second.error, "") << c.name;
        EXPECT_EQ(second.other, holder) << c.name;
        const InstanceLockAnswer asked = instance_lock_probe(dir);
        EXPECT_FALSE(asked.held) << c.name;
        EXPECT_EQ(asked.other, holder) << c.name;
        EXPECT_EQ(read_text(card), bytes) << c.name;
        end_child(holder);
        EXPECT_TRUE(instance_lock_acquire(dir).held) << c.name << ": the holder's death frees the folder";
        instance_lock_release();
        EXPECT_EQ(read_text(card), bytes) << c.name;
    }
}

// The launcher's Play asks and lets go: the folder is never left locked by the asker, and asking
// makes no folder.
TEST(InstanceLock, AskingLeavesTheFolderFree) {
    const fs::path dir = install_dir("lock-ask", false);
    EXPECT_TRUE(instance_lock_probe(dir).held);
    const pid_t next = child_holding(dir);
    EXPECT_GT(next, 0) << "another process takes the folder after the ask";
    if (next > 0) end_child(next);
    EXPECT_TRUE(instance_lock_probe(dir / "not-made").held);
    EXPECT_FALSE(fs::exists(dir / "not-made"));
}

// A folder that cannot be locked at all (here a file stands where the folder should be): the answer
// says why and names no holder, so start-up says so in one line and runs.
TEST(InstanceLock, AFolderThatCannotBeLockedSaysWhy) {
    const fs::path dir = install_dir("lock-none", false);
    write_text(dir / "cards", "a file");
    for (const InstanceLockAnswer& a : {instance_lock_acquire(dir / "cards"), instance_lock_probe(dir / "cards")}) {
        EXPECT_FALSE(a.held);
        EXPECT_EQ(a.error, "Not a directory");
        EXPECT_EQ(a.other, 0);
    }
    EXPECT_EQ(read_text(dir / "cards"), "a file");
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
    const pid_t first = start_kestrovan(dir, {"--headless"}, out);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(wait_for_text(out, "kestrovan runtime: executing from PC=", 60)) << read_text(out);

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
