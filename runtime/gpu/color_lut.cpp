/*
 * Builds and reads tables that turn each 15-bit colour into an RGB triple as a modelled screen
 * would show it. A modelled table is filled by taking each 5-bit level through a gamma curve,
 * mixing the channels with a matrix from the screen's primaries to the output space, lifting black
 * and encoding for sRGB. Other kinds get a plain 5-to-8-bit expansion and the passthrough flag.
 * color_lut_create allocates the table, lookups only read it, and the caller gives it back to
 * color_lut_destroy.
 */
#include "gpu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using Mat3 = double[3][3];

// CIE 1931 chromaticities: red, green, blue, white (x, y each).
struct Primaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

constexpr Primaries kSrgb{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
constexpr Primaries kDisplayP3{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

// The peak scales the light before the matrix and black is the floor added after it. For crt at
// strength 0.5 the gamma is 2.4 + 0.4 * 0.5 = 2.6.
struct ScreenModel {
    Primaries primaries;
    double gamma_base, gamma_span;  // gamma = base + span * strength
    double default_strength;
    double peak, black;
};

// Index = kind - 1.
constexpr ScreenModel kModels[3] = {
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.4, 0.4, 0.0, 0.92, 0.004},    // crt
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.4, 0.4, 0.25, 0.9, 0.012},    // composite
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.35, 0.0, 0.0, 0.95, 0.002},  // trinitron
};

// Cofactors divided by the determinant, which must not be zero. out must be a different matrix
// from m, because m is still read after out is partly written.
void mat_inverse(const Mat3 m, Mat3 out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    out[0][0] = c00 / det;
    out[1][0] = c01 / det;
    out[2][0] = c02 / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// out must be neither a nor b, since both are read until the last entry.
void mat_mul(const Mat3 a, const Mat3 b, Mat3 out) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Linear RGB -> XYZ: the primaries' XYZ columns scaled so that RGB (1,1,1) lands on the white point.
void rgb_to_xyz(const Primaries& p, Mat3 out) {
    const double xy[3][2] = {{p.rx, p.ry}, {p.gx, p.gy}, {p.bx, p.by}};
    Mat3 P;
    for (int c = 0; c < 3; c++) {
        // Each column is a primary's XYZ at Y = 1, so y must not be zero. For sRGB red, X is 0.64
        // / 0.33 = 1.94 and Z is 0.03 / 0.33 = 0.09.
        P[0][c] = xy[c][0] / xy[c][1];
        P[1][c] = 1.0;
        P[2][c] = (1.0 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const double W[3] = {p.wx / p.wy, 1.0, (1.0 - p.wx - p.wy) / p.wy};
    Mat3 Pi;
    mat_inverse(P, Pi);
    double S[3];
    // Solves P * S = W: S is how much of each primary adds up to the white point.
    for (int i = 0; i < 3; i++) S[i] = Pi[i][0] * W[0] + Pi[i][1] * W[1] + Pi[i][2] * W[2];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = P[r][c] * S[c];
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// Rounds to the nearest step and holds the ends: 0.5 gives 128, and anything above 1 gives 255.
uint8_t to_byte(double v) {
    if (v < 0.0) return 0;
    return static_cast<uint8_t>(static_cast<int>(std::min(1.0, v) * 255.0 + 0.5));
}

void fill_passthrough(ColorLut* lut) {
    for (int i = 0; i < kColorLutEntries; i++) {
        const int c[3] = {i & 31, (i >> 5) & 31, i >> 10};
        // The top three bits are repeated at the bottom so that the full range is reached: 31
        // gives 255, 16 gives 132 and 0 gives 0.
        for (int k = 0; k < 3; k++) lut->rgb[i * 3 + k] = static_cast<uint8_t>((c[k] << 3) | (c[k] >> 2));
    }
    lut->passthrough = 1;
}

void fill_model(ColorLut* lut, const ScreenModel& m, double strength, int color_space) {
    // A negative strength takes the model's default; above 1 it is held at 1.
    double s = strength < 0.0 ? m.default_strength : std::min(strength, 1.0);
    const double gamma = m.gamma_base + m.gamma_span * s;
    Mat3 src, dst, dst_inv, M;
    rgb_to_xyz(m.primaries, src);
    rgb_to_xyz(color_space == 1 ? kDisplayP3 : kSrgb, dst);
    mat_inverse(dst, dst_inv);
    // Read from right to left: screen RGB to XYZ, then XYZ to output RGB. Swapping the factors
    // gives wrong colours.
    mat_mul(dst_inv, src, M);

    // The gamma curve depends on the 5-bit level only.
    double level[32];
    for (int c = 0; c < 32; c++) level[c] = std::min(1.0, std::pow(c / 31.0, gamma) * m.peak);
    for (int i = 0; i < kColorLutEntries; i++) {
        const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[i >> 10]};
        for (int k = 0; k < 3; k++) {
            double v = M[k][0] * in[0] + M[k][1] * in[1] + M[k][2] * in[2];
            // Colours outside the output space are cut off before the black lift, so 0 becomes the
            // black level and 1 stays 1.
            v = std::clamp(v, 0.0, 1.0) * (1.0 - m.black) + m.black;
            lut->rgb[i * 3 + k] = to_byte(srgb_encode(v));
        }
    }
    lut->passthrough = 0;
}

}  // namespace

int screen_kind_from_name(const char* name, int* kind) {
    if (!name || !kind) return 0;
    static const char* const kNames[] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; i++) {
        if (std::strcmp(name, kNames[i]) == 0) {
            *kind = i;
            return 1;
        }
    }
    return 0;
}

ColorLut* color_lut_create(const ColorLutParams* params) {
    auto* lut = static_cast<ColorLut*>(std::malloc(sizeof(ColorLut)));
    if (!lut) return nullptr;
    const int kind = params ? params->kind : 0;
    // Kinds the callers never pass are given the plain expansion.
    if (kind >= 1 && kind <= 3) fill_model(lut, kModels[kind - 1], params->strength, params->color_space);
    else fill_passthrough(lut);
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

// A null table counts as not passthrough.
int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

void color_lut_map555(const ColorLut* lut, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (!lut || !r || !g || !b) {
        if (r) *r = 0;
        if (g) *g = 0;
        if (b) *b = 0;
        return;
    }
    // The mask drops bit 15, so a pixel's mask bit does not change its colour and the index stays
    // inside the table.
    const uint8_t* e = lut->rgb + (colour & 0x7FFF) * 3;
    *r = e[0];
    *g = e[1];
    *b = e[2];
}
