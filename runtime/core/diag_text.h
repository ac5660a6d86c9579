#pragma once
// Text building and file writing for the reports, usable inside a signal handler: no allocation,
// no locale, no stdio, only write/open/rename and friends.
#include <cstddef>
#include <cstdint>
#include <ctime>

// Appends into a caller's fixed buffer. Appends since the last commit() form one piece: if any
// part of it did not fit (with room for the final NUL), commit() drops the piece whole.
class DiagText {
public:
    DiagText(char* buf, size_t cap) : buf_(buf), cap_(cap) {
        if (cap_) buf_[0] = 0;
    }
    DiagText& s(const char* text);
    DiagText& s(const char* text, size_t n);
    DiagText& c(char ch) { return s(&ch, 1); }
    DiagText& u(uint64_t v);
    DiagText& i(int64_t v);
    DiagText& hex8(uint32_t v);  // "0x%08X" (no quotes)
    DiagText& hex4(uint32_t v);  // "0x%04X"
    DiagText& hex8q(uint32_t v) { return c('"').hex8(v).c('"'); }
    // Lower-case hex digits of bytes, each byte only while two more characters still fit; not a piece.
    void hex_bytes(const uint8_t* bytes, size_t n);
    // Ends the current piece; false (and the piece dropped) when it did not fit.
    bool commit();
    size_t size() const { return len_; }
    const char* data() const { return buf_; }
    size_t room() const { return cap_ > len_ + 1 ? cap_ - len_ - 1 : 0; }

private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
    size_t mark_ = 0;
    bool failed_ = false;
};

// A stream through a fixed buffer to a file descriptor (signal-safe) or to a writer function;
// write errors are remembered.
class DiagSink {
public:
    using Writer = bool (*)(void* ctx, const char* data, size_t n);
    DiagSink(int fd, char* buf, size_t cap) : fd_(fd), buf_(buf), cap_(cap) {}
    DiagSink(Writer writer, void* ctx, char* buf, size_t cap) : writer_(writer), ctx_(ctx), buf_(buf), cap_(cap) {}
    void s(const char* text, size_t n);
    void s(const char* text);
    void s(const DiagText& t) { s(t.data(), t.size()); }
    bool flush();
    bool failed() const { return failed_; }

private:
    int fd_ = -1;
    Writer writer_ = nullptr;
    void* ctx_ = nullptr;
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
    bool failed_ = false;
};

// A file written beside its final name in the current folder and renamed over it when complete
// (O_CREAT|O_EXCL|O_NOFOLLOW temporary, fsync, rename). Signal-safe. `name` holds no '/'.
class DiagAtomicFile {
public:
    explicit DiagAtomicFile(const char* name);
    ~DiagAtomicFile() { abandon(); }
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    bool finish();   // fsync, close, rename; the temporary is removed on failure
    void abandon();  // close and remove the temporary

private:
    char name_[160];
    char temp_[192];
    int fd_ = -1;
};

// Writes a whole buffer through DiagAtomicFile; signal-safe.
bool diag_write_file_signal_safe(const char* name, const char* data, size_t n);

// "YYYY-MM-DDTHH:MM:SSZ" of t (UTC) without gmtime; returns the length (0 for times before 1970).
size_t diag_utc_text(time_t t, char out[32]);

// JSON string bodies for the reports: quote and backslash escaped. Characters 0x01-0x1F are dropped
// (drop_controls) or become a blank; copying stops once `limit` characters are written (an escaped
// pair is never split). Returns the length; out needs limit + 2 bytes.
size_t diag_json_escape(const char* in, char* out, size_t limit, bool drop_controls);

// A file name character set for tags placed in file names: anything but [A-Za-z0-9._-] becomes '_'.
void diag_sanitize_file_tag(char* tag);
