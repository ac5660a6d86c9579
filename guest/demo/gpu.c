/* GPU set-up and transfers. */
#include "kv_gpu.h"

static void gp1(u32 w) { GP1 = w; }

static void gp0_wait_ready(void) {
    while (!(GPUSTAT & GPUSTAT_CMD_READY)) {
    }
}

void gpu_init(void) {
    gp1(0x00000000); /* reset */
    gp1(0x01000000); /* command FIFO reset */
    gp1(0x02000000); /* acknowledge the GPU interrupt */
    gp1(0x03000001); /* display off */
    gp1(0x04000002); /* DMA direction: CPU to GP0 */
    gp1(0x06C60260); /* horizontal display range 608..3168 */
    gp1(0x07040010); /* vertical display range 16..256 */
    gp1(0x08000001); /* 320 x 240, NTSC, 15-bit, not interlaced */
    dma_enable(DMA_GPU);
    dma_enable(DMA_OTC);
    gp0_wait_ready();
    GP0 = 0xE1000000 | 0x200 | 0x400; /* dither, draw to the displayed area allowed */
    GP0 = 0xE2000000;                 /* no texture window */
    GP0 = 0xE6000000;                 /* no mask */
}

void gpu_set_display(int x, int y) { gp1(0x05000000 | (u32)x | (u32)y << 10); }

void gpu_display_on(int on) { gp1(on ? 0x03000000 : 0x03000001); }

void gpu_wait(void) {
    dma_wait(DMA_GPU);
    while ((GPUSTAT & (GPUSTAT_CMD_READY | GPUSTAT_DMA_READY)) != (GPUSTAT_CMD_READY | GPUSTAT_DMA_READY)) {
    }
}

void gpu_upload(int x, int y, int w, int h, const void* pixels) {
    u32 words = ((u32)w * (u32)h + 1) / 2;
    gpu_wait();
    GP0 = 0x01000000; /* flush the texture cache */
    GP0 = 0xA0000000;
    GP0 = XY(x, y);
    GP0 = XY(w, h);
    DMA_MADR(DMA_GPU) = (u32)pixels & 0xFFFFFF;
    if (words % 16 == 0)
        DMA_BCR(DMA_GPU) = (words / 16) << 16 | 16;
    else
        DMA_BCR(DMA_GPU) = words << 16 | 1;
    DMA_CHCR(DMA_GPU) = 0x01000201; /* from RAM, blocks, start */
    dma_wait(DMA_GPU);
}

void gpu_fill(int x, int y, int w, int h, u32 rgb) {
    gpu_wait();
    GP0 = 0x02000000 | rgb;
    GP0 = XY(x, y);
    GP0 = XY(w, h);
}

/* Channel 6 writes the list backwards: entry i points to entry i - 1, entry 0 ends it. */
void ot_clear(u32* ot, int len) {
    DMA_MADR(DMA_OTC) = (u32)&ot[len - 1] & 0xFFFFFF;
    DMA_BCR(DMA_OTC) = (u32)len;
    DMA_CHCR(DMA_OTC) = 0x11000002;
    dma_wait(DMA_OTC);
}

/* Farthest entry first; entry 0 is drawn last. */
void ot_draw(const u32* ot, int len) {
    gpu_wait();
    DMA_MADR(DMA_GPU) = (u32)&ot[len - 1] & 0xFFFFFF;
    DMA_BCR(DMA_GPU) = 0;
    DMA_CHCR(DMA_GPU) = 0x01000401; /* linked list, from RAM, start */
}

u32* packet_alloc(FrameBuffer* fb, int words) {
    u32* p = fb->prim;
    if (p + words > fb->prim_end) return 0;
    fb->prim = p + words;
    return p;
}

void packet_draw_env(u32* p, int x, int y, int w, int h) {
    p[1] = 0xE3000000 | (u32)x | (u32)y << 10;
    p[2] = 0xE4000000 | (u32)(x + w - 1) | (u32)(y + h - 1) << 10;
    p[3] = 0xE5000000 | ((u32)x & 0x7FF) | ((u32)y & 0x7FF) << 11;
    p[4] = 0xE1000000 | 0x200 | 0x400;
}
