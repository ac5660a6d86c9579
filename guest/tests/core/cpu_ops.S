# ALU, loops, calls, multiply/divide corner cases, unaligned loads/stores and narrow stores.
# Results go to RES (word i at RES + 4 i); the program returns to pc 0 when done.
#include "guest_asm.h"
#define RES 0x80100000
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    move  $s7, $ra
    li    $s0, RES
    # 0: sum 1..100 in a loop
    li    $t0, 0
    li    $t1, 100
1:  addu  $t0, $t0, $t1
    addiu $t1, $t1, -1
    bgtz  $t1, 1b
    nop
    sw    $t0, 0($s0)
    # 1: fib(20) by a subroutine called with JAL and returning with JR
    li    $a0, 20
    jal   fib
    nop
    sw    $v0, 4($s0)
    # 2-3: DIV 0x80000000 / -1
    li    $t0, 0x80000000
    li    $t1, -1
    div   $zero, $t0, $t1
    mflo  $t2
    mfhi  $t3
    sw    $t2, 8($s0)
    sw    $t3, 12($s0)
    # 4-5: DIV -7 / 0
    li    $t0, -7
    div   $zero, $t0, $zero
    mflo  $t2
    mfhi  $t3
    sw    $t2, 16($s0)
    sw    $t3, 20($s0)
    # 6-7: DIV 7 / 0
    li    $t0, 7
    div   $zero, $t0, $zero
    mflo  $t2
    mfhi  $t3
    sw    $t2, 24($s0)
    sw    $t3, 28($s0)
    # 8-9: DIVU 0xFFFFFFF0 / 0
    li    $t0, 0xFFFFFFF0
    divu  $zero, $t0, $zero
    mflo  $t2
    mfhi  $t3
    sw    $t2, 32($s0)
    sw    $t3, 36($s0)
    # 10-11: MULT -3 * 0x40000001, 12-13: MULTU 0xFFFFFFFF * 0xFFFFFFFF
    li    $t0, -3
    li    $t1, 0x40000001
    mult  $t0, $t1
    mflo  $t2
    mfhi  $t3
    sw    $t2, 40($s0)
    sw    $t3, 44($s0)
    li    $t0, -1
    multu $t0, $t0
    mflo  $t2
    mfhi  $t3
    sw    $t2, 48($s0)
    sw    $t3, 52($s0)
    # 14-21: LWL/LWR at offsets 0-3 from SRC (bytes 11 22 33 44 55 66 77 88), old value 0xAABBCCDD
    la    $t9, src
    li    $t4, 0xAABBCCDD
    move  $t5, $t4
    lwl   $t5, 0($t9)
    sw    $t5, 56($s0)
    move  $t5, $t4
    lwl   $t5, 1($t9)
    sw    $t5, 60($s0)
    move  $t5, $t4
    lwl   $t5, 2($t9)
    sw    $t5, 64($s0)
    move  $t5, $t4
    lwl   $t5, 3($t9)
    sw    $t5, 68($s0)
    move  $t5, $t4
    lwr   $t5, 0($t9)
    sw    $t5, 72($s0)
    move  $t5, $t4
    lwr   $t5, 1($t9)
    sw    $t5, 76($s0)
    move  $t5, $t4
    lwr   $t5, 2($t9)
    sw    $t5, 80($s0)
    move  $t5, $t4
    lwr   $t5, 3($t9)
    sw    $t5, 84($s0)
    # 22: the unaligned pair reads the word at src+1
    lwl   $t5, 4($t9)
    lwr   $t5, 1($t9)
    sw    $t5, 88($s0)
    # 23-30: SWL/SWR at offsets 0-3 of 0x11223344 into words preset to 0xAABBCCDD
    li    $t6, 0x11223344
    addiu $t7, $s0, 92
    li    $t8, 0
2:  sw    $t4, 0($t7)
    sw    $t4, 16($t7)
    addu  $a1, $t7, $t8
    swl   $t6, 0($a1)
    addiu $a1, $a1, 16
    swr   $t6, 0($a1)
    addiu $t8, $t8, 1
    addiu $t7, $t7, 4
    slti  $a1, $t8, 4
    bnez  $a1, 2b
    nop
    # 31: byte stores, 32: half-word stores, 33: signed/unsigned narrow loads
    sw    $zero, 124($s0)
    li    $t0, 0xA1
    sb    $t0, 124($s0)
    li    $t0, 0xB2
    sb    $t0, 125($s0)
    li    $t0, 0xC3
    sb    $t0, 126($s0)
    li    $t0, 0xD4
    sb    $t0, 127($s0)
    li    $t0, 0x1234
    sh    $t0, 128($s0)
    li    $t0, 0xFEDC
    sh    $t0, 130($s0)
    lb    $t1, 127($s0)
    lbu   $t2, 127($s0)
    lh    $t3, 130($s0)
    lhu   $t4, 130($s0)
    addu  $t1, $t1, $t2
    addu  $t1, $t1, $t3
    addu  $t1, $t1, $t4
    sw    $t1, 132($s0)
    # 34: shifts, logic and set-less-than
    li    $t0, 0x80000010
    sra   $t1, $t0, 4
    srl   $t2, $t0, 4
    li    $t3, 3
    sllv  $t3, $t0, $t3
    xor   $t1, $t1, $t2
    nor   $t1, $t1, $t3
    slt   $t2, $t0, $zero
    sltiu $t3, $t0, 1
    addu  $t1, $t1, $t2
    addu  $t1, $t1, $t3
    sw    $t1, 136($s0)
    # done
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $s7
    nop

# v0 = fib(a0), recursive, with a stack frame
fib:
    slti  $t0, $a0, 2
    beqz  $t0, 3f
    nop
    jr    $ra
    move  $v0, $a0
3:  addiu $sp, $sp, -12
    sw    $ra, 0($sp)
    sw    $a0, 4($sp)
    jal   fib
    addiu $a0, $a0, -1
    sw    $v0, 8($sp)
    lw    $a0, 4($sp)
    jal   fib
    addiu $a0, $a0, -2
    lw    $t0, 8($sp)
    lw    $ra, 0($sp)
    addu  $v0, $v0, $t0
    jr    $ra
    addiu $sp, $sp, 12

    .align 2
src:
    .byte 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88
