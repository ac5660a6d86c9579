# Kernel entry points that must be assembly: the exception handler, the A/B/C
# call dispatchers, setjmp/longjmp, ChangeThread and the critical sections.
#include "openbios_abi.h"
    .set noreorder
    .set noat
    .text

# Table call dispatchers; the vectors at 0xA0/0xB0/0xC0 jump here with the
# function number in t1 (kept intact for the unimplemented-call report).
    .globl k_a0_dispatch
k_a0_dispatch:
    sll   $t2, $t1, 2
    lui   $t0, %hi(OPENBIOS_A_TABLE)
    addu  $t0, $t0, $t2
    lw    $t0, %lo(OPENBIOS_A_TABLE)($t0)
    nop
    jr    $t0
    nop

    .globl k_b0_dispatch
k_b0_dispatch:
    andi  $t2, $t1, 0x7F
    sll   $t2, $t2, 2
    lui   $t0, %hi(k_btable)
    addu  $t0, $t0, $t2
    lw    $t0, %lo(k_btable)($t0)
    nop
    jr    $t0
    nop

    .globl k_c0_dispatch
k_c0_dispatch:
    andi  $t2, $t1, 0x1F
    sll   $t2, $t2, 2
    lui   $t0, %hi(k_ctable)
    addu  $t0, $t0, $t2
    lw    $t0, %lo(k_ctable)($t0)
    nop
    jr    $t0
    nop

# General exception handler. The vector leaves our address in k0. Saves the
# interrupted context into the current TCB, runs the C part on the kernel
# stack, then resumes whatever TCB is current afterwards.
    .globl k_exception
k_exception:
    lw    $k0, OPENBIOS_VAR_PCB($zero)
    nop
    lw    $k0, 0($k0)
    nop
    sw    $1, 12($k0)
    sw    $2, 16($k0)
    sw    $3, 20($k0)
    sw    $4, 24($k0)
    sw    $5, 28($k0)
    sw    $6, 32($k0)
    sw    $7, 36($k0)
    sw    $8, 40($k0)
    sw    $9, 44($k0)
    sw    $10, 48($k0)
    sw    $11, 52($k0)
    sw    $12, 56($k0)
    sw    $13, 60($k0)
    sw    $14, 64($k0)
    sw    $15, 68($k0)
    sw    $16, 72($k0)
    sw    $17, 76($k0)
    sw    $18, 80($k0)
    sw    $19, 84($k0)
    sw    $20, 88($k0)
    sw    $21, 92($k0)
    sw    $22, 96($k0)
    sw    $23, 100($k0)
    sw    $24, 104($k0)
    sw    $25, 108($k0)
    sw    $27, 116($k0)
    sw    $28, 120($k0)
    sw    $29, 124($k0)
    sw    $30, 128($k0)
    sw    $31, 132($k0)
    mfhi  $t0
    sw    $t0, 140($k0)
    mflo  $t0
    sw    $t0, 144($k0)
    mfc0  $t0, $12
    mfc0  $a0, $13
    mfc0  $t2, $14
    sw    $t0, 148($k0)
    sw    $a0, 152($k0)
    andi  $t3, $a0, 0x7C
    li    $t4, 0x20
    bne   $t3, $t4, 1f
    nop
    addiu $t2, $t2, 4               # a system call resumes after its SYSCALL
1:  sw    $t2, 136($k0)
    li    $sp, OPENBIOS_KSTACK_TOP
    jal   k_exception_c
    move  $a1, $k0
    lui   $a0, %hi(k_custom_exit)
    lw    $a0, %lo(k_custom_exit)($a0)
    nop
    beqz  $a0, k_return_from_exception
    nop
    j     k_longjmp                 # custom exit: back to its setjmp with 1
    li    $a1, 1

    .globl k_return_from_exception
k_return_from_exception:
    lw    $k0, OPENBIOS_VAR_PCB($zero)
    nop
    lw    $k0, 0($k0)
    nop
    lw    $t0, 140($k0)
    nop
    mthi  $t0
    lw    $t0, 144($k0)
    nop
    mtlo  $t0
    lw    $t0, 148($k0)
    nop
    mtc0  $t0, $12
    lw    $1, 12($k0)
    lw    $2, 16($k0)
    lw    $3, 20($k0)
    lw    $4, 24($k0)
    lw    $5, 28($k0)
    lw    $6, 32($k0)
    lw    $7, 36($k0)
    lw    $8, 40($k0)
    lw    $9, 44($k0)
    lw    $10, 48($k0)
    lw    $11, 52($k0)
    lw    $12, 56($k0)
    lw    $13, 60($k0)
    lw    $14, 64($k0)
    lw    $15, 68($k0)
    lw    $16, 72($k0)
    lw    $17, 76($k0)
    lw    $18, 80($k0)
    lw    $19, 84($k0)
    lw    $20, 88($k0)
    lw    $21, 92($k0)
    lw    $22, 96($k0)
    lw    $23, 100($k0)
    lw    $24, 104($k0)
    lw    $25, 108($k0)
    lw    $27, 116($k0)
    lw    $28, 120($k0)
    lw    $29, 124($k0)
    lw    $30, 128($k0)
    lw    $31, 132($k0)
    lw    $k0, 136($k0)
    nop
    jr    $k0
    rfe

# A(13h) setjmp(buf): ra, sp, fp, s0-s7, gp.
    .globl k_setjmp
k_setjmp:
    sw    $31, 0($a0)
    sw    $29, 4($a0)
    sw    $30, 8($a0)
    sw    $16, 12($a0)
    sw    $17, 16($a0)
    sw    $18, 20($a0)
    sw    $19, 24($a0)
    sw    $20, 28($a0)
    sw    $21, 32($a0)
    sw    $22, 36($a0)
    sw    $23, 40($a0)
    sw    $28, 44($a0)
    jr    $31
    move  $v0, $zero

# A(14h) longjmp(buf, value): the register-restore routine.
    .globl k_longjmp
k_longjmp:
    lw    $31, 0($a0)
    lw    $29, 4($a0)
    lw    $30, 8($a0)
    lw    $16, 12($a0)
    lw    $17, 16($a0)
    lw    $18, 20($a0)
    lw    $19, 24($a0)
    lw    $20, 28($a0)
    lw    $21, 32($a0)
    lw    $22, 36($a0)
    lw    $23, 40($a0)
    lw    $28, 44($a0)
    jr    $31
    move  $v0, $a1

# B(10h) ChangeThread(handle): a leaf, so that resuming at ra is a plain return.
    .globl k_change_thread
k_change_thread:
    andi  $t0, $a0, 0xFFFF
    lw    $t1, OPENBIOS_VAR_TCB_BASE($zero)
    sll   $t2, $t0, 6
    sll   $t0, $t0, 7
    addu  $t0, $t0, $t2             # index * 192
    addu  $a1, $t1, $t0
    li    $v0, 1
    li    $a0, 3
    syscall
    jr    $31
    nop

    .globl k_exit_critical
k_exit_critical:
    li    $a0, 2
    syscall
    jr    $31
    nop
