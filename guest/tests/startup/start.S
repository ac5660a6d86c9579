# Entry: run main, then end the run by jumping to address 0 (the top-level dispatch returns).
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    addiu $sp, $sp, -16
    jal   main
    nop
    jr    $zero
    nop
