// parse_manifest over the input written to a file: whatever it accepts must hold the promises
// dispatch relies on (1..16 ranges inside RAM, the entry inside one of them, no physical entry
// twice, the last record structurally valid), and the branch-coverage scan of every accepted
// record must stay inside RAM. The input's first 256 bytes also fill RAM words where the
// records' ranges point, so the scan meets branches and delay slots.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../fuzz/fuzz_scratch.h"
#include "overlay/overlay_manifest.h"

namespace {

uint8_t g_ram[0x200000];

const std::string& manifest_path() {
    static const std::string path = fuzz_scratch("ranges").string();
    return path;
}

void fill_ranges(const OverlayManifestRecord& r, const uint8_t* data, size_t size) {
    if (size == 0) return;
    size_t at = 0;
    for (int k = 0; k < r.count; ++k) {
        const uint32_t s = r.start[k] & 0x1FFFFCu;
        for (uint32_t i = 0; i < r.length[k] && i < 256 && s + i < sizeof g_ram; ++i) g_ram[s + i] = data[at++ % size];
    }
}

void check(const OverlayManifestRecord* recs, int n) {
    if (n < 1) std::abort();
    for (int i = 0; i < n; ++i) {
        const OverlayManifestRecord& r = recs[i];
        if (r.valid != 1 || r.count < 1 || r.count > kOverlayMaxRanges) std::abort();
        if ((r.entry & 0xE0000000u) != 0x80000000u) std::abort();
        const uint32_t entry = r.entry & 0x1FFFFFFFu;
        bool inside = false;
        for (int k = 0; k < r.count; ++k) {
            const uint32_t s = r.start[k] & 0x1FFFFFFFu;
            if (s >= 0x200000u || r.length[k] > 0x200000u - s) std::abort();
            if (entry >= s && entry - s < r.length[k]) inside = true;
        }
        if (!inside) std::abort();
        for (int j = 0; j < i; ++j)
            if ((recs[j].entry & 0x1FFFFFFFu) == entry) std::abort();
        ranges_delay_slots_hashed(r.start, r.length, r.count);
        (void)overlay_ranges_crc(r.start, r.length, r.count);
    }
    if (!man_structurally_valid(&recs[n - 1])) std::abort();
}

}  // namespace

uint8_t* memory_get_ram_ptr() { return g_ram; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = manifest_path();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    ::close(fd);
    int n = 0, has_pair = 0, prov = 0;
    uint64_t pair = 0;
    OverlayManifestRecord* recs = parse_manifest(path.c_str(), &n, &pair, &has_pair, &prov);
    if (recs) {
        for (int i = 0; i < n; ++i) fill_ranges(recs[i], data, size < 256 ? size : 256);
        check(recs, n);
        if (prov < -1 || prov > 2 || (!has_pair && pair != 0)) std::abort();
        std::free(recs);
    } else if (n != 0 || has_pair || pair != 0) {
        std::abort();
    }
    return 0;
}
