# Kernel calls: t1 holds the function number, the jump goes through the vector's table.
    .set noreorder
    .text
.macro KCALL table, num, name
    .globl \name
    .type \name, @function
\name:
    li    $t2, \table
    jr    $t2
    li    $t1, \num
.endm
    KCALL 0xA0, 0x00, open
    KCALL 0xA0, 0x01, lseek
    KCALL 0xA0, 0x02, read
    KCALL 0xA0, 0x03, write
    KCALL 0xA0, 0x04, close
    KCALL 0xA0, 0x1A, strncpy
    KCALL 0xA0, 0x2A, memcpy
    KCALL 0xA0, 0x2B, memset
    KCALL 0xA0, 0x3F, printf
    KCALL 0xA0, 0x44, FlushCache
    KCALL 0xB0, 0x08, OpenEvent
    KCALL 0xB0, 0x09, CloseEvent
    KCALL 0xB0, 0x0B, TestEvent
    KCALL 0xB0, 0x0C, EnableEvent
    KCALL 0xB0, 0x12, InitPad
    KCALL 0xB0, 0x13, StartPad
    KCALL 0xB0, 0x14, StopPad
    KCALL 0xB0, 0x41, format
    KCALL 0xB0, 0x42, firstfile
    KCALL 0xB0, 0x43, nextfile
    KCALL 0xB0, 0x45, erase
    KCALL 0xB0, 0x54, GetLastError
    KCALL 0xB0, 0x5B, ChangeClearPad
    KCALL 0xC0, 0x02, SysEnqIntRP
    KCALL 0xC0, 0x03, SysDeqIntRP

# System call 1 and 2: the kernel flips the interrupt enable of the caller's status word.
    .globl EnterCriticalSection
    .type EnterCriticalSection, @function
EnterCriticalSection:
    li    $a0, 1
    syscall
    jr    $ra
    nop
    .globl ExitCriticalSection
    .type ExitCriticalSection, @function
ExitCriticalSection:
    li    $a0, 2
    syscall
    jr    $ra
    nop

    KCALL 0xB0, 0x02, SetRCnt
    KCALL 0xB0, 0x04, StartRCnt
    KCALL 0xA0, 0xA4, CdGetLbn
