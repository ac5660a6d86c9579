# A test ROM: the reset code of the worked example, then one snippet per
# translation rule at fixed offsets (the test seeds them as entries).
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    lui   $t0, 0x0013
    ori   $t0, $t0, 0x243F
    lui   $at, 0x1F80
    sw    $t0, 0x1010($at)
    nop
    li    $t0, 0x0B88
    lui   $at, 0x1F80
    sw    $t0, 0x1060($at)
    .rept 20
    nop
    .endr
    j     0xBFC001AC
    nop

    .org 0x180
    jr    $ra
    nop
    .org 0x1AC
    jr    $ra
    nop

    .org 0x200                      # ALU and shifts: inputs a0..a3
alu:
    addu  $v0, $a0, $a1
    subu  $v1, $a0, $a1
    and   $t0, $a0, $a1
    or    $t1, $a0, $a1
    xor   $t2, $a0, $a1
    nor   $t3, $a0, $a1
    slt   $t4, $a0, $a1
    sltu  $t5, $a0, $a1
    sra   $t6, $a0, 4
    srl   $t7, $a0, 4
    sllv  $s0, $a0, $a2
    srav  $s1, $a0, $a2
    slti  $s2, $a0, -1
    sltiu $s3, $a0, -1
    xori  $s4, $a0, 0x8001
    addiu $s5, $a0, -32768
    jr    $ra
    sll   $s6, $a1, 31

    .org 0x280                      # DIV, DIVU, MULT, MULTU
muldiv:
    div   $zero, $a0, $a1
    mflo  $v0
    mfhi  $v1
    divu  $zero, $a2, $a3
    mflo  $t0
    mfhi  $t1
    mult  $a0, $a1
    mflo  $t2
    mfhi  $t3
    multu $a0, $a1
    mflo  $t4
    jr    $ra
    mfhi  $t5

    .org 0x300                      # LWL/LWR at a0
unaligned:
    lwl   $v0, 3($a0)
    lwr   $v0, 0($a0)
    move  $v1, $a1
    lwl   $v1, 0($a0)
    move  $t0, $a1
    lwr   $t0, 0($a0)
    jr    $ra
    nop

    .org 0x380                      # the delay slot changes a branch operand
branch_slot:
    bne   $a0, $a1, 1f
    addiu $a0, $a0, 1
    li    $v0, 1
    jr    $ra
    nop
1:  li    $v0, 2
    jr    $ra
    nop

    .org 0x400                      # call, its link value and the resume after it
call:
    jal   0xBFC00180
    addiu $a0, $a0, 1
    li    $v0, 0x55
    jr    $ra
    nop

    .org 0x480                      # RFE in the delay slot of jr k0
rfe:
    mtc0  $a0, $12
    jr    $k0
    rfe

    .org 0x500                      # SYSCALL that returns to its caller
syscall_cont:
    syscall
    li    $v0, 7
    jr    $ra
    nop

    .org 0x580                      # signed overflow
overflow:
    add   $v0, $a0, $a1
    jr    $ra
    nop

    .org 0x600                      # misaligned word load and halfword store
misaligned:
    lw    $v0, 0($a0)
    sh    $a1, 0($a2)
    jr    $ra
    nop

    .org 0x680                      # loads: sign and zero extension
loads:
    lb    $v0, 0($a0)
    lbu   $v1, 0($a0)
    lh    $t0, 0($a0)
    lhu   $t1, 0($a0)
    sb    $a1, 4($a0)
    jr    $ra
    nop

    .org 0x700                      # BREAK ends the function
brk:
    break 7
    jr    $ra
    nop

    .org 0x780                      # registers across a call out of the body
regs_across_call:
    addiu $a0, $a0, 1
    sw    $a0, 0($a1)               # the write hook sees a0 and rewrites a2
    addu  $v0, $a2, $a0
    jr    $ra
    nop
