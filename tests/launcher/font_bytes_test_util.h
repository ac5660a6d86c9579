#pragma once
// A font file's bytes for the font tests: big-endian fields, the table directory of a font at the
// file's start, and the checksums as the format defines them.
#include <cstdint>
#include <string>

namespace font_bytes {

inline std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline uint32_t get16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }
inline uint32_t get32(const std::string& b, size_t at) { return get16(b, at) << 16 | get16(b, at + 2); }

// The big-endian 32-bit words of `len` bytes from `at`, the last one padded with zeros.
inline uint32_t word_sum(const std::string& b, size_t at, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 4)
        for (size_t k = 0; k < 4; ++k) sum += uint32_t(i + k < len ? uint8_t(b[at + i + k]) : 0) << (24 - 8 * k);
    return sum;
}

// Where the directory entry of `tag` lies (npos when there is none).
inline size_t entry_of(const std::string& b, const std::string& tag) {
    for (size_t i = 0, n = get16(b, 4); i < n; ++i)
        if (b.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
    return std::string::npos;
}
inline size_t table_at(const std::string& b, const std::string& tag) { return get32(b, entry_of(b, tag) + 8); }
inline size_t table_length(const std::string& b, const std::string& tag) { return get32(b, entry_of(b, tag) + 12); }

// Every table checksum and head's checkSumAdjustment made to match the bytes as they are: what a
// font tool that wrote them would leave.
inline std::string with_checksums(std::string b) {
    const size_t head = entry_of(b, "head");
    if (head != std::string::npos) b.replace(get32(b, head + 8) + 8, 4, be32(0));
    for (size_t i = 0, n = get16(b, 4); i < n; ++i) {
        const size_t e = 12 + 16 * i;
        b.replace(e + 4, 4, be32(word_sum(b, get32(b, e + 8), get32(b, e + 12))));
    }
    if (head != std::string::npos) b.replace(get32(b, head + 8) + 8, 4, be32(0xB1B0AFBAu - word_sum(b, 0, b.size())));
    return b;
}

}  // namespace font_bytes
