# A BIOS-shaped test ROM whose kernel image (ROM offset 0x1E4D4, RAM 0x500) holds
# instruction snippets, one per 0x80 bytes. The recompiler translates them as kernel
# code; the differential test runs that code and an interpreted copy of the same bytes
# higher in RAM. Snippets are position-independent except the JAL to the shared leaf.
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    jr    $ra
    nop
    .org 0x180
    jr    $ra
    nop

    .org 0x1E4D4 + 0x000            # RAM 0x500: ALU and shifts on a0..a3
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
    srl   $t7, $a0, 31
    sllv  $s0, $a0, $a2
    srav  $s1, $a0, $a2
    srlv  $s2, $a1, $a3
    slti  $s3, $a0, -1
    sltiu $s4, $a0, -1
    xori  $s5, $a0, 0x8001
    lui   $s6, 0x8001
    addiu $s7, $a0, -32768
    jr    $ra
    sll   $t8, $a1, 31

    .org 0x1E4D4 + 0x080            # RAM 0x580: MULT/DIV corners
muldiv:
    div   $zero, $a0, $a1
    mflo  $v0
    mfhi  $v1
    divu  $zero, $a2, $zero          # divide by zero
    mflo  $t0
    mfhi  $t1
    div   $zero, $a2, $zero
    mflo  $t2
    mfhi  $t3
    mult  $a0, $a3
    mflo  $t4
    mfhi  $t5
    multu $a0, $a3
    mflo  $t6
    mfhi  $t7
    mthi  $a1
    mtlo  $a0
    jr    $ra
    nop

    .org 0x1E4D4 + 0x100            # RAM 0x600: LWL/LWR at a0 (+1 misaligned)
unaligned:
    lwl   $v0, 4($a0)
    lwr   $v0, 1($a0)
    move  $v1, $a1
    lwl   $v1, 2($a0)
    move  $t0, $a1
    lwr   $t0, 2($a0)
    lw    $t1, 0($a0)
    addu  $t2, $t1, $zero            # reads the loaded value after its delay slot
    lb    $t3, 3($a0)
    lhu   $t4, 6($a0)
    sh    $a1, 18($a0)
    jr    $ra
    sb    $a1, 21($a0)

    .org 0x1E4D4 + 0x180            # RAM 0x680: the delay slot changes a branch operand
branch_slot:
    bne   $a0, $a1, 1f
    addiu $a0, $a0, 1
    li    $v0, 1
    jr    $ra
    nop
1:  beq   $a0, $a1, 2f
    addiu $a1, $a1, 1
    li    $v0, 2
    jr    $ra
    nop
2:  li    $v0, 3
    bltz  $a2, 3f
    subu  $a2, $zero, $a2
    jr    $ra
    nop
3:  jr    $ra
    li    $v0, 4

    .org 0x1E4D4 + 0x200            # RAM 0x700: link values of JAL, BGEZAL and JALR
calls:
    move  $s0, $ra
    .word 0x0C000000 | (0x780 >> 2)  # jal 0x780 (the shared leaf at kernel 0x780)
    addiu $a0, $a0, 1                # the delay slot runs before the call
    move  $s1, $ra
    bgezal $zero, 1f
    addiu $a0, $a0, 2
1:  move  $s2, $ra
    addiu $t0, $ra, 24               # 2f, position-independent
    jalr  $s3, $t0
    addiu $a0, $a0, 4
    nop
    nop
2:  subu  $s4, $s3, $s2
    jr    $s0
    addiu $v0, $v0, 1

    .org 0x1E4D4 + 0x280            # RAM 0x780: the shared leaf
leaf:
    jr    $ra
    addiu $v0, $a0, 0x100

    .org 0x1E4D4 + 0x300            # RAM 0x800: RFE pops the SR mode stack
rfe:
    mtc0  $a0, $12
    nop
    rfe
    mfc0  $v0, $12
    nop
    jr    $ra
    nop

    .org 0x1E4D4 + 0x380            # RAM 0x880: word checksum of a1 words at a0
checksum:
    move  $v0, $zero
    beqz  $a1, 2f
    nop
1:  lw    $t0, 0($a0)
    addiu $a1, $a1, -1
    sll   $t1, $v0, 5
    srl   $t2, $v0, 27
    or    $v0, $t1, $t2
    xor   $v0, $v0, $t0
    bnez  $a1, 1b
    addiu $a0, $a0, 4
2:  jr    $ra
    nop

    .org 0x1E4D4 + 0x400            # RAM 0x900: byte copy of a2 bytes from a1 to a0
copy:
    beqz  $a2, 2f
    move  $v0, $a0
1:  lbu   $t0, 0($a1)
    addiu $a2, $a2, -1
    sb    $t0, 0($a0)
    addiu $a1, $a1, 1
    bnez  $a2, 1b
    addiu $a0, $a0, 1
2:  jr    $ra
    nop

    .org 0x1E4D4 + 0x480            # RAM 0x980: halfword loads and stores, a2 rounds
halves:
    move  $v0, $zero
1:  lh    $t0, 0($a1)
    lhu   $t1, 2($a1)
    addu  $v0, $v0, $t0
    sh    $t1, 0($a0)
    addiu $a1, $a1, 4
    addiu $a2, $a2, -1
    bgtz  $a2, 1b
    addiu $a0, $a0, 2
    jr    $ra
    nop

    .org 0x1E4D4 + 0x500            # RAM 0xA00: unaligned words copied by LWL/LWR, a2 rounds
unaligned_copy:                      # (a loop at a function's entry leaves through the dispatcher)
    move  $v0, $a0
1:  lwl   $t0, 3($a1)
    lwr   $t0, 0($a1)
    addiu $a2, $a2, -1
    sw    $t0, 0($a0)
    addiu $a1, $a1, 5
    addiu $a0, $a0, 4
    bnez  $a2, 1b
    nop
    jr    $ra
    nop

    .org 0x1E4D4 + 0x580            # RAM 0xA80: loads in flight across the loop's edges, a2 rounds
loads_in_flight:
    lw    $t0, 0($a1)                # pending into the loop's first word
1:  lw    $t0, 4($a1)                # the same register as the load in flight
    lw    $t1, 8($a1)
    addu  $v0, $v0, $t1              # used straight after its load
    lb    $zero, 1($a1)              # a load into r0
    lw    $t3, 0x40($zero)           # loads based on r0 (a word load ends r0's shadow, a byte load not)
    lbu   $t4, 0x41($zero)
    addu  $v0, $v0, $t3
    addiu $a2, $a2, -1
    bnez  $a2, 1b
    lw    $t0, 12($a1)               # a load in the delay slot, in flight into the next round
    jr    $ra
    addu  $v0, $v0, $t0

    .org 0x1E4D4 + 0x600            # RAM 0xB00: no loads, a0 rounds
countdown:
    move  $v0, $zero
1:  addu  $v0, $v0, $a1
    sll   $a1, $a1, 1
    addiu $a0, $a0, -1
    bnez  $a0, 1b
    xor   $v0, $v0, $a0
    jr    $ra
    nop

    .org 0x1E4D4 + 0x680            # RAM 0xB80: stores only, a2 rounds
fill:
    move  $v0, $a0
1:  sw    $a1, 0($a0)
    sh    $a1, 4($a0)
    sb    $a1, 6($a0)
    addiu $a2, $a2, -1
    bnez  $a2, 1b
    addiu $a0, $a0, 8
    jr    $ra
    nop

    .org 0x1E4D4 + 0x700
    .word 0
