# printf through the A-table vector, as SDK libraries call it.
    .set noreorder
    .text
    .globl printf
printf:
    li    $t2, 0xA0
    jr    $t2
    li    $t1, 0x3F
