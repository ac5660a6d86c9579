// Register fingerprints around native dispatches (PSX_OVERLAY_FP_LOG): the registers before and
// after each native run of a candidate entry, in a ring of the newest 65536, written as JSON.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "host_file.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_shadow.h"

namespace {
constexpr int kFpRows = 65536;
OverlayFingerprint* s_fp;
// Count of rows logged since the start or the last reset; the next row goes to slot s_fp_seq %
// kFpRows, so row 65537 lands on slot 0 again.
uint64_t s_fp_seq;
// -1 means the environment has not been read yet; afterwards it is 0 or 1.
int s_fp_enabled = -1;

void regs_of(const CPUState& s, uint32_t* out) {
    std::memcpy(out, s.r, sizeof s.r);
    out[32] = s.hi;
    out[33] = s.lo;
}
}  // namespace

// The ring stays allocated. Zeroing the count is enough, because the writer emits no more rows
// than have been logged since.
void overlay_fp_reset_for_tests() {
    s_fp_seq = 0;
    s_fp_enabled = -1;
}

int overlay_fp_enabled() {
    if (s_fp_enabled < 0) {
        const char* v = std::getenv("PSX_OVERLAY_FP_LOG");
        // Unset, empty or starting with '0' means off, so a value such as "01" is off too.
        s_fp_enabled = v && *v && *v != '0';
    }
    return s_fp_enabled;
}

void overlay_regs_snap(uint32_t* out, const CPUState* cpu) { regs_of(*cpu, out); }

// One CRC chained over three pieces: bytes 4 to 127, then the words at 132 and 136. The first word
// and the word at 128 therefore do not affect the result.
uint32_t overlay_regs_crc(const void* cpu_layout) {
    const auto* b = static_cast<const uint8_t*>(cpu_layout);
    uLong crc = crc32(0, b + 4, 124);
    crc = crc32(crc, b + 132, 4);
    return uint32_t(crc32(crc, b + 136, 4));
}

void overlay_fp_log(uint32_t pc, const uint32_t* before, const CPUState* after, int native) {
    if (!s_fp) {
        s_fp = static_cast<OverlayFingerprint*>(std::calloc(kFpRows, sizeof(OverlayFingerprint)));
        if (!s_fp) return;
    }
    OverlayFingerprint& f = s_fp[s_fp_seq % kFpRows];
    f.seq = ++s_fp_seq;
    f.cycle = psx_get_cycle_count();
    f.addr = pc & 0x1FFFFFFF;
    f.native = native;
    std::memcpy(f.in_regs, before, sizeof f.in_regs);
    regs_of(*after, f.out_regs);
    // 132 bytes are 33 words from index 1: r[1] to r[31], then hi and lo, leaving out r[0].
    f.in = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(f.in_regs + 1), 132));
    f.out = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(f.out_regs + 1), 132));
}

// Written whole through a temporary: the path comes from a debug command, so a link, a fifo or
// one of the user's files there is refused rather than written through.
int overlay_loader_write_fp_file(const char* path) {
    if (!path || !*path) return -1;
    const uint64_t n = s_fp_seq < uint64_t(kFpRows) ? s_fp_seq : uint64_t(kFpRows);
    std::string out = "[";
    char buf[600];
    for (uint64_t k = 0; k < n; ++k) {
        // Oldest row first: after 65540 rows n is 65536 and k = 0 reads slot 4, the oldest still
        // held. With nothing logged the loop does not run, so an unallocated ring is not touched.
        const OverlayFingerprint& r = s_fp[(s_fp_seq - n + k) % kFpRows];
        std::snprintf(buf, sizeof buf,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                      "\"native\":%d,\"in_regs\":[",
                      k ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                      r.addr, r.in, r.out, r.native);
        out += buf;
        for (int i = 0; i < 34; ++i) {
            std::snprintf(buf, sizeof buf, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
            out += buf;
        }
        out += "],\"out_regs\":[";
        for (int i = 0; i < 34; ++i) {
            std::snprintf(buf, sizeof buf, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
            out += buf;
        }
        out += "]}";
    }
    out += "]\n";
    if (!KestrovanV4::host_write_diagnostic_file(path, out)) return -1;
    return int(n);
}
