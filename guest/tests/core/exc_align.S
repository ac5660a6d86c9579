# Misaligned LW and SW raise AdEL / AdES; the RAM handler records Cause, EPC and BadVaddr
# and resumes after the faulting instruction.
#include "guest_asm.h"
#define RES 0x80100000
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    move  $s7, $ra
    li    $s0, RES
    li    $s1, 0            # records written
#include "guest_vector.inc"
    li    $t0, 0x80100101
    .globl fault_lw
fault_lw:
    lw    $t1, 0($t0)
    li    $t0, 0x80100102
    .globl fault_sw
fault_sw:
    sw    $t1, 0($t0)
    li    $t0, 0x80100103
    .globl fault_lh
fault_lh:
    lh    $t1, 0($t0)
    # an aligned access after all that still works
    li    $t2, 0x5A5A
    sw    $t2, 64($s0)
    sw    $s1, 68($s0)
    mfc0  $t2, $12
    sw    $t2, 72($s0)
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $s7
    nop

handler:
    mfc0  $k0, $13
    mfc0  $k1, $14
    sll   $t9, $s1, 4
    addu  $t9, $t9, $s0
    sw    $k0, 0($t9)
    sw    $k1, 4($t9)
    mfc0  $k0, $8
    sw    $k0, 8($t9)
    addiu $s1, $s1, 1
    addiu $k1, $k1, 4
    jr    $k1
    rfe
