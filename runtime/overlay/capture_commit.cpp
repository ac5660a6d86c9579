// Capture commit: the store lookup and the capture-file replacement run under the commit mutex;
// the history step has a mutex of its own, so writers on the preserve, autocapture and
// emulation threads never append two lines for one snapshot or interleave their lines.
#include "overlay/capture_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr size_t kBlock = 64 * 1024;

// A block for reading files, from the heap: a thread-local one would be zeroed for every thread the
// process starts (the GL driver's among them) before any of them reads a file.
std::unique_ptr<uint8_t[]> io_block() { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kBlock]); }

std::mutex s_commit_mutex;
std::mutex s_history_mutex;
char s_capture_path[768] = "overlay_captures.json";
uint64_t s_latest_seq;

struct History {
    int enabled;
    char persist[600];
    char game[64];
    char session[64];
    char addendum[600];
    uint32_t seq;
    int written;
    uint64_t last_sig;
};
History s_hist;

bool write_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

ssize_t read_some(int fd, void* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Reads until the block is full or the file ends, so that two files compare block by block.
ssize_t read_block(int fd, uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read_some(fd, buf + got, n - got);
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

bool exists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

void cut_copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Appends one history line (v2 pointing at the immutable copy, v1 carrying the stored snapshot).
bool append_line(bool v2, const char* reason, uint64_t sig, const char* store_entry, const char* immutable) {
    int src = -1;
    if (!v2) {
        src = ::open(store_entry, O_RDONLY | O_CLOEXEC);
        if (src < 0) return false;
    }
    bool need_lf = false;
    {
        const int r = ::open(s_hist.addendum, O_RDONLY | O_CLOEXEC);
        if (r >= 0) {
            struct stat st {};
            if (::fstat(r, &st) == 0 && st.st_size > 0) {
                char last = '\n';
                if (::pread(r, &last, 1, st.st_size - 1) == 1) need_lf = last != '\n';
            }
            ::close(r);
        }
    }
    const int fd = ::open(s_hist.addendum, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (src >= 0) ::close(src);
        return false;
    }
    std::string line;
    if (need_lf) line += '\n';
    char head[400];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"kestrovan overlay capture addendum %s\",\"game\":\"%s\",\"session\":\"%s\","
                  "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                  v2 ? "v2" : "v1", s_hist.game, s_hist.session, s_hist.seq, reason,
                  static_cast<unsigned long long>(sig));
    line += head;
    bool ok = true;
    if (v2) {
        line += "\"snapshot\":\"";
        for (const char* p = immutable; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\') {
                line += '\\';
                line += char(c);
            } else if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04X", c);
                line += esc;
            } else {
                line += char(c);
            }
        }
        line += "\"}\n";
        ok = write_all(fd, line.data(), line.size());
    } else {
        line += "\"captures\":";
        ok = write_all(fd, line.data(), line.size());
        // Compaction: white space outside strings is dropped.
        uint8_t buf[kBlock];
        std::string out;
        bool in_str = false, escaped = false;
        for (;;) {
            const ssize_t r = read_some(src, buf, sizeof buf);
            if (r < 0) {
                ok = false;
                break;
            }
            if (r == 0) break;
            out.clear();
            for (ssize_t i = 0; i < r; ++i) {
                const uint8_t c = buf[i];
                if (in_str) {
                    out += char(c);
                    if (escaped)
                        escaped = false;
                    else if (c == '\\')
                        escaped = true;
                    else if (c == '"')
                        in_str = false;
                } else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
                } else {
                    out += char(c);
                    if (c == '"') in_str = true;
                }
            }
            if (ok && !write_all(fd, out.data(), out.size())) ok = false;
            if (!ok) break;
        }
        if (in_str) ok = false;
        if (ok) ok = write_all(fd, "}\n", 2);
    }
    if (src >= 0) ::close(src);
    if (::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

void capture_commit_set_path(const char* path) {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    cut_copy(s_capture_path, sizeof s_capture_path, path && *path ? path : "overlay_captures.json");
}
const char* capture_commit_path() { return s_capture_path; }

uint64_t capture_file_sig(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    const std::unique_ptr<uint8_t[]> block = io_block();
    uint8_t* const buf = block.get();
    if (!buf) {
        ::close(fd);
        return 0;
    }
    for (;;) {
        const ssize_t r = read_some(fd, buf, kBlock);
        if (r < 0) {
            ::close(fd);
            return 0;
        }
        if (r == 0) break;
        for (ssize_t i = 0; i < r; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
    }
    ::close(fd);
    return h;
}

int capture_files_equal(const char* a, const char* b) {
    const int fa = ::open(a, O_RDONLY | O_CLOEXEC);
    if (fa < 0) return 0;
    const int fb = ::open(b, O_RDONLY | O_CLOEXEC);
    if (fb < 0) {
        ::close(fa);
        return 0;
    }
    const std::unique_ptr<uint8_t[]> block_a = io_block(), block_b = io_block();
    uint8_t *const ba = block_a.get(), *const bb = block_b.get();
    int equal = ba && bb ? 1 : 0;
    while (equal) {
        const ssize_t ra = read_block(fa, ba, kBlock), rb = read_block(fb, bb, kBlock);
        if (ra < 0 || rb < 0 || ra != rb || std::memcmp(ba, bb, size_t(ra)) != 0) {
            equal = 0;
            break;
        }
        if (ra == 0) break;
    }
    ::close(fa);
    ::close(fb);
    return equal;
}

int capture_open_new(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ELOOP) {
        // A link left at our temporary name: remove the link itself, never its target.
        ::unlink(path);
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    return fd;
}

int capture_copy_file(const char* src, const char* dst) {
    const int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    const int out = capture_open_new(dst);
    if (out < 0) {
        ::close(in);
        return 0;
    }
    const std::unique_ptr<uint8_t[]> block = io_block();
    uint8_t* const buf = block.get();
    bool ok = buf != nullptr;
    while (ok) {
        const ssize_t r = read_some(in, buf, kBlock);
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!write_all(out, buf, size_t(r))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(dst);
    return ok ? 1 : 0;
}

int copy_file_atomic(const char* src, const char* dst) {
    char tmp[4200];
    // A cut name would write somewhere else: refuse instead.
    const int n = std::snprintf(tmp, sizeof tmp, "%s.tmp-p%d", dst, int(::getpid()));
    if (n < 0 || size_t(n) >= sizeof tmp) return 0;
    if (!capture_copy_file(src, tmp)) {
        ::unlink(tmp);
        return 0;
    }
    if (::rename(tmp, dst) != 0) {
        ::unlink(tmp);
        return 0;
    }
    return 1;
}

uint64_t capture_commit_temp(const char* temp, const char* reason, uint64_t seq) {
    const uint64_t sig = capture_file_sig(temp);
    if (sig == 0) {
        ::unlink(temp);
        return 0;
    }
    char store_dir[900], entry[1024], store_tmp[1040];
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        std::snprintf(store_dir, sizeof store_dir, "%s.d", s_capture_path);
        ::mkdir(store_dir, 0755);
        for (unsigned n = 0;; ++n) {
            if (n == 0)
                std::snprintf(entry, sizeof entry, "%s/%016llX.json", store_dir, static_cast<unsigned long long>(sig));
            else
                std::snprintf(entry, sizeof entry, "%s/%016llX-%u.json", store_dir, static_cast<unsigned long long>(sig),
                              n);
            if (!exists(entry)) break;
            if (capture_files_equal(entry, temp)) {
                stored = true;
                break;
            }
        }
        if (!stored) {
            std::snprintf(store_tmp, sizeof store_tmp, "%s.%lu.%llu.tmp", entry, static_cast<unsigned long>(::getpid()),
                          static_cast<unsigned long long>(seq));
            if (capture_copy_file(temp, store_tmp) && ::rename(store_tmp, entry) == 0) {
                stored = true;
            } else {
                ::unlink(store_tmp);
                std::fprintf(stderr, "kestrovan: ERROR: additive capture history write failed: %s\n", entry);
            }
        }
        if (seq < s_latest_seq) {
            ::unlink(temp);
        } else if (::rename(temp, s_capture_path) == 0) {
            s_latest_seq = seq;
        } else {
            ::unlink(temp);
            std::fprintf(stderr, "kestrovan: ERROR: latest capture write failed: %s\n", s_capture_path);
        }
    }
    if (!stored) return 0;

    std::lock_guard<std::mutex> lock(s_history_mutex);
    if (!s_hist.enabled || (s_hist.written && sig == s_hist.last_sig)) return sig;
    ++s_hist.seq;
    bool appended;
    if (s_hist.persist[0]) {
        char immutable[800];
        std::snprintf(immutable, sizeof immutable, "%s/%s_%s_%04u_%016llX.json", s_hist.persist, s_hist.game,
                      s_hist.session, s_hist.seq, static_cast<unsigned long long>(sig));
        if (copy_file_atomic(entry, immutable)) {
            appended = append_line(true, reason, sig, entry, immutable);
            if (appended) {
                s_hist.written = 1;
                s_hist.last_sig = sig;
            }
        } else {
            std::fprintf(stderr, "kestrovan: failed to persist overlay capture snapshot %s\n", immutable);
            appended = append_line(false, reason, sig, entry, nullptr);
        }
    } else {
        appended = append_line(false, reason, sig, entry, nullptr);
        if (appended) {
            s_hist.written = 1;
            s_hist.last_sig = sig;
        }
    }
    if (!appended) std::fprintf(stderr, "kestrovan: failed to append overlay capture history %s\n", s_hist.addendum);
    return sig;
}

void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
    // The capture path is read under the commit lock before the history lock is taken: the two
    // are never held together (the commit path takes them one after the other).
    char capture[sizeof s_capture_path];
    {
        std::lock_guard<std::mutex> commit(s_commit_mutex);
        std::memcpy(capture, s_capture_path, sizeof capture);
    }
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_hist.persist[0] = 0;
    s_hist.enabled = enabled != 0;
    s_hist.seq = 0;
    s_hist.last_sig = 0;
    s_hist.written = 0;
    const char* g = game_id && *game_id ? game_id : "UNKNOWN";
    size_t n = 0;
    for (; g[n] && n < sizeof s_hist.game - 1; ++n) {
        const char c = g[n];
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        s_hist.game[n] = keep ? c : '_';
    }
    s_hist.game[n] = 0;
    if (persist_dir && *persist_dir) cut_copy(s_hist.persist, sizeof s_hist.persist, persist_dir);
    char folder[512];
    const char* slash = std::strrchr(capture, '/');
    if (!slash) {
        std::snprintf(folder, sizeof folder, ".");
    } else if (slash == capture) {
        std::snprintf(folder, sizeof folder, "/");
    } else {
        const size_t len = size_t(slash - capture) < sizeof folder - 1 ? size_t(slash - capture) : sizeof folder - 1;
        std::memcpy(folder, capture, len);
        folder[len] = 0;
    }
    // The root folder keeps a single slash before the file name.
    if (std::strcmp(folder, "/") == 0)
        std::snprintf(s_hist.addendum, sizeof s_hist.addendum, "/overlay_captures.addendum.jsonl");
    else
        std::snprintf(s_hist.addendum, sizeof s_hist.addendum, "%s/overlay_captures.addendum.jsonl", folder);
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::snprintf(s_hist.session, sizeof s_hist.session, "%s-p%d", stamp, int(::getpid()));
    if (s_hist.enabled) {
        std::printf("kestrovan: durable overlay capture history enabled (%s%s%s)\n", s_hist.addendum,
                    s_hist.persist[0] ? "; immutable dir=" : "", s_hist.persist[0] ? s_hist.persist : "");
        std::fflush(stdout);
    }
}

const char* capture_history_addendum_path() { return s_hist.addendum; }
const char* capture_history_game_id() { return s_hist.game; }
const char* capture_history_session_id() { return s_hist.session; }

void capture_commit_reset_for_tests() {
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        s_latest_seq = 0;
    }
    std::lock_guard<std::mutex> h(s_history_mutex);
    s_hist = History{};
}
