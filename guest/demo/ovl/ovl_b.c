/* Overlay B: a burst of sparks thrown up from the middle of the screen, falling and fading,
 * again every 64 frames. */
#include "ovl.h"

static const signed char k_vel[2][24] = {
    {-40, -31, -22, -14, -7, 0, 7, 14, 22, 31, 40, -35, -26, -18, -10, -3, 3, 10, 18, 26, 35, -12, 0, 12},
    {-52, -60, -66, -70, -72, -74, -72, -70, -66, -60, -52, -40, -48, -54, -58, -60, -60, -58, -54, -48, -40, -80, -86, -80}};

OVL_ENTRY int ovl_b(ovl_u32* out, int t) {
    const int age = t & 63;
    int i, n = 0;
    for (i = 0; i < 24; i++) {
        const int x = 160 + (k_vel[0][i] * age) / 16;
        const int y = 130 + (k_vel[1][i] * age + age * age * 3) / 16;
        const ovl_u32 fade = (ovl_u32)(255 - age * 3);
        if (y < 0 || y > 236 || x < 0 || x > 316) continue;
        out[n * 3] = 0x60000000u | fade | (fade * 3 / 4) << 8 | (fade / 4) << 16;
        out[n * 3 + 1] = (ovl_u32)x | (ovl_u32)y << 16;
        out[n * 3 + 2] = 3u | 3u << 16;
        n++;
    }
    return n;
}
int _start(ovl_u32* out, int t) __attribute__((alias("ovl_b"))); /* the entry the linker looks for */
