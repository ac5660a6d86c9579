# Jumps into I/O space, where nothing can be dispatched.
#include "guest_asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li    $s0, 0x80010000
    li    $t0, 0x1F801000
    jal   1f                    # leaves a return address inside the program for the report
    nop
1:  jr    $t0
    nop
