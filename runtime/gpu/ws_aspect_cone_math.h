#pragma once
// Angle-space widening: a half field-of-view angle (4096 units per turn) and the view-cone test,
// both widened so that a 160-pixel half screen spans 160 + margin.
#include <cstdint>

int psx_ws_widen_angle_q12(int32_t angle, int margin);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cos,
                                int margin);
