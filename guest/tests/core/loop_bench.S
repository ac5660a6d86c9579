# CPU-bound loop for the interpreter benchmark: ALU work, a load and a store, branches.
#include "guest_asm.h"
#define BUF 0x80100000
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li    $s0, BUF
    lui   $s1, 0x0010           # iterations (1 << 20)
    li    $t0, 0
    li    $t1, 0x12345
1:  andi  $t2, $t0, 0xFC
    addu  $t3, $s0, $t2
    lw    $t4, 0($t3)
    xor   $t1, $t1, $t0
    sll   $t5, $t1, 3
    addu  $t4, $t4, $t5
    sw    $t4, 0($t3)
    slti  $t6, $t4, 0
    beqz  $t6, 2f
    addiu $t0, $t0, 1
    subu  $t1, $t1, $t4
2:  bne   $t0, $s1, 1b
    nop
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $ra
    nop
