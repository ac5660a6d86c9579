/* Sends the rasteriser rule cases of gpu_rules_data.h through GP1 and GP0 by CPU writes, then
   waits for the GPU to be ready and reports done. */
#include "gpu_io.h"
#include "gpu_rules_data.h"

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal rules_main\n"
        "  nop\n"
        "1: j 1b\n"
        "  nop\n"
        ".previous\n");

void rules_main(void) {
    unsigned i;
    for (i = 0; i < sizeof(kRulesGp1) / 4; i++) GP1 = kRulesGp1[i];
    for (i = 0; i < sizeof(kRulesGp0) / 4; i++) GP0 = kRulesGp0[i];
    while (!(GPUSTAT & (1u << 26))) {
    }
    RESULT[1] = 1;
    RESULT[0] = GUEST_DONE_MAGIC;
}
