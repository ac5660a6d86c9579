// The shard cache's checks before anything is opened, over hostile bytes: the ELF check of a
// library, the manifest reader and the set-aside record. Input: a little-endian u32 length L, L
// bytes of library, and the rest, read as a manifest file and as a set-aside record. Whatever the
// ELF check accepts has its headers and every part the loader maps inside the bytes; the record
// reads back what it writes.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "../fuzz/fuzz_scratch.h"
#include "overlay/overlay_manifest.h"
#include "overlay/shard_file.h"

namespace {

uint8_t g_ram[0x200000];

bool inside(uint64_t off, uint64_t len, uint64_t n) { return off <= n && len <= n - off; }

void check_elf(const uint8_t* p, size_t n) {
    ShardExports exports;
    std::string why;
    if (!shard_elf_check(p, n, &exports, &why)) {
        if (why.empty()) std::abort();
        return;
    }
    Elf64_Ehdr eh;
    std::memcpy(&eh, p, sizeof eh);
    if (!inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), n)) std::abort();
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, p + eh.e_phoff + uint64_t(i) * sizeof ph, sizeof ph);
        if (ph.p_filesz && !inside(ph.p_offset, ph.p_filesz, n)) std::abort();
    }
    if (eh.e_shoff && !inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), n)) std::abort();
    if (!exports.known && !exports.entries.empty()) std::abort();
    if (!std::is_sorted(exports.entries.begin(), exports.entries.end())) std::abort();
}

void check_manifest(const uint8_t* p, size_t n) {
    static const std::string path = fuzz_scratch("preflight-ranges").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    ::close(fd);
    int count = 0;
    OverlayManifestRecord* recs = parse_manifest(path.c_str(), &count);
    if (recs && (count < 1 || n == 0 || p[n - 1] != '\n')) std::abort();  // a file cut inside a line is refused
    std::free(recs);
}

void check_record(const uint8_t* p, size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(p), n);
    const auto rows = shard_set_aside_parse(text);
    const auto again = shard_set_aside_parse(shard_set_aside_text(rows));
    if (again.size() != rows.size()) std::abort();
    for (size_t i = 0; i < rows.size(); ++i)
        if (again[i].name != rows[i].name || !(again[i].id == rows[i].id) || again[i].reason != rows[i].reason)
            std::abort();
}

}  // namespace

uint8_t* memory_get_ram_ptr() { return g_ram; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t lib = 0;
    if (size >= 4) std::memcpy(&lib, data, 4);
    const size_t start = size < 4 ? size : 4;
    const size_t lib_n = lib < size - start ? lib : size - start;
    check_elf(data + start, lib_n);
    check_manifest(data + start + lib_n, size - start - lib_n);
    check_record(data + start + lib_n, size - start - lib_n);
    return 0;
}
