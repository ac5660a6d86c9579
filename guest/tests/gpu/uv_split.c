/* Textured triangles (raw, opaque) over black from a 16 x 16 texture: red texels 0-7, green
 * texels 8-15 in u. Cases:
 *   A (16, 16)-(144, 16)-(16, 80): u 0, 8, 0; the u = 8 corner is the right edge's end
 *   B (16, 96)-(272, 96)-(16, 160): u 0, 16, 0, across the red/green boundary
 *   C a ramp texture (texel u = red level u, rows 16-31 of the page) on a slanted triangle
 *     (160, 16)-(300, 40)-(176, 88) with u 0, 31, 4 and v 16, 16, 24 */
#include "gpu_disc.h"

#define TEX_X 640
#define TEXPAGE 0x010Au

static uint16_t s_tex[32 * 16];

static void tri(const int xy[6], const unsigned uv[6]) {
    const uint32_t w[7] = {0x25000000u,
                           (uint32_t)xy[1] << 16 | (uint32_t)xy[0], uv[1] << 8 | uv[0],
                           (uint32_t)xy[3] << 16 | (uint32_t)xy[2], TEXPAGE << 16 | uv[3] << 8 | uv[2],
                           (uint32_t)xy[5] << 16 | (uint32_t)xy[4], uv[5] << 8 | uv[4]};
    gp0_words(w, 7);
}

int main(void) {
    unsigned i;
    static const int a[6] = {16, 16, 144, 16, 16, 80}, b[6] = {16, 96, 272, 96, 16, 160},
                     c[6] = {160, 16, 300, 40, 176, 88};
    static const unsigned ua[6] = {0, 0, 8, 0, 0, 0}, ub[6] = {0, 0, 16, 0, 0, 0}, uc[6] = {0, 16, 31, 16, 4, 24};
    for (i = 0; i < 16 * 16; i++) s_tex[i] = (i % 16) < 8 ? 0x001Fu : 0x03E0u;
    gpu_screen_320();
    gpu_fill(0, 0, 0, 320, 240);
    gpu_upload(TEX_X, 0, 16, 16, s_tex);
    for (i = 0; i < 32 * 16; i++) s_tex[i] = (uint16_t)(i % 32);
    gpu_upload(TEX_X, 16, 32, 16, s_tex);
    tri(a, ua);
    tri(b, ub);
    tri(c, uc);
    gpu_done();
    return 0;
}
