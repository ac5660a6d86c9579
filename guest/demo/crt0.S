# Entry from the BIOS (stack, gp and bss set from SYSTEM.CNF and the EXE header): run main,
# then jump to address 0, which ends the run the way the console's test programs end it.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    addiu $sp, $sp, -16
    jal   main
    nop
    jr    $zero
    nop
