/* A 640 x 480 interlaced display with the vertical range 24..504 (GP1(07h) = 0x07E018): the
 * picture is 30 bands of 16 rows, band b in colour (b, 31 - b, b & 7) 5-bit, drawn by fills,
 * with a white one-pixel frame drawn by rectangles around the whole 640 x 480. */
#include "gpu_disc.h"

static void white_rect(unsigned x, unsigned y, unsigned w, unsigned h) {
    const uint32_t r[3] = {0x60FFFFFFu, y << 16 | x, h << 16 | w};
    gp0_words(r, 3);
}

int main(void) {
    unsigned b;
    GP1 = 0x00000000u;
    GP1 = 0x08000027u;                         /* 640, 480 lines, NTSC, interlaced */
    GP1 = 0x05000000u;
    GP1 = 0x06000000u | 3168u << 12 | 608u;
    GP1 = 0x07000000u | 0x07E018u;             /* lines 24..504 */
    GP1 = 0x03000000u;
    GP0 = 0xE1000400u;                         /* drawing to the displayed field allowed */
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | 479u << 10 | 639u;
    GP0 = 0xE5000000u;
    for (b = 0; b < 30; b++) gpu_fill((b << 3) | ((31 - b) << 11) | ((b & 7) << 19), 0, 16 * b, 640, 16);
    white_rect(0, 0, 640, 1);
    white_rect(0, 479, 640, 1);
    white_rect(0, 0, 1, 480);
    white_rect(639, 0, 1, 480);
    gpu_done();
    return 0;
}
