/* Copies a routine over the BIOS shell's entry (0x80030000) by CPU stores and calls it:
 * the routine must run, not the compiled shell. */
#include "bios_io.h"

static const unsigned s_routine[2] = {
    0x03E00008u, /* jr ra */
    0x24024D0Du, /* addiu v0, zero, 0x4D0D */
};

int main(void) {
    volatile unsigned* dst = (volatile unsigned*)0x80030000u;
    int (*fn)(void) = (int (*)(void))0x80030000u;
    dst[0] = s_routine[0];
    dst[1] = s_routine[1];
    FlushCache();
    RESULT(0) = (unsigned)fn();
    printf("shell copy done\n");
    done();
    return 0;
}
