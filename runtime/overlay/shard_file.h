#pragma once
// Shard libraries as files, before the dynamic loader sees them: who owns the file and who may
// write it, whether it is whole (its ELF headers and every part the loader maps or reads lie
// inside it), and a private sealed copy to load from, so that a library cut short or changed
// by another process afterwards cannot touch the mapped code. Also the record of libraries set
// aside, kept in the cache folder so that a refused library is not opened again at each start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What tells one state of a file from another.
struct ShardFileId {
    uint64_t dev, ino, size;
    int64_t mtime_ns, ctime_ns;
    bool operator==(const ShardFileId&) const = default;
};

// The entry functions (func_XXXXXXXX) a library exports, read from its symbol table.
struct ShardExports {
    bool known = false;  // false: the file has no section headers to read them from
    std::vector<uint32_t> entries;  // ascending
};

// A library read whole and checked.
struct ShardImage {
    std::string path;  // where it was read from
    std::vector<uint8_t> bytes;
    ShardFileId id{};
    ShardExports exports;
};

// Libraries above this size are refused (read whole into memory).
constexpr uint64_t kShardFileCap = 64u << 20;

// Identity of the file at path itself (a link is not followed); false when there is none.
bool shard_file_id(const char* path, ShardFileId* id);

// Reads the library at path: not a link, a regular file owned by this user or root, not writable
// by others, not larger than the cap, unchanged while read, a whole x86-64 shared object. False
// with the reason in why (a short text: "is cut short inside its program headers", ...); *lasting
// false when the refusal may not outlive this attempt (the file changed while read, or could not
// be opened).
bool shard_image_read(const char* path, ShardImage* out, std::string* why, bool* lasting = nullptr);

// The ELF checks alone, on bytes in memory, and the entry functions it exports.
bool shard_elf_check(const uint8_t* p, size_t n, ShardExports* exports, std::string* why);

// Opens a checked image as a library from a sealed private copy (immediate binding, local
// symbols). Null with the loader's text in err on failure (*copy_failed set when the copy itself
// could not be made). Close with shard_library_close.
void* shard_library_open_image(const ShardImage& image, char* err, int err_size, bool* copy_failed = nullptr);
void shard_library_close(void* lib);
// Another reference to the open library whose copy was made from the file at path (close it with
// dlclose); null when none is open. Tests reach into a loaded shard with it.
void* shard_library_reopen(const char* path);

// The set-aside record: one line per refused library, "v1<TAB>name<TAB>dev<TAB>ino<TAB>size<TAB>
// mtime_ns<TAB>ctime_ns<TAB>reason". A line that is cut short or malformed is ignored.
struct ShardSetAside {
    std::string name;
    ShardFileId id{};
    std::string reason;
};
constexpr const char* kShardSetAsideFile = ".set_aside";
std::vector<ShardSetAside> shard_set_aside_parse(std::string_view text);
std::string shard_set_aside_text(const std::vector<ShardSetAside>& rows);
