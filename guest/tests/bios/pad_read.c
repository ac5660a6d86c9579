/* Pads through InitPad/StartPad: waits until the vblank reader has put the buttons the
 * test holds into the first buffer, then reports both buffers. */
#include "bios_io.h"

static volatile unsigned char s_pad1[34], s_pad2[34];

int main(void) {
    unsigned spins = 0;
    InitPad((void*)s_pad1, sizeof s_pad1, (void*)s_pad2, sizeof s_pad2);
    StartPad();
    /* The test holds these buttons: 0 bits are pressed. */
    while (!(s_pad1[0] == 0 && s_pad1[2] == 0xBE && s_pad1[3] == 0xEF) && spins < 20000000) spins++;
    StopPad();
    RESULT(0) = s_pad1[0];
    RESULT(1) = s_pad1[1];
    RESULT(2) = s_pad1[2] | s_pad1[3] << 8;
    RESULT(3) = s_pad2[0];
    RESULT(4) = spins;
    printf("pad read done\n");
    done();
    return 0;
}
