#include "instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int s_lock_fd = -1;

// A POSIX record lock: the kernel drops it with the process (or the descriptor, which an exec
// closes), and F_GETLK names the holder.
struct flock whole_file(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    return l;
}

}  // namespace

InstanceLockAnswer instance_lock_acquire(const fs::path& folder) {
    InstanceLockAnswer a;
    if (s_lock_fd >= 0) {
        a.held = true;
        return a;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path path = folder / kInstanceLockName;
    // Never through a link, never blocking on a fifo planted under the name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        a.error = std::strerror(errno);
        return a;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        a.error = "not a regular file";
        ::close(fd);
        return a;
    }
    int why = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct flock l = whole_file(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &l) == 0) {
            s_lock_fd = fd;
            a.held = true;
            return a;
        }
        why = errno;
        if (why != EACCES && why != EAGAIN) break;
        struct flock probe = whole_file(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_UNLCK) continue;  // the holder just left
        a.other = probe.l_type != F_UNLCK && probe.l_pid > 0 ? probe.l_pid : 0;
        ::close(fd);
        return a;
    }
    if (why == EACCES || why == EAGAIN) {  // held each time, by holders that came and went
        ::close(fd);
        return a;
    }
    // A file system without record locks: the run goes on unguarded.
    a.error = std::strerror(why);
    ::close(fd);
    return a;
}

void instance_lock_release() {
    if (s_lock_fd < 0) return;
    ::close(s_lock_fd);
    s_lock_fd = -1;
}
