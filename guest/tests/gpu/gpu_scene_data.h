/* One GPU test scene, shared by the guest program and the host test that feeds it directly.
   Plain C so both the mipsel compiler and the host compiler read it. */
#ifndef GPU_SCENE_DATA_H
#define GPU_SCENE_DATA_H

#include <stdint.h>

/* Display set-up through GP1: reset, 320x240 NTSC 15-bit, start (0,0), ranges, display on. */
static const uint32_t kSceneGp1[] = {
    0x00000000, 0x08000001, 0x05000000, 0x06C60260, 0x07040010, 0x04000002, 0x03000000,
};

/* CPU-written GP0: environment, a clear, a 4-bit texture with its colour table, flat and
   shaded triangles and a textured quad. */
static const uint32_t kSceneGp0Cpu[] = {
    0xE1000000 | 0x208,               /* draw mode: page x 512 (8), 4-bit, dither on */
    0xE3000000,                       /* draw area 0,0 */
    0xE4000000 | (239u << 10) | 319u, /* .. 319,239 */
    0xE5000000,                       /* offset 0,0 */
    0xE6000000,
    0x02402010, 0x00000000, 0x00F00140,                               /* fill 320x240 dark blue-green */
    0xA0000000, 0x01F00000, 0x00010010,                               /* colour table at (0,496), 16 wide */
    0x80000000, 0x801F8000, 0x83E08010, 0x8000FC00, 0x83FF801F,       /* 16 entries: 0 black ... */
    0xFC1F7C00, 0x00008210, 0x9CE7C631,
    0xA0000000, 0x00000200, 0x00080004,                               /* 4-bit texels: 16x8 at (512,0) */
    0x11112222, 0x33334444, 0x55556666, 0x77778888, 0x9999AAAA, 0xBBBBCCCC, 0xDDDDEEEE, 0xFFFF0000,
    0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x4B5A6978, 0x87969AA5, 0xB4C3D2E1, 0xF0011223, 0x34455667,
    0x20FF8000, 0x00140014, 0x00140078, 0x00780014,                   /* flat triangle */
    0x300000FF, 0x0014008C, 0x0000FF00, 0x0014012C, 0x00FF0000, 0x00DC00DC, /* Gouraud triangle */
    0x2C808080, 0x00820014, 0x7C000000, 0x0082005A, 0x0008000F,       /* textured quad, page 8 */
    0x00D20014, 0x00000F00, 0x00D2005A, 0x00000F0F,
};

/* The same kind of work sent as a DMA linked list: node headers are (count << 24) | next. */
#define SCENE_LIST_NODES 4
static const uint32_t kSceneNodeWords[SCENE_LIST_NODES][12] = {
    {0xE1000028, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                      /* page 8, blend mode 1 (additive) */
    {0x2A404040, 0x0032003C, 0x003200C8, 0x00A0003C, 0x00A000C8, 0, 0, 0, 0, 0, 0, 0}, /* semi flat quad */
    {0x3A0000FF, 0x00B400F0, 0x0000FF00, 0x00B4013B, 0x00FF0000, 0x00EF00F0, 0xFFFFFF, 0x00EF013B, 0, 0, 0, 0},
    {0x7D808080, 0x00C80096, 0x7C000000, 0, 0, 0, 0, 0, 0, 0, 0, 0}, /* raw textured 16x16 sprite */
};
static const uint32_t kSceneNodeCount[SCENE_LIST_NODES] = {1, 5, 8, 3};

#endif
