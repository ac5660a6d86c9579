/*
 * Stretches view angles and tests points against a view cone for a widened screen. Both scale the
 * tangent by (margin + 160) / 160, because screen distance grows with the tangent and not with the
 * angle.
 */
#include "gpu/ws_aspect_cone_math.h"

#include <cmath>
#include <numbers>

int psx_ws_widen_angle_q12(int32_t angle, int margin) {
    if (margin <= 0 || angle == 0) return angle;
    if (static_cast<uint32_t>(angle) >= 1024) return 1023;
    constexpr double kUnit = 2.0 * std::numbers::pi / 4096.0;
    // Angle 512 (45 degrees) with margin 160: the tangent 1 becomes 2, which gives 722.
    const double t = std::tan(angle * kUnit) * (margin + 160) / 160.0;
    const long r = std::lround(std::atan(t) / kUnit);
    return static_cast<int>(r < 1 ? 1 : r > 1023 ? 1023 : r);
}

int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cos,
                                int margin) {
    if (cos < 1 || cos > 1023 || margin < 0) return 0;
    const double h = std::hypot(static_cast<double>(fx), static_cast<double>(fz));
    // A view straight up or down has no sideways axis, and h is a divisor below.
    if (h < 1.0) return 0;
    const double plane = static_cast<double>(fx) * x + static_cast<double>(fz) * z;
    const double depth = (plane + static_cast<double>(fy) * y) / 4096.0;
    if (depth <= 0.0) return 0;
    const double c = cos / 1024.0;
    // With cos 512 at depth 1000, R is 1732; margin 80 moves the sideways limit to 2598 and leaves
    // the vertical one.
    const double R = std::sqrt((1.0 - c * c) / (c * c)) * depth;
    const double v = (static_cast<double>(fy) * plane - static_cast<double>(y) * h * h) / (4096.0 * h);
    if (std::fabs(v) > R) return 0;
    const double s = (static_cast<double>(fz) * x - static_cast<double>(fx) * z) / h;
    return std::fabs(s) <= R * (margin + 160) / 160.0 ? 1 : 0;
}
