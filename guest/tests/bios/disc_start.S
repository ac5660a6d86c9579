# Entry of the disc-booted test programs: keep the registers the BIOS started us with,
# run main, then spin.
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
    addiu $sp, $sp, -16
    jal   main
    nop
1:  j     1b
    nop

    .data
    .globl entry_regs
entry_regs:
    .word 0, 0, 0, 0
