# Straight runs of the interpreter at their edges: in a loop of runs that end in branches, stores
# the bus must see (an I/O register, the scratchpad), a load off plain RAM, a store that rewrites
# an instruction of the loop, a misaligned store raising AdES, and a timer interrupt every 777
# cycles landing between their words. A second loop runs loads among them: their delay slots
# naming the loaded register or not, two in a run, one into r0, one after another, loads off
# plain RAM, a misaligned one raising AdEL, and a load shadow reaching over the loop's branch;
# then every kind of branch at its edge values;
# a third, shadows found when a run with loads begins (a register's, and entry 0's after a GTE
# read into r0), and a run naming too many registers.
#include "guest_asm.h"
#define RES 0x80100000
#define ITER 3000
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    move  $s7, $ra
    li    $s0, RES
    sw    $zero, 0($s0)         # interrupts taken
    sw    $zero, 4($s0)         # address errors taken
#include "guest_vector.inc"
    li    $t0, 0x1F801100
    sw    $zero, 0($t0)         # counter 0 value
    li    $t1, 777
    sw    $t1, 8($t0)           # target
    li    $t1, 0x58             # reset at target, IRQ at target, repeat
    sw    $t1, 4($t0)
    li    $t0, I_STAT
    sw    $zero, 0($t0)
    li    $t9, 0x10
    li    $t0, I_MASK
    sw    $t9, 0($t0)
    li    $s1, 0x1F800000       # scratchpad
    li    $s2, I_MASK
    li    $s3, ITER
    li    $s4, 0                # iterations done
    li    $s5, 0                # checksum
    li    $s6, 0                # sum of the rewritten immediates
    la    $a0, patch
    lui   $a1, 0x26D6           # addiu s6, s6, 0
    li    $t0, 0x401            # IEc and IM2
    mtc0  $t0, $12
1:  addu  $t0, $s4, $s4
    sll   $t1, $t0, 2
    andi  $t1, $t1, 0x3FC
    addu  $t2, $s0, $t1
    sw    $t0, 64($t2)          # plain RAM
    lw    $t3, 64($t2)
    addu  $t4, $t3, $t0
    sw    $t4, 0($s1)           # scratchpad
    lw    $t5, 0($s1)
    xor   $t6, $t5, $t4
    addu  $s5, $s5, $t6
    sw    $t9, 0($s2)           # I_MASK, same value
    addu  $s5, $s5, $t3
    andi  $t7, $s4, 0x7F
    or    $t8, $a1, $t7
    sw    $t8, 0($a0)           # rewrites the ADDIU at patch
    andi  $t7, $s4, 0xFF
    bnez  $t7, 2f
    addiu $s4, $s4, 1
    sw    $t0, 1($s0)           # misaligned: the handler skips it
    addu  $s5, $s5, $s4
2:  sll   $t7, $s5, 1
patch:
    addiu $s6, $s6, 0
    srl   $t7, $t7, 3
    xor   $s5, $s5, $t7
    bne   $s4, $s3, 1b
    nop
    sw    $s5, 8($s0)
    sw    $s6, 12($s0)
    sw    $s4, 16($s0)
    li    $s4, 0
    li    $s5, 0
    addiu $a2, $s0, 0x400       # a table of words, rewritten as the loop goes
4:  andi  $t0, $s4, 0x3C
    addu  $t1, $a2, $t0
    lw    $t2, 0($t1)
    addu  $t2, $t2, $s4         # the slot names the loaded register
    sw    $t2, 0($t1)
    lw    $t3, 4($t1)
    xor   $t4, $s4, $s5         # the slot does not: the shadow goes on
    sll   $t4, $t4, 1
    lw    $t5, 8($t1)           # a second load in the run
    or    $t6, $t5, $t3
    addu  $s5, $s5, $t6
    lw    $zero, 12($t1)        # r0: its shadow falls on entry 0
    addu  $s5, $s5, $t4
    addu  $t6, $t6, $s4
    lw    $t7, 16($t1)
    lw    $t8, 20($t1)          # one load after another
    addu  $s5, $s5, $t7
    addu  $s5, $s5, $t8
    lw    $v0, 0($s2)           # I_MASK: off plain RAM amid a run
    addu  $s5, $s5, $v0
    sw    $s5, 4($s1)
    lw    $v1, 4($s1)           # scratchpad
    addu  $s5, $s5, $v1
    andi  $t0, $s4, 0x3F
    bnez  $t0, 5f
    addiu $s4, $s4, 1
    lw    $t0, 2($t1)           # misaligned: the handler skips it
    addu  $s5, $s5, $s4
5:  lw    $a3, 24($t1)
    addu  $s5, $s5, $a3         # the shadow reaches over the branch into the next run
    bne   $s4, $s3, 4b
    nop
    sw    $s5, 20($s0)
    sw    $s4, 24($s0)
    li    $t0, 200
11: andi  $t3, $t0, 3
    addiu $t3, $t3, -2          # -2, -1, 0, 1 through every kind of branch
    blez  $t3, 12f
    sll   $s5, $s5, 1
    addiu $s5, $s5, 1
12: bgtz  $t3, 13f
    sll   $s5, $s5, 1
    addiu $s5, $s5, 3
13: bltz  $t3, 14f
    sll   $s5, $s5, 1
    addiu $s5, $s5, 5
14: bgez  $t3, 15f
    sll   $s5, $s5, 1
    addiu $s5, $s5, 7
15: beq   $t3, $zero, 16f
    sll   $s5, $s5, 1
    addiu $s5, $s5, 9
16: bne   $t3, $zero, 17f
    sll   $s5, $s5, 1
    addiu $s5, $s5, 11
17: la    $t4, 18f
    jr    $t4
    xor   $s5, $s5, $t3
    addiu $s5, $s5, 13
18: j     19f
    addu  $s5, $s5, $t0
    addiu $s5, $s5, 15
19: addiu $t0, $t0, -1
    bnez  $t0, 11b
    srl   $t5, $s5, 17
    xor   $s5, $s5, $t5
    sw    $s5, 32($s0)
    lui   $t0, 0x4000
    mtc0  $t0, $12              # interrupts off, COP2 usable
    li    $t0, 20
6:  lw    $a3, 24($t1)
    addiu $t0, $t0, -1
    beq   $zero, $zero, 7f
    nop
7:  addu  $v0, $v1, $v1         # a3's shadow outlasts these words: the load ends it
    lw    $v1, 28($t1)
    addu  $s5, $s5, $v1
    bnez  $t0, 6b
    nop
    li    $t0, 4
8:  .word 0x4A180001            # RTPS: the GTE is busy
    mfc2  $zero, $7             # a read into r0 while busy: its shadow falls on entry 0
    j     9f
    nop
9:  addu  $v0, $v0, $s5
    lw    $a1, 32($t1)
    addu  $s5, $s5, $a1         # the slot takes entry 0's shadow
    addiu $t0, $t0, -1
    bnez  $t0, 8b
    nop
    li    $t0, 3
10: lw    $t2, 36($t1)          # a run naming more registers than a run with loads can list
    addu  $t3, $s0, $s1
    addu  $t4, $s2, $s3
    addu  $t5, $s6, $s7
    addu  $t6, $gp, $sp
    addu  $t7, $fp, $a0
    addu  $t8, $a1, $a2
    addu  $t9, $v0, $v1
    addu  $s4, $t2, $t3
    addu  $s5, $s5, $s4
    addiu $t0, $t0, -1
    bnez  $t0, 10b
    nop
    mtc0  $zero, $12
    sw    $s5, 28($s0)
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
    jr    $s7
    nop

handler:
    mfc0  $k0, $13
    lui   $k1, 0x8010           # RES
    andi  $k0, $k0, 0x78
    addiu $k0, $k0, -0x10       # AdEL or AdES
    bnez  $k0, 3f
    nop
    lw    $k0, 4($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, 4($k1)
    mfc0  $k0, $14
    nop
    addiu $k0, $k0, 4
    jr    $k0
    rfe
3:  lui   $k0, 0x1F80
    sw    $zero, 0x1070($k0)    # acknowledge I_STAT
    lw    $k0, 0($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, 0($k1)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe
