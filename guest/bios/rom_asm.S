# ROM routines that must be assembly: FlushCache, Exec and the reports of
# unimplemented table calls.
#include "openbios_abi.h"
    .set noreorder
    .set noat
    .text

# A(44h) FlushCache. Runs uncached from ROM with interrupts off; with the cache
# isolated, a store to each line's address invalidates that line.
    .globl rom_flush_cache
rom_flush_cache:
    mfc0  $t0, $12
    lui   $t3, 0xFFFE
    lw    $t4, 0x130($t3)
    mtc0  $zero, $12
    li    $t1, 0x804
    sw    $t1, 0x130($t3)
    lui   $t1, 0x0001
    mtc0  $t1, $12
    move  $t2, $zero
    li    $t5, 0x1000
1:  sw    $zero, 0($t2)
    addiu $t2, $t2, 16
    bne   $t2, $t5, 1b
    nop
    mtc0  $zero, $12
    sw    $t4, 0x130($t3)
    mtc0  $t0, $12
    jr    $ra
    nop

# A(43h) Exec(info, argc, argv): clear the EXE's bss, switch to its stack,
# call it, and come back with 1 when it returns.
    .globl rom_exec
rom_exec:
    sw    $sp, 40($a0)
    sw    $fp, 44($a0)
    sw    $gp, 48($a0)
    sw    $ra, 52($a0)
    sw    $s0, 56($a0)
    move  $s0, $a0
    lw    $t0, 24($s0)              # bss, by words when aligned
    lw    $t1, 28($s0)
    nop
    beqz  $t1, 2f
    addu  $t1, $t1, $t0
    or    $t2, $t0, $t1
    andi  $t2, $t2, 3
    bnez  $t2, 1f
    nop
4:  sw    $zero, 0($t0)
    addiu $t0, $t0, 4
    bne   $t0, $t1, 4b
    nop
    b     2f
    nop
1:  sb    $zero, 0($t0)
    addiu $t0, $t0, 1
    bne   $t0, $t1, 1b
    nop
2:  lw    $t0, 32($s0)              # stack
    lw    $t1, 36($s0)
    beqz  $t0, 3f
    addu  $t0, $t0, $t1
    move  $sp, $t0
    move  $fp, $t0
3:  lw    $gp, 4($s0)
    lw    $t0, 0($s0)
    move  $a0, $a1
    move  $a1, $a2
    jalr  $t0
    nop
    lw    $sp, 40($s0)
    lw    $fp, 44($s0)
    lw    $gp, 48($s0)
    lw    $ra, 52($s0)
    lw    $s0, 56($s0)
    jr    $ra
    li    $v0, 1

    .globl rom_unimpl_a
rom_unimpl_a:
    li    $a0, 0xA0
    j     rom_unimpl_report
    move  $a1, $t1

    .globl rom_unimpl_b
rom_unimpl_b:
    li    $a0, 0xB0
    j     rom_unimpl_report
    move  $a1, $t1

    .globl rom_unimpl_c
rom_unimpl_c:
    li    $a0, 0xC0
    j     rom_unimpl_report
    move  $a1, $t1
