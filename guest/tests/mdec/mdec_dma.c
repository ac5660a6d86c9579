/* Feeds a command stream to the MDEC with DMA channel 0 and takes the decoded pixels with
   channel 1, both in blocks of 32 words, as a video player does; then reports done. */
#include <stdint.h>

#include "guest_asm.h"
#include "mdec_link.h"

#define MDEC_CTRL (*(volatile uint32_t*)0x1F801824)
#define D0_MADR (*(volatile uint32_t*)0x1F801080)
#define D0_BCR (*(volatile uint32_t*)0x1F801084)
#define D0_CHCR (*(volatile uint32_t*)0x1F801088)
#define D1_MADR (*(volatile uint32_t*)0x1F801090)
#define D1_BCR (*(volatile uint32_t*)0x1F801094)
#define D1_CHCR (*(volatile uint32_t*)0x1F801098)
#define DPCR (*(volatile uint32_t*)0x1F8010F0)
#define RESULT ((volatile uint32_t*)GUEST_RESULT_ADDR)

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal mdec_main\n"
        "  nop\n"
        "1: j 1b\n"
        "  nop\n"
        ".previous\n");

void mdec_main(void) {
    uint32_t spins = 0;
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* data-in and data-out requests */
    DPCR |= 0x88;            /* channels 0 and 1 */
    D1_MADR = MDEC_OUT_ADDR & 0xFFFFFF;
    D1_BCR = (*(volatile uint32_t*)MDEC_OUT_BLOCKS << 16) | 32;
    D1_CHCR = 0x01000200u; /* to RAM, blocks, start */
    D0_MADR = MDEC_IN_ADDR & 0xFFFFFF;
    D0_BCR = (*(volatile uint32_t*)MDEC_IN_BLOCKS << 16) | 32;
    D0_CHCR = 0x01000201u; /* from RAM, blocks, start */
    while ((D0_CHCR | D1_CHCR) & 0x01000000u) spins++;
    RESULT[1] = spins;
    RESULT[0] = GUEST_DONE_MAGIC;
}
