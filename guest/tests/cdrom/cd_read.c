/* Finds DATA.BIN in the disc's ISO 9660 root directory and reads it with Setloc + ReadN through
   the CD-ROM registers, taking each sector by DMA channel 3; stores the file's CRC-32, size and
   LBA in the result block. The drive is polled: interrupts stay masked. */
#include "guest_asm.h"

typedef unsigned char u8;
typedef unsigned int u32;

#define CD_INDEX (*(volatile u8*)0x1F801800)
#define CD_REG1 (*(volatile u8*)0x1F801801)
#define CD_REG2 (*(volatile u8*)0x1F801802)
#define CD_REG3 (*(volatile u8*)0x1F801803)
#define D3_MADR (*(volatile u32*)0x1F8010B0)
#define D3_BCR (*(volatile u32*)0x1F8010B4)
#define D3_CHCR (*(volatile u32*)0x1F8010B8)
#define DPCR (*(volatile u32*)0x1F8010F0)
#define RESULT ((volatile u32*)GUEST_RESULT_ADDR)

#define BUFFER ((u8*)0x80100000)

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal cd_main\n"
        "  nop\n"
        "1: j 1b\n"
        "  nop\n"
        ".previous\n");

static u8 s_resp[16];
static u32 s_errors;
static u32 s_crc_table[256];

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* Waits for the flag register to show a code; takes the response; acknowledges unless asked not to. */
static int wait_int(int keep) {
    int code, n = 0;
    CD_INDEX = 1;
    while (!(code = CD_REG3 & 7)) {
    }
    CD_INDEX = 0;
    while (CD_INDEX & 0x20) s_resp[n++ & 15] = CD_REG1;
    if (!keep) {
        CD_INDEX = 1;
        CD_REG3 = 0x1F;
        CD_INDEX = 0;
    }
    return code;
}

static void send(u8 cmd, const u8* params, int count) {
    int i;
    CD_INDEX = 0;
    for (i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
}

static void expect(int got, int want) {
    if (got != want) s_errors++;
}

static void read_sectors(u32 lba, u32 count, u8* dest) {
    u32 a = lba + 150, i;
    u8 loc[3];
    loc[0] = bcd(a / 4500);
    loc[1] = bcd(a / 75 % 60);
    loc[2] = bcd(a % 75);
    send(0x02, loc, 3); /* Setloc */
    expect(wait_int(0), 3);
    send(0x06, 0, 0); /* ReadN */
    expect(wait_int(0), 3);
    for (i = 0; i < count; i++) {
        expect(wait_int(1), 1);
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* request: sector data to the FIFO */
        D3_MADR = (u32)dest & 0xFFFFFF;
        D3_BCR = 0x00010200; /* one block of 512 words */
        D3_CHCR = 0x11000000; /* to RAM, start, trigger */
        while (D3_CHCR & 0x01000000) {
        }
        CD_INDEX = 1;
        CD_REG3 = 0x1F;
        CD_INDEX = 0;
        dest += 2048;
    }
    send(0x09, 0, 0); /* Pause */
    expect(wait_int(0), 3);
    expect(wait_int(0), 2);
}

static u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

static int name_is(const u8* rec, const char* name) {
    int n = rec[32], i;
    for (i = 0; i < n; i++)
        if (!name[i] || rec[33 + i] != (u8)name[i]) return 0;
    return name[n] == 0;
}

static u32 crc32(const u8* p, u32 n) {
    u32 c = 0xFFFFFFFF, i;
    for (i = 0; i < n; i++) c = s_crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

void cd_main(void) {
    u32 i, k, root_lba, file_lba = 0, file_size = 0;
    u8 mode = 0x80;
    for (i = 0; i < 256; i++) {
        u32 c = i;
        for (k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320 : c >> 1;
        s_crc_table[i] = c;
    }
    DPCR |= 0x8000; /* DMA channel 3 on */
    send(0x0E, &mode, 1); /* Setmode: double speed, 2048-byte sectors */
    expect(wait_int(0), 3);

    read_sectors(16, 1, BUFFER); /* primary volume descriptor */
    if (BUFFER[0] != 1 || BUFFER[1] != 'C' || BUFFER[5] != '1') s_errors += 100;
    root_lba = le32(BUFFER + 156 + 2);
    read_sectors(root_lba, 1, BUFFER);
    for (i = 0; i < 2048 && BUFFER[i];) {
        const u8* rec = BUFFER + i;
        if (name_is(rec, "DATA.BIN;1")) {
            file_lba = le32(rec + 2);
            file_size = le32(rec + 10);
            break;
        }
        i += rec[0];
    }
    if (!file_lba) s_errors += 1000;
    read_sectors(file_lba, (file_size + 2047) / 2048, BUFFER);

    RESULT[1] = crc32(BUFFER, file_size);
    RESULT[2] = file_size;
    RESULT[3] = file_lba;
    RESULT[4] = s_errors;
    RESULT[0] = GUEST_DONE_MAGIC;
}
