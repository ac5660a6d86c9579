// The files the debug server's commands write. A name is relative to the current directory and
// stays inside it, in a folder that already exists; it may not be a link, a fifo, a device or a
// folder, nor one of the program's own files (host_diagnostic_refusal: the BIOS, the disc, the
// game configuration, anything under mods, the shard cache, assets/ and bios/, a project's own
// files and folders, hidden files, programs, disc images by their bytes and the user's cards,
// states and settings). What a command writes is collected in memory and
// published whole by the atomic writer, which never opens the target itself: a fifo planted at
// the name cannot block the emulation thread and a link planted there is replaced, not followed.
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
#include "debug/debug_server_files.h"
#include "devices/memcard.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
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

// Why the last output was refused (the emulation thread's only).
std::string s_failure;

const char* fail_with(std::string text) {
    s_failure = std::move(text);
    return s_failure.c_str();
}

// A file that cannot be written: the reason on stdout, the command's own text in the reply.
const char* not_written(const char* name, const std::string& why, const DebugFileTexts& texts) {
    debug_server_note_write_failure(name, why.c_str());
    return texts.cannot_open;
}

// A name the path rules refuse, answered as the command answers it.
const char* path_refused(const char* name, const char* rule, const DebugFileTexts& texts) {
    return texts.names_the_path_rule ? fail_with(rule) : not_written(name, rule, texts);
}

// A FILE whose bytes go to memory; closing it publishes them through the atomic writer.
struct PendingFile {
    std::string path, bytes;
    bool failed = false;     // a write ran out of memory
    bool discarded = false;  // given up by the command: nothing to publish, nothing to report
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
    const bool ok = !p->discarded && !p->failed && KestrovanV4::host_write_file_atomic_nofollow(p->path, p->bytes, &err, 0644);
    if (!ok && !p->discarded)
        debug_server_note_write_failure(p->path.c_str(), std::strerror(p->failed ? ENOMEM : err ? err : EIO));
    forget(p);
    delete p;
    if (ok) return 0;
    errno = err ? err : EIO;
    return -1;
}
}  // namespace

void debug_server_note_write_failure(const char* name, const char* why) {
    std::printf("kestrovan: debug server cannot write %s: %s\n", name, why);
    std::fflush(stdout);
}

const char* debug_server_name_refusal(const char* name) {
    s_failure.clear();
    if (!name || !*name) return "missing path";
    if (name[0] == '/') return "path must be relative to the current directory";
    for (const char* p = name; *p;) {
        const char* e = std::strchr(p, '/');
        const size_t n = e ? size_t(e - p) : std::strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return "path must not contain ..";
        if (!e) break;
        p = e + 1;
    }
    return nullptr;
}

const char* debug_server_check_output_name(const char* name, const DebugFileTexts& texts) {
    if (const char* bad = debug_server_name_refusal(name)) return path_refused(name ? name : "", bad, texts);
    char cwd[PATH_MAX], real[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd) || !::realpath(cwd, real))
        return not_written(name, std::string("current directory: ") + std::strerror(errno), texts);
    const std::string base(real);
    std::string dir(name);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    char resolved[PATH_MAX];
    // No folder is made for a file: a name in a folder that is not there says which on stdout.
    if (!::realpath(dir.c_str(), resolved)) {
        if (errno == ENOENT || errno == ENOTDIR) return not_written(name, "no such folder " + dir, texts);
        return path_refused(name, "path leaves the current directory", texts);
    }
    if (!inside(base, resolved)) return path_refused(name, "path leaves the current directory", texts);
    struct stat st;
    if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return not_written(name, "no such folder " + dir, texts);
    const bool exists = ::lstat(name, &st) == 0;
    const bool link = exists && S_ISLNK(st.st_mode);
    if (::realpath(name, resolved) ? !inside(base, resolved) : link)
        return path_refused(name, "path leaves the current directory", texts);
    if (link) return path_refused(name, "path is a link", texts);
    if (exists && !S_ISREG(st.st_mode)) return path_refused(name, "path is not a regular file", texts);
    if (std::string why = KestrovanV4::host_diagnostic_refusal(name); !why.empty()) return fail_with(std::move(why));
    if (live_user_file(name))
        return fail_with(std::string(name) + ": the player's cards, states and settings are never replaced");
    return nullptr;
}

void debug_files_protect(const DebugOwnFiles& own) {
    using KestrovanV4::host_protect_own_file;
    host_protect_own_file(own.bios, "the BIOS image in use");
    host_protect_own_file(own.game_config, "the game configuration in use");
    // A disc as its reader mounts it: the image named, the cue that owns a track file, and every
    // file that cue names.
    for (const fs::path& disc : {own.stock_disc, own.mounted_disc}) {
        if (disc.empty()) continue;
        host_protect_own_file(disc, "the disc image in use");
        const KestrovanV4::DiscPathResolution r = KestrovanV4::resolve_disc_path(disc);
        host_protect_own_file(r.mount_path, "the disc image in use");
        host_protect_own_file(r.data_path, "a track file of the disc in use");
        if (KestrovanV4::path_has_extension_ci(r.mount_path, ".cue"))
            for (const KestrovanV4::CueFileRef& f : KestrovanV4::parse_cue_sheet(r.mount_path).files)
                host_protect_own_file(f.path, "a track file of the disc in use");
    }
    KestrovanV4::host_protect_own_folder(own.mods, "the mods folder");
    KestrovanV4::host_protect_own_folder(own.shard_cache, "the shard cache");
    // bios/ beside the executable and in the folder the program runs in (a forwarded product runs
    // in its project folder, whose bios/ holds the images too).
    for (const fs::path& base : {own.exe_dir, fs::path(".")})
        if (!base.empty()) KestrovanV4::host_protect_own_folder(base / "bios", "the BIOS folder");
    if (!own.exe_dir.empty()) KestrovanV4::host_protect_own_folder(own.exe_dir / "assets", "the launcher's assets folder");
    for (const DebugProjectFiles& p : own.projects) {
        if (p.game_config.empty()) continue;
        host_protect_own_file(p.game_config, "the project's game configuration");
        host_protect_own_file(p.boot_exe, "the project's boot executable");
        for (const fs::path& dir : {p.game_config.parent_path(), p.root}) {
            if (dir.empty()) continue;
            KestrovanV4::host_protect_own_folder(dir / "bios", "the project's BIOS folder");
            KestrovanV4::host_protect_own_folder(dir / "generated", "the project's generated sources");
            KestrovanV4::host_protect_own_folder(dir / "kestrovan", "the project's recompiler tool");
            KestrovanV4::host_protect_own_folder(dir / "build-release", "the project's build folder");
        }
    }
}

FILE* debug_server_open_output(const char* name, const char* mode, const char** err, const DebugFileTexts& texts) {
    if ((*err = debug_server_check_output_name(name, texts))) return nullptr;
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
        *err = not_written(name, std::strerror(ENOMEM), texts);
        return nullptr;
    }
    pending->stream = f;
    pending->next = s_open_files;
    s_open_files = pending;
    return f;
}

void debug_server_discard_output(FILE* f) {
    for (PendingFile* p = s_open_files; p; p = p->next)
        if (p->stream == f) p->discarded = true;
    std::fclose(f);
}

int debug_server_write_through(const char* name, const char** err, const DebugFileTexts& texts,
                               int (*write)(const char* path, void* ctx), void* ctx) {
    if ((*err = debug_server_check_output_name(name, texts))) return -1;
    const int fd = ::memfd_create("kestrovan-debug-output", MFD_CLOEXEC);
    if (fd < 0) {
        *err = not_written(name, std::strerror(errno), texts);
        return -1;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int result = write(path, ctx);
    const int write_errno = errno;
    struct stat st {};
    std::string bytes;
    int e = 0;
    bool ok = result >= 0 && ::fstat(fd, &st) == 0;
    if (result >= 0 && !ok) e = errno;
    // A writer that had nothing to write leaves the memory file untouched and no file appears.
    if (ok && st.st_size > 0) {
        try {
            bytes.resize(size_t(st.st_size));
        } catch (const std::bad_alloc&) {
            ok = false;
            e = ENOMEM;
        }
        for (size_t done = 0; ok && done < bytes.size();) {
            const ssize_t k = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (k <= 0) ok = k < 0 && errno == EINTR;
            else done += size_t(k);
            if (!ok) e = k < 0 ? errno : EIO;
        }
        ok = ok && KestrovanV4::host_write_file_atomic_nofollow(name, bytes, &e, 0644);
    }
    ::close(fd);
    if (result < 0 || !ok) {
        const int why = result < 0 ? write_errno : e;
        *err = not_written(name, std::strerror(why ? why : EIO), texts);
        return -1;
    }
    return result;
}
