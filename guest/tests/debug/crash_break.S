# A BREAK: the trap path writes psx_crash.txt before the fatal halt.
#include "guest_asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    break 0x321
    nop
