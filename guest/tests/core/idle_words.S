# Interrupt checks with idle skip on around words the fast loop runs itself: a polling loop the
# idle detector skips, then a loop of narrow loads (RAM, scratchpad, every 8th round a timer
# register), HI/LO and GTE moves among straight runs, a scratchpad store, and a halfword store
# rewriting an immediate of the loop every 16th round; a branch whose slot moves the timer's
# target 60 cycles ahead, before a countdown; a block and a word run alone evicting each other's
# icache line; then the poll again. Root counter 0 interrupts
# every 2,000 cycles; the handler counts at RES and notes the countdown at RES + 16.
#include "guest_asm.h"
#define RES 0x80100000
#define ITER 2000
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    move  $s7, $ra
    li    $s0, RES
    sw    $zero, 0($s0)         # interrupts taken
    sw    $zero, 16($s0)        # the countdown at the last interrupt in it
    li    $v1, 0                # countdown
#include "guest_vector.inc"
    li    $t0, 0x1F801100
    sw    $zero, 0($t0)         # counter 0 value
    li    $t1, 2000
    sw    $t1, 8($t0)           # target
    li    $t1, 0x58             # reset at target, IRQ at target, repeat
    sw    $t1, 4($t0)
    li    $t0, I_STAT
    sw    $zero, 0($t0)
    li    $t1, 0x10
    li    $t0, I_MASK
    sw    $t1, 0($t0)
    li    $t0, 0x40000401       # COP2 usable, IEc and IM2
    mtc0  $t0, $12
    li    $t9, 5
1:  lw    $t1, 0($s0)           # idle: nothing changes until the handler runs
    nop
    bne   $t1, $t9, 1b
    nop
    li    $s1, 0x1F800000       # scratchpad
    li    $s2, 0x1F801100       # counter 0 value
    li    $s3, ITER
    li    $s4, 0                # rounds
    li    $s5, 0                # checksum
    li    $s6, 0                # sum of the rewritten immediates
    la    $a0, patch
    sw    $zero, 0($s1)
2:  andi  $t0, $s4, 7
    bnez  $t0, 3f
    addiu $s4, $s4, 1
    lhu   $t2, 0($s2)           # a register read
    xor   $s5, $s5, $t2
3:  lhu   $t3, 0($s0)
    lbu   $t4, 0($s1)
    mult  $s4, $t3
    addu  $s5, $s5, $t4
    mflo  $t5
    addu  $s5, $s5, $t5
    mtc2  $s4, $9
    sll   $t6, $s5, 1
    mfc2  $t7, $9
    addu  $s5, $t6, $t7
    sb    $t4, 1($s1)
patch:
    addiu $s6, $s6, 0
    andi  $t0, $s4, 15
    bnez  $t0, 4f
    nop
    sh    $s4, 0($a0)           # the immediate of patch
4:  bne   $s4, $s3, 2b
    nop
    li    $a2, 3                # passes: the later ones find the words cached
10: lhu   $t3, 0($s2)
    li    $v1, 200
    addiu $t3, $t3, 60
    b     6f
    sw    $t3, 8($s2)           # in a branch's slot: interrupts 60 cycles ahead
6:  addiu $v1, $v1, -1
    bnez  $v1, 6b
    nop
    addiu $a2, $a2, -1
    bnez  $a2, 10b
    nop
    li    $t1, 2000
    sw    $t1, 8($s2)
    li    $a2, 200
    li    $a3, 3
    .balign 16
alias_block:                    # a block and, 4 KiB on, a lone word: they share an icache line
    addiu $a3, $a3, -1          # the block hits from its second round on
    bnez  $a3, alias_block
    addu  $s5, $s5, $a3
    j     alias_word
    nop
    .space 4096 - 20
alias_word:
    addiu $a3, $zero, 3         # alone (a MFLO follows): run word by word, it misses
    mflo  $t5
    addiu $a2, $a2, -1
    bnez  $a2, alias_block
    nop
    lw    $t9, 0($s0)
    nop
    addiu $t9, $t9, 3
5:  lw    $t1, 0($s0)           # idle again
    nop
    bne   $t1, $t9, 5b
    nop
    mtc0  $zero, $12
    sw    $s4, 4($s0)
    sw    $s5, 8($s0)
    sw    $s6, 12($s0)
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $s7
    nop

handler:
    li    $k1, I_STAT
    sw    $zero, 0($k1)         # acknowledge
    li    $k1, RES
    beqz  $v1, 9f
    nop
    sw    $v1, 16($k1)          # where the countdown was
9:
    lw    $k0, 0($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, 0($k1)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe
