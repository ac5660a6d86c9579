# Smallest guest program: sums 1..10 into a result word and spins.
#include "guest_asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li    $t0, 0
    li    $t1, 10
1:  addu  $t0, $t0, $t1
    addiu $t1, $t1, -1
    bnez  $t1, 1b
    nop
    li    $t2, GUEST_RESULT_ADDR
    sw    $t0, 4($t2)
    li    $t3, GUEST_DONE_MAGIC
    sw    $t3, 0($t2)
2:  j     2b
    nop
