/* Every round: waits for a vblank, reads memory-card sectors through the serial port, draws into
   VRAM, uploads a block to sound RAM by DMA channel 4 (about three frames of transfer), and reads
   sectors of DATA.BIN with Setloc + ReadN and DMA channel 3. The phase word says which. After
   each round it logs a word of what it saw (results, timers, device registers, the picture read
   back); after the rounds DATA.BIN's first word asks for, it ends the run with the stack pointer
   on that log.
   Everything is polled; interrupts stay masked. */
#include <stdint.h>

#include "guest_asm.h"
#include "guest_cdrom.h"
#include "guest_sio.h"
#include "state_link.h"

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define D4_MADR REG32(0x1F8010C0)
#define D4_BCR REG32(0x1F8010C4)
#define D4_CHCR REG32(0x1F8010C8)
#define DPCR REG32(0x1F8010F0)
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define GPUREAD REG32(0x1F801810)
#define SPU_XFER_ADDR REG16(0x1F801DA6)
#define SPU_SPUCNT REG16(0x1F801DAA)
#define SPU_XFER_CTRL REG16(0x1F801DAC)
#define ISTAT REG32(I_STAT)
#define IMASK REG32(I_MASK)
#define RESULT ((volatile uint32_t*)GUEST_RESULT_ADDR)
#define LOG ((volatile uint32_t*)STATE_LOG_ADDR)
#define STR(x) #x
#define XSTR(x) STR(x)

#define CD_BUFFER ((uint8_t*)0x80100000)
#define SPU_BUFFER ((uint32_t*)0x80140000)

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal state_main\n"
        "  nop\n"
        "  li $sp, " XSTR(STATE_LOG_ADDR) "+" XSTR(STATE_LOG_SP_OFFSET) "\n"
        "  jr $zero\n" /* the end of the run */
        "  nop\n"
        ".previous\n");

static uint8_t s_card[128];

static void error(void) { RESULT[STATE_RES_ERRORS]++; }

/* The next vblank, not one that was raised while the round ran. */
static void wait_vblank(void) {
    ISTAT = ~1u;
    while (!(ISTAT & 1)) {
    }
    ISTAT = ~1u;
}

/* ---- GPU ---- */

static void gpu_setup(void) {
    GP1 = 0x00000000;               /* reset */
    GP1 = 0x08000001;               /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x05000000;               /* display start 0,0 */
    GP1 = 0x06C60260;               /* horizontal range */
    GP1 = 0x07046C10;               /* vertical range */
    GP1 = 0x03000000;               /* display on */
    GP0 = 0xE1000400;               /* draw to the displayed area allowed */
    GP0 = 0xE3000000;               /* draw area top-left 0,0 */
    GP0 = 0xE4000000 | (239 << 10) | 319;
    GP0 = 0xE5000000;
}

static void draw(uint32_t k) {
    uint32_t x = (k * 37) % 280, y = (k * 23) % 200;
    GP0 = 0x02000000 | ((k * 0x10305) & 0xFFFFFF); /* fill */
    GP0 = ((k % 4) * 60 << 16) | ((k % 5) * 64);
    GP0 = (40 << 16) | 48;
    GP0 = 0x20000000 | ((k * 0x0A1F37) & 0xFFFFFF); /* flat triangle */
    GP0 = (y << 16) | x;
    GP0 = ((y + 30) << 16) | (x + 5);
    GP0 = ((y + 8) << 16) | (x + 40);
}

/* ---- sound RAM by DMA channel 4: 48 cycles per word ---- */

static void spu_upload(uint32_t k) {
    uint32_t i;
    for (i = 0; i < STATE_SPU_WORDS; i += 61) SPU_BUFFER[i] = k * 0x9E3779B9u + i;
    SPU_SPUCNT = 0xC000;
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = (uint16_t)((0x1000 + (k % 3) * 0x20000) / 8);
    SPU_SPUCNT = 0xC020; /* DMA write */
    D4_MADR = (uint32_t)SPU_BUFFER & 0xFFFFFF;
    D4_BCR = ((STATE_SPU_WORDS / 8) << 16) | 8;
    D4_CHCR = 0x01000201;
    while (D4_CHCR & 0x01000000) {
    }
    SPU_SPUCNT = 0xC000;
}

/* ---- CD-ROM ---- */

static void cd_read(uint32_t lba, uint32_t count, uint8_t* dest) {
    RESULT[STATE_RES_ERRORS] += cd_read_sectors(lba, count, dest);
}

static uint32_t find_file(const char* name, uint32_t* size) {
    uint32_t i, root;
    cd_read(16, 1, CD_BUFFER);
    root = cd_le32(CD_BUFFER + 156 + 2);
    cd_read(root, 1, CD_BUFFER);
    for (i = 0; i < 2048 && CD_BUFFER[i];) {
        const uint8_t* rec = CD_BUFFER + i;
        if (cd_name_is(rec, name)) {
            *size = cd_le32(rec + 10);
            return cd_le32(rec + 2);
        }
        i += rec[0];
    }
    error();
    return 0;
}

/* ---- the round's log word ---- */

static uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 0x01000193u; }

static uint32_t round_word(void) {
    static const uint32_t regs[] = {
        0x1F801100, 0x1F801110, 0x1F801120, /* root counter values */
        I_STAT,     0x1F801814,             /* GPU status */
        0x1F8010B0, 0x1F8010B4, 0x1F8010B8, /* DMA 3 */
        0x1F8010C0, 0x1F8010C4, 0x1F8010C8, /* DMA 4 */
        0x1F8010F4,                         /* DMA interrupts */
    };
    uint32_t h = 0x811C9DC5u, i;
    for (i = 1; i <= STATE_RES_PHASE; i++) h = mix(h, RESULT[i]);
    for (i = 0; i < sizeof regs / sizeof regs[0]; i++) h = mix(h, REG32(regs[i]));
    h = mix(h, REG8(0x1F801800));  /* CD-ROM status */
    h = mix(h, REG16(0x1F801DAE)); /* SPU status */
    GP0 = 0xC0000000;              /* the drawn picture, back to the CPU */
    GP0 = 0;
    GP0 = (240 << 16) | 320;
    for (i = 0; i < 320 * 240 / 2; i++) h = mix(h, GPUREAD);
    return h;
}

void state_main(void) {
    uint32_t k, i, size = 0, lba, sectors, rounds;
    uint8_t mode = 0x80;
    int bad = 0;
    IMASK = 0;
    ISTAT = 0;
    DPCR |= 0x00088000; /* channels 3 and 4 */
    JOY_CTRL = 0x40;
    JOY_MODE = 0x0D;
    JOY_BAUD = 0x88;
    gpu_setup();
    cd_send(0x0E, &mode, 1); /* Setmode: double speed, 2048-byte sectors */
    if (cd_wait_int(0) != 3) error();
    lba = find_file("DATA.BIN;1", &size);
    sectors = (size + 2047) / 2048;
    if (sectors < STATE_CD_SECTORS) sectors = STATE_CD_SECTORS;
    cd_read(lba, 1, CD_BUFFER);
    rounds = cd_le32(CD_BUFFER);
    for (k = 1;; k++) {
        RESULT[STATE_RES_PHASE] = STATE_PHASE_VBLANK;
        wait_vblank();
        RESULT[STATE_RES_PHASE] = STATE_PHASE_CARD;
        for (i = 0; i < STATE_CARD_SECTORS; i++) {
            if (card_read((uint16_t)((k * STATE_CARD_SECTORS + i) % 1024), s_card, &bad) != 0x47 || bad) error();
            RESULT[STATE_RES_CARD_SUM] += cd_le32(s_card) + cd_le32(s_card + 124);
        }
        RESULT[STATE_RES_PHASE] = STATE_PHASE_DRAW;
        draw(k);
        RESULT[STATE_RES_PHASE] = STATE_PHASE_SPU;
        spu_upload(k);
        RESULT[STATE_RES_PHASE] = STATE_PHASE_CD;
        cd_read(lba + (k * STATE_CD_SECTORS) % (sectors - STATE_CD_SECTORS + 1), STATE_CD_SECTORS, CD_BUFFER);
        for (i = 0; i < STATE_CD_SECTORS * 2048; i += 4) RESULT[STATE_RES_CD_SUM] += cd_le32(CD_BUFFER + i) ^ i;
        RESULT[STATE_RES_LOOPS] = k;
        LOG[(k - 1) % STATE_LOG_RESULTS] = round_word();
        if (k == rounds) break;
    }
    for (i = 0; i < STATE_LOG_WORDS - STATE_LOG_RESULTS; i++) LOG[STATE_LOG_RESULTS + i] = RESULT[i];
}
