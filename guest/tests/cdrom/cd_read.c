/* Finds DATA.BIN in the disc's ISO 9660 root directory and reads it with Setloc + ReadN through
   the CD-ROM registers, taking each sector by DMA channel 3; stores the file's CRC-32, size and
   LBA in the result block. The drive is polled: interrupts stay masked. */
#include "guest_asm.h"
#include "guest_cdrom.h"

typedef unsigned char u8;
typedef unsigned int u32;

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

static u32 s_errors;
static u32 s_crc_table[256];

static void read_sectors(u32 lba, u32 count, u8* dest) { s_errors += cd_read_sectors(lba, count, dest); }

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
    cd_send(0x0E, &mode, 1); /* Setmode: double speed, 2048-byte sectors */
    if (cd_wait_int(0) != 3) s_errors++;

    read_sectors(16, 1, BUFFER); /* primary volume descriptor */
    if (BUFFER[0] != 1 || BUFFER[1] != 'C' || BUFFER[5] != '1') s_errors += 100;
    root_lba = cd_le32(BUFFER + 156 + 2);
    read_sectors(root_lba, 1, BUFFER);
    for (i = 0; i < 2048 && BUFFER[i];) {
        const u8* rec = BUFFER + i;
        if (cd_name_is(rec, "DATA.BIN;1")) {
            file_lba = cd_le32(rec + 2);
            file_size = cd_le32(rec + 10);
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
