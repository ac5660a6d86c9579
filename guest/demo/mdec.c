/* MDEC through DMA, in blocks of 32 words as a movie player moves them. */
#include "kv_mdec.h"

void mdec_reset(void) {
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* data-in and data-out requests on */
    dma_enable(DMA_MDEC_IN);
    dma_enable(DMA_MDEC_OUT);
}

void mdec_run(const u32* in, u32 words, u32* out, u32 out_words) {
    if (out_words) {
        DMA_MADR(DMA_MDEC_OUT) = (u32)out & 0xFFFFFF;
        DMA_BCR(DMA_MDEC_OUT) = (out_words / 32) << 16 | 32;
        DMA_CHCR(DMA_MDEC_OUT) = 0x01000200; /* to RAM, blocks, start */
    }
    DMA_MADR(DMA_MDEC_IN) = (u32)in & 0xFFFFFF;
    DMA_BCR(DMA_MDEC_IN) = (words / 32) << 16 | 32;
    DMA_CHCR(DMA_MDEC_IN) = 0x01000201; /* from RAM, blocks, start */
    dma_wait(DMA_MDEC_IN);
    if (out_words) dma_wait(DMA_MDEC_OUT);
}
