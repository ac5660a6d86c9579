# Entry of the BIOS test program: run main, then spin.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    addiu $sp, $sp, -16
    jal   main
    nop
1:  j     1b
    nop
