/* The CD-ROM controller and DMA channel 3 driven by polling, as the test programs use them:
   commands with their parameters, interrupt codes with their responses, Setloc + ReadN reads of
   2048-byte sectors, and the ISO 9660 root directory. Interrupts stay masked. */
#ifndef KESTROVAN_GUEST_CDROM_H
#define KESTROVAN_GUEST_CDROM_H

#include <stdint.h>

#define CD_INDEX (*(volatile uint8_t*)0x1F801800)
#define CD_REG1 (*(volatile uint8_t*)0x1F801801)
#define CD_REG2 (*(volatile uint8_t*)0x1F801802)
#define CD_REG3 (*(volatile uint8_t*)0x1F801803)
#define D3_MADR (*(volatile uint32_t*)0x1F8010B0)
#define D3_BCR (*(volatile uint32_t*)0x1F8010B4)
#define D3_CHCR (*(volatile uint32_t*)0x1F8010B8)

static uint8_t cd_resp[16];

/* Waits for the flag register to show a code; takes the response; acknowledges unless asked not to. */
static inline int cd_wait_int(int keep) {
    int code, n = 0;
    CD_INDEX = 1;
    while (!(code = CD_REG3 & 7)) {
    }
    CD_INDEX = 0;
    while (CD_INDEX & 0x20) cd_resp[n++ & 15] = CD_REG1;
    if (!keep) {
        CD_INDEX = 1;
        CD_REG3 = 0x1F;
        CD_INDEX = 0;
    }
    return code;
}

static inline void cd_send(uint8_t cmd, const uint8_t* params, int count) {
    int i;
    CD_INDEX = 0;
    for (i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
}

static inline uint8_t cd_bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

/* Reads count sectors from lba into dest, each by DMA channel 3 (which must be enabled in DPCR);
   returns how many interrupt codes were not the expected ones. */
static inline uint32_t cd_read_sectors(uint32_t lba, uint32_t count, uint8_t* dest) {
    uint32_t a = lba + 150, i, errors = 0;
    uint8_t loc[3];
    loc[0] = cd_bcd(a / 4500);
    loc[1] = cd_bcd(a / 75 % 60);
    loc[2] = cd_bcd(a % 75);
    cd_send(0x02, loc, 3); /* Setloc */
    errors += cd_wait_int(0) != 3;
    cd_send(0x06, 0, 0); /* ReadN */
    errors += cd_wait_int(0) != 3;
    for (i = 0; i < count; i++) {
        errors += cd_wait_int(1) != 1;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* request: sector data to the FIFO */
        D3_MADR = (uint32_t)dest & 0xFFFFFF;
        D3_BCR = 0x00010200;  /* one block of 512 words */
        D3_CHCR = 0x11000000; /* to RAM, start, trigger */
        while (D3_CHCR & 0x01000000) {
        }
        CD_INDEX = 1;
        CD_REG3 = 0x1F;
        CD_INDEX = 0;
        dest += 2048;
    }
    cd_send(0x09, 0, 0); /* Pause */
    errors += cd_wait_int(0) != 3;
    errors += cd_wait_int(0) != 2;
    return errors;
}

static inline uint32_t cd_le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

static inline int cd_name_is(const uint8_t* rec, const char* name) {
    int n = rec[32], i;
    for (i = 0; i < n; i++)
        if (!name[i] || rec[33 + i] != (uint8_t)name[i]) return 0;
    return name[n] == 0;
}

#endif
