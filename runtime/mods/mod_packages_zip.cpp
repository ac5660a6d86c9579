/*
 * Reads bounded files and unpacks ZIP archives held whole in memory. Data moves in two passes: the
 * listing pass finds the end record, walks the central directory and turns it into checked
 * ZipEntry values, then the extraction pass takes those values with the same bytes, finds each
 * payload through its local header, inflates or slices it, tests the checksum and writes the file.
 * Extraction does not repeat the name and method checks, so the listing has to succeed first. No
 * state outlives a call.
 */
#include "mods/mod_packages_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "disc/crc32.h"
#include "host_file.h"
#include "mods/mod_packages_inflate.h"

namespace KestrovanV4 {
namespace {

constexpr size_t kEndRecordSize = 22;
// The end record closes the file but may be followed by a comment whose length is a 16-bit field,
// so its signature can start at most 22 + 65535 = 65557 bytes before the end.
constexpr size_t kEndRecordWindow = kEndRecordSize + 65535;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would not fit the signed range.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Owns one descriptor and closes it on every return path; -1 means nothing is held.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A write may take only part of the data, so the loop advances by what was accepted. An
// interrupted call is retried, while a result of zero counts as failure and so cannot loop
// forever.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Creates or truncates `path` (never through a link) and writes `content`.
bool write_entry_file(const std::filesystem::path& path, std::span<const uint8_t> content) {
    Fd f;
    f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f.fd < 0) return false;
    if (!write_all(f.fd, content.data(), content.size())) return false;
    // The descriptor is taken out of the guard first, so it is not closed twice, and closed by
    // hand because an error in storing the data may only show up in the result of close.
    const int fd = f.fd;
    f.fd = -1;
    return ::close(fd) == 0;
}

// Opens a regular file of at most kModArchiveMaxBytes: its descriptor in `f` and its size.
bool open_bounded(const std::filesystem::path& path, Fd& f, uint64_t& size, std::string* error) {
    f.fd = host_open_regular(path);
    if (f.fd < 0) return fail(error, "cannot open " + printable_text(path.string()));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > kModArchiveMaxBytes)
        return fail(error, "archive is too large");
    size = uint64_t(st.st_size);
    return true;
}

}  // namespace

bool file_size(const std::filesystem::path& path, uint64_t& size, std::string* error) {
    Fd f;
    return open_bounded(path, f, size, error);
}

bool read_file(const std::filesystem::path& path, ModBuffer& out, std::string* error) {
    out.clear();
    Fd f;
    uint64_t size = 0;
    if (!open_bounded(path, f, size, error)) return false;
    out.resize(size_t(size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(f.fd, out.data() + done, out.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero here means the file became shorter after its size was taken; the partial content is
        // dropped so that a failure leaves `out` empty.
        if (n <= 0) {
            out.clear();
            return fail(error, "cannot read " + printable_text(path.string()));
        }
        done += size_t(n);
    }
    return true;
}

// Elements are judged after normalisation: "a/../b" becomes "b" and passes, while "a/../../b"
// becomes "../b" and is refused. A final '/' leaves an empty last element and is refused too, so
// callers strip it from directory names.
bool safe_archive_name(std::string_view name) {
    if (name.empty() || name.size() > kModArchiveMaxName) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and fail the control test.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    for (const auto& element : std::filesystem::path(name).lexically_normal()) {
        const std::string& e = element.native();
        if (e.empty() || e == "." || e == "..") return false;
    }
    return true;
}

std::string printable_text(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence (shortest form, no surrogates, at most U+10FFFF) that is not a C1 control.
        size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The length is tested before the second byte is read, so a sequence cut off at the end of
        // the text falls through to the escape.
        if (n && i + n <= text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            bool ok = (c != 0xE0 || b1 >= 0xA0) && (c != 0xED || b1 < 0xA0) && (c != 0xF0 || b1 >= 0x90) &&
                      (c != 0xF4 || b1 < 0x90) && !(c == 0xC2 && b1 < 0xA0);
            for (size_t k = 1; k < n; ++k) ok &= (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        // Only one byte is consumed, and the next is judged afresh: the C1 control C2 85 comes out
        // as \xC2\x85.
        escape(c);
        ++i;
    }
    return out;
}

std::filesystem::path archive_entry_path(std::string_view name) {
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return std::filesystem::path(name).lexically_normal();
}

bool read_zip_directory(std::span<const uint8_t> archive, std::vector<ZipEntry>& entries, std::string* error) {
    entries.clear();
    const uint8_t* data = archive.data();
    const size_t size = archive.size();
    if (size < kEndRecordSize) return fail(error, "not a ZIP archive");

    const size_t lowest = size > kEndRecordWindow ? size - kEndRecordWindow : 0;
    size_t end_record = size;
    // Scans backwards, so the match nearest the end wins. The decrement inside the test makes size
    // - 22 the first position tried and lets `lowest` itself be tried without the unsigned index
    // wrapping; a 22-byte archive tests just position 0.
    for (size_t at = size - kEndRecordSize + 1; at-- > lowest;) {
        if (le32(data + at) == kEndSignature) {
            end_record = at;
            break;
        }
    }
    if (end_record == size) return fail(error, "ZIP end record is missing");

    const uint32_t count = le16(data + end_record + 10);
    const uint64_t directory_size = le32(data + end_record + 12);
    const uint64_t directory_offset = le32(data + end_record + 16);
    // The sum is taken in 64 bits and cannot wrap. Passing this also puts the starting `at` within
    // the archive, which the subtraction size - at in the loop relies on.
    if (count > kModArchiveMaxEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");

    std::vector<ZipEntry> listed;
    listed.reserve(count);
    uint64_t expanded = 0;
    size_t at = size_t(directory_offset);
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kCentralRecordSize || le32(data + at) != kCentralSignature)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t* r = data + at;
        const uint16_t flags = le16(r + 8);
        const uint16_t method = le16(r + 10);
        if (flags & 1) return fail(error, "encrypted ZIP entries are not supported");
        if (method != 0 && method != 8) return fail(error, "ZIP compression method is not supported");
        const size_t name_length = le16(r + 28), extra_length = le16(r + 30), comment_length = le16(r + 32);
        const size_t record_size = kCentralRecordSize + name_length + extra_length + comment_length;
        // Keeps `at` from passing the end when it advances by the record size. A record with a
        // 5-byte name and no extra field or comment takes 46 + 5 = 51 bytes.
        if (record_size > size - at) return fail(error, "ZIP entry name is truncated");

        ZipEntry e;
        e.name.assign(reinterpret_cast<const char*>(r + kCentralRecordSize), name_length);
        // Must come before the name test, so that "a\..\..\b" is judged by the same separators it
        // will be extracted with.
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.is_directory = !e.name.empty() && e.name.back() == '/';
        const std::string_view tested =
            e.is_directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : std::string_view(e.name);
        if (!safe_archive_name(tested)) return fail(error, "unsafe ZIP path: " + printable_text(e.name));

        e.method = method;
        e.crc32 = le32(r + 16);
        e.compressed_size = le32(r + 20);
        e.uncompressed_size = le32(r + 24);
        e.local_header_offset = le32(r + 42);
        expanded += e.uncompressed_size;
        if (expanded > kModArchiveMaxExpanded) return fail(error, "expanded archive exceeds the size limit");
        listed.push_back(std::move(e));
        at += record_size;
    }
    // The caller's list is filled only once every record has passed; each earlier return leaves it
    // empty.
    entries = std::move(listed);
    return true;
}

bool extract_zip(std::span<const uint8_t> archive, const std::vector<ZipEntry>& entries,
                 const std::filesystem::path& destination, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) return fail(error, "cannot create staging directory: " + ec.message());

    const uint8_t* data = archive.data();
    const size_t size = archive.size();
    // Reused by all deflated entries; `content` may point into it, so it is valid only until the
    // next entry is inflated.
    ModBuffer inflated;
    for (const ZipEntry& e : entries) {
        const std::filesystem::path target = destination / archive_entry_path(e.name);
        if (e.is_directory) {
            std::filesystem::create_directories(target, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        const size_t local = e.local_header_offset;
        // The order of the tests matters: size - local would wrap if the offset were past the end.
        if (local > size || size - local < kLocalHeaderSize || le32(data + local) != kLocalSignature)
            return fail(error, "ZIP local entry is invalid");
        // The lengths come from the local header, because its extra field may differ in size from
        // the central record's. With the header at 0, a 5-byte name and no extra field, the
        // payload starts at 35.
        const uint64_t payload = uint64_t(local) + kLocalHeaderSize + le16(data + local + 26) + le16(data + local + 28);
        if (payload + e.compressed_size > size) return fail(error, "ZIP entry payload is invalid");

        std::span<const uint8_t> content;
        if (e.method == 8) {
            if (!inflate_deflate(data + payload, e.compressed_size, e.uncompressed_size, inflated))
                return fail(error, "cannot inflate ZIP entry: " + printable_text(e.name));
            content = inflated;
        } else {
            // The bounds test above used the compressed size; equality makes it cover the slice
            // taken with the uncompressed size.
            if (e.compressed_size != e.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
            content = archive.subspan(size_t(payload), e.uncompressed_size);
        }
        // Tested before the target is opened, so an entry with a wrong checksum writes no file.
        if (crc32_compute(content.data(), content.size()) != e.crc32)
            return fail(error, "ZIP entry checksum failed: " + printable_text(e.name));

        // An archive need not list its folders, or may list them after their files, so parents are
        // made here; existing ones are not an error.
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        if (!write_entry_file(target, content)) return fail(error, "cannot extract archive entry: " + printable_text(e.name));
    }
    return true;
}

}  // namespace KestrovanV4
