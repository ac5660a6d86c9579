# Two hot straight blocks 16 KiB apart, entered in turn 20,000 times: a block table that maps
# them to one slot decodes both on every round.
#include "guest_asm.h"
#define BUF 0x80100000
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    move  $s7, $ra
    li    $s1, 20000
    li    $t0, 0
    li    $t1, 0
    li    $t2, 0x5A5A
loop:
    jal   far_fn
    addiu $t1, $t1, 3
near_block:                 # the return lands here
    xor   $t2, $t2, $t1
    addiu $t0, $t0, 1
    bne   $t0, $s1, loop
    sll   $t3, $t2, 1
    li    $t4, BUF
    sw    $t2, 0($t4)
    sw    $t3, 4($t4)
    sw    $t5, 8($t4)
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $s7
    nop

    .org near_block - _start + 0x4000
far_fn:
    xor   $t5, $t5, $t0
    addu  $t5, $t5, $t2
    jr    $ra
    nop
