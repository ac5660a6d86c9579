/* The serial port driven by polling the way a game's pad and card driver does: send a byte, wait
   for it to come back, wait for the acknowledge interrupt in I_STAT and acknowledge it. */
#ifndef KESTROVAN_GUEST_SIO_H
#define KESTROVAN_GUEST_SIO_H

#include <stdint.h>

#include "guest_asm.h"

#define JOY_DATA (*(volatile uint8_t*)0x1F801040)
#define JOY_STAT (*(volatile uint16_t*)0x1F801044)
#define JOY_MODE (*(volatile uint16_t*)0x1F801048)
#define JOY_CTRL (*(volatile uint16_t*)0x1F80104A)
#define JOY_BAUD (*(volatile uint16_t*)0x1F80104E)

/* One byte out, its reply back; with want_ack, waits for the acknowledge interrupt.
   Returns the reply, or -1 when the acknowledge does not come. */
static inline int sio_xfer(uint8_t out, int want_ack) {
    int t;
    uint8_t in;
    JOY_DATA = out;
    while (!(JOY_STAT & 2)) {
    }
    in = JOY_DATA;
    if (!want_ack) return in;
    for (t = 0; t < 4000; t++) {
        if (*(volatile uint32_t*)I_STAT & 0x80) {
            *(volatile uint32_t*)I_STAT = ~0x80u;
            JOY_CTRL = (uint16_t)(JOY_CTRL | 0x10);
            return in;
        }
    }
    return -1;
}

static inline void sio_select(int slot) { JOY_CTRL = (uint16_t)(0x1003 | (slot ? 0x2000 : 0)); }
static inline void sio_deselect(void) { JOY_CTRL = 0; }

/* The card's command header: 81 cmd 00 00 MSB LSB. Returns the FLAG byte or -1. */
static inline int card_header(uint8_t cmd, uint16_t sector) {
    int flag;
    if (sio_xfer(0x81, 1) != 0xFF) return -1;
    flag = sio_xfer(cmd, 1);
    if (flag < 0 || sio_xfer(0x00, 1) != 0x5A || sio_xfer(0x00, 1) != 0x5D) return -1;
    if (sio_xfer((uint8_t)(sector >> 8), 1) < 0 || sio_xfer((uint8_t)sector, 1) < 0) return -1;
    return flag;
}

/* Reads a sector of the card in slot 0; returns the end byte (0x47) or -1; *bad is set when the
   checksum does not match the data. */
static inline int card_read(uint16_t sector, uint8_t* data, int* bad) {
    int i, v;
    uint8_t sum = (uint8_t)((sector >> 8) ^ sector);
    sio_select(0);
    if (card_header(0x52, sector) < 0 || sio_xfer(0x00, 1) != 0x5C || sio_xfer(0x00, 1) != 0x5D ||
        sio_xfer(0x00, 1) != (sector >> 8) || sio_xfer(0x00, 1) != (sector & 0xFF)) {
        sio_deselect();
        return -1;
    }
    for (i = 0; i < 128; i++) {
        v = sio_xfer(0x00, 1);
        if (v < 0) {
            sio_deselect();
            return -1;
        }
        data[i] = (uint8_t)v;
        sum ^= (uint8_t)v;
    }
    v = sio_xfer(0x00, 1);
    *bad = v != sum;
    v = sio_xfer(0x00, 0);
    sio_deselect();
    return v;
}

/* Writes a sector of the card in slot 0; returns the end byte (0x47 when taken) or -1; *flag gets
   the FLAG byte of the header. */
static inline int card_write(uint16_t sector, const uint8_t* data, int* flag) {
    int i;
    uint8_t sum = (uint8_t)((sector >> 8) ^ sector);
    sio_select(0);
    *flag = card_header(0x57, sector);
    if (*flag < 0) {
        sio_deselect();
        return -1;
    }
    for (i = 0; i < 128; i++) {
        sum ^= data[i];
        if (sio_xfer(data[i], 1) < 0) {
            sio_deselect();
            return -1;
        }
    }
    if (sio_xfer(sum, 1) < 0 || sio_xfer(0x00, 1) != 0x5C || sio_xfer(0x00, 1) != 0x5D) {
        sio_deselect();
        return -1;
    }
    i = sio_xfer(0x00, 0);
    sio_deselect();
    return i;
}

#endif
