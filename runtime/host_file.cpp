#include "host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace KestrovanV4 {
namespace {

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

HostReadStatus status_of_stat(const struct stat& st) {
    return S_ISREG(st.st_mode) ? HostReadStatus::Ok : HostReadStatus::NotRegular;
}

std::string random_suffix() {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char raw[10];
    size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got < sizeof raw) {  // no entropy source: fall back to time and pid, still O_EXCL-safe
        uint64_t v = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(::time(nullptr));
        for (auto& b : raw) {
            v = v * 6364136223846793005ull + 1442695040888963407ull;
            b = uint8_t(v >> 56);
        }
    }
    std::string s;
    for (unsigned char b : raw) s += kDigits[b % 36];
    return s;
}

// Removes temporaries this writer left for `target` (a killed write).
constexpr time_t kStaleTempSeconds = 600;

void remove_stale_temps(const std::filesystem::path& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != ::geteuid()) continue;
        // A recent one may be another process's write in flight (two runs publishing the same
        // state file at once): only an abandoned one goes.
        if (::time(nullptr) - st.st_mtime < kStaleTempSeconds) continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

int host_open_regular(const std::filesystem::path& path, HostReadStatus* status, int* err) {
    auto fail = [&](HostReadStatus s, int e) {
        if (status) *status = s;
        if (err) *err = e;
        return -1;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errno == ENOENT || errno == ENOTDIR ? HostReadStatus::Missing : HostReadStatus::Error, errno);
    if (status_of_stat(st) != HostReadStatus::Ok) return fail(HostReadStatus::NotRegular, 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno == ENOENT ? HostReadStatus::Missing : HostReadStatus::Error, errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // swapped between stat and open
        ::close(fd);
        return fail(HostReadStatus::NotRegular, 0);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (status) *status = HostReadStatus::Ok;
    if (err) *err = 0;
    return fd;
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

bool HostFile::open(const std::filesystem::path& path, HostReadStatus* status, int* err) {
    close();
    fd_ = host_open_regular(path, status, err);
    return fd_ >= 0;
}

void HostFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int HostFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

uint64_t HostFile::size() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
}

size_t HostFile::read_some(uint64_t offset, void* out, size_t count) const {
    if (fd_ < 0 || offset > uint64_t(INT64_MAX) - count) return 0;
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, p + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

HostReadStatus host_regular_file_size(const std::filesystem::path& path, uint64_t& size, int* err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (err) *err = errno;
        return errno == ENOENT || errno == ENOTDIR ? HostReadStatus::Missing : HostReadStatus::Error;
    }
    if (!S_ISREG(st.st_mode)) return HostReadStatus::NotRegular;
    size = uint64_t(st.st_size);
    return HostReadStatus::Ok;
}

HostReadStatus host_read_file(const std::filesystem::path& path, uint64_t cap, std::string& out, int* err) {
    out.clear();
    HostReadStatus status = HostReadStatus::Ok;
    const int fd = host_open_regular(path, &status, err);
    if (fd < 0) return status;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (err) *err = errno;
        ::close(fd);
        return HostReadStatus::Error;
    }
    if (uint64_t(st.st_size) > cap) {
        ::close(fd);
        return HostReadStatus::TooLarge;
    }
    // One byte more than the file holds: a read that fills it shows the file grew meanwhile, and
    // the buffer grows up to the cap plus one byte to see whether it passed the cap.
    out.resize(size_t(st.st_size) + 1);
    size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            if (out.size() > cap) break;
            out.resize(std::min<uint64_t>(cap + 1, out.size() + 65536));
        }
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (err) *err = errno;
            ::close(fd);
            out.clear();
            return HostReadStatus::Error;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    ::close(fd);
    if (done > cap) {
        out.clear();
        return HostReadStatus::TooLarge;
    }
    out.resize(done);
    return HostReadStatus::Ok;
}

std::filesystem::path host_write_target(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) return resolved;
    auto link = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    return link.is_absolute() ? link : path.parent_path() / link;
}

std::string host_temp_prefix(const std::filesystem::path& target) {
    std::string prefix(1, '.');
    prefix += target.filename().string();
    prefix += ".kvtmp-";
    return prefix;
}

namespace {

// Writes `bytes` to a temporary beside `target` and renames it over `target`. `follow`: a link at
// `target` was already resolved by the caller; otherwise a link there is replaced by the file.
bool write_atomic(const std::filesystem::path& target, std::string_view bytes, int* err, unsigned new_mode, bool follow,
                  HostWriteStep* step) {
    HostWriteStep at = HostWriteStep::Create;
    auto fail = [&](int e) {
        if (err) *err = e;
        if (step) *step = at;
        errno = e;
        return false;
    };
    if (target.filename().empty()) return fail(EISDIR);
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    struct stat old_st {};
    const bool existed = (follow ? ::stat(target.c_str(), &old_st) : ::lstat(target.c_str(), &old_st)) == 0 &&
                         !S_ISLNK(old_st.st_mode);
    if (existed && !S_ISREG(old_st.st_mode)) return fail(S_ISDIR(old_st.st_mode) ? EISDIR : EINVAL);
    if (existed && ::access(target.c_str(), W_OK) != 0) return fail(errno);

    const std::string prefix = host_temp_prefix(target);
    remove_stale_temps(dir, prefix);

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / (prefix + random_suffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    existed ? (old_st.st_mode & 07777) : new_mode);
        if (fd < 0 && errno != EEXIST) return fail(errno);
    }
    if (fd < 0) return fail(EEXIST);

    at = HostWriteStep::Write;
    bool ok = write_all(fd, bytes);
    int e = ok ? 0 : errno;
    if (ok && existed) {
        if (::fchmod(fd, old_st.st_mode & 07777) != 0) {
            ok = false;
            e = errno;
        }
        // Keep the owner where we may; a plain user cannot and keeps their own.
        if (ok && (old_st.st_uid != ::geteuid() || old_st.st_gid != ::getegid()))
            (void)!::fchown(fd, old_st.st_uid, old_st.st_gid);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        e = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) at = HostWriteStep::Publish;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(e);
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    if (err) *err = 0;
    if (step) *step = HostWriteStep::None;
    return true;
}

}  // namespace

bool host_write_file_atomic(const std::filesystem::path& path, std::string_view bytes, int* err, unsigned new_mode,
                            HostWriteStep* step) {
    return write_atomic(host_write_target(path), bytes, err, new_mode, true, step);
}

bool host_write_file_atomic_nofollow(const std::filesystem::path& path, std::string_view bytes, int* err,
                                     unsigned new_mode) {
    return write_atomic(path, bytes, err, new_mode, false, nullptr);
}

bool host_is_user_file(const std::filesystem::path& path) {
    // The last dot of the name, so a hidden ".mcd" counts as a card too.
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* user : {".mcd", ".mcr", ".pst", ".toml", ".ini", ".cfg", ".options"})
        if (ext == user) return true;
    return false;
}

namespace {

struct OwnEntry {
    std::string key;  // a file's entry (entry_key) or a folder's canonical path
    std::string what;
    bool folder;
};
std::vector<OwnEntry> s_own;

std::filesystem::path absolute_quiet(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a;
}

std::filesystem::path canonical_quiet(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::weakly_canonical(absolute_quiet(p), ec);
    return ec ? absolute_quiet(p).lexically_normal() : c;
}

// The directory entry a write at `p` replaces: its folder with every link followed and its own
// name as it stands (a rename replaces the entry, never what a link there points to), so that two
// spellings of one entry compare equal.
std::string entry_key(const std::filesystem::path& p) {
    const std::filesystem::path abs = absolute_quiet(p).lexically_normal();
    const std::filesystem::path name = abs.filename();
    if (name.empty() || name == "." || name == "..") return canonical_quiet(abs).string();
    return (canonical_quiet(abs.parent_path()) / name).string();
}

bool under(const std::string& folder, const std::string& p) {
    if (folder == "/") return true;
    return p == folder || (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 && p[folder.size()] == '/');
}

HostOwnReaders s_readers;

bool regular_entry(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An existing regular file that runs: an ELF image, a console program (the boot EXE under any
// name) or a script with an interpreter line.
const char* program_kind(const std::filesystem::path& path) {
    if (!regular_entry(path)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    unsigned char head[8] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return "a program (ELF header)";
    if (n == 8 && std::memcmp(head, "PS-X EXE", 8) == 0) return "a program (PS-X EXE header)";
    if (n >= 2 && head[0] == '#' && head[1] == '!') return "a script (#! first line)";
    return nullptr;
}

// An existing regular file whose bytes are a disc image, whatever its name: a raw image (the CD
// sync bytes first), an ISO 9660 volume (its first descriptor in sector 16 of a 2048-byte, a
// MODE2/2336 or a raw Mode 2 image), a CHD, or a sheet the program's cue parser reads.
const char* disc_image_kind(const std::filesystem::path& path) {
    if (!regular_entry(path)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    constexpr size_t kIsoAt = 0x8001, kMode2FormlessIsoAt = 0x9209, kRawIsoAt = 0x9319;
    char head[kRawIsoAt + 5] = {};
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::pread(fd, head + got, sizeof head - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    static const char kSync[12] = {0, '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', 0};
    if (got >= sizeof kSync && std::memcmp(head, kSync, sizeof kSync) == 0) return "a disc image (CD sync bytes)";
    if (got >= 8 && std::memcmp(head, "MComprHD", 8) == 0) return "a disc image (CHD)";
    for (const size_t at : {kIsoAt, kMode2FormlessIsoAt, kRawIsoAt})
        if (got >= at + 5 && std::memcmp(head + at, "CD001", 5) == 0) return "a disc image (ISO 9660 volume)";
    std::vector<std::filesystem::path> named;
    if (s_readers.cue_sheet_files && s_readers.cue_sheet_files(path, named)) return "a disc image (cue sheet)";
    return nullptr;
}

bool equal_ci(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// At most 16 cue sheets of the target's folder are read per request (the target's own bytes
// aside): a folder of many sheets costs a bounded number of reads, and a track file that only a
// sheet beyond them names is not seen.
constexpr size_t kFolderCueSheetsRead = 16;

// The cue sheet in the target's folder that names it (another disc's audio track, say), as the
// parser resolves FILE paths; empty when none does. The sheet of the target's own stem is read
// first, as the disc reader looks for a track's sheet.
std::filesystem::path cue_sheet_naming(const std::filesystem::path& path) {
    if (!s_readers.cue_sheet_files || path.filename().empty()) return {};
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string key = entry_key(path);
    const std::string stem = path.stem().string();
    std::vector<std::filesystem::path> sheets;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& sheet = it->path();
        if (equal_ci(sheet.extension().string(), ".cue") && entry_key(sheet) != key) sheets.push_back(sheet);
    }
    std::sort(sheets.begin(), sheets.end(), [&stem](const std::filesystem::path& a, const std::filesystem::path& b) {
        const bool a_own = a.stem().string() == stem, b_own = b.stem().string() == stem;
        return a_own != b_own ? a_own : a.filename() < b.filename();
    });
    if (sheets.size() > kFolderCueSheetsRead) sheets.resize(kFolderCueSheetsRead);
    std::vector<std::filesystem::path> named;
    for (const std::filesystem::path& sheet : sheets) {
        named.clear();
        if (!s_readers.cue_sheet_files(sheet, named)) continue;
        for (const std::filesystem::path& file : named)
            if (entry_key(file) == key) return sheet;
    }
    return {};
}

// A part of the name that begins with a dot ("." and ".." aside): a hidden file, or a hidden folder
// a relative name leads into (a version-control folder, a tool's state). The folders of an
// absolute name are where the caller chose to be, not part of the name.
enum class Hidden { no, file, folder };
Hidden hidden_part(const std::filesystem::path& path) {
    auto hidden = [](const std::filesystem::path& part) {
        const std::string s = part.string();
        return s.size() > 1 && s[0] == '.' && s != "..";
    };
    if (hidden(path.filename())) return Hidden::file;
    if (path.is_relative())
        for (const std::filesystem::path& part : path.parent_path())
            if (hidden(part)) return Hidden::folder;
    return Hidden::no;
}

}  // namespace

void host_protect_own_file(const std::filesystem::path& path, const std::string& what) {
    if (path.empty()) return;
    // The entry as named and, when it is a link, the file it leads to.
    for (const std::string& key : {entry_key(path), canonical_quiet(path).string()}) {
        bool known = false;
        for (const OwnEntry& e : s_own) known = known || (!e.folder && e.key == key);
        if (!known) s_own.push_back({key, what, false});
    }
}

void host_protect_own_folder(const std::filesystem::path& folder, const std::string& what) {
    if (folder.empty()) return;
    s_own.push_back({canonical_quiet(folder).string(), what, true});
}

void host_forget_own_files() { s_own.clear(); }

void host_set_own_readers(const HostOwnReaders& readers) { s_readers = readers; }

std::string host_diagnostic_refusal(const std::filesystem::path& path) {
    const std::string name = path.string();
    if (!s_own.empty()) {
        const std::string key = entry_key(path);
        for (const OwnEntry& e : s_own)
            if (!e.folder && e.key == key) return name + ": " + e.what + " is never replaced";
        for (const OwnEntry& e : s_own)
            if (e.folder && under(e.key, key)) return name + ": nothing under " + e.what + " is replaced";
    }
    if (host_is_user_file(path)) return name + ": the player's cards, states and settings are never replaced";
    switch (hidden_part(path)) {
    case Hidden::file: return name + ": a file whose name begins with a dot is never replaced";
    case Hidden::folder: return name + ": nothing under a folder whose name begins with a dot is replaced";
    case Hidden::no: break;
    }
    if (const char* kind = program_kind(path)) return name + ": " + kind + " is never replaced";
    if (s_readers.is_bios_image && regular_entry(path) && s_readers.is_bios_image(path))
        return name + ": a BIOS image is never replaced";
    if (const char* kind = disc_image_kind(path)) return name + ": " + kind + " is never replaced";
    if (const std::filesystem::path sheet = cue_sheet_naming(path); !sheet.empty())
        return name + ": a disc file named by " + sheet.filename().string() + " is never replaced";
    return {};
}

bool host_write_diagnostic_file(const std::filesystem::path& path, std::string_view bytes, int* err) {
    struct stat st {};
    int refused = 0;
    if (!host_diagnostic_refusal(path).empty())
        refused = EPERM;
    else if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        refused = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (refused) {
        if (err) *err = refused;
        errno = refused;
        return false;
    }
    return write_atomic(path, bytes, err, 0666, false, nullptr);
}

std::string host_read_status_text(HostReadStatus status, uint64_t cap, int err) {
    switch (status) {
    case HostReadStatus::Ok: return "ok";
    case HostReadStatus::Missing: return "no such file";
    case HostReadStatus::NotRegular: return "not a regular file";
    case HostReadStatus::TooLarge: return "larger than " + std::to_string(cap) + " bytes";
    case HostReadStatus::Error: return err ? std::string(std::strerror(err)) : std::string("read error");
    }
    return "read error";
}

}  // namespace KestrovanV4
