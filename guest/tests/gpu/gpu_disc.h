/* Helpers of the GPU programs that the BIOS boots from a disc: commands by CPU writes, VRAM
 * uploads, and the done word once the GPU has taken everything. */
#ifndef GPU_DISC_H
#define GPU_DISC_H

#include "gpu_io.h"

static inline void gp0_words(const uint32_t* w, unsigned n) {
    unsigned i;
    for (i = 0; i < n; i++) GP0 = w[i];
}

/* GP0(02h): a fill, stored as given (no draw area, no blending). */
static inline void gpu_fill(uint32_t rgb24, unsigned x, unsigned y, unsigned w, unsigned h) {
    GP0 = 0x02000000u | rgb24;
    GP0 = y << 16 | x;
    GP0 = h << 16 | w;
}

/* GP0(A0h): w x h pixels from src (w x h even). */
static inline void gpu_upload(unsigned x, unsigned y, unsigned w, unsigned h, const uint16_t* src) {
    unsigned i;
    GP0 = 0xA0000000u;
    GP0 = y << 16 | x;
    GP0 = h << 16 | w;
    for (i = 0; i < w * h; i += 2) GP0 = src[i] | (uint32_t)src[i + 1] << 16;
}

/* A 320 x 240 display of VRAM (0, 0), drawing into the same area. */
static inline void gpu_screen_320(void) {
    GP1 = 0x00000000u;              /* reset */
    GP1 = 0x08000001u;              /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x05000000u;              /* display start 0, 0 */
    GP1 = 0x06000000u | 3168u << 12 | 608u;
    GP1 = 0x07000000u | 256u << 10 | 16u;
    GP1 = 0x03000000u;              /* display on */
    GP0 = 0xE3000000u;              /* draw area 0, 0 .. 319, 239 */
    GP0 = 0xE4000000u | 239u << 10 | 319u;
    GP0 = 0xE5000000u;              /* no drawing offset */
}

static inline void gpu_done(void) {
    while (!(GPUSTAT & (1u << 26))) {
    }
    RESULT[0] = GUEST_DONE_MAGIC;
}

#endif
