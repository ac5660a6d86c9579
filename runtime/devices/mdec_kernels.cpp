/*
 * Turns blocks of 64 coefficients into samples and rows of Y, Cb, Cr samples into RGB bytes, with
 * SSE2 where the build has it and plain loops otherwise. A Scale must have its table t filled and
 * then go through scale_prepare before idct_vector uses it, because the scalar form reads t while
 * the SSE2 form reads pairs. Rounding, truncation, wrap and clamp follow the same order in both
 * forms, so a change to one needs the same change in the other. The self-test runs them side by
 * side and reports the first difference as text.
 */
#include "devices/mdec_kernels.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mdec_kernels {
namespace {

// Keeps the low nine bits as a signed number, -256..255. For example 255 stays 255, but 300
// becomes (300 ^ 0x100) - 0x100 = 44 - 256 = -212.
inline int wrap9(int v) { return ((v & 0x1FF) ^ 0x100) - 0x100; }
inline int clamp8(int v) { return v < -128 ? -128 : v > 127 ? 127 : v; }

// Reads exactly eight values, 16 bytes. Copying them into integers avoids any alignment or
// aliasing demand on the caller's pointer.
bool all_zero(const int16_t* row) {
    uint64_t a, b;
    std::memcpy(&a, row, 8);
    std::memcpy(&b, row + 4, 8);
    return (a | b) == 0;
}

// The self-test's generator.
struct Lcg {
    // The state wraps modulo 2^32, so a given seed yields the same sequence on each run and a
    // reported mismatch can be reproduced.
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    int16_t i16() { return static_cast<int16_t>(next() >> 16); }
    int16_t component() { return static_cast<int16_t>((next() >> 8) % 255u) - 128; }  // -128..126
};

}  // namespace

// Must run again whenever t changes, or the SSE2 form keeps using the old table. As an example, p
// = 1, h = 1, i = 2 gives x = 6, so pairs[3][4] and pairs[3][5] take t[50] and t[51].
void scale_prepare(Scale& s) {
    for (int p = 0; p < 4; ++p)
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < 4; ++i) {
                const int x = 4 * h + i;
                s.pairs[2 * p + h][2 * i] = s.t[8 * x + 2 * p];          // M[2p][x]
                s.pairs[2 * p + h][2 * i + 1] = s.t[8 * x + 2 * p + 1];  // M[2p+1][x]
            }
}

// The first pass stores its results transposed, so the second pass again finds its eight inputs
// side by side and can use the same row-by-row sum and the same zero test.
void idct_scalar(const int16_t in[64], const Scale& s, int16_t out[64]) {
    int16_t tt[64];  // tt[8y + v] = T[v][y]
    for (int v = 0; v < 8; ++v) {
        const int16_t* row = in + 8 * v;
        // Skipping is exact, not an approximation: a zero sum gives (0 + 0x4000) >> 15 = 0.
        if (all_zero(row)) {
            for (int y = 0; y < 8; ++y) tt[8 * y + v] = 0;
            continue;
        }
        for (int y = 0; y < 8; ++y) {
            int32_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += int32_t(row[u]) * s.t[8 * y + u];
            // Adding 0x4000, half of 1 << 15, rounds to nearest: a sum of 49152 (1.5) gives 65536
            // >> 15 = 2. The sum fits 32 bits because table entries are within -4096..4095, which
            // bounds it by 8 * 2^15 * 2^12 = 2^30. The cast drops the high bits instead of
            // saturating, and the vector form copies that.
            tt[8 * y + v] = static_cast<int16_t>((sum + 0x4000) >> 15);
        }
    }
    for (int y = 0; y < 8; ++y) {
        const int16_t* row = tt + 8 * y;
        if (all_zero(row)) {
            std::memset(out + 8 * y, 0, 16);
            continue;
        }
        for (int x = 0; x < 8; ++x) {
            int32_t sum = 0;
            for (int v = 0; v < 8; ++v) sum += int32_t(row[v]) * s.t[8 * x + v];
            // The wrap has to come before the clamp. A result of 300 wraps to -212 and ends as
            // -128, whereas clamping first would give 127.
            out[8 * y + x] = static_cast<int16_t>(clamp8(wrap9((sum + 0x4000) >> 15)));
        }
    }
}

// With only the DC present, the first pass leaves one non-zero value per output row, t, and the
// second multiplies it by the first entry of each table row. Both roundings are kept, since
// merging them into one multiplication could change the low bit.
void idct_dc(int16_t dc, const Scale& s, int16_t out[64]) {
    for (int y = 0; y < 8; ++y) {
        const int16_t t = static_cast<int16_t>((int32_t(dc) * s.t[8 * y] + 0x4000) >> 15);
        for (int x = 0; x < 8; ++x)
            out[8 * y + x] = static_cast<int16_t>(clamp8(wrap9((int32_t(t) * s.t[8 * x] + 0x4000) >> 15)));
    }
}

#if defined(__SSE2__)
namespace {
// One output row of either pass: sum over the eight inputs of row r times M, as 2 x 4 int32.
inline void row_mac(__m128i r, const Scale& s, __m128i& lo, __m128i& hi) {
    // Even entries of pairs serve outputs 0..3 and odd entries outputs 4..7. Each shuffle repeats
    // one pair of neighbouring inputs four times, so the multiply-add yields r[0] * M[0][x] + r[1]
    // * M[1][x] for four x at once, and likewise for the other three pairs.
    const __m128i* m = reinterpret_cast<const __m128i*>(s.pairs);
    __m128i p0 = _mm_shuffle_epi32(r, 0x00), p1 = _mm_shuffle_epi32(r, 0x55);
    __m128i p2 = _mm_shuffle_epi32(r, 0xAA), p3 = _mm_shuffle_epi32(r, 0xFF);
    lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p0, m[0]), _mm_madd_epi16(p1, m[2])),
                       _mm_add_epi32(_mm_madd_epi16(p2, m[4]), _mm_madd_epi16(p3, m[6])));
    hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p0, m[1]), _mm_madd_epi16(p1, m[3])),
                       _mm_add_epi32(_mm_madd_epi16(p2, m[5]), _mm_madd_epi16(p3, m[7])));
}

// Each zero lane compares to all ones, so the 16-bit mask is 0xFFFF exactly when the eight lanes
// are zero.
inline bool zero_row(__m128i r) { return _mm_movemask_epi8(_mm_cmpeq_epi16(r, _mm_setzero_si128())) == 0xFFFF; }

// Interleaves in 16-, 32- and then 64-bit units. After the last round r[n] holds lane n of the
// eight original rows, in row order.
inline void transpose8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}
}  // namespace

// Input and output are loaded and stored unaligned, so they may sit anywhere. The pairs table is
// read through aligned accesses and relies on the alignas in Scale.
void idct_vector(const int16_t in[64], const Scale& s, int16_t out[64]) {
    const __m128i round = _mm_set1_epi32(0x4000);
    __m128i t[8];  // t[v] = T[v][0..7]
    for (int v = 0; v < 8; ++v) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * v));
        if (zero_row(r)) {
            t[v] = _mm_setzero_si128();
            continue;
        }
        __m128i lo, hi;
        row_mac(r, s, lo, hi);
        // (sum + 0x4000) >> 15, kept as 16 bits (truncated, not saturated)
        lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 15), 16), 16);
        hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(hi, round), 15), 16), 16);
        // The shifts by 16 have already cut each sum to a sign-extended 16-bit value, so the
        // pack's saturation has nothing left to change.
        t[v] = _mm_packs_epi32(lo, hi);
    }
    // Each register holds one v with eight y values, but the second pass sums over v for a fixed
    // y, so the rows must be turned first.
    transpose8(t);  // t[y] = T[0..7][y]
    const __m128i lo8 = _mm_set1_epi16(-128), hi8 = _mm_set1_epi16(127);
    for (int y = 0; y < 8; ++y) {
        __m128i* dst = reinterpret_cast<__m128i*>(out + 8 * y);
        if (zero_row(t[y])) {
            _mm_storeu_si128(dst, _mm_setzero_si128());
            continue;
        }
        __m128i lo, hi;
        row_mac(t[y], s, lo, hi);
        // 9-bit wrap, then the clamp to -128..127
        lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 15), 23), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(hi, round), 15), 23), 23);
        // Shifting up and down by 23 = 32 - 9 leaves values in -256..255. The pack therefore can't
        // saturate, and the minimum and maximum do the clamping.
        _mm_storeu_si128(dst, _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), lo8), hi8));
    }
}
#else
void idct_vector(const int16_t in[64], const Scale& s, int16_t out[64]) { idct_scalar(in, s, out); }
#endif

// The factors are in 1/256 units with 128 added for rounding. Green masks each product before
// adding: cb = 1 gives -88 -> -96 and cr = 1 gives -183 -> -184, so the offset is (-96 - 184 +
// 128) >> 8 = -1. Dropping the masks changes results.
void rgb_pixel(int y, int cb, int cr, uint8_t rgb[3]) {
    const int r = y + ((cr * 359 + 128) >> 8);
    const int g = y + ((((cb * -88) & ~0x1F) + ((cr * -183) & ~7) + 128) >> 8);
    const int b = y + ((cb * 454 + 128) >> 8);
    // Flipping the top bit adds 128 modulo 256: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    rgb[0] = static_cast<uint8_t>(clamp8(wrap9(r)) ^ 0x80);
    rgb[1] = static_cast<uint8_t>(clamp8(wrap9(g)) ^ 0x80);
    rgb[2] = static_cast<uint8_t>(clamp8(wrap9(b)) ^ 0x80);
}

void rgb_row_scalar(const int16_t y[8], const int16_t cb[8], const int16_t cr[8], bool signed_out, uint8_t out[24]) {
    // rgb_pixel has already flipped the top bit, so flipping it again restores the signed
    // component.
    const uint8_t flip = signed_out ? 0x80 : 0;
    for (int i = 0; i < 8; ++i) {
        rgb_pixel(y[i], cb[i], cr[i], out + 3 * i);
        out[3 * i] ^= flip;
        out[3 * i + 1] ^= flip;
        out[3 * i + 2] ^= flip;
    }
}

#if defined(__SSE2__)
// The inputs must stay within -128..127, because the products keep just their low 16 bits. The
// largest is 128 * 227 = 29056, which still fits with its rounding term.
void rgb_row_vector(const int16_t y[8], const int16_t cb[8], const int16_t cr[8], bool signed_out, uint8_t out[24]) {
    const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i CB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
    const __m128i CR = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
    // The three chroma terms, rewritten so every product fits 16 bits:
    //   (cr*359 + 128) >> 8 = cr + ((cr*103 + 128) >> 8)
    //   (cb*454 + 128) >> 8 = (cb*227 + 64) >> 7
    //   the green sum of multiples of 8, divided by 8 first.
    const __m128i rc = _mm_add_epi16(CR, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(CR, _mm_set1_epi16(103)),
                                                                      _mm_set1_epi16(128)),
                                                        8));
    const __m128i bc =
        _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(CB, _mm_set1_epi16(227)), _mm_set1_epi16(64)), 7);
    const __m128i ga = _mm_and_si128(_mm_mullo_epi16(CB, _mm_set1_epi16(-88)), _mm_set1_epi16(int16_t(0xFFE0)));
    const __m128i gb = _mm_and_si128(_mm_mullo_epi16(CR, _mm_set1_epi16(-183)), _mm_set1_epi16(int16_t(0xFFF8)));
    // The two masked products can add up to 11264 + 23424 = 34688, too large for 16 bits. Both are
    // multiples of 8, so dividing first loses nothing, and (a + b + 128) >> 8 becomes (a/8 + b/8 +
    // 16) >> 5.
    const __m128i gc = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(ga, 3), _mm_srai_epi16(gb, 3)), _mm_set1_epi16(16)), 5);
    // A shift by 7 = 16 - 9 each way is the nine-bit wrap on 16-bit lanes.
    auto wrap = [](__m128i v) { return _mm_srai_epi16(_mm_slli_epi16(v, 7), 7); };
    const __m128i R = wrap(_mm_add_epi16(Y, rc)), G = wrap(_mm_add_epi16(Y, gc)), B = wrap(_mm_add_epi16(Y, bc));
    // Signed saturation to bytes is the clamp to -128..127.
    const __m128i flip = _mm_set1_epi8(signed_out ? 0 : int8_t(0x80));
    alignas(16) uint8_t rg[16], bb[16];
    // The components are still signed here, so the flip applies to unsigned output, the reverse of
    // the scalar row. The aligned stores need the alignas on both buffers.
    _mm_store_si128(reinterpret_cast<__m128i*>(rg), _mm_xor_si128(_mm_packs_epi16(R, G), flip));
    _mm_store_si128(reinterpret_cast<__m128i*>(bb), _mm_xor_si128(_mm_packs_epi16(B, B), flip));
    for (int i = 0; i < 8; ++i) {
        out[3 * i] = rg[i];
        out[3 * i + 1] = rg[8 + i];
        out[3 * i + 2] = bb[i];
    }
}
#else
void rgb_row_vector(const int16_t y[8], const int16_t cb[8], const int16_t cr[8], bool signed_out, uint8_t out[24]) {
    rgb_row_scalar(y, cb, cr, signed_out, out);
}
#endif

// The returned text lives in a static buffer, so the caller must not free it and a later failing
// call overwrites it.
const char* self_test() {
    static char why[160];
    Lcg g{0x4D444543u};
    Scale s;
    // The shift by 3 keeps the random table in the range the 32-bit sums are sized for,
    // -4096..4095.
    for (int16_t& e : s.t) e = static_cast<int16_t>(g.i16() >> 3);
    scale_prepare(s);
    for (int b = 0; b < 512; ++b) {
        alignas(16) int16_t in[64] = {};
        alignas(16) int16_t ref[64], vec[64];
        if (b < 8) {
            idct_dc(static_cast<int16_t>(100 * b), s, ref);
            idct_dc(static_cast<int16_t>(100 * b), s, vec);
        } else {
            // Coefficients span the full 16-bit range, so the truncation after the first pass and
            // the wrap after the second get exercised too.
            for (int16_t& c : in) c = g.i16();
            idct_scalar(in, s, ref);
            idct_vector(in, s, vec);
        }
        for (int i = 0; i < 64; ++i)
            if (ref[i] != vec[i]) {
                std::snprintf(why, sizeof why, "IDCT block %d value %d: scalar %d, vector %d", b, i, ref[i], vec[i]);
                return why;
            }
    }
    // Rows 0..255 compare unsigned output and the last 64 compare signed output.
    for (int row = 0; row < 256 + 64; ++row) {
        const bool signed_out = row >= 256;
        int16_t y[8], cb[8], cr[8];
        for (int i = 0; i < 8; ++i) {
            y[i] = g.component();
            cb[i] = g.component();
            cr[i] = g.component();
        }
        uint8_t ref[24], vec[24];
        rgb_row_scalar(y, cb, cr, signed_out, ref);
        rgb_row_vector(y, cb, cr, signed_out, vec);
        for (int i = 0; i < 24; ++i)
            if (ref[i] != vec[i]) {
                std::snprintf(why, sizeof why, "colour row %d (%s) byte %d: per-pixel 0x%02X, vector 0x%02X", row,
                              signed_out ? "signed" : "unsigned", i, ref[i], vec[i]);
                return why;
            }
    }
    return nullptr;
}

}  // namespace mdec_kernels
