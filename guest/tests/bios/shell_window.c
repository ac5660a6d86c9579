/* Linked at 0x80030000, over the BIOS shell's RAM copy: the BIOS loads it there and it
 * must run as itself, not as the compiled shell. */
#include "bios_io.h"

int main(void) {
    RESULT(0) = 0x5EE1;
    printf("shell window program runs\n");
    done();
    return 0;
}
