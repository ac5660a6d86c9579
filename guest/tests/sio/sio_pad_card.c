/* Drives the serial port the way a game's pad and card driver does, by polling: select, send a
   byte, wait for it to arrive back, wait for the acknowledge interrupt in I_STAT, acknowledge it.
   Mode 0 polls pad 1 once per frame, then writes a card sector and reads it back; mode 1 reads
   HOST_COUNT sectors back to back. Results go to the result area (sio_link.h). */
#include <stdint.h>

#include "guest_asm.h"
#include "sio_link.h"

#define JOY_DATA (*(volatile uint8_t*)0x1F801040)
#define JOY_STAT (*(volatile uint16_t*)0x1F801044)
#define JOY_MODE (*(volatile uint16_t*)0x1F801048)
#define JOY_CTRL (*(volatile uint16_t*)0x1F80104A)
#define JOY_BAUD (*(volatile uint16_t*)0x1F80104E)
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

static void select_slot(int slot) { JOY_CTRL = (uint16_t)(0x1003 | (slot ? 0x2000 : 0)); }
static void deselect(void) { JOY_CTRL = 0; }

/* One byte out, its reply back; with want_ack, waits for the acknowledge interrupt.
   Returns the reply, or -1 when the acknowledge does not come. */
static int xfer(uint8_t out, int want_ack) {
    int t;
    uint8_t in;
    JOY_DATA = out;
    while (!(JOY_STAT & 2)) {
    }
    in = JOY_DATA;
    if (!want_ack) return in;
    for (t = 0; t < 4000; t++) {
        if (ISTAT & 0x80) {
            ISTAT = ~0x80u;
            JOY_CTRL = (uint16_t)(JOY_CTRL | 0x10);
            return in;
        }
    }
    return -1;
}

static uint32_t poll_pad(void) {
    uint32_t b0, b1;
    select_slot(0);
    if (xfer(0x01, 1) < 0 || xfer(0x42, 1) != 0x41 || xfer(0x00, 1) != 0x5A) {
        deselect();
        return 0xFFFFFFFFu;
    }
    b0 = (uint32_t)xfer(0x00, 1);
    b1 = (uint32_t)xfer(0x00, 0);
    deselect();
    return b0 | (b1 << 8);
}

/* The card's command header: 81 cmd 00 00 MSB LSB. Returns the FLAG byte or -1. */
static int card_header(uint8_t cmd, uint16_t sector) {
    int flag;
    if (xfer(0x81, 1) != 0xFF) return -1;
    flag = xfer(cmd, 1);
    if (flag < 0 || xfer(0x00, 1) != 0x5A || xfer(0x00, 1) != 0x5D) return -1;
    if (xfer((uint8_t)(sector >> 8), 1) < 0 || xfer((uint8_t)sector, 1) < 0) return -1;
    return flag;
}

static int card_write(uint16_t sector, const uint8_t* data, int* flag) {
    int i;
    uint8_t sum = (uint8_t)((sector >> 8) ^ sector);
    select_slot(0);
    *flag = card_header(0x57, sector);
    if (*flag < 0) {
        deselect();
        return -1;
    }
    for (i = 0; i < 128; i++) {
        sum ^= data[i];
        if (xfer(data[i], 1) < 0) {
            deselect();
            return -1;
        }
    }
    if (xfer(sum, 1) < 0 || xfer(0x00, 1) != 0x5C || xfer(0x00, 1) != 0x5D) {
        deselect();
        return -1;
    }
    i = xfer(0x00, 0);
    deselect();
    return i;
}

/* Returns the end byte; *bad is set when the checksum does not match the data. */
static int card_read(uint16_t sector, uint8_t* data, int* bad) {
    int i, v;
    uint8_t sum = (uint8_t)((sector >> 8) ^ sector);
    select_slot(0);
    if (card_header(0x52, sector) < 0 || xfer(0x00, 1) != 0x5C || xfer(0x00, 1) != 0x5D ||
        xfer(0x00, 1) != (sector >> 8) || xfer(0x00, 1) != (sector & 0xFF)) {
        deselect();
        return -1;
    }
    for (i = 0; i < 128; i++) {
        v = xfer(0x00, 1);
        if (v < 0) {
            deselect();
            return -1;
        }
        data[i] = (uint8_t)v;
        sum ^= (uint8_t)v;
    }
    v = xfer(0x00, 1);
    *bad = v != sum;
    v = xfer(0x00, 0);
    deselect();
    return v;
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
    select_slot(0);
    RESULT[SIO_RES_FLAG1] = (uint32_t)card_header(0x53, 0);
    deselect();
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
