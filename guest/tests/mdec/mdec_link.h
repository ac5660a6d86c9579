/* Shared by the MDEC guest program and its host test. */
#ifndef MDEC_LINK_H
#define MDEC_LINK_H

#define MDEC_IN_ADDR 0x80100000    /* the command stream, written by the host */
#define MDEC_OUT_ADDR 0x80140000   /* decoded output */
#define MDEC_IN_BLOCKS 0x801FF800  /* DMA channel 0 blocks of 32 words */
#define MDEC_OUT_BLOCKS 0x801FF804 /* DMA channel 1 blocks of 32 words */

#endif
