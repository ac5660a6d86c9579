#pragma once
// The archive layer of mod packages: a bounded whole-file reader, the ZIP central-directory
// reader, the safe relative-name test, and the extractor with CRC-32 checks (DEFLATE through
// mod_packages_inflate.h). The installer reads a whole archive, lists and checks every entry
// before anything is written, then extracts into a staging folder.
//
// Everything a hostile archive could do is bounded: 256 MiB of archive, 256 MiB of declared
// content, 4,096 entries; names are relative, free of control bytes and written in their
// lexically normal form, so no entry lands outside the destination; no link is ever made (the
// external attributes are ignored, so a link entry becomes a file holding its text).
//
// Every operation reports failure as false plus one message in `error` when it is not null;
// format errors never throw.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_packages_buffer.h"

namespace KestrovanV4 {

inline constexpr uint64_t kModArchiveMaxBytes = 268435456;     // the archive file
inline constexpr uint64_t kModArchiveMaxExpanded = 268435456;  // sum of the declared content sizes
inline constexpr uint32_t kModArchiveMaxEntries = 4096;
inline constexpr size_t kModArchiveMaxName = 512;  // a directory's final '/' not counted

// One central-directory record that passed every check of the listing.
struct ZipEntry {
    std::string name;  // stored bytes with '\' turned into '/'; a directory keeps its final '/'
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
};

// A whole regular file of at most kModArchiveMaxBytes (never a fifo or device). Messages:
// "cannot open <path>", "archive is too large", "cannot read <path>".
bool read_file(const std::filesystem::path& path, ModBuffer& out, std::string* error = nullptr);
// The size of the file read_file would read, with its checks and messages, without reading it.
bool file_size(const std::filesystem::path& path, uint64_t& size, std::string* error = nullptr);

// Lists and checks every entry; nothing is written. `entries` is empty after a failure.
bool read_zip_directory(std::span<const uint8_t> archive, std::vector<ZipEntry>& entries,
                        std::string* error = nullptr);

// True when `name` may be used as a path below a folder: 1 to 512 bytes, no control byte, not
// starting with '/' or '\', no drive prefix, and no empty, "." or ".." element in its lexically
// normal form.
bool safe_archive_name(std::string_view name);

// `text` fit for one message line: valid UTF-8 stays as it is, while control characters (C0,
// DEL, C1), the backslash and bytes that are not UTF-8 become \xNN, so that a name taken from an
// archive or a manifest can neither break the line nor reach a terminal as a control sequence.
std::string printable_text(std::string_view text);

// The relative path an accepted entry name is written to: its lexically normal form (a
// directory's final '/' dropped first).
std::filesystem::path archive_entry_path(std::string_view name);

// Writes the listed entries below `destination` (created when missing), checking each payload's
// CRC-32. On failure the entries written so far stay, for the caller to remove.
bool extract_zip(std::span<const uint8_t> archive, const std::vector<ZipEntry>& entries,
                 const std::filesystem::path& destination, std::string* error = nullptr);

}  // namespace KestrovanV4
