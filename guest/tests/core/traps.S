# One trap per entry point: the test picks it by the word at 0x80100000 before the run.
#include "guest_asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li    $t0, 0x80100000
    lw    $t1, 0($t0)
    li    $t2, 1
    beq   $t1, $t2, do_break
    li    $t2, 2
    beq   $t1, $t2, do_syscall
    li    $t2, 3
    beq   $t1, $t2, do_wild_jump
    li    $t2, 4
    beq   $t1, $t2, do_recursion
    li    $t2, 5
    beq   $t1, $t2, do_unsupported
    nop
    jr    $ra
    nop
do_break:
    break 0x123
    nop
do_syscall:
    li    $a0, 0
    syscall
    nop
do_wild_jump:
    li    $t0, 0x1F801000       # I/O space: nothing to run there
    jr    $t0
    nop
do_recursion:
    # low RAM runs in the kernel form, so "jal self" there nests a dispatch per level
    li    $t0, 0x80000400
    li    $t1, 0x0C000100       # jal 0x80000400
    sw    $t1, 0($t0)
    sw    $zero, 4($t0)
    jr    $t0
    nop
do_unsupported:
    nop
    .word 0x4C000000            # COP3: unsupported
    jr    $ra
    nop
