# Clears a 64-entry ordering table with DMA channel 6, then sends it to the GPU with channel 2
# (linked-list mode) and waits for both channels; records DICR, I_STAT and the table's ends.
#include "guest_asm.h"
#define RES 0x80100000
#define OT  0x80120000
#define N   64
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    move  $s7, $ra
    li    $s0, RES
    li    $s1, 0x1F801080
    lw    $t0, 0x70($s1)        # DPCR: enable channels 2 and 6
    li    $t1, 0x08000800
    or    $t0, $t0, $t1
    sw    $t0, 0x70($s1)
    li    $t0, 0x00C40000       # DICR: master enable, channels 2 and 6
    sw    $t0, 0x74($s1)
    li    $t0, OT + (N - 1) * 4
    sw    $t0, 0x60($s1)        # D6_MADR
    li    $t0, N
    sw    $t0, 0x64($s1)        # D6_BCR
    li    $t0, 0x11000002
    sw    $t0, 0x68($s1)        # D6_CHCR: start, trigger, backward
1:  lw    $t0, 0x68($s1)
    lui   $t1, 0x0100
    and   $t0, $t0, $t1
    bnez  $t0, 1b
    nop
    li    $t2, OT
    lw    $t3, 0($t2)
    sw    $t3, 0($s0)           # last entry: end marker
    lw    $t3, (N - 1) * 4($t2)
    sw    $t3, 4($s0)           # first entry: link to the one below
    li    $t0, OT + (N - 1) * 4
    sw    $t0, 0x20($s1)        # D2_MADR
    sw    $zero, 0x24($s1)      # D2_BCR
    li    $t0, 0x01000401
    sw    $t0, 0x28($s1)        # D2_CHCR: linked list to the GPU
    li    $t4, 0
2:  lw    $t0, 0x28($s1)
    addiu $t4, $t4, 1
    lui   $t1, 0x0100
    and   $t0, $t0, $t1
    bnez  $t0, 2b
    nop
    lw    $t0, 0x74($s1)
    sw    $t0, 8($s0)           # DICR after both
    li    $t1, I_STAT
    lw    $t0, 0($t1)
    sw    $t0, 12($s0)
    lw    $t0, 0x20($s1)
    sw    $t0, 16($s0)          # D2_MADR after the walk
    sw    $t4, 20($s0)          # polls while walking
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $s7
    nop
