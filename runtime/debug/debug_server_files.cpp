// The files the debug server's commands write. A name is relative to the current directory and
// stays inside it; it may not be a link, a fifo, a device or a folder, nor one of the program's own
// user files (cards, save states, settings, binds). What a command writes is collected in memory
// and published whole by the atomic writer, which never opens the target itself: a fifo planted
// at the name cannot block the emulation thread and a link planted there is replaced, not
// followed.
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "debug/debug_server_cmd_util.h"
#include "devices/memcard.h"
#include "host_file.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

namespace {
bool inside(const std::string& base, const std::string& p) {
    return p == base || (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/');
}

std::string canonical_or_empty(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? std::string() : c.string();
}

// The cards in use (their names are the user's choice) and the save-state folder of this run.
bool live_user_file(const char* name) {
    const std::string target = canonical_or_empty(name);
    if (target.empty()) return false;
    for (int slot = 0; slot < 2; ++slot) {
        const char* card = nullptr;
        if (memcard_debug_info(slot, &card, nullptr, nullptr, nullptr) == 0 && card && *card && canonical_or_empty(card) == target)
            return true;
    }
    const char* states = savestate_dir();
    if (states && *states) {
        const std::string dir = canonical_or_empty(states);
        if (!dir.empty() && inside(dir, target)) return true;
    }
    return false;
}

// A FILE whose bytes go to memory; closing it publishes them through the atomic writer.
struct PendingFile {
    std::string path, bytes;
    bool failed = false;
    FILE* stream = nullptr;
    PendingFile* next = nullptr;
};
// The streams still open (the emulation thread's only), so that one can be given up.
PendingFile* s_open_files;

void forget(PendingFile* p) {
    for (PendingFile** at = &s_open_files; *at; at = &(*at)->next)
        if (*at == p) {
            *at = p->next;
            return;
        }
}

ssize_t pending_write(void* cookie, const char* buf, size_t n) {
    auto* p = static_cast<PendingFile*>(cookie);
    try {
        p->bytes.append(buf, n);
    } catch (const std::bad_alloc&) {
        p->failed = true;
        errno = ENOMEM;
        return 0;
    }
    return ssize_t(n);
}

int pending_close(void* cookie) {
    auto* p = static_cast<PendingFile*>(cookie);
    int err = 0;
    const bool ok = !p->failed && KestrovanV4::host_write_file_atomic_nofollow(p->path, p->bytes, &err, 0644);
    forget(p);
    delete p;
    if (ok) return 0;
    errno = err ? err : EIO;
    return -1;
}
}  // namespace

const char* debug_server_check_output_name(const char* name) {
    if (!name || !*name) return "missing path";
    if (name[0] == '/') return "path must be relative to the current directory";
    for (const char* p = name; *p;) {
        const char* e = std::strchr(p, '/');
        const size_t n = e ? size_t(e - p) : std::strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return "path must not contain ..";
        if (!e) break;
        p = e + 1;
    }
    char cwd[PATH_MAX], real[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd) || !::realpath(cwd, real)) return "cannot open file";
    const std::string base(real);
    std::string dir(name);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(dir.c_str(), resolved) || !inside(base, resolved)) return "path leaves the current directory";
    struct stat st;
    const bool exists = ::lstat(name, &st) == 0;
    const bool link = exists && S_ISLNK(st.st_mode);
    if (::realpath(name, resolved) ? !inside(base, resolved) : link) return "path leaves the current directory";
    if (link) return "path is a link";
    if (exists && !S_ISREG(st.st_mode)) return "path is not a regular file";
    if (KestrovanV4::host_is_user_file(name) || live_user_file(name)) return "path is one of the program's user files";
    return nullptr;
}

FILE* debug_server_open_output(const char* name, const char* mode, const char** err) {
    if ((*err = debug_server_check_output_name(name))) return nullptr;
    auto* pending = new (std::nothrow) PendingFile;
    FILE* f = nullptr;
    if (pending) {
        try {
            pending->path = name;
            f = ::fopencookie(pending, mode, cookie_io_functions_t{nullptr, pending_write, nullptr, pending_close});
        } catch (const std::bad_alloc&) {
        }
        if (!f) delete pending;
    }
    if (!f) {
        *err = "cannot open file";
        return nullptr;
    }
    pending->stream = f;
    pending->next = s_open_files;
    s_open_files = pending;
    return f;
}

void debug_server_discard_output(FILE* f) {
    for (PendingFile* p = s_open_files; p; p = p->next)
        if (p->stream == f) p->failed = true;
    std::fclose(f);
}

int debug_server_write_through(const char* name, const char** err, int (*write)(const char* path, void* ctx), void* ctx) {
    if ((*err = debug_server_check_output_name(name))) return -1;
    const int fd = ::memfd_create("kestrovan-debug-output", MFD_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open file";
        return -1;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int result = write(path, ctx);
    struct stat st {};
    std::string bytes;
    bool ok = result >= 0 && ::fstat(fd, &st) == 0;
    // A writer that had nothing to write leaves the memory file untouched and no file appears.
    if (ok && st.st_size > 0) {
        try {
            bytes.resize(size_t(st.st_size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        for (size_t done = 0; ok && done < bytes.size();) {
            const ssize_t k = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (k <= 0) ok = k < 0 && errno == EINTR;
            else done += size_t(k);
        }
        ok = ok && KestrovanV4::host_write_file_atomic_nofollow(name, bytes, nullptr, 0644);
    }
    ::close(fd);
    if (result >= 0 && !ok) {
        *err = "cannot open file";
        return -1;
    }
    return result;
}
