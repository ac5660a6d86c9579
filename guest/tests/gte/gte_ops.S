# Runs GTE commands through COP2 and stores every register after each one.
#
# Layout the host side reads (offsets from the load address):
#   8: "GTEC"   12: case table address   16: case count   20: results address
# A case table entry is {command word, input block address}. An input block holds the 32 control
# words then the 32 data words, written with CTC2 and LWC2 in register order. Each case stores 64
# words at the results address: the 32 data registers (SWC2) then the 32 control registers (CFC2).
#include "guest_asm.h"

#define GTE_RESULTS_ADDR 0x80100000
#define COP2_CMD 0x4A000000

    .set noreorder
    .set noat

    .macro GTE_CASE input, command
    .pushsection .rodata.cases, "a"
    .word (\command), \input
    .popsection
    la    $a0, \input
    jal   load_state
    nop
    .word COP2_CMD | (\command)
    jal   store_state
    nop
    .endm

    .macro MVMVA_ALL input, sf, lm
    .irp mx, 0, 1, 2, 3
    .irp v, 0, 1, 2, 3
    .irp cv, 0, 1, 2, 3
    GTE_CASE \input, (0x12 | (\sf << 19) | (\lm << 10) | (\mx << 17) | (\v << 15) | (\cv << 13))
    .endr
    .endr
    .endr
    .endm

    # Each command with sf 1/lm 0, sf 0/lm 0 and sf 1/lm 1 on one input block.
    .macro ALL_COMMANDS input
    .irp op, 0x01, 0x06, 0x0C, 0x10, 0x11, 0x13, 0x14, 0x16, 0x1B, 0x1C, 0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F
    GTE_CASE \input, (\op | (1 << 19))
    GTE_CASE \input, (\op)
    GTE_CASE \input, (\op | (1 << 19) | (1 << 10))
    .endr
    .endm

    .section .text.start, "ax"
    .globl _start
_start:
    j     main
    nop
    .word 0x43455447            # "GTEC"
    .word case_table
    .word (case_table_end - case_table) / 8
    .word GTE_RESULTS_ADDR

main:
    # COP2 usable (SR bit 30).
    mfc0  $t0, $12
    lui   $t1, 0x4000
    or    $t0, $t0, $t1
    mtc0  $t0, $12
    nop
    li    $a1, GTE_RESULTS_ADDR

    .pushsection .rodata.cases, "a"
    .balign 4
case_table:
    .popsection
    ALL_COMMANDS scene
    ALL_COMMANDS extreme
    MVMVA_ALL scene, 1, 0
    MVMVA_ALL extreme, 0, 0
    MVMVA_ALL extreme, 1, 1
    # Upper command bits are ignored.
    GTE_CASE scene, (0x01F80000 | 0x30)
    # Overflows at the console's 32- and 44-bit limits; these six stay last, in this order.
    GTE_CASE screen_over, (0x01 | (1 << 19))            # RTPS: screen X sum past 2^31 - 1
    GTE_CASE screen_over, (0x30 | (1 << 19))            # RTPT: the MAC0 bit of V0 survives
    GTE_CASE depth_wrap, (0x01 | (1 << 19))             # RTPS: depth sum 2^43 wraps negative
    GTE_CASE far_big, (0x10 | (1 << 10))                # DPCS sf 0 lm 1: FC << 12 past 2^31
    GTE_CASE far_low, (0x11 | (1 << 19))                # INTPL: (FC << 12 - IR << 12) >> 12 < -2^31
    GTE_CASE far_wrap, (0x14 | (1 << 19))               # CDP: the same in the far-colour step
    .pushsection .rodata.cases, "a"
case_table_end:
    .popsection

    li    $t2, GUEST_RESULT_ADDR
    la    $t0, case_table_end
    la    $t1, case_table
    subu  $t0, $t0, $t1
    srl   $t0, $t0, 3
    sw    $t0, 4($t2)
    li    $t3, GUEST_DONE_MAGIC
    sw    $t3, 0($t2)
1:  j     1b
    nop

# a0 = input block: control registers with CTC2, then data registers with LWC2.
load_state:
    .irp r, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    lw    $t0, (\r * 4)($a0)
    nop
    ctc2  $t0, $\r
    .endr
    .irp r, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    lwc2  $\r, (128 + \r * 4)($a0)
    .endr
    nop
    jr    $ra
    nop

# a1 = result cursor: data registers with SWC2, control registers with CFC2; advances a1 by 256.
store_state:
    nop
    .irp r, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    swc2  $\r, (\r * 4)($a1)
    .endr
    .irp r, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    cfc2  $t0, $\r
    nop
    sw    $t0, (128 + \r * 4)($a1)
    .endr
    addiu $a1, $a1, 256
    jr    $ra
    nop

    .section .rodata.inputs, "a"
    .balign 4
# A small scene: rotation, translation, lights, three vertices.
scene:
    .word 0x01000F00, 0x0080FE00, 0x03000E00, 0xFD000200, 0x00000E80    # RT
    .word 50, -30, 2000                                                 # TR
    .word 0x04000C00, 0xFE000200, 0x01000B00, 0x08000300, 0x00000A00    # LLM
    .word 0x200, 0x180, 0x100                                           # BK
    .word 0x02000C00, 0x01000100, 0x03000A00, 0x02000080, 0x00000900    # LCM
    .word 0x600, 0x900, 0xC00                                           # FC
    .word 0x00A00000, 0x00780000, 0x200, 0xFF00, 0x01400000             # OFX OFY H DQA DQB
    .word 0x155, 0x100, 0                                               # ZSF3 ZSF4 FLAG
    .word 0x00C8FED4, 150, 0xFF9C0190, 0xFFFFFF06, 0x02580032, 700      # V0 V1 V2
    .word 0x30806040, 0                                                 # RGBC OTZ
    .word 0x0A00, 0x0800, 0xFFFFFC00, 0x0C00                            # IR0-IR3
    .word 0x0014000A, 0x001E00C8, 0x00B40064, 0x00960078                # SXY0-2, SXYP push
    .word 800, 1200, 1500, 900                                          # SZ0-SZ3
    .word 0x11223344, 0x55667788, 0x99AABBCC, 0x12345678                # RGB0-2, RES1
    .word 0x1000, 0x2000, 0xFFFFD000, 0x4000                            # MAC0-MAC3
    .word 0x1C8F, 0xFFFF, 0x00012345, 0                                 # IRGB ORGB LZCS LZCR

# Values at the edges: every saturation path gets a chance.
extreme:
    .word 0x7FFF7FFF, 0x80008000, 0x7FFF8001, 0x80007FFF, 0xFFFF8000    # RT
    .word 0x7FFFFFF0, 0x80000010, 0x00001000                            # TR
    .word 0x7FFF8000, 0x7FFF7FFF, 0x80007FFF, 0x8000FFFF, 0x00007FFF    # LLM
    .word 0x7FFFFFFF, 0x80000000, 0x00100000                            # BK
    .word 0x80008000, 0x7FFF7FFF, 0x00010001, 0xFFFF7FFF, 0x00008000    # LCM
    .word 0x7FFFFFFF, 0x80000000, 0x00010000                            # FC
    .word 0x7FFFFFFF, 0x80000000, 0xFFFF, 0x7FFF, 0x7FFFFFFF            # OFX OFY H DQA DQB
    .word 0x7FFF, 0x8000, 0xFFFFFFFF                                    # ZSF3 ZSF4 FLAG
    .word 0x80007FFF, 0x7FFF, 0x7FFF8000, 0x8000, 0x00010001, 1         # V0 V1 V2
    .word 0xFFFFFFFF, 0xFFFF                                            # RGBC OTZ
    .word 0x7FFF, 0x8000, 0x7FFF, 0xFFFF8000                            # IR0-IR3
    .word 0x7FFF8000, 0x80007FFF, 0x7FFF7FFF, 0x80008000                # SXY0-2, SXYP push
    .word 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF                                # SZ0-SZ3
    .word 0xFFFFFFFF, 0, 0x80808080, 0xFFFFFFFF                         # RGB0-2, RES1
    .word 0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 0x80000000                # MAC0-MAC3
    .word 0x12345, 0, 0xFFFFFFFF, 0xFFFFFFFF                            # IRGB ORGB LZCS LZCR

# Identity camera for the overflow cases: RT = 1.0 on the diagonal, screen offset (160, 120), H 1000.
    .macro OVERFLOW_BLOCK trz, rbk, rfc, v0xy, v0z, rgbc, irgb
    .word 0x1000, 0, 0x1000, 0, 0x1000                                  # RT
    .word 0, 0, \trz                                                    # TR
    .word 0, 0, 0, 0, 0                                                 # LLM
    .word \rbk, 0, 0                                                    # BK
    .word 0, 0, 0, 0, 0                                                 # LCM
    .word \rfc, 0, 0                                                    # FC
    .word 0x00A00000, 0x00780000, 1000, 0, 0                            # OFX OFY H DQA DQB
    .word 0, 0, 0                                                       # ZSF3 ZSF4 FLAG
    .word \v0xy, \v0z, 0, 0, 0, 0                                       # V0 V1 V2
    .word \rgbc, 0                                                      # RGBC OTZ
    .word 0x1000, 0, 0, 0                                               # IR0-IR3
    .word 0, 0, 0, 0                                                    # SXY0-2, SXYP push
    .word 0, 0, 0, 0                                                    # SZ0-SZ3
    .word 0, 0, 0, 0                                                    # RGB0-2, RES1
    .word 0, 0, 0, 0                                                    # MAC0-MAC3
    .word \irgb, 0, 0, 0                                                 # IRGB ORGB LZCS LZCR
    .endm

screen_over:
    OVERFLOW_BLOCK 0, 0, 0, 0x4000, 0, 0, 0
depth_wrap:
    OVERFLOW_BLOCK 0x7FFFFFFF, 0, 0, 0, 1, 0, 0
far_big:
    OVERFLOW_BLOCK 0, 0, 0x625896E9, 0, 0, 0, 0
far_low:
    OVERFLOW_BLOCK 0, 0, 0x80000000, 0, 0, 0, 1
far_wrap:
    OVERFLOW_BLOCK 0, 0xFFFFFFFF, 0x7FFFFFFF, 0, 0, 0x00000080, 0
