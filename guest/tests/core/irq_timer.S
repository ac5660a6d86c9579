# Root counter 0 counts to a target and interrupts; the RAM handler acknowledges and returns with
# jr k0; rfe. The main loop counts until the handler has run IRQS times; its registers must survive.
#include "guest_asm.h"
#define RES 0x80100000
#define IRQS 20
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    move  $s7, $ra
    li    $s0, RES
    sw    $zero, 0($s0)
#include "guest_vector.inc"
    li    $t0, 0x1F801100
    sw    $zero, 0($t0)         # counter 0 value
    li    $t1, 5000
    sw    $t1, 8($t0)           # target
    li    $t1, 0x58             # reset at target, IRQ at target, repeat
    sw    $t1, 4($t0)
    li    $t0, I_STAT
    sw    $zero, 0($t0)
    li    $t1, 0x10
    li    $t0, I_MASK
    sw    $t1, 0($t0)
    li    $s1, 0x11111111
    li    $s2, 0x22222222
    li    $s3, 0x33333333
    li    $s4, 0x44444444
    li    $s5, 0x55555555
    li    $s6, 0x66666666
    li    $t8, 0
    li    $t9, IRQS
    li    $t0, 0x401            # IEc and IM2
    mtc0  $t0, $12
1:  lw    $t1, 0($s0)
    addiu $t8, $t8, 1
    bne   $t1, $t9, 1b
    nop
    mtc0  $zero, $12
    sw    $s1, 4($s0)
    sw    $s2, 8($s0)
    sw    $s3, 12($s0)
    sw    $s4, 16($s0)
    sw    $s5, 20($s0)
    sw    $s6, 24($s0)
    sw    $t8, 28($s0)
    sw    $t9, 32($s0)
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $s7
    nop

handler:
    li    $k1, I_STAT
    li    $s1, 0xDEAD           # clobbers: the runtime restores the interrupted registers
    li    $t8, 0
    sw    $zero, 0($k1)         # acknowledge everything
    li    $k1, RES
    lw    $t9, 0($k1)
    addiu $t9, $t9, 1
    sw    $t9, 0($k1)
    mfc0  $k0, $14
    jr    $k0
    rfe
