# Says it runs (the result word), then spins until the process is ended from outside.
#include "guest_asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li    $t2, GUEST_RESULT_ADDR
    li    $t3, 0x5A5A1234
    sw    $t3, 4($t2)
1:  lw    $t4, 4($t2)
    addiu $t4, $t4, 1
    sw    $t4, 8($t2)
    b     1b
    nop
