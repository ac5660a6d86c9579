// SHA-1: 64-byte blocks straight from the caller's buffer, the padded tail from a local one.
#include "launcher/sha1.h"

#include <string.h>

namespace {

// n must stay within 1 to 31: with n = 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The calls here pass 1, 5 and 30.
uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds the 64 bytes at p into h, which carries the running state from block to block, so blocks
// must come in message order.
void block(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    // Shifts build each word big-endian whatever the host's byte order, and p needs no alignment:
    // bytes 61 62 63 80 become 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void tesselui_sha1_compute(const void* data, size_t length, uint8_t digest[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t full = length / 64;
    for (size_t i = 0; i < full; ++i) block(h, p + 64 * i);
    uint8_t tail[128] = {};
    const size_t rest = length % 64;
    // With length 0 the copy is skipped, so data may then be null.
    if (rest) memcpy(tail, p + 64 * full, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and the 8-byte length need 9 bytes after the rest: 55 left over just fit in
    // one block, 56 need a second.
    const size_t tail_len = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(length) * 8;
    // Writes the bit count big-endian into the last 8 bytes; a 3-byte message gives 24, so the
    // final byte is 0x18.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    block(h, tail);
    if (tail_len == 128) block(h, tail + 64);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = uint8_t(h[i] >> 24);
        digest[4 * i + 1] = uint8_t(h[i] >> 16);
        digest[4 * i + 2] = uint8_t(h[i] >> 8);
        digest[4 * i + 3] = uint8_t(h[i]);
    }
}

void tesselui_sha1_hex(const uint8_t digest[20], char text[41]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // High nibble first, so 0xA5 becomes "a5".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    text[40] = '\0';
}
