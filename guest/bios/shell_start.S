# Shell entry at 0x80030000: a plain call from the ROM boot path (a0: stay).
    .set noreorder
    .section .text.start, "ax"
    .globl shell_entry
shell_entry:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    jal   shell_main
    nop
    lw    $ra, 20($sp)
    addiu $sp, $sp, 24
    jr    $ra
    nop

# Kernel calls through the A table vector.
    .text
    .globl shell_printf
shell_printf:
    li    $t2, 0xA0
    jr    $t2
    li    $t1, 0x3F
