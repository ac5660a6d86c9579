/*
 * Holds two memory-card images in RAM and keeps each in step with a host file. Start-up binds a
 * slot to a path, then loads the file or creates a blank card. Sector writes change just the image
 * and mark it dirty, and a flush writes the whole image out and clears the mark. A failed write
 * leaves the slot dirty, so the next flush tries again and the exit flush can name what was lost.
 * The slot table s_cards is shared by the slot functions, while the formatting and summary
 * functions work on a caller's buffer or path alone.
 */
#include "devices/memcard.h"
#include "core/host_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host_file.h"

namespace {

using KestrovanV4::HostReadStatus;

// A path without a present card is a normal state: the slot is bound, but its file could not be
// used. The reverse doesn't occur, as present is set only on a slot that has a path.
struct MemcardSlot {
    uint8_t image[kMemcardBytes];
    std::string path;   // empty: bound to no file
    int present;        // the image holds a card the protocol may use
    int dirty;          // changed since last written
    int write_failing;  // the last write-back failed (reported once until one succeeds)
    int write_errno;    // why it failed
    int loss_reported;  // the exit line for an unsaved change is out
};

MemcardSlot s_cards[2];

inline bool valid(int slot) { return slot == 0 || slot == 1; }

// This is a view of the slot's own bytes, not a copy. The length is given explicitly because card
// data contains zero bytes.
std::string_view image_view(const MemcardSlot& c) {
    return {reinterpret_cast<const char*>(c.image), kMemcardBytes};
}

// Creates the folder and its parents (mode 0755); an existing folder is fine.
bool ensure_dir(const char* folder) {
    std::string dir(folder);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    int err = 0;
    // Makes each prefix that ends before a slash, then the whole path: "/a/b" tries "/a" and then
    // "/a/b". Starting at 1 keeps the leading slash from producing an empty prefix. A failed step
    // is remembered without stopping, as the check after the loop decides.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string prefix = dir.substr(0, i);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) err = errno;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // If no mkdir failed with anything but EEXIST, err is still 0 and the reason given is that the
    // path is not a folder.
    std::fprintf(stderr, "kestrovan: cannot create the memory-card folder %s: %s\n", dir.c_str(),
                 std::strerror(err ? err : ENOTDIR));
    return false;
}

// The caller makes sure the slot has a path. On failure the image and its dirty mark stay as they
// are, which is what makes a later retry possible.
bool write_image(int slot) {
    MemcardSlot& c = s_cards[slot];
    int err = 0;
    if (KestrovanV4::host_write_file_atomic(c.path, image_view(c), &err)) {
        if (c.write_failing)
            std::fprintf(stderr, "kestrovan: memory card %d written to %s again\n", slot + 1, c.path.c_str());
        c.write_failing = 0;
        c.dirty = 0;
        return true;
    }
    // One message covers a run of failures, however many sectors are written meanwhile. The error
    // code is still refreshed each time, so the exit line gives the latest reason.
    if (!c.write_failing)
        std::fprintf(stderr, "kestrovan: cannot write memory card %d to %s: %s (kept in memory, retried at the next write)\n",
                     slot + 1, c.path.c_str(), std::strerror(err));
    c.write_failing = 1;
    c.write_errno = err;
    return false;
}

// Loads a card file that is exactly one card image; anything else is left untouched.
bool load_image(int slot, bool report) {
    MemcardSlot& c = s_cards[slot];
    uint64_t size = 0;
    int err = 0;
    HostReadStatus st = KestrovanV4::host_regular_file_size(c.path, size, &err);
    std::string bytes;
    // The size is checked before reading, so a file of the wrong size is never read in. The length
    // is checked again on the bytes themselves, and the image is overwritten only after both
    // checks pass.
    if (st == HostReadStatus::Ok && size == kMemcardBytes) st = KestrovanV4::host_read_file(c.path, kMemcardBytes, bytes, &err);
    if (st == HostReadStatus::Ok && bytes.size() == kMemcardBytes) {
        std::memcpy(c.image, bytes.data(), kMemcardBytes);
        return true;
    }
    if (!report) return false;
    if (st == HostReadStatus::Ok)
        std::fprintf(stderr, "kestrovan: memory card %d: %s is %llu bytes, not %u; the slot stays empty and the file is left as it is\n",
                     slot + 1, c.path.c_str(), static_cast<unsigned long long>(size), kMemcardBytes);
    else
        std::fprintf(stderr, "kestrovan: memory card %d: cannot read %s: %s; the slot stays empty\n", slot + 1,
                     c.path.c_str(), KestrovanV4::host_read_status_text(st, kMemcardBytes, err).c_str());
    return false;
}

// An explicit path wins over the default name in the folder. A disabled slot, or one with neither,
// returns with an empty path, and flushes then skip it.
void bind_slot(int slot, const char* folder, const MemcardSlotConfig* cfg) {
    MemcardSlot& c = s_cards[slot];
    c.present = c.dirty = c.write_failing = c.write_errno = c.loss_reported = 0;
    c.path.clear();
    if (cfg && !cfg->enabled) return;
    std::string path;
    if (cfg && cfg->path && cfg->path[0])
        path = cfg->path;
    else if (folder)
        path = std::string(folder) + "/card" + std::to_string(slot + 1) + ".mcd";
    else
        return;
    if (path.size() > kMemcardPathMax) {
        std::fprintf(stderr, "kestrovan: memory card %d: the path is longer than %u characters; the slot stays empty\n",
                     slot + 1, kMemcardPathMax);
        return;
    }
    // The path is kept even if the slot ends up empty below, so a later reload can try the file
    // again and an import can fill it.
    c.path = path;
    uint64_t size = 0;
    // Only a missing file leads to a blank card. Other failures go to load_image, which reports
    // them and writes nothing, so an unreadable card is not replaced.
    if (KestrovanV4::host_regular_file_size(c.path, size) == HostReadStatus::Missing) {
        // A link to a card on a drive that is not mounted: the link is the user's; it stays.
        char target[4096];
        // readlink adds no terminator, hence the byte held back in the buffer and the zero stored
        // at n. It returns -1 when the path is not a link, and creation goes ahead.
        const ssize_t n = ::readlink(c.path.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = 0;
            std::fprintf(stderr, "kestrovan: memory card %d: %s links to %s, which is not there; the slot stays empty\n",
                         slot + 1, c.path.c_str(), target);
            return;
        }
        memcard_format(c.image);
        int err = 0;
        if (KestrovanV4::host_write_file_atomic(c.path, image_view(c), &err)) {
            // The card becomes usable only once its file exists. If creation fails, the image is
            // formatted but present stays 0.
            c.present = 1;
            std::printf("kestrovan: memory card %d: created a blank card %s\n", slot + 1, c.path.c_str());
        } else {
            std::fprintf(stderr, "kestrovan: memory card %d: cannot create %s: %s; the slot stays empty\n", slot + 1,
                         c.path.c_str(), std::strerror(err));
        }
        return;
    }
    c.present = load_image(slot, true) ? 1 : 0;
}

}  // namespace

void memcard_init_slots(const char* folder, const MemcardSlotConfig* slots) {
    for (MemcardSlot& c : s_cards) {
        host_pages_zero(c.image, kMemcardBytes);
        c.path.clear();
        c.present = c.dirty = c.write_failing = c.write_errno = c.loss_reported = 0;
    }
    // The result is not needed: if the folder can't be made, each slot reports its own failure
    // when it tries its file.
    if (folder && folder[0]) ensure_dir(folder);
    for (int slot = 0; slot < 2; ++slot) bind_slot(slot, folder, slots ? &slots[slot] : nullptr);
}

void memcard_init(const char* folder) { memcard_init_slots(folder, nullptr); }

int memcard_is_present(int slot) { return valid(slot) ? s_cards[slot].present : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]) {
    // The sector limit keeps the copy inside the image: the last one, 1023, covers bytes
    // 130944..131071.
    if (!valid(slot) || !s_cards[slot].present || sector >= kMemcardSectors) return -1;
    std::memcpy(out, s_cards[slot].image + sector * 128, 128);
    return 0;
}

// Changes memory only. The file is not touched until a flush follows.
int memcard_write_sector(int slot, uint32_t sector, const uint8_t in[128]) {
    if (!valid(slot) || !s_cards[slot].present || sector >= kMemcardSectors) return -1;
    std::memcpy(s_cards[slot].image + sector * 128, in, 128);
    s_cards[slot].dirty = 1;
    return 0;
}

// A clean slot costs nothing, so callers may flush freely. Failure isn't returned; it shows in the
// dirty mark staying set.
void memcard_flush(int slot) {
    if (!valid(slot) || !s_cards[slot].dirty || s_cards[slot].path.empty()) return;
    write_image(slot);
}

int memcard_flush_all() {
    memcard_flush(0);
    memcard_flush(1);
    return 0;
}

// Makes one more attempt, then treats a slot that is still dirty as lost. The error printed is the
// one from that attempt, and loss_reported keeps a second call from repeating the line.
int memcard_flush_at_exit() {
    memcard_flush_all();
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = s_cards[slot];
        if (!c.dirty || c.path.empty() || c.loss_reported) continue;
        std::fprintf(stderr, "kestrovan: the last save of memory card %d was not written to %s: %s\n", slot + 1,
                     c.path.c_str(), std::strerror(c.write_errno));
        c.loss_reported = 1;
    }
    return 0;
}

// Only the first 64 frames, 8,192 bytes, get a structure; the remaining 15 blocks keep the 0xFF
// fill. The last byte of a frame is the XOR of the 127 before it, so changing a header byte means
// changing it too.
void memcard_format(uint8_t image[kMemcardBytes]) {
    std::memset(image, 0xFF, kMemcardBytes);
    uint8_t* f0 = image;
    std::memset(f0, 0, 128);
    f0[0] = 'M';
    f0[1] = 'C';
    // 'M' ^ 'C' = 0x4D ^ 0x43 = 0x0E.
    f0[127] = 0x0E;
    auto frame = [image](int n) { return image + 128 * n; };
    for (int n = 1; n <= 15; ++n) {  // free directory entries
        uint8_t* f = frame(n);
        std::memset(f, 0, 128);
        f[0] = 0xA0;
        f[8] = f[9] = 0xFF;
        // The two 0xFF bytes cancel out in the XOR, leaving 0xA0.
        f[127] = 0xA0;
    }
    for (int n = 16; n <= 35; ++n) {  // empty broken-sector list
        uint8_t* f = frame(n);
        std::memset(f, 0, 128);
        f[0] = f[1] = f[2] = f[3] = 0xFF;
        f[8] = f[9] = 0xFF;
        // Six 0xFF bytes cancel in pairs, so the checksum is 0.
        f[127] = 0x00;
    }
    // Clears the 27 frames from 36 to 62; frame 63 then repeats the header frame.
    std::memset(frame(36), 0, 128 * (62 - 36 + 1));
    std::memcpy(frame(63), f0, 128);
}

int memcard_format_file(const char* path) {
    if (!path || !path[0]) return -1;
    std::string image(kMemcardBytes, '\0');
    memcard_format(reinterpret_cast<uint8_t*>(image.data()));
    return KestrovanV4::host_write_file_atomic(path, image) ? 0 : -1;
}

// A missing or unreadable file is not an error here: the result is 0 with present left at 0. Only
// a null out gives -1.
int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    *out = MemcardSummary{};
    out->total_blocks = 15;
    if (!path || !path[0]) return 0;
    const int fd = KestrovanV4::host_open_regular(path);
    if (fd < 0) return 0;
    out->present = 1;
    std::string bytes(kMemcardBytes, '\0');
    size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted, so it repeats until the image is
    // full, the file ends or an error occurs. A short file keeps formatted at 0, and bytes past
    // one card's size are not looked at.
    while (got < kMemcardBytes) {
        const ssize_t n = ::read(fd, bytes.data() + got, kMemcardBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    out->bytes_read = int64_t(got);
    if (got == kMemcardBytes && bytes[0] == 'M' && bytes[1] == 'C') {
        out->formatted = 1;
        // Directory frame b starts at byte 128 * b and describes block b. A first byte of 0x51
        // counts as used, while the 0xA0 of a blank card does not.
        for (int b = 1; b <= 15; ++b)
            if ((uint8_t(bytes[size_t(128 * b)]) & 0xF0) == 0x50) {
                out->used[b - 1] = 1;
                ++out->used_blocks;
            }
    }
    struct stat st {};
    // Asking the open descriptor ties the time to the file just read, even if the path has since
    // been replaced. On failure mtime stays 0.
    if (::fstat(fd, &st) == 0) out->mtime = int64_t(st.st_mtime);
    ::close(fd);
    return 0;
}

// Works for an absent card too, and each null output is skipped. The path pointer refers to the
// slot's own string, so it is good only until that slot is bound to another path.
int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* present, int* dirty) {
    if (!valid(slot)) return -1;
    const MemcardSlot& c = s_cards[slot];
    if (path) *path = c.path.c_str();
    if (magic) {
        magic[0] = c.image[0];
        magic[1] = c.image[1];
    }
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out) {
    if (!valid(slot) || !s_cards[slot].present || !out || length == 0 || offset >= kMemcardBytes) return 0;
    // Subtracting avoids the overflow that offset + length could have. Offset 131000 with length
    // 200 copies 131072 - 131000 = 72 bytes.
    const uint32_t n = length < kMemcardBytes - offset ? length : kMemcardBytes - offset;
    std::memcpy(out, s_cards[slot].image + offset, n);
    return n;
}

int memcard_export_raw(int slot, uint8_t out[kMemcardBytes]) {
    if (!valid(slot) || !s_cards[slot].present || !out) return -1;
    std::memcpy(out, s_cards[slot].image, kMemcardBytes);
    return 0;
}

// Needs a bound path but no present card, so it can bring an empty slot to life. The image is
// marked dirty before the write; if that fails, the import still returns 0 and a later flush
// retries.
int memcard_import_raw(int slot, const uint8_t in[kMemcardBytes]) {
    if (!valid(slot) || !in || s_cards[slot].path.empty()) return -1;
    MemcardSlot& c = s_cards[slot];
    std::memcpy(c.image, in, kMemcardBytes);
    c.present = c.dirty = 1;
    write_image(slot);
    return 0;
}

// Carries the cards in memory over to the new folder: the images are written there, and card files
// already in it are not loaded. A slot bound to no file is skipped.
int memcard_rebind_dir(const char* folder) {
    if (!folder || !folder[0]) return -1;
    ensure_dir(folder);
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = s_cards[slot];
        if (!c.present && c.path.empty()) continue;
        c.path = std::string(folder) + "/card" + std::to_string(slot + 1) + ".mcd";
        c.dirty = 1;
        // Starts a new run of failures, so trouble in the new folder is reported even if the old
        // one was failing.
        c.write_failing = 0;
        write_image(slot);
    }
    return 0;
}

// Changes the paths alone, with no read or write. A reload afterwards takes the cards from the new
// files, while a flush of a dirty slot writes the current image to them. A null, empty or overlong
// path leaves its slot as it was.
int memcard_rebind_paths(const char* path1, const char* path2) {
    const char* paths[2] = {path1, path2};
    for (int slot = 0; slot < 2; ++slot)
        if (paths[slot] && paths[slot][0] && std::strlen(paths[slot]) <= kMemcardPathMax) s_cards[slot].path = paths[slot];
    return 0;
}

int memcard_reload_bound() {
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = s_cards[slot];
        if (c.path.empty()) continue;
        // A successful load replaces the image, including unsaved changes. It then matches the
        // file, so the dirty mark is cleared.
        if (load_image(slot, true)) {
            c.present = 1;
            c.dirty = 0;
        } else {
            c.present = 0;
        }
    }
    return 0;
}
