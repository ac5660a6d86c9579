/*
 * Computes SHA-256 over data given in pieces of any length. A context goes through init, any
 * number of updates and one final; psx_sha256_compute does all three for a single buffer. Update
 * keeps a partial block in the context and sends whole 64-byte blocks to blocks, which picks the
 * SHA instructions or the portable routine for each call. Both read and write the same state
 * layout, so a digest may switch between them midway. The only state outside the context is the
 * process-wide hardware switch and the cached processor check.
 */
#include "psx_sha256.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined; the callers use constants from 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void block(psx_sha256_ctx* ctx, const uint8_t* p) {
    uint32_t w[64];
    // Message words are big-endian, so they are built byte by byte, whatever the host's order or
    // the alignment of p.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    // The working variables are added to the old state, not stored over it; this chains each block
    // to those before it.
    ctx->state[0] += a; ctx->state[1] += b; ctx->state[2] += c; ctx->state[3] += d;
    ctx->state[4] += e; ctx->state[5] += f; ctx->state[6] += g; ctx->state[7] += h;
}

void blocks_portable(psx_sha256_ctx* ctx, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) block(ctx, p);
}

#if defined(__x86_64__)
// The SHA extensions: four rounds per pair of sha256rnds2, the message schedule by
// sha256msg1/msg2. The state is kept as the two halves the instructions use (ABEF, CDGH).
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(psx_sha256_ctx* ctx, const uint8_t* p, size_t count) {
    // Reverses the bytes inside each 32-bit word, as the message is big-endian.
    const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->state + 4));
    // Register names list words from the highest lane down. The two shuffles reorder the words so
    // that the align and the blend below can join the halves: AB with EF, and CD with GH.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count; --count, p += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // m is a ring of the last 16 schedule words. From g = 4 on, w still holds the words
            // from 16 rounds back when it is read: at g = 4, m[0] holds W[0..3] and becomes
            // W[16..19].
            __m128i& w = m[g & 3];
            if (g < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byteswap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time.
                const __m128i older = _mm_sha256msg1_epu32(w, m[(g - 3) & 3]);
                // Picks W[t-7] across two registers: at g = 4 it takes W[9..12] from W[8..11] and
                // W[12..15].
                const __m128i middle = _mm_alignr_epi8(m[(g - 1) & 3], m[(g - 2) & 3], 4);
                w = _mm_sha256msg2_epu32(_mm_add_epi32(older, middle), m[(g - 1) & 3]);
            }
            __m128i wk = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
            // Each instruction does two rounds with the low two words of wk and returns the new
            // ABEF; the old ABEF then serves as CDGH. The roles swap twice per group, so both
            // names are right again at its end.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    // Undoes the initial reordering, so the context holds a to h in plain order as the portable
    // routine expects.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->state + 4), hgfe);
}

// blocks_sha_ni is built for these extensions whatever the rest of the build targets, so all three
// must be confirmed before it is called; an unsupported instruction would fault.
bool cpu_has_sha_ni() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}
#endif

bool hardware_available() {
#if defined(__x86_64__)
    // The processor is queried once, on the first call, and the answer is kept.
    static const bool s_available = cpu_has_sha_ni();
    return s_available;
#else
    return false;
#endif
}

std::atomic<bool> s_hardware_allowed{true};

// Whole blocks through the fastest routine this processor has.
void blocks(psx_sha256_ctx* ctx, const uint8_t* p, size_t count) {
#if defined(__x86_64__)
    // Relaxed order is enough: the flag guards no other data, and either routine gives the same
    // result.
    if (hardware_available() && s_hardware_allowed.load(std::memory_order_relaxed)) return blocks_sha_ni(ctx, p, count);
#endif
    blocks_portable(ctx, p, count);
}

}  // namespace

void psx_sha256_init(psx_sha256_ctx* ctx) {
    static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total = 0;
    ctx->buffered = 0;
}

void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += length;
    if (ctx->buffered) {
        // Tops up the pending block first. With 60 bytes buffered and 10 arriving, 4 complete the
        // block and the other 6 are buffered below. Between calls, buffered stays under 64.
        size_t take = length < 64 - ctx->buffered ? length : size_t(64 - ctx->buffered);
        std::memcpy(ctx->buffer + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        length -= take;
        if (ctx->buffered < 64) return;
        blocks(ctx, ctx->buffer, 1);
        ctx->buffered = 0;
    }
    // Whole blocks are hashed straight from the caller's memory, without passing through the
    // buffer.
    blocks(ctx, p, length / 64);
    p += length / 64 * 64;
    length %= 64;
    if (length) std::memcpy(ctx->buffer, p, length);
    ctx->buffered = length;
}

void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]) {
    uint8_t work[128] = {};
    std::memcpy(work, ctx->buffer, ctx->buffered);
    work[ctx->buffered] = 0x80;
    // The 0x80 byte and the 8-byte length must follow the data: 55 buffered bytes give 55 + 1 + 8
    // = 64 and fit one block, while 56 need a second. The zeroed work array supplies the padding.
    const size_t nblocks = ctx->buffered < 56 ? 1 : 2;
    uint64_t bits = ctx->total * 8;
    // Writes the message length in bits, big-endian, into the last 8 bytes of the final block.
    for (int i = 0; i < 8; ++i) work[nblocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    blocks(ctx, work, nblocks);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(ctx->state[i] >> (24 - 8 * k));
}

// Applies to every context in the process. The result says whether the processor has the
// instructions, not whether they are now allowed.
bool psx_sha256_allow_hardware(bool allow) {
    s_hardware_allowed.store(allow, std::memory_order_relaxed);
    return hardware_available();
}

void psx_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, length);
    psx_sha256_final(&ctx, out);
}
