/* Semi-transparent textured primitives over green. Each texture is 16 texels wide, red in its
 * left half with bit 15 (STP) clear and red in its right half with STP set: only the right half
 * may blend. A texture window repeats it every 16 texels. Rows by texture depth (y 8, 48, 88):
 * 15-bit direct in blend mode 0, 8-bit through a colour table in mode 1, 4-bit in mode 3.
 * Columns by primitive (48 x 32 each, x 8 + 60 k): raw rectangle, raw 16 x 16 sprite (16 rows),
 * raw quad, shaded quad (neutral colour), modulated rectangle (neutral colour).
 * Then at (8, 140): the 15-bit texture with a window that folds every u onto texels 0-7
 * (all STP clear), and at (68, 140): the 15-bit rectangle with no window (16 x 16). */
#include "gpu_disc.h"

#define CLUT_X 640
#define CLUT_Y 256
#define CLUT_WORD ((CLUT_Y << 6) | (CLUT_X >> 4))
#define WINDOW_16 (0x1Eu | 0x1Eu << 5)
#define WINDOW_LOW8 (0x1Fu | 0x1Eu << 5)

static uint16_t s_tex[16 * 16];

/* Texture page x base in 64-pixel units, depth (0 4-bit, 1 8-bit, 2 15-bit), blend mode. */
static uint32_t page(unsigned x64, unsigned depth, unsigned mode) { return x64 | mode << 5 | depth << 7; }

static void rect(uint32_t op, unsigned x, unsigned y, unsigned w, unsigned h) {
    const uint32_t r[4] = {op << 24 | 0x808080u, y << 16 | x, (uint32_t)CLUT_WORD << 16, h << 16 | w};
    gp0_words(r, op >= 0x70 ? 3 : 4);
}

static void quad(int shaded, uint32_t tpage, unsigned x, unsigned y) {
    const uint32_t c = 0x808080u;
    if (shaded) {
        const uint32_t q[12] = {0x3E000000u | c, y << 16 | x, (uint32_t)CLUT_WORD << 16,
                                c, y << 16 | (x + 48), tpage << 16 | 48u,
                                c, (y + 32) << 16 | x, 32u << 8,
                                c, (y + 32) << 16 | (x + 48), 32u << 8 | 48u};
        gp0_words(q, 12);
    } else {
        const uint32_t q[9] = {0x2F000000u | c, y << 16 | x, (uint32_t)CLUT_WORD << 16,
                               y << 16 | (x + 48), tpage << 16 | 48u,
                               (y + 32) << 16 | x, 32u << 8,
                               (y + 32) << 16 | (x + 48), 32u << 8 | 48u};
        gp0_words(q, 9);
    }
}

int main(void) {
    static const unsigned x64[3] = {10, 11, 12}, depth[3] = {2, 1, 0}, mode[3] = {0, 1, 3};
    unsigned i, d;
    gpu_screen_320();
    gpu_fill(0x00FF00u, 0, 0, 320, 240);
    /* 15-bit texels at (640, 0); the colour table: 0 transparent, 1 red, 2 red with STP. */
    for (i = 0; i < 16 * 16; i++) s_tex[i] = (i % 16) < 8 ? 0x001Fu : 0x801Fu;
    gpu_upload(640, 0, 16, 16, s_tex);
    s_tex[0] = 0, s_tex[1] = 0x001Fu, s_tex[2] = 0x801Fu, s_tex[3] = 0;
    gpu_upload(CLUT_X, CLUT_Y, 4, 1, s_tex);
    /* 8-bit indices at (704, 0): 8 words a row; 4-bit at (768, 0): 4 words a row. */
    for (i = 0; i < 16 * 8; i++) s_tex[i] = (i % 8) < 4 ? 0x0101u : 0x0202u;
    gpu_upload(704, 0, 8, 16, s_tex);
    for (i = 0; i < 16 * 4; i++) s_tex[i] = (i % 4) < 2 ? 0x1111u : 0x2222u;
    gpu_upload(768, 0, 4, 16, s_tex);

    GP0 = 0xE2000000u | WINDOW_16;
    for (d = 0; d < 3; d++) {
        const uint32_t tp = page(x64[d], depth[d], mode[d]);
        const unsigned y = 8 + 40 * d;
        GP0 = 0xE1000000u | tp;
        rect(0x67, 8, y, 48, 32);
        rect(0x7F, 68, y, 16, 16);
        quad(0, tp, 128, y);
        quad(1, tp, 188, y);
        GP0 = 0xE1000000u | tp;
        rect(0x66, 248, y, 48, 32);
    }
    GP0 = 0xE1000000u | page(10, 2, 0);
    GP0 = 0xE2000000u | WINDOW_LOW8;
    rect(0x67, 8, 140, 48, 32);
    GP0 = 0xE2000000u;
    rect(0x67, 68, 140, 16, 16);
    gpu_done();
    return 0;
}
