# Copies a routine into RAM above the overlay floor (0x800A0000) and calls it three times, as a
# game calls code it loaded at run time. Results land at 0x80100000..0x8010000C.
#include "guest_asm.h"
#define DEST 0x800A0000
#define RES  0x80100000
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    addiu $sp, $sp, -8
    sw    $ra, 0($sp)
    la    $t0, routine
    la    $t1, routine_end
    li    $t2, DEST
1:  lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t2)
    bne   $t0, $t1, 1b
    addiu $t2, $t2, 4
    li    $s0, DEST
    li    $s1, RES
    li    $a0, 100
    move  $a1, $s1
    jalr  $s0
    nop
    li    $a0, 37
    addiu $a1, $s1, 4
    jalr  $s0
    nop
    li    $a0, 250
    addiu $a1, $s1, 8
    jalr  $s0
    nop
    sw    $v0, 12($s1)
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    lw    $ra, 0($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop

# The routine: v0 = a mix of a0 rounds of ALU work, stored at 0(a1). Six words per round.
    .section .rodata
    .align 2
routine:
    move  $v0, $zero
    li    $t0, 0x1234
2:  addu  $v0, $v0, $a0
    sll   $t1, $v0, 3
    xor   $t0, $t0, $t1
    addiu $a0, $a0, -1
    bnez  $a0, 2b
    addu  $v0, $v0, $t0
    sw    $v0, 0($a1)
    jr    $ra
    nop
routine_end:
