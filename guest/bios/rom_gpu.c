/* GPU helpers of the A table: commands by the CPU, VRAM uploads by the CPU or by DMA
 * channel 2 in block mode, linked lists by DMA in list mode. */
#include "openbios.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u /* read: GPUSTAT */
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define DPCR 0x1F8010F0u

#define GPUSTAT_CMD_READY (1u << 26)
#define GPUSTAT_DMA_READY (1u << 28)
#define CHCR_BUSY 0x01000000u
#define WAIT 100000

static void wait_cmd_ready(void) {
    u32 n = WAIT;
    while (!(MEM32(GP1) & GPUSTAT_CMD_READY) && --n) {
    }
}

static void wait_dma_idle(void) {
    u32 n = WAIT;
    while ((MEM32(D2_CHCR) & CHCR_BUSY) && --n) {
    }
}

/* A(48h) SendGP1Command(word) */
void rom_gpu_gp1(u32 w) { MEM32(GP1) = w; }

/* A(49h) GPU_cw(word): one GP0 word once the GPU takes commands. */
int rom_gpu_cw(u32 w) {
    wait_dma_idle();
    wait_cmd_ready();
    MEM32(GP0) = w;
    return 1;
}

/* A(4Ah) GPU_cwp(src, count) */
void rom_gpu_cwp(const u32* src, u32 count) {
    wait_cmd_ready();
    while (count--) MEM32(GP0) = *src++;
}

/* A(4Dh) GetGPUStatus */
u32 rom_gpu_status(void) { return MEM32(GP1); }

static void vram_write_command(u32 x, u32 y, u32 w, u32 h) {
    wait_dma_idle();
    wait_cmd_ready();
    MEM32(GP1) = 0x04000000u; /* no DMA while the command goes in */
    MEM32(GP0) = 0x01000000u; /* clear the texture cache */
    MEM32(GP0) = 0xA0000000u;
    MEM32(GP0) = (y & 0xFFFF) << 16 | (x & 0xFFFF);
    MEM32(GP0) = (h & 0xFFFF) << 16 | (w & 0xFFFF);
}

/* A(46h) GPU_dw(x, y, w, h, src): VRAM upload by the CPU. */
void rom_gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32* src) {
    u32 words = (w * h + 1) / 2;
    vram_write_command(x, y, w, h);
    while (words--) MEM32(GP0) = *src++;
}

/* A(47h) gpu_send_dma(x, y, w, h, src): VRAM upload by DMA channel 2, 16-word blocks
 * and the rest by the CPU. */
void rom_gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const u32* src) {
    u32 words = (w * h + 1) / 2, blocks = words / 16;
    vram_write_command(x, y, w, h);
    if (blocks) {
        MEM32(DPCR) |= 0x800u;
        MEM32(GP1) = 0x04000002u; /* DMA to GP0 */
        MEM32(D2_MADR) = (u32)src;
        MEM32(D2_BCR) = blocks << 16 | 16;
        MEM32(D2_CHCR) = 0x01000201u;
        wait_dma_idle();
        MEM32(GP1) = 0x04000000u;
    }
    src += blocks * 16;
    for (words -= blocks * 16; words; words--) MEM32(GP0) = *src++;
}

/* A(4Bh) send_gpu_linked_list(list) */
void rom_gpu_send_list(const u32* list) {
    wait_dma_idle();
    MEM32(DPCR) |= 0x800u;
    MEM32(GP1) = 0x04000002u;
    MEM32(D2_MADR) = (u32)list & 0x00FFFFFFu;
    MEM32(D2_BCR) = 0;
    MEM32(D2_CHCR) = 0x01000401u;
}

/* A(4Ch) gpu_abort_dma */
void rom_gpu_abort_dma(void) {
    MEM32(D2_CHCR) = 0x00000401u;
    MEM32(GP1) = 0x04000000u;
    MEM32(GP1) = 0x02000000u; /* acknowledge the GPU interrupt */
}

/* A(4Eh) gpu_sync: waits for DMA and the command FIFO; 0 when the GPU went idle. */
int rom_gpu_sync(void) {
    u32 n = WAIT;
    wait_dma_idle();
    while ((MEM32(GP1) & (GPUSTAT_CMD_READY | GPUSTAT_DMA_READY)) != (GPUSTAT_CMD_READY | GPUSTAT_DMA_READY))
        if (--n == 0) return -1;
    return 0;
}
