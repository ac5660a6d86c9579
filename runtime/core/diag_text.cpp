/*
 * Builds diagnostic text and files with plain system calls and fixed buffers, without heap or
 * stdio. DiagText collects short pieces and drops an uncommitted group that did not fit; DiagSink
 * streams longer output to a descriptor or a callback. DiagAtomicFile writes under a temporary
 * name and gives the file its final name only at the end.
 */
#include "core/diag_text.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Digits come out lowest first, so 407 is gathered as 7, 0, 4 and then reversed. The do loop lets
// 0 print one digit. No terminator is written.
size_t u64_digits(uint64_t v, char* out) {
    char tmp[24];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (size_t k = 0; k < n; ++k) out[k] = tmp[n - 1 - k];
    return n;
}

size_t hex_digits(uint32_t v, int digits, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    out[0] = '0';
    out[1] = 'x';
    for (int k = 0; k < digits; ++k) out[2 + k] = kHex[(v >> (4 * (digits - 1 - k))) & 15];
    return 2 + static_cast<size_t>(digits);
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is retried; after another error part of the data may already be written.
bool write_all(int fd, const char* p, size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The terminator is written even when nothing is copied, so cap must be at least 1; a cap of 4
// keeps three characters.
size_t copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = 0;
    while (src[n] && n + 1 < cap) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
    return n;
}

std::atomic<uint32_t> s_temp_serial{0};

}  // namespace

DiagText& DiagText::s(const char* text, size_t n) {
    if (failed_) return *this;
    // The extra 1 keeps room for the terminator: with cap_ 8 and len_ 5, two characters fit and
    // three do not. After a failure later pieces are ignored until commit().
    if (len_ + n + 1 > cap_) {
        failed_ = true;
        return *this;
    }
    std::memcpy(buf_ + len_, text, n);
    len_ += n;
    buf_[len_] = 0;
    return *this;
}

DiagText& DiagText::s(const char* text) { return s(text, text ? std::strlen(text) : 0); }

DiagText& DiagText::u(uint64_t v) {
    char d[24];
    return s(d, u64_digits(v, d));
}

DiagText& DiagText::i(int64_t v) {
    if (v >= 0) return u(static_cast<uint64_t>(v));
    char d[24];
    d[0] = '-';
    // Negating as unsigned also works for the lowest int64_t, whose magnitude has no positive
    // int64_t.
    return s(d, 1 + u64_digits(0 - static_cast<uint64_t>(v), d + 1));
}

DiagText& DiagText::hex8(uint32_t v) {
    char d[12];
    return s(d, hex_digits(v, 8, d));
}

DiagText& DiagText::hex4(uint32_t v) {
    char d[8];
    return s(d, hex_digits(v & 0xFFFF, 4, d));
}

void DiagText::hex_bytes(const uint8_t* bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    if (failed_) return;
    // Long input is cut at a whole byte instead of failing: an empty buffer with cap_ 8 takes
    // three bytes, six digits and the terminator.
    for (size_t k = 0; k < n && len_ + 3 <= cap_; ++k) {
        buf_[len_++] = kHex[bytes[k] >> 4];
        buf_[len_++] = kHex[bytes[k] & 15];
    }
    if (cap_) buf_[len_] = 0;
}

// Closes a group of appends. If a piece did not fit, the text goes back to the previous mark, so
// no partial group remains, and the failure is cleared so that a shorter group can follow.
bool DiagText::commit() {
    const bool ok = !failed_;
    if (failed_) {
        len_ = mark_;
        if (cap_) buf_[len_] = 0;
        failed_ = false;
    }
    mark_ = len_;
    return ok;
}

void DiagSink::s(const char* text, size_t n) {
    while (n) {
        // A full buffer is written only when more text arrives, so the tail stays here until a
        // flush.
        if (len_ == cap_ && !flush()) return;
        const size_t take = n < cap_ - len_ ? n : cap_ - len_;
        std::memcpy(buf_ + len_, text, take);
        len_ += take;
        text += take;
        n -= take;
    }
}

void DiagSink::s(const char* text) { s(text, std::strlen(text)); }

bool DiagSink::flush() {
    // A failure sticks: later flushes write nothing but still empty the buffer, so a caller can
    // keep appending and check the result at the end.
    if (len_ && !failed_ && !(writer_ ? writer_(ctx_, buf_, len_) : write_all(fd_, buf_, len_))) failed_ = true;
    len_ = 0;
    return !failed_;
}

DiagAtomicFile::DiagAtomicFile(const char* name) {
    copy_cut(name_, sizeof name_, name);
    // ".<name>.kvtmp-<pid>s<serial>": the prefix of the host writer's temporaries, so a later
    // ordinary write of the same file clears any left behind by a process that died mid-write.
    DiagText t(temp_, sizeof temp_);
    t.s(".").s(name_).s(".kvtmp-").u(static_cast<uint64_t>(::getpid())).s("s").u(s_temp_serial.fetch_add(1));
    // A slash is refused so that the temporary and the final name stay in the current directory,
    // where a rename can replace the file in one step.
    if (!t.commit() || std::strchr(name_, '/') || !name_[0]) return;
    ::unlink(temp_);
    // O_EXCL insists on a new file, which is why a leftover of the same name is unlinked first.
    fd_ = ::open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The data is synced before the rename, so the final name does not pass to a file still waiting to
// be stored. The descriptor is closed even if the sync failed, and any failure leaves the previous
// file in place.
bool DiagAtomicFile::finish() {
    if (fd_ < 0) return false;
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    ok = ok && ::rename(temp_, name_) == 0;
    if (!ok) ::unlink(temp_);
    return ok;
}

void DiagAtomicFile::abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_);
}

bool diag_write_file_signal_safe(const char* name, const char* data, size_t n) {
    DiagAtomicFile f(name);
    if (!f.ok()) return false;
    if (!write_all(f.fd(), data, n)) return false;  // the destructor removes the temporary
    return f.finish();
}

// Writes 20 characters such as 1970-01-01T00:00:00Z. Times before 1970 and years above 9999 give
// an empty string and 0.
size_t diag_utc_text(time_t t, char out[32]) {
    if (t < 0) {
        out[0] = 0;
        return 0;
    }
    const int64_t days = t / 86400, secs = t % 86400;
    // Civil date from a day count (proleptic Gregorian, era-based).
    const int64_t z = days + 719468;
    // An era is 400 years, 146097 days, and its years begin on 1 March so that the leap day comes
    // last. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1
    // January.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // 369 + 1600 + 1 = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2);
    if (year > 9999) {
        out[0] = 0;
        return 0;
    }
    auto two = [](char* p, int64_t v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, month);
    out[7] = '-';
    two(out + 8, day);
    out[10] = 'T';
    two(out + 11, secs / 3600);
    out[13] = ':';
    two(out + 14, secs / 60 % 60);
    out[16] = ':';
    two(out + 17, secs % 60);
    out[19] = 'Z';
    out[20] = 0;
    return 20;
}

// The limit is tested before each input character, and an escaped one adds two, so out needs limit
// + 2 bytes: with limit 10 and n 9, a quote ends at 11 and the terminator follows.
size_t diag_json_escape(const char* in, char* out, size_t limit, bool drop_controls) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); in && *p && n < limit; ++p) {
        const unsigned char ch = *p;
        if (ch < 0x20) {
            if (!drop_controls) out[n++] = ' ';
            continue;
        }
        if (ch == '"' || ch == '\\') out[n++] = '\\';
        out[n++] = static_cast<char>(ch);
    }
    out[n] = 0;
    return n;
}

// Works in place and keeps the length: "a/b c" becomes "a_b_c". Each byte of a non-ASCII character
// becomes its own underscore.
void diag_sanitize_file_tag(char* tag) {
    for (char* p = tag; *p; ++p) {
        const char ch = *p;
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == '.' || ch == '_' || ch == '-';
        if (!keep) *p = '_';
    }
}
