# Kernel calls through the A/B/C vectors, as SDK libraries make them.
    .set noreorder
    .text
.macro STUB table, num, name
    .globl \name
\name:
    li    $t2, \table
    jr    $t2
    li    $t1, \num
.endm
    STUB 0xA0, 0x3F, printf
    STUB 0xA0, 0x44, FlushCache
    STUB 0xA0, 0x2A, memcpy
    STUB 0xB0, 0x02, SetRCnt
    STUB 0xB0, 0x04, StartRCnt
    STUB 0xB0, 0x05, StopRCnt
    STUB 0xB0, 0x07, DeliverEvent
    STUB 0xB0, 0x08, OpenEvent
    STUB 0xB0, 0x09, CloseEvent
    STUB 0xB0, 0x0B, TestEvent
    STUB 0xB0, 0x0C, EnableEvent
    STUB 0xB0, 0x0E, OpenThread
    STUB 0xB0, 0x10, ChangeThread
    STUB 0xC0, 0x02, SysEnqIntRP
    STUB 0xC0, 0x03, SysDeqIntRP
