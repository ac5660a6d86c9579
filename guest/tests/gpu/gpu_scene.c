/* Sets up the GPU through GP1, draws by CPU writes to GP0, then sends a linked list through
   DMA channel 2 and reports done. */
#include "gpu_io.h"
#include "gpu_scene_data.h"

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal scene_main\n"
        "  nop\n"
        "1: j 1b\n"
        "  nop\n"
        ".previous\n");

static uint32_t s_list[SCENE_LIST_NODES][13];

void scene_main(void) {
    unsigned i, n;
    for (i = 0; i < sizeof(kSceneGp1) / 4; i++) GP1 = kSceneGp1[i];
    for (i = 0; i < sizeof(kSceneGp0Cpu) / 4; i++) GP0 = kSceneGp0Cpu[i];

    for (n = 0; n < SCENE_LIST_NODES; n++) {
        uint32_t next = n + 1 < SCENE_LIST_NODES ? ((uint32_t)&s_list[n + 1][0] & 0xFFFFFF) : 0xFFFFFF;
        s_list[n][0] = (kSceneNodeCount[n] << 24) | next;
        for (i = 0; i < kSceneNodeCount[n]; i++) s_list[n][1 + i] = kSceneNodeWords[n][i];
    }
    DPCR |= 0x800;                          /* channel 2 enable */
    D2_MADR = (uint32_t)&s_list[0][0] & 0xFFFFFF;
    D2_BCR = 0;
    D2_CHCR = 0x01000401;                   /* linked list, RAM to GPU, start */
    while (D2_CHCR & 0x01000000) {
    }
    while (!(GPUSTAT & (1u << 26))) {
    }
    RESULT[1] = 1;
    RESULT[0] = GUEST_DONE_MAGIC;
}
