/* Drives the serial port the way a game's pad and card driver does, by polling: select, send a
   byte, wait for it to arrive back, wait for the acknowledge interrupt in I_STAT, acknowledge it.
   Mode 0 polls pad 1 once per frame, then writes a card sector and reads it back; mode 1 reads
   HOST_COUNT sectors back to back. Results go to the result area (sio_link.h). */
#include <stdint.h>

#include "guest_asm.h"
#include "guest_sio.h"
#include "sio_link.h"

#define ISTAT (*(volatile uint32_t*)I_STAT)
#define IMASK (*(volatile uint32_t*)I_MASK)
#define RESULT ((volatile uint32_t*)GUEST_RESULT_ADDR)
#define HOST_MODE (*(volatile uint32_t*)SIO_HOST_MODE)
#define HOST_FRAME (*(volatile uint32_t*)SIO_HOST_FRAME)
#define HOST_COUNT (*(volatile uint32_t*)SIO_HOST_COUNT)

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal sio_main\n"
        "  nop\n"
        "1: j 1b\n"
        "  nop\n"
        ".previous\n");

static uint8_t s_data[128];

static void fail(uint32_t step) {
    if (!RESULT[SIO_RES_ERROR]) RESULT[SIO_RES_ERROR] = step;
}

static void wait_vblank(void) {
    while (!(ISTAT & 1)) {
    }
    ISTAT = ~1u;
}

static uint32_t poll_pad(void) {
    uint32_t b0, b1;
    sio_select(0);
    if (sio_xfer(0x01, 1) < 0 || sio_xfer(0x42, 1) != 0x41 || sio_xfer(0x00, 1) != 0x5A) {
        sio_deselect();
        return 0xFFFFFFFFu;
    }
    b0 = (uint32_t)sio_xfer(0x00, 1);
    b1 = (uint32_t)sio_xfer(0x00, 0);
    sio_deselect();
    return b0 | (b1 << 8);
}

static void pad_and_card(void) {
    int i, flag = 0, bad = 0;
    for (i = 0; i < SIO_PAD_POLLS; i++) {
        wait_vblank();
        RESULT[SIO_RES_PAD_LOG + 2 * i] = HOST_FRAME;
        RESULT[SIO_RES_PAD_LOG + 2 * i + 1] = poll_pad();
        RESULT[SIO_RES_POLLS] = (uint32_t)(i + 1);
    }
    for (i = 0; i < 128; i++) s_data[i] = (uint8_t)(i * 3 + 0x11);
    wait_vblank();
    RESULT[SIO_RES_WRITE_FRAME] = HOST_FRAME;
    RESULT[SIO_RES_WRITE_END] = (uint32_t)card_write(SIO_CARD_SECTOR, s_data, &flag);
    RESULT[SIO_RES_FLAG0] = (uint32_t)flag;
    for (i = 0; i < 128; i++) s_data[i] = 0;
    wait_vblank();
    wait_vblank();
    RESULT[SIO_RES_READ_END] = (uint32_t)card_read(SIO_CARD_SECTOR, s_data, &bad);
    if (bad) fail(2);
    for (i = 0; i < 128; i++)
        if (s_data[i] != (uint8_t)(i * 3 + 0x11)) fail(3);
    sio_select(0);
    RESULT[SIO_RES_FLAG1] = (uint32_t)card_header(0x53, 0);
    sio_deselect();
}

static void bulk_read(void) {
    int s, bad = 0, n = HOST_COUNT ? (int)HOST_COUNT : 128;
    for (s = 0; s < n; s++) {
        if (card_read((uint16_t)s, s_data, &bad) != 0x47) fail(0x100 + (uint32_t)s);
        if (bad) RESULT[SIO_RES_BAD_CHECKSUMS]++;
        RESULT[SIO_RES_SECTORS] = (uint32_t)(s + 1);
    }
}

void sio_main(void) {
    IMASK = 0;
    ISTAT = 0;
    JOY_CTRL = 0x40; /* reset */
    JOY_MODE = 0x0D;
    JOY_BAUD = 0x88;
    if (HOST_MODE == 1)
        bulk_read();
    else
        pad_and_card();
    RESULT[SIO_RES_DONE] = GUEST_DONE_MAGIC;
}
