# Two BIOS threads on a synthetic TCB array ping-pong through ChangeThread (SYSCALL a0 = 3).
#include "guest_asm.h"
#define RES   0x80100000
#define PCB   0x80101000
#define TCBS  0x80102000
#define ROUNDS 10
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li    $s0, RES
    li    $t0, PCB
    li    $t1, 0x80000108
    sw    $t0, 0($t1)           # 0x108: process control block
    li    $t2, TCBS
    sw    $t2, 0($t0)           # current TCB: slot 0 (this thread)
    sw    $t2, 8($t1)           # 0x110: TCB array base
    li    $t3, 2 * 192
    sw    $t3, 12($t1)          # 0x114: its size
    li    $t3, 0x4000
    sw    $t3, 0($t2)           # slot 0 in use
    sw    $t3, 192($t2)         # slot 1 in use
    la    $t3, thread_b
    sw    $t3, 192 + 136($t2)   # slot 1 resume PC
    li    $t3, 0x801E0000
    sw    $t3, 192 + 8 + 4 * 29($t2)  # slot 1 sp
    li    $s1, 0                # rounds done here
    li    $s2, 0xA5A5A5A5       # must survive the switches
1:  li    $a1, TCBS + 192
    jal   change_thread
    nop
    addiu $s1, $s1, 1
    slti  $t0, $s1, ROUNDS
    bnez  $t0, 1b
    nop
    sw    $s1, 0($s0)
    sw    $s2, 4($s0)
    li    $t0, GUEST_RESULT_ADDR
    li    $t1, GUEST_DONE_MAGIC
    sw    $t1, 0($t0)
2:  b     2b
    nop

thread_b:
    li    $s0, RES
    li    $s2, 0x5A5A5A5A
3:  lw    $t0, 8($s0)
    addiu $t0, $t0, 1
    sw    $t0, 8($s0)           # rounds seen by thread B
    sw    $s2, 12($s0)
    li    $a1, TCBS
    jal   change_thread
    nop
    b     3b
    nop

change_thread:
    li    $a0, 3
    syscall
    jr    $ra
    nop
