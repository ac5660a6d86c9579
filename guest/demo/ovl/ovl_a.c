/* Overlay A: a row of level bars along the HUD's bottom edge that rise and fall with a wave. */
#include "ovl.h"

static const unsigned char k_wave[32] = {16, 19, 22, 25, 27, 29, 30, 31, 31, 31, 30, 29, 27, 25, 22, 19,
                                         16, 13, 10, 7,  5,  3,  2,  1,  1,  1,  2,  3,  5,  7,  10, 13};

OVL_ENTRY int ovl_a(ovl_u32* out, int t) {
    int i, n = 0;
    for (i = 0; i < 16; i++) {
        /* Thirds and fifths by multiplying: the code stays free of divide instructions. */
        const int phase = (((t & 0xFFFF) * 21846 >> 16) + i * 5) & 31;
        const int h = 3 + ((k_wave[phase] * (i % 4 + 2)) * 13 >> 6);
        const int x = 104 + i * 7, y = 212 - h;
        const ovl_u32 green = 90 + (ovl_u32)h * 4, red = 40 + (ovl_u32)i * 9;
        out[n * 3] = 0x60000000u | red | green << 8 | 60u << 16;
        out[n * 3 + 1] = (ovl_u32)x | (ovl_u32)y << 16;
        out[n * 3 + 2] = 5u | (ovl_u32)h << 16;
        n++;
    }
    return n;
}
int _start(ovl_u32* out, int t) __attribute__((alias("ovl_a"))); /* the entry the linker looks for */
