/*
 * Turns a library file into an open handle in three steps: the file is read whole while its
 * identity is watched, its ELF structure is checked in memory, and the checked bytes are copied
 * into a sealed memory file that the dynamic loader opens. The path on disk is not used again
 * after the read, so later changes to it do not reach the mapped code. A list of open copies,
 * shared by open, close and reopen, ties each handle to its descriptor and source path. The last
 * part converts set-aside rows to and from tab-separated text and touches no file.
 */
#include "overlay/shard_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut; the result is copied into the string, so the stack buffer may
// go.
std::string fmt(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Returns false so that a check can refuse and give its reason in one statement; a null why drops
// the text.
bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Times become whole nanoseconds, so 2 s and 5 ns give 2000000005 and two writes within one second
// can still differ.
ShardFileId id_of(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// [off, off + len) inside n bytes, without overflow.
bool inside(uint64_t off, uint64_t len, uint64_t n) { return off <= n && len <= n - off; }

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "func_" and eight upper-case hex digits, nothing more.
bool entry_name(const char* s, size_t room) {
    // Fourteen bytes are the prefix, eight digits and the final zero; testing room first keeps the
    // comparison inside the string table.
    if (room < 14 || std::memcmp(s, "func_", 5) != 0 || s[13] != 0) return false;
    for (int i = 5; i < 13; ++i)
        if (!upper_hex(s[i])) return false;
    return true;
}

// Expects eight digits already accepted by entry_name. Each one shifts the value by four bits:
// after "1F" it is 1 << 4 | 15 = 31.
uint32_t hex8(const char* s) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 4 | uint32_t(s[i] <= '9' ? s[i] - '0' : s[i] - 'A' + 10);
    return v;
}

// Exported entry functions from the dynamic symbol table (none there: not known).
bool read_entry_exports(const uint8_t* p, const Elf64_Shdr* sh, int shnum, ShardExports* out, std::string* why) {
    for (int i = 0; i < shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        // The caller has already range-checked each section that has file bytes, so a link to a
        // real string table is enough to read names through it.
        if (sh[i].sh_entsize != sizeof(Elf64_Sym) || sh[i].sh_link >= unsigned(shnum) ||
            sh[sh[i].sh_link].sh_type != SHT_STRTAB)
            return fail(why, "has a malformed dynamic symbol table");
        const Elf64_Shdr& str = sh[sh[i].sh_link];
        const char* strtab = reinterpret_cast<const char*>(p + str.sh_offset);
        const uint64_t count = sh[i].sh_size / sizeof(Elf64_Sym);
        out->known = true;
        // Entry 0 of an ELF symbol table is the reserved null symbol.
        for (uint64_t k = 1; k < count; ++k) {
            Elf64_Sym sym;
            // Copied out because the file's offset need not be aligned for the structure.
            std::memcpy(&sym, p + sh[i].sh_offset + k * sizeof sym, sizeof sym);
            // Undefined symbols are imports, and a name offset at or past the table's end would
            // make the room computed below wrap.
            if (sym.st_name >= str.sh_size || sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC)
                continue;
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
            const char* name = strtab + sym.st_name;
            if (entry_name(name, size_t(str.sh_size - sym.st_name))) out->entries.push_back(hex8(name + 5));
        }
        std::sort(out->entries.begin(), out->entries.end());
        return true;
    }
    // Without a dynamic symbol table the file is still accepted; known stays false, which differs
    // from a known but empty list.
    return true;
}

}  // namespace

// Works from the outside in: each header's range is proved before it is read, and the symbol
// reader runs last because it relies on the section ranges checked here.
bool shard_elf_check(const uint8_t* p, size_t n, ShardExports* exports, std::string* why) {
    ShardExports none;
    if (!exports) exports = &none;
    *exports = ShardExports{};
    if (n == 0) return fail(why, "is empty");
    if (n < 4 || std::memcmp(p, ELFMAG, SELFMAG) != 0) return fail(why, "is not an ELF file");
    if (n < sizeof(Elf64_Ehdr)) return fail(why, fmt("is cut short inside its ELF header (%zu bytes)", n));
    Elf64_Ehdr eh;
    std::memcpy(&eh, p, sizeof eh);
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT ||
        eh.e_type != ET_DYN || eh.e_machine != EM_X86_64 || eh.e_version != EV_CURRENT)
        return fail(why, "is not an x86-64 shared library");
    // PN_XNUM says the real count is stored elsewhere, so such a file is refused rather than read
    // with a wrong count.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM)
        return fail(why, "has malformed program headers");
    if (!inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), n))
        return fail(why, fmt("is cut short inside its program headers (%zu bytes)", n));
    int loads = 0;
    bool dynamic = false;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, p + eh.e_phoff + uint64_t(i) * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) {
            ++loads;
            if (ph.p_filesz > ph.p_memsz) return fail(why, fmt("has a segment larger in the file than in memory (%d)", i));
        }
        dynamic |= ph.p_type == PT_DYNAMIC;
        // With 0x1400 bytes in the file, a segment at 0x1000 of 0x500 bytes fails, because only
        // 0x400 remain after its start.
        if (ph.p_filesz && !inside(ph.p_offset, ph.p_filesz, n))
            return fail(why, fmt("is cut short: segment %d (bytes 0x%llx-0x%llx) ends past its %zu bytes", i,
                                 static_cast<unsigned long long>(ph.p_offset),
                                 static_cast<unsigned long long>(ph.p_offset + ph.p_filesz), n));
    }
    if (loads == 0 || !dynamic) return fail(why, "has no loadable segment or no dynamic section");
    if (eh.e_shoff == 0) return true;  // no section headers: nothing more to check
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return fail(why, "has malformed section headers");
    if (!inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), n))
        return fail(why, fmt("is cut short inside its section headers (%zu bytes)", n));
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    std::memcpy(sh.data(), p + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
    // SHT_NOBITS sections such as .bss take no file bytes, so their offset and size say nothing
    // about a short file.
    for (int i = 0; i < eh.e_shnum; ++i)
        if (sh[i].sh_type != SHT_NOBITS && sh[i].sh_type != SHT_NULL && !inside(sh[i].sh_offset, sh[i].sh_size, n))
            return fail(why, fmt("is cut short: section %d ends past its %zu bytes", i, n));
    return read_entry_exports(p, sh.data(), eh.e_shnum, exports, why);
}

// id may be null when only the file's existence matters.
bool shard_file_id(const char* path, ShardFileId* id) {
    struct stat st {};
    if (!path || ::lstat(path, &st) != 0) return false;
    if (id) *id = id_of(st);
    return true;
}

// On failure the bytes are left empty, so an image with bytes has passed every check. The lasting
// flag follows the cause: it is true only for refusals that rest on the file's own state.
bool shard_image_read(const char* path, ShardImage* out, std::string* why, bool* lasting) {
    if (lasting) *lasting = false;
    out->bytes.clear();
    out->exports = ShardExports{};
    struct stat st {};
    if (::lstat(path, &st) != 0) return fail(why, fmt("cannot be read: %s", std::strerror(errno)));
    if (lasting) *lasting = true;
    if (S_ISLNK(st.st_mode)) return fail(why, "is a symbolic link");
    if (!S_ISREG(st.st_mode)) return fail(why, "is not a regular file");
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return fail(why, fmt("is owned by uid %u", unsigned(st.st_uid)));
    if (st.st_mode & S_IWOTH) return fail(why, fmt("is writable by others (mode %04o)", unsigned(st.st_mode & 07777)));
    if (uint64_t(st.st_size) > kShardFileCap)
        return fail(why, fmt("is larger than %llu bytes", static_cast<unsigned long long>(kShardFileCap)));
    // O_NOFOLLOW refuses a link put in place since the lstat, and O_NONBLOCK keeps the open from
    // hanging if the path has become a FIFO.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (lasting) *lasting = false;
        return fail(why, fmt("cannot be read: %s", std::strerror(errno)));
    }
    struct stat before {}, after {};
    // Ties the descriptor to the file whose owner and mode were checked above; on a mismatch the
    // read loop is skipped.
    bool same = ::fstat(fd, &before) == 0 && id_of(before) == id_of(st);
    // One byte more than the file holds shows a file that grew while read.
    out->bytes.resize(size_t(before.st_size) + 1);
    size_t got = 0;
    while (same && got < out->bytes.size()) {
        const ssize_t r = ::read(fd, out->bytes.data() + got, out->bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        // Zero is the end of the file; an error stops here too and shows up as a short count.
        if (r <= 0) break;
        got += size_t(r);
    }
    // For a 100-byte file the buffer holds 101: exactly 100 bytes must arrive, and 101 means it
    // grew. The second fstat catches a rewrite that kept the size.
    same = same && got == size_t(before.st_size) && ::fstat(fd, &after) == 0 && id_of(after) == id_of(before);
    ::close(fd);
    if (!same) {
        if (lasting) *lasting = false;
        out->bytes.clear();
        return fail(why, "changed while it was read");
    }
    out->bytes.resize(got);
    out->id = id_of(before);
    out->path = path;
    if (!shard_elf_check(out->bytes.data(), out->bytes.size(), &out->exports, why)) {
        out->bytes.clear();
        return false;
    }
    return true;
}

// ---- loading from a private copy ----

namespace {

// The private copy of each open library: its descriptor stays open while the library is, so that
// no later copy gets the same /proc path (the dynamic loader would hand back the older library
// of that name).
struct Copy {
    void* lib;
    int fd;
    std::string from;
};
// In no fixed order, since closing a library moves the last entry into the gap.
std::vector<Copy> s_copies;

void set_err(char* err, int size, const char* text) {
    if (err && size > 0) std::snprintf(err, size_t(size), "%s", text);
}

}  // namespace

// copy_failed starts true and is cleared once the sealed copy has a usable name, so a failure
// after that point comes from the loader itself.
void* shard_library_open_image(const ShardImage& image, char* err, int err_size, bool* copy_failed) {
    if (copy_failed) *copy_failed = true;
    // Without MFD_ALLOW_SEALING the seals added below would be refused.
    int fd = ::memfd_create("kestrovan-shard", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        set_err(err, err_size, fmt("no private copy: %s", std::strerror(errno)).c_str());
        return nullptr;
    }
    size_t done = 0;
    while (done < image.bytes.size()) {
        const ssize_t w = ::write(fd, image.bytes.data() + done, image.bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    // The seals go on only after the last write, since F_SEAL_WRITE blocks further ones;
    // F_SEAL_SEAL then fixes the set of seals.
    if (done != image.bytes.size() ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        set_err(err, err_size, fmt("no private copy: %s", std::strerror(errno)).c_str());
        ::close(fd);
        return nullptr;
    }
    char path[64];
    for (int tries = 0;; ++tries) {
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        // RTLD_NOLOAD only asks whether a library is already loaded under this name. If so,
        // opening it would return that older library instead of the new copy.
        void* stale = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (!stale) break;
        // Gives back the reference the probe itself took.
        dlclose(stale);
        // Moves the copy to a higher number: if 7 is taken, the lowest free descriptor from 8 up
        // is used and 7 is closed. Both refer to the same sealed file. After 64 moves it gives up.
        const int moved = tries < 64 ? ::fcntl(fd, F_DUPFD_CLOEXEC, fd + 1) : -1;
        ::close(fd);
        if (moved < 0) {
            set_err(err, err_size, "no private copy: descriptor names in use");
            return nullptr;
        }
        fd = moved;
    }
    if (copy_failed) *copy_failed = false;
    // Clears any older error, so that the text read below belongs to this dlopen.
    dlerror();
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        set_err(err, err_size, e ? e : "unknown dlopen error");
        ::close(fd);
        return nullptr;
    }
    // From here the list owns the descriptor, until shard_library_close.
    s_copies.push_back({h, fd, image.path});
    return h;
}

void shard_library_close(void* lib) {
    if (!lib) return;
    // The library goes before its descriptor, so the number cannot be reused for another copy
    // while this handle is still held.
    dlclose(lib);
    for (size_t i = 0; i < s_copies.size(); ++i)
        if (s_copies[i].lib == lib) {
            ::close(s_copies[i].fd);
            s_copies[i] = s_copies.back();
            s_copies.pop_back();
            break;
        }
}

// Looks the library up by the /proc name it was loaded under, not by path. If several copies came
// from one path, the first in the list is taken.
void* shard_library_reopen(const char* path) {
    for (const Copy& c : s_copies)
        if (path && c.from == path) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", c.fd);
            return dlopen(proc, RTLD_NOW | RTLD_NOLOAD);
        }
    return nullptr;
}

// ---- the set-aside record ----

namespace {

bool parse_u64(std::string_view s, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = uint64_t(c - '0');
        // Tests before multiplying. At 1844674407370955161 a next digit of 5 gives exactly
        // UINT64_MAX and passes, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// The magnitude is limited to INT64_MAX for both signs, so the negation cannot overflow; INT64_MIN
// itself and a lone "-" are refused.
bool parse_i64(std::string_view s, int64_t* out) {
    const bool neg = !s.empty() && s[0] == '-';
    uint64_t v = 0;
    if (!parse_u64(neg ? s.substr(1) : s, &v) || v > uint64_t(INT64_MAX)) return false;
    *out = neg ? -int64_t(v) : int64_t(v);
    return true;
}

// The unsigned type matters: as signed values, bytes from 0x80 up would be negative.
bool printable(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

std::vector<ShardSetAside> shard_set_aside_parse(std::string_view text) {
    std::vector<ShardSetAside> rows;
    size_t at = 0;
    // Only text ended by a newline counts as a line, so a last row cut off in writing is dropped.
    for (size_t nl; (nl = text.find('\n', at)) != std::string_view::npos; at = nl + 1) {
        const std::string_view line = text.substr(at, nl - at);
        std::string_view f[8];
        int nf = 0;
        size_t from = 0;
        while (nf < 9) {
            const size_t tab = line.find('\t', from);
            // Reached only when a tab followed the eighth field. Setting nf to 9 makes the count
            // test below drop the line instead of ignoring the surplus.
            if (nf == 8) {  // a ninth field
                nf = 9;
                break;
            }
            f[nf++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        if (nf != 8 || f[0] != "v1") continue;
        ShardSetAside r;
        // The name must be 1 to 39 printable characters without a slash; the reason may be empty.
        if (f[1].empty() || f[1].size() > 39 || f[1].find('/') != std::string_view::npos || !printable(f[1]) ||
            !printable(f[7]) || f[7].size() > 200)
            continue;
        if (!parse_u64(f[2], &r.id.dev) || !parse_u64(f[3], &r.id.ino) || !parse_u64(f[4], &r.id.size) ||
            !parse_i64(f[5], &r.id.mtime_ns) || !parse_i64(f[6], &r.id.ctime_ns))
            continue;
        r.name = f[1];
        r.reason = f[7];
        rows.push_back(std::move(r));
    }
    return rows;
}

// Cleans the reason to suit the parser: 200 characters at most, with tabs, newlines and other
// unprintable bytes turned into '?', since a raw tab or newline would break the row apart.
std::string shard_set_aside_text(const std::vector<ShardSetAside>& rows) {
    std::string out;
    for (const ShardSetAside& r : rows) {
        std::string reason = r.reason.substr(0, 200);
        for (char& c : reason)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
        // Five numbers of at most 20 characters and six tabs need 106 bytes plus the final zero.
        char nums[160];
        std::snprintf(nums, sizeof nums, "\t%llu\t%llu\t%llu\t%lld\t%lld\t", static_cast<unsigned long long>(r.id.dev),
                      static_cast<unsigned long long>(r.id.ino), static_cast<unsigned long long>(r.id.size),
                      static_cast<long long>(r.id.mtime_ns), static_cast<long long>(r.id.ctime_ns));
        out += "v1\t" + r.name + nums + reason + "\n";
    }
    return out;
}
