/*
 * Rescales a stick's distance from the centre while keeping its direction, then packs each axis
 * into a byte.
 */
#include "psx_stick.h"

#include <algorithm>
#include <cmath>

namespace {

uint8_t to_byte(double v) {
    const long r = std::clamp(std::lround(v), -32768L, 32767L);
    // Maps -32768 to 0, 0 to 128 and 32767 to 255.
    return static_cast<uint8_t>((r + 32768) >> 8);
}

}  // namespace

void psx_stick_to_dualshock(int x, int y, int dz, int adz, uint8_t* out_x, uint8_t* out_y) {
    *out_x = *out_y = 128;
    if (dz > 32766) return;
    dz = std::max(dz, 0);
    const double m = std::sqrt(double(x) * x + double(y) * y);
    // Also catches a stick at exact rest with no dead zone, so m is not 0 in the division below.
    if (dz >= m) return;
    const double t = std::clamp((std::min(m, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
    const double a = std::clamp(adz, 0, 32767);
    const double scale = ((32767.0 - a) * t + a) / m;
    *out_x = to_byte(x * scale);
    *out_y = to_byte(y * scale);
}
