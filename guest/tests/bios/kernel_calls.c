/* Booted from a disc: the configuration SYSTEM.CNF set, the loader calls (LoadTest, Load,
 * Exec and at the end LoadExec, which does not come back), the GPU helpers (the host
 * checks the VRAM they wrote), the interrupt acknowledge switches and SetConf. */
#include "bios_io.h"

static unsigned s_pixels[17];
static unsigned s_few[2] = {0x11112222u, 0x00003333u};

int main(void) {
    struct exec_header h;
    unsigned ev, tcb, stack, i;

    GetConf(&ev, &tcb, &stack);
    RESULT(0) = ev;
    RESULT(1) = tcb;
    RESULT(2) = stack;
    RESULT(17) = *(volatile unsigned*)(0x80000000u | OPENBIOS_VAR_EVCB_SIZE); /* the tables those sized */
    RESULT(18) = *(volatile unsigned*)(0x80000000u | OPENBIOS_VAR_TCB_SIZE);

    RESULT(3) = LoadTest("cdrom:\\MISSING.EXE;1", &h);
    RESULT(4) = LoadTest("cdrom:\\CHILD.EXE;1", &h);
    RESULT(5) = h.t_addr;
    RESULT(6) = Load("cdrom:\\CHILD.EXE;1", &h);
    h.s_addr = EXEC_CHILD_STACK - 0x100;
    h.s_size = 0x100;
    RESULT(7) = Exec(&h, 3, 0);

    GPU_cw(0xE1000005u); /* texture page X base 5 */
    RESULT(8) = GetGPUStatus() & 0x1F;
    for (i = 0; i < 17; i++) s_pixels[i] = (i * 0x0421u + 0x1000u) | (i * 0x0842u + 0x2000u) << 16;
    /* 34 pixels: one 16-word DMA block and the last word by the CPU */
    gpu_send_dma(64, 100, 17, 2, s_pixels);
    GPU_dw(200, 10, 3, 1, s_few);

    RESULT(9) = ChangeClearPad(0);
    RESULT(10) = ChangeClearPad(1);
    RESULT(11) = ChangeClearRCnt(2, 0);
    RESULT(12) = ChangeClearRCnt(2, 1);

    SetConf(8, 2, 0x801FE000u);
    GetConf(&ev, &tcb, &stack);
    RESULT(13) = ev;
    RESULT(14) = tcb;
    RESULT(15) = stack;

    LoadExec("cdrom:\\CHILD.EXE;1", EXEC_CHILD_STACK2 - 0x800, 0x800);
    RESULT(16) = 0xBAD;
    return 0;
}
