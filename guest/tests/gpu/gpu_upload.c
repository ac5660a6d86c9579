/* Uploads two large rectangles and reads them back through GP0(C0h):
   1. 960 x 480 at (0, 0) by block DMA from RAM (a program loading a 24-bit picture);
   2. 1024 x 512 at (100, 50) by CPU writes (the largest rectangle GP0(A0h) can describe,
      wrapping at both VRAM edges).
   Every pixel read back is compared with the pattern; the GPU's other registers (GPUSTAT,
   draw area, drawing offset) must come through unchanged.
   Results: [1] mismatches of upload 1, [2] of upload 2, [3] wrap-placement mismatches,
   [4] bit mask of register checks that failed (bit 2k: after upload k+1), [5] pixels read. */
#include "gpu_io.h"

/* Picture source for the DMA upload: 960 x 480 pixels = 921600 bytes, below the result word. */
#define PICTURE ((uint32_t*)0x80100000)

/* GPUSTAT bits that do not move by themselves: everything but the interlace field (13), the
   DMA and ready bits (25-28) and the odd/even line flag (31). */
#define STAT_STABLE 0x61FFDFFFu

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal upload_main\n"
        "  nop\n"
        "1: j 1b\n"
        "  nop\n"
        ".previous\n");

static uint32_t pattern(uint32_t col, uint32_t row, uint32_t seed) {
    uint32_t v = col * 0x9E37u ^ row * 0x7F4Bu ^ seed;
    return (v ^ (v >> 7) ^ (row << 5)) & 0xFFFF;
}

static uint32_t pattern_pair(uint32_t i, uint32_t w, uint32_t seed) {
    uint32_t c0 = (2 * i) % w, r0 = (2 * i) / w, c1 = (2 * i + 1) % w, r1 = (2 * i + 1) / w;
    return pattern(c0, r0, seed) | pattern(c1, r1, seed) << 16;
}

static uint32_t gpu_info(uint32_t n) {
    GP1 = 0x10000000 | n;
    return GPUREAD;
}

struct Regs {
    uint32_t stat, area_tl, area_br, offset;
};

static void read_regs(struct Regs* r) {
    r->stat = GPUSTAT & STAT_STABLE;
    r->area_tl = gpu_info(3);
    r->area_br = gpu_info(4);
    r->offset = gpu_info(5);
}

static int regs_differ(const struct Regs* a, const struct Regs* b) {
    return a->stat != b->stat || a->area_tl != b->area_tl || a->area_br != b->area_br || a->offset != b->offset;
}

static uint32_t s_read;

/* Reads w x h pixels at (x, y) back and counts the pixels that differ from the pattern. */
static uint32_t read_back(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t seed) {
    uint32_t words = (w * h + 1) / 2, i, bad = 0;
    GP0 = 0xC0000000;
    GP0 = (y << 16) | x;
    GP0 = ((h & 0x1FF) << 16) | (w & 0x3FF);
    for (i = 0; i < words; i++) {
        uint32_t got = GPUREAD, want = pattern_pair(i, w, seed);
        bad += ((got ^ want) & 0xFFFF) != 0;
        bad += (got ^ want) >> 16 != 0;
    }
    s_read += 2 * words;
    return bad;
}

void upload_main(void) {
    struct Regs before, after;
    uint32_t i, fail = 0, wrap_bad = 0;

    GP1 = 0x00000000;             /* reset */
    GP1 = 0x08000037;             /* 640 x 480 interlaced, 24-bit, NTSC */
    GP1 = 0x05000000 | (8 << 10); /* display start (0, 8) */
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x03000000;             /* display on */
    GP1 = 0x04000002;             /* DMA direction CPU -> GP0 */
    GP0 = 0xE3000000 | (3 << 10) | 2;
    GP0 = 0xE4000000 | (400 << 10) | 600;
    GP0 = 0xE5000000 | ((0x7FF & (uint32_t)-7) << 11) | 13;
    read_regs(&before);

    /* 1: 960 x 480 by block DMA, 16 words a block. */
    for (i = 0; i < 960 * 480 / 2; i++) PICTURE[i] = pattern_pair(i, 960, 0x1234);
    GP0 = 0xA0000000;
    GP0 = 0x00000000;
    GP0 = (480 << 16) | 960;
    DPCR |= 0x800;
    D2_MADR = (uint32_t)PICTURE & 0xFFFFFF;
    D2_BCR = ((960 * 480 / 2 / 16) << 16) | 16;
    D2_CHCR = 0x01000201;
    while (D2_CHCR & 0x01000000) {
    }
    read_regs(&after);
    if (regs_differ(&before, &after)) fail |= 1;
    RESULT[1] = read_back(0, 0, 960, 480, 0x1234);

    /* 2: 1024 x 512 (size fields 0) at (100, 50) by CPU writes. */
    GP0 = 0xA0000000;
    GP0 = (50 << 16) | 100;
    GP0 = 0x00000000;
    for (i = 0; i < 1024 * 512 / 2; i++) GP0 = pattern_pair(i, 1024, 0xBEEF);
    read_regs(&after);
    if (regs_differ(&before, &after)) fail |= 4;
    RESULT[2] = read_back(100, 50, 1024, 512, 0xBEEF);

    /* VRAM (0, 0) holds rectangle pixel (924, 462), (1023, 511) holds (923, 461). */
    GP0 = 0xC0000000;
    GP0 = 0x00000000;
    GP0 = 0x00010001;
    wrap_bad += (GPUREAD & 0xFFFF) != pattern(924, 462, 0xBEEF);
    GP0 = 0xC0000000;
    GP0 = (511 << 16) | 1023;
    GP0 = 0x00010001;
    wrap_bad += (GPUREAD & 0xFFFF) != pattern(923, 461, 0xBEEF);

    RESULT[3] = wrap_bad;
    RESULT[4] = fail;
    RESULT[5] = s_read;
    RESULT[0] = GUEST_DONE_MAGIC;
}
