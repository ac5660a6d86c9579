#pragma once
// The MDEC's arithmetic: the two-pass IDCT and the YCbCr -> RGB conversion, each in a plain
// reference form and the vector form the decoder runs. Both forms must agree bit for bit;
// the start-up self-test and the unit tests check that.
#include <cstdint>

namespace mdec_kernels {

// A scale table prepared for both forms: `t` as the device keeps it (transposed, each entry
// shifted right by 3: t[8c + r] = M[r][c]) and `pairs`, rows u and u + 1 of M interleaved
// for the 16-bit multiply-add (pairs[2p + h] holds M[2p][x], M[2p+1][x] for x = 4h .. 4h + 3).
struct Scale {
    alignas(16) int16_t t[64];
    alignas(16) int16_t pairs[8][8];
};
void scale_prepare(Scale& s);  // fills `pairs` from `t`

// Coefficients in the device's transposed order (in[8v + u] = F[u][v]); out[8y + x], -128..127.
void idct_scalar(const int16_t in[64], const Scale& s, int16_t out[64]);
void idct_vector(const int16_t in[64], const Scale& s, int16_t out[64]);
// The shortcut for a block whose only non-zero coefficient is the DC.
void idct_dc(int16_t dc, const Scale& s, int16_t out[64]);

// One pixel: Y, Cb, Cr in -128..127 -> R, G, B as unsigned bytes (offset by 128).
void rgb_pixel(int y, int cb, int cr, uint8_t rgb[3]);
// Eight pixels to 24 bytes R, G, B; signed output leaves the components signed.
void rgb_row_scalar(const int16_t y[8], const int16_t cb[8], const int16_t cr[8], bool signed_out, uint8_t out[24]);
void rgb_row_vector(const int16_t y[8], const int16_t cb[8], const int16_t cr[8], bool signed_out, uint8_t out[24]);

// Compares the vector forms with the references over fixed pseudo-random inputs; returns
// nullptr when all agree, else a line naming the check and the first difference.
const char* self_test();

}  // namespace mdec_kernels
