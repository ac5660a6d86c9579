/* Rasteriser rule cases, shared by the guest program gpu_rules and the host tests that feed the
   same words directly. Each group draws into its own part of VRAM over a blue (0x0400) clear.
   Plain C so both the mipsel compiler and the host compiler read it. */
#ifndef GPU_RULES_DATA_H
#define GPU_RULES_DATA_H

#include <stdint.h>

/* Display: PAL, 320 nominal, a 336 x 272 range (x 544..3232, y 24..296), start (0, 0), on. */
static const uint32_t kRulesGp1[] = {
    0x00000000, 0x08000009, 0x05000000, 0x06CA0220, 0x0704A018, 0x03000000,
};

static const uint32_t kRulesGp0[] = {
    0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, 0xE6000000,
    0x02080000, 0x00000000, 0x01FF03F0, /* clear 1008 x 511 to blue 1 */

    /* Edge walk: (60,10) (70,10) (63,14); edges cross rows at 60.75/68.25, 61.5/66.5, 62.25/64.75. */
    0x200000FF, 0x000A003C, 0x000A0046, 0x000E003F,

    /* Gouraud: (200,10) red 31, (210,10) red 0, (200,20) red 0. */
    0x300000F8, 0x000A00C8, 0x00000000, 0x000A00D2, 0x00000000, 0x001400C8,

    /* The same triangle textured and shaded at x 300, over texel 0x4210 (16,16,16) at (640,256). */
    0xA0000000, 0x01000280, 0x00010001, 0x00004210,
    0x340000F8, 0x000A012C, 0x00000000, 0x00000000, 0x000A0136, 0x011A0000, 0x00000000, 0x0014012C, 0x00000000,

    /* Lines: (400,10)-(404,12), its reverse at 420, steep (440,10)-(442,15), shaded (460,10)-(464,12). */
    0x40FFFFFF, 0x000A0190, 0x000C0194,
    0x40FFFFFF, 0x000C01A8, 0x000A01A4,
    0x40FFFFFF, 0x000A01B8, 0x000F01BA,
    0x50000000, 0x000A01CC, 0x000000F8, 0x000C01D0,

    /* Draw area 500..510 x 10..20: rectangle, 8 x 8 sprite, two dots, a line across. */
    0xE3000000 | (10u << 10) | 500u, 0xE4000000 | (20u << 10) | 510u,
    0x6000F800, 0x000C01FB, 0x0003000A,     /* green 10 x 3 at (507,12) */
    0x70F80000, 0x001101F8,                 /* blue 8 x 8 at (504,17) */
    0x680000F8, 0x000A01FE,                 /* red dot at (510,10) */
    0x680000F8, 0x000A01FF,                 /* red dot at (511,10): outside */
    0x40FFFFFF, 0x001001EF, 0x00100203,     /* white (495,16)-(515,16) */
    0xE3000000, 0xE4000000 | (511u << 10) | 1023u,

    /* Texture window, mask check and blending on one textured rectangle at (600,40):
       texels at (528,0): even ones red i+1 with bit 15 (blended), odd ones green i+1 (opaque);
       destination red 4, every third pixel with the mask bit. */
    0xA0000000, 0x00000210, 0x00010008, 0x00408001, 0x00808003, 0x00C08005, 0x01008007,
    0xA0000000, 0x00280258, 0x0001000C, 0x00048004, 0x80040004, 0x00040004, 0x00048004, 0x80040004,
    0x00040004,
    0xE1000128,                             /* page (512,0), additive, 15-bit */
    0xE200081F,                             /* window: mask x 31, offset x 2: u -> (u & 7) | 16 */
    0xE6000002,                             /* check the mask bit */
    0x66808080, 0x00280258, 0x00000000, 0x0001000C,
    0xE2000000, 0xE6000000,
};

#endif
