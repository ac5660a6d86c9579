# Reset entry, ROM exception vector and the start of the boot path.
#include "openbios_abi.h"
    .set noreorder
    .set noat
    .section .text.boot, "ax"
    .globl _reset
_reset:
    # BIOS ROM and RAM timing first: nothing else is reliable before these.
    lui   $t0, 0x0013
    ori   $t0, $t0, 0x243F
    lui   $at, 0x1F80
    sw    $t0, 0x1010($at)
    nop
    li    $t0, 0x0B88
    lui   $at, 0x1F80
    sw    $t0, 0x1060($at)
    # Let the RAM settle.
    .rept 20
    nop
    .endr
    j     reset_continue
    nop

    .org 0x100
    .globl openbios_rom_info
openbios_rom_info:
    .word OPENBIOS_ROM_INFO_MAGIC0, OPENBIOS_ROM_INFO_MAGIC1
    .word __shell_size, __kernel_size

    .org 0x180
    # Exceptions before the kernel is installed (BEV set): return past the cause.
rom_exception:
    mfc0  $k0, $14
    nop
    addiu $k0, $k0, 4
    jr    $k0
    rfe

reset_continue:
    lui   $at, 0x1F80
    lui   $t0, 0x1F00
    sw    $t0, 0x1000($at)          # expansion 1 base
    lui   $t0, 0x1F80
    ori   $t0, $t0, 0x2000
    sw    $t0, 0x1004($at)          # expansion 2 base
    lui   $t0, 0x0013
    ori   $t0, $t0, 0x243F
    sw    $t0, 0x1008($at)          # expansion 1 delay
    li    $t0, 0x3022
    sw    $t0, 0x100C($at)          # expansion 3 delay
    lui   $t0, 0x2009
    ori   $t0, $t0, 0x31E1
    sw    $t0, 0x1014($at)          # SPU delay
    lui   $t0, 0x0002
    ori   $t0, $t0, 0x0843
    sw    $t0, 0x1018($at)          # CD-ROM delay
    lui   $t0, 0x0007
    ori   $t0, $t0, 0x0777
    sw    $t0, 0x101C($at)          # expansion 2 delay
    lui   $t0, 0x0003
    ori   $t0, $t0, 0x1125
    sw    $t0, 0x1020($at)          # common delay
    sw    $zero, 0x1074($at)        # I_MASK
    sw    $zero, 0x1070($at)        # I_STAT
    lui   $t0, 0x0001
    ori   $t0, $t0, 0xE988
    lui   $t1, 0xFFFE
    sw    $t0, 0x0130($t1)          # cache control
    lui   $t0, 0x0040
    mtc0  $t0, $12                  # SR: BEV, interrupts off
    mtc0  $zero, $13
    li    $sp, OPENBIOS_BOOT_STACK
    move  $fp, $sp
    jal   rom_main
    nop
1:  j     1b
    nop
