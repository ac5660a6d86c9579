/*
 * Computes CRC-32 eight bytes at a time from eight lookup tables and finishes the remaining bytes
 * singly, so a buffer may be fed in pieces of any length.
 */
#include "crc32.h"

namespace {

struct Crc32Tables {
    uint32_t row[8][256];
    Crc32Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            row[0][i] = c;
        }
        // row[k][i] is the effect of byte i followed by k zero bytes, which is why the first byte
        // of a group uses row 7.
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i) row[k][i] = (row[k - 1][i] >> 8) ^ row[0][row[k - 1][i] & 0xFF];
    }
};

// Function-local static: built once, thread-safe, before any caller reads it.
const Crc32Tables& tables() {
    static const Crc32Tables s_tables;
    return s_tables;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    const auto& t = tables().row;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t groups = length / 8; groups; --groups, p += 8) {
        // The old register affects just the first four bytes. Reading bytes singly avoids any
        // dependence on alignment or host byte order.
        crc = t[7][(p[0] ^ crc) & 0xFF] ^ t[6][(p[1] ^ (crc >> 8)) & 0xFF] ^
              t[5][(p[2] ^ (crc >> 16)) & 0xFF] ^ t[4][(p[3] ^ (crc >> 24)) & 0xFF] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (size_t rest = length % 8; rest; --rest, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return crc;
}

uint32_t crc32_compute(const void* data, size_t length) {
    return ~crc32_update(0xFFFFFFFFu, data, length);
}
