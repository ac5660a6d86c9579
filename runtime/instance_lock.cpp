#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int s_lock_fd = -1;

InstanceLockAnswer held_answer() {
    InstanceLockAnswer a;
    a.held = true;
    return a;
}

// The process holding an exclusive flock on the directory, from the kernel's own lock table (a
// note in a file could be forged or stale; this cannot). 0 when the table does not list it, as
// for a holder in another pid namespace.
pid_t flock_holder(const struct stat& dir) {
    FILE* table = std::fopen("/proc/locks", "re");
    if (!table) return 0;
    pid_t found = 0;
    char line[256];
    while (!found && std::fgets(line, sizeof line, table)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5351164 0 EOF"; waiters read "1: -> FLOCK ...".
        char kind[16], mode[16], access[16];
        int pid = 0;
        unsigned major_no = 0, minor_no = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &major_no, &minor_no,
                        &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(access, "WRITE") == 0 && pid > 0 &&
            major_no == major(dir.st_dev) && minor_no == minor(dir.st_dev) && inode == dir.st_ino)
            found = pid;
    }
    std::fclose(table);
    return found;
}

// Opens the folder and takes its lock; on success the descriptor is left in `fd`.
InstanceLockAnswer lock_folder(const fs::path& folder, int& fd) {
    InstanceLockAnswer a;
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        a.error = std::strerror(errno);
        return a;
    }
    // A holder that is just leaving may be gone from the table before its lock is: ask again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            a.held = true;
            return a;
        }
        const int why = errno;
        if (why == EINTR) continue;
        if (why != EWOULDBLOCK) {  // a file system without locks (ENOLCK, EOPNOTSUPP, ...)
            a.error = std::strerror(why);
            break;
        }
        struct stat st {};
        a.other = ::fstat(fd, &st) == 0 ? flock_holder(st) : 0;
        if (a.other > 0) break;
    }
    ::close(fd);
    fd = -1;
    return a;
}

}  // namespace

InstanceLockAnswer instance_lock_acquire(const fs::path& folder) {
    if (s_lock_fd >= 0) return held_answer();
    std::error_code ec;
    fs::create_directories(folder, ec);
    int fd = -1;
    InstanceLockAnswer a = lock_folder(folder, fd);
    if (a.held) s_lock_fd = fd;
    return a;
}

InstanceLockAnswer instance_lock_probe(const fs::path& folder) {
    if (s_lock_fd >= 0) return held_answer();
    // A folder not made yet is held by no one (start-up makes it); the probe makes nothing.
    std::error_code ec;
    if (!fs::exists(folder, ec) && !ec) return held_answer();
    int fd = -1;
    InstanceLockAnswer a = lock_folder(folder, fd);
    if (a.held) ::close(fd);
    return a;
}

void instance_lock_release() {
    if (s_lock_fd < 0) return;
    ::close(s_lock_fd);
    s_lock_fd = -1;
}

std::string instance_lock_refusal(const fs::path& folder, const InstanceLockAnswer& answer) {
    std::string text = "the folder " + folder.string() + " is in use by another game";
    if (answer.other > 0) text += " (process " + std::to_string(answer.other) + ")";
    return text;
}
