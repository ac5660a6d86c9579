#pragma once
// Host file I/O, the lowest library (disc, config, state and all above use it; it uses none of
// ours). Safe access to files the user names: every reader opens only regular files (never a fifo,
// device or folder) and reads at most a stated cap; every writer of a user file replaces it
// whole through a fresh temporary in the same folder, so a crash or a full disk never leaves
// half a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KestrovanV4 {

// Text files (TOML, cue sheets, ini) are refused above this size.
inline constexpr uint64_t kHostTextFileCap = 1u << 20;

enum class HostReadStatus {
    Ok,
    Missing,     // nothing at the path
    NotRegular,  // a folder, fifo, device or socket
    TooLarge,    // larger than the cap
    Error,       // permission or I/O error (errno in `err`)
};

// Opens `path` for reading if and only if it is a regular file: stat, open non-blocking
// (a fifo cannot block the open), fstat the descriptor, then clear the non-blocking flag.
// Returns the descriptor or -1 with the reason in `status` (and errno in `err`).
int host_open_regular(const std::filesystem::path& path, HostReadStatus* status = nullptr, int* err = nullptr);

// A regular file open for reading (host_open_regular), closed with the object. Reads go to
// explicit offsets, so readers sharing nothing need no seek state.
class HostFile {
public:
    HostFile() = default;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    HostFile(HostFile&& other) noexcept : fd_(other.release()) {}
    HostFile& operator=(HostFile&& other) noexcept;
    ~HostFile() { close(); }

    // Opens `path` if it is a regular file; otherwise the object stays closed and `status`
    // (and `err`) say why.
    bool open(const std::filesystem::path& path, HostReadStatus* status = nullptr, int* err = nullptr);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // The descriptor, now owned by the caller.
    int release();

    uint64_t size() const;
    // Up to `count` bytes at `offset`: the number read before the end of the file or an error.
    size_t read_some(uint64_t offset, void* out, size_t count) const;
    // Exactly `count` bytes at `offset`, or false (a short file, an I/O error, a closed file).
    bool read_at(uint64_t offset, void* out, size_t count) const { return read_some(offset, out, count) == count; }

private:
    int fd_ = -1;
};

// Reads a whole regular file of at most `cap` bytes into `out`.
HostReadStatus host_read_file(const std::filesystem::path& path, uint64_t cap, std::string& out, int* err = nullptr);

// The size of a regular file, or the reason it is not one.
HostReadStatus host_regular_file_size(const std::filesystem::path& path, uint64_t& size, int* err = nullptr);

// The step at which host_write_file_atomic failed.
enum class HostWriteStep {
    None,
    Create,   // the target is not a writable regular file, or the temporary cannot be created
    Write,    // writing, flushing or closing the temporary
    Publish,  // renaming the temporary over the target
};

// Replaces the file at `path` with `bytes`: a symbolic link is resolved so it stays a link; the
// temporary is created beside the real target with a random name (O_CREAT|O_EXCL|O_NOFOLLOW),
// keeps the old file's mode (and owner where permitted), is flushed and renamed over the target.
// Stale temporaries of this writer for the same target are removed first. On failure the old
// file is untouched, the temporary is removed, the error is left in `err` and in errno (so a
// caller that only sees a failed write can still say why), the failing step in `step`, and false
// is returned. New files get `new_mode` (less the umask).
bool host_write_file_atomic(const std::filesystem::path& path, std::string_view bytes, int* err = nullptr,
                            unsigned new_mode = 0666, HostWriteStep* step = nullptr);

// The same for files the program writes under their own name (reports in the working folder):
// never through a link: a symbolic link at `path` is replaced by the file and its target is left
// alone.
bool host_write_file_atomic_nofollow(const std::filesystem::path& path, std::string_view bytes, int* err = nullptr,
                                     unsigned new_mode = 0666);

// The user's own files by their names: memory cards (.mcd, .mcr), save states (.pst), settings, binds
// and remembered paths (.toml, .ini, .cfg) and game options (.options).
bool host_is_user_file(const std::filesystem::path& path);

// The program's own files as start-up resolved them (the BIOS image, the disc and its track files,
// the game configuration) and its own folders (mods, the shard cache, bios/): no
// diagnostic file replaces one or lands inside one. `what` names it in the refusal ("the BIOS image
// in use", "the mods folder"). Registered before the first diagnostic write, from one thread.
void host_protect_own_file(const std::filesystem::path& path, const std::string& what);
void host_protect_own_folder(const std::filesystem::path& folder, const std::string& what);
void host_forget_own_files();

// The program's own readers of the files it knows by their bytes, which live above this library:
// the disc reader's cue parser and the BIOS resolution's recognition. The diagnostic rule asks them,
// so that what it spares is what the program itself reads. Start-up fills them once
// (host_readers_register), before the first diagnostic write; an entry left empty is not asked.
struct HostOwnReaders {
    // Whether the cue parser finds a FILE entry in `sheet`; `files` gets the files it names,
    // resolved as the parser resolves them.
    bool (*cue_sheet_files)(const std::filesystem::path& sheet, std::vector<std::filesystem::path>& files) = nullptr;
    // Whether `path` holds a BIOS image the BIOS resolution accepts.
    bool (*is_bios_image)(const std::filesystem::path& path) = nullptr;
};
void host_set_own_readers(const HostOwnReaders& readers);

// Why a diagnostic file at `path` would replace something of the program's, naming the path as
// given and the rule: a registered own file, anything under an own folder, one of the user's files
// by name (cards, states, settings, binds), a name beginning with a dot (or, in a relative name, a
// folder that does), an existing regular file that is a program (an ELF or PS-X EXE header, a "#!"
// first line), a BIOS image or a disc image by its bytes (the CD sync bytes at 0, an ISO 9660
// descriptor at 0x8001, 0x9209 or 0x9319, a CHD, a sheet the cue parser reads), or a file that a
// cue sheet in its folder names. Empty when the file may be written; an existing picture, sound or
// dump stays replaceable.
std::string host_diagnostic_refusal(const std::filesystem::path& path);

// A diagnostic file at a path named from outside (a debug command): refused (false, EPERM in `err`)
// when host_diagnostic_refusal names a reason, a symbolic link or anything but a regular file;
// otherwise replaced whole as host_write_file_atomic_nofollow does. Nothing but the fresh
// temporary is opened, so a fifo cannot block the write.
bool host_write_diagnostic_file(const std::filesystem::path& path, std::string_view bytes, int* err = nullptr);

// The file a write to `path` lands in (a symbolic link followed).
std::filesystem::path host_write_target(const std::filesystem::path& path);

// The name prefix of this writer's temporaries for `target` (".<name>.kvtmp-").
std::string host_temp_prefix(const std::filesystem::path& target);

// A short text for a read status ("not a regular file", "larger than 1048576 bytes", ...).
std::string host_read_status_text(HostReadStatus status, uint64_t cap, int err);

}  // namespace KestrovanV4
