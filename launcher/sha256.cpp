// SHA-256 and CRC-32 of the launcher library (it carries its own copies so it stands alone).
#include "launcher/sha256.h"

#include <string.h>

namespace {

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// As with any such rotate, n must be 1 to 31, since a shift by 32 is undefined; the constants used
// below all are.
uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into h. It does no padding, so p must have 64 readable bytes.
void block(uint32_t h[8], const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule has to be
    // filled in ascending order.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        const uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The words move down one place starting from the last, so each is read before it is
        // overwritten; t1 and t2 are taken first because they need the old values.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the state it started from, not stored over it, which chains
    // each block to those before.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// Built at compile time: the job thread and the UI thread may both hash first.
struct CrcTable {
    uint32_t v[256];
    // Entry i is the remainder of byte i after eight low-bit-first steps. For i = 128, seven
    // shifts bring the set bit down to 1 and the eighth step yields 0xEDB88320.
    constexpr CrcTable() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};
constexpr CrcTable kCrcTable;

}  // namespace

void tesselui_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const size_t full = length / 64;
    for (size_t i = 0; i < full; ++i) block(h, p + 64 * i);
    uint8_t tail[128] = {};
    const size_t rest = length % 64;
    // An empty remainder copies nothing, which also keeps a null data pointer with length 0 away
    // from memcpy.
    if (rest) memcpy(tail, p + 64 * full, rest);
    tail[rest] = 0x80;
    // For length 120, one full block leaves rest = 56, so the tail takes 128 bytes and three
    // blocks are hashed in all.
    const size_t tail_len = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(length) * 8;
    // The lowest byte goes last: 120 bytes are 960 bits, 0x3C0, so tail[126] is 0x03 and tail[127]
    // is 0xC0.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    block(h, tail);
    if (tail_len == 128) block(h, tail + 64);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = uint8_t(h[i] >> 24);
        digest[4 * i + 1] = uint8_t(h[i] >> 16);
        digest[4 * i + 2] = uint8_t(h[i] >> 8);
        digest[4 * i + 3] = uint8_t(h[i]);
    }
}

uint32_t tesselui_crc32_compute(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Starting from all ones makes leading zero bytes affect the result. An empty buffer returns
    // 0, because the final inversion cancels this value.
    uint32_t c = 0xFFFFFFFFu;
    // The low byte of c combined with the next input byte picks the entry that stands for eight
    // single-bit steps.
    for (size_t i = 0; i < length; ++i) c = kCrcTable.v[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
