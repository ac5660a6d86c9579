# Entry of the test programs the BIOS starts (from a disc, by Exec or LoadExec): keep the
# registers they were started with (sp, fp, gp, ra, a0) and run main. When main returns 0
# the program spins (what started it may have its stack under ours); otherwise it returns
# to the caller.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui   $t0, %hi(entry_regs)
    addiu $t0, $t0, %lo(entry_regs)
    sw    $sp, 0($t0)
    sw    $fp, 4($t0)
    sw    $gp, 8($t0)
    sw    $ra, 12($t0)
    sw    $a0, 16($t0)
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    jal   main
    nop
1:  beqz  $v0, 1b
    lw    $ra, 20($sp)
    jr    $ra
    addiu $sp, $sp, 24

    .data
    .globl entry_regs
entry_regs:
    .word 0, 0, 0, 0, 0
