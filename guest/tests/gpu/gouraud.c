/* Gouraud-shaded triangles with dithering off, over black:
 *   A (16, 16)-(24, 16)-(16, 24): red 31, 31, 0
 *   B a quad (16, 40)-(144, 40)-(16, 72)-(144, 72): red 0 on the left, 31 on the right
 *   C (160, 16)-(300, 60)-(190, 200): red, green and blue corners (8-bit 255) */
#include "gpu_disc.h"

static void tri(const uint32_t w[6]) {
    gp0_words(w, 6);
}

int main(void) {
    static const uint32_t a[6] = {0x300000F8u, 16u << 16 | 16u, 0x0000F8u, 16u << 16 | 24u, 0x000000u, 24u << 16 | 16u};
    static const uint32_t b[8] = {0x38000000u, 40u << 16 | 16u, 0x0000F8u, 40u << 16 | 144u,
                                  0x000000u,   72u << 16 | 16u, 0x0000F8u, 72u << 16 | 144u};
    static const uint32_t c[6] = {0x300000FFu, 16u << 16 | 160u, 0x00FF00u, 60u << 16 | 300u, 0xFF0000u, 200u << 16 | 190u};
    gpu_screen_320();
    GP0 = 0xE1000000u; /* dithering off */
    gpu_fill(0, 0, 0, 320, 240);
    tri(a);
    gp0_words(b, 8);
    tri(c);
    gpu_done();
    return 0;
}
