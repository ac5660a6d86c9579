// Boot timing marks: which variable decides, what one line looks like, and the text lookup.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_i18n.h"

namespace {

// Runs two marks in a child with the environment given and returns what it wrote on stderr.
std::string marks_in_child(const char* psx, const char* lng, const char* label) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // A child process keeps the changed environment and the redirected stderr away from the test
    // program, and its first mark starts the clock afresh.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        // Both are removed first, since a value inherited from the shell would decide the case.
        unsetenv("PSX_LAUNCHER_BOOT_TIMING");
        unsetenv("LNG_BOOT_TIMING");
        if (psx) setenv("PSX_LAUNCHER_BOOT_TIMING", psx, 1);
        if (lng) setenv("LNG_BOOT_TIMING", lng, 1);
        launcher_boot_timing_mark("first");
        launcher_boot_timing_mark(label);
        // Leaves without exit handlers and without flushing stdio buffers copied from the parent.
        _exit(0);
    }
    // While the parent holds a write end, read would never report the end of the data.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    // Waits only after reading to the end, so a full pipe cannot hold up the child.
    waitpid(pid, nullptr, 0);
    return out;
}

TEST(LauncherBootTiming, EnvironmentPrecedence) {
    struct Case {
        const char* psx;
        const char* lng;
        bool on;
    } cases[] = {
        {"0", "1", false},  {"", "yes", true},   {nullptr, "yes", true}, {"false", nullptr, true},
        {nullptr, nullptr, false}, {"", "", false}, {"1", "0", true},    {"0x", nullptr, false},
    };
    // The first variable decides if it is set and not empty; otherwise the second does. A leading
    // 0 means off, so "0x" is off while "false" is on.
    for (const Case& c : cases) {
        const std::string out = marks_in_child(c.psx, c.lng, "second");
        const std::string name = std::string(c.psx ? c.psx : "(unset)") + "/" + (c.lng ? c.lng : "(unset)");
        if (!c.on) {
            EXPECT_EQ(out, "") << name;
            continue;
        }
        // Searching back from position 0 only tests the start of the text. The second mark's times
        // vary, so only its label is checked.
        EXPECT_EQ(out.rfind("[boot-timing] +    0.0 ms  total     0.0 ms  first\n", 0), 0u) << name << out;
        EXPECT_NE(out.find("  second\n"), std::string::npos) << name;
    }
}

TEST(LauncherBootTiming, EmptyOrNullLabelPrintsQuestionMark) {
    const std::string empty = marks_in_child("1", nullptr, "");
    EXPECT_NE(empty.find("ms  ?\n"), std::string::npos) << empty;
    const std::string null = marks_in_child("1", nullptr, nullptr);
    EXPECT_NE(null.find("ms  ?\n"), std::string::npos) << null;
}

TEST(LauncherI18n, TextComesBackUnchanged) {
    const char* label = "Settings";
    // Compares pointers: the same string comes back, not a copy.
    EXPECT_EQ(launcher_i18n_text(label), label);
    ASSERT_NE(launcher_i18n_text(nullptr), nullptr);
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_language(), "en");
}

}  // namespace
