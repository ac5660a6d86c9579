/* MDEC: command streams in through DMA channel 0, pixels out through channel 1. */
#ifndef KV_MDEC_H
#define KV_MDEC_H

#include "kv_hw.h"

void mdec_reset(void);
/* Sends `words` command words (a multiple of 32) while taking `out_words` words of output. */
void mdec_run(const u32* in, u32 words, u32* out, u32 out_words);

#endif
