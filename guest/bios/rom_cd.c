/* CD-ROM drive: the controller's command protocol (index register, parameter and
 * response FIFOs, interrupt flags) polled with the drive's interrupt line masked,
 * sectors moved into RAM by DMA channel 3. A disc image that the host left in RAM
 * stands in for the drive when its descriptor is present. */
#include "openbios.h"

#define CD_INDEX 0x1F801800u /* write: bank; read: status */
#define CD_REG1 0x1F801801u  /* bank 0 write: command; read: response byte */
#define CD_REG2 0x1F801802u  /* bank 0 write: parameter; bank 1 write: interrupt enable */
#define CD_REG3 0x1F801803u  /* bank 0 write: request; bank 1 read: flags, write: acknowledge */
#define D3_MADR 0x1F8010B0u
#define D3_BCR 0x1F8010B4u
#define D3_CHCR 0x1F8010B8u
#define DPCR 0x1F8010F0u

#define CMD_GETSTAT 0x01
#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_INIT 0x0A
#define CMD_SETMODE 0x0E

#define INT_DATA 1
#define INT_DONE 2
#define INT_ACK 3
#define INT_ERROR 5

#define STAT_SHELL_OPEN 0x10
#define STATUS_RESPONSE 0x20 /* response FIFO not empty */
#define MODE_SPEED2X 0x80

/* Poll budgets in loop iterations (a pass is a few dozen cycles): a first response is
 * there at once, a second one or a sector comes within about a million cycles. */
#define WAIT_FIRST 20000
#define WAIT_SECOND 400000

static u8 s_sector[2048] __attribute__((aligned(4)));
static u32 s_cached_lba;
static int s_state;         /* 0 not set up, 1 ready, -1 failed */
static int s_pause_pending; /* a Pause waits for its second response */
static u8 s_resp[16];
static const u8* s_ramdisc;
static u32 s_ramdisc_sectors;

static int wait_flags(u32 budget) {
    MEM8(CD_INDEX) = 1;
    for (; budget; budget--) {
        u32 f = MEM8(CD_REG3) & 7;
        if (f) return (int)f;
    }
    return 0;
}

/* Reads the response bytes and acknowledges the interrupt, at the drive and at I_STAT. */
static void take_response(void) {
    u32 n = 0;
    while ((MEM8(CD_INDEX) & STATUS_RESPONSE) && n < sizeof s_resp) s_resp[n++] = MEM8(CD_REG1);
    MEM8(CD_INDEX) = 1;
    MEM8(CD_REG3) = 0x1F;
    MEM32(I_STAT) = ~0x4u;
}

/* Sends a command and returns its first interrupt code (0 when the drive never answers).
 * Data-ready interrupts of a stream that is still running are taken on the way. */
static int command(u32 cmd, const u8* params, u32 count) {
    int f;
    u32 i;
    s_pause_pending = 0;
    MEM8(CD_INDEX) = 1;
    MEM8(CD_REG3) = 0x5F; /* acknowledge everything, empty the parameter FIFO */
    MEM8(CD_INDEX) = 0;
    for (i = 0; i < count; i++) MEM8(CD_REG2) = params[i];
    MEM8(CD_REG1) = cmd;
    while ((f = wait_flags(WAIT_FIRST)) == INT_DATA) take_response();
    if (f) take_response();
    return f;
}

static int second_response(void) {
    int f = wait_flags(WAIT_SECOND);
    if (f) take_response();
    return f;
}

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

static int ramdisc_present(void) {
    const u32* d = (const u32*)(0x80000000u + OPENBIOS_RAMDISC);
    if (d[0] != OPENBIOS_RAMDISC_MAGIC) return 0;
    s_ramdisc = (const u8*)(d[1] | 0x80000000u);
    s_ramdisc_sectors = d[2];
    return 1;
}

static const u8 s_mode[1] = {MODE_SPEED2X};

/* Sets the drive up once; later calls find it ready. */
int cd_init(void) {
    if (s_state == 1) return 0;
    s_cached_lba = 0xFFFFFFFFu;
    s_ramdisc = 0;
    if (ramdisc_present()) {
        s_state = 1;
        return 0;
    }
    s_state = -1;
    MEM32(DPCR) |= 0x8000u; /* DMA channel 3 on */
    MEM8(CD_INDEX) = 1;
    MEM8(CD_REG2) = 0x1F;   /* every drive interrupt reaches the flags */
    if (command(CMD_INIT, 0, 0) != INT_ACK) {
        rom_printf("OpenBIOS: no CD-ROM drive answers\n");
        return -1;
    }
    second_response();
    command(CMD_SETMODE, s_mode, 1);
    if (command(CMD_GETSTAT, 0, 0) != INT_ACK || (s_resp[0] & STAT_SHELL_OPEN)) {
        rom_printf("OpenBIOS: no disc in the drive\n");
        return -1;
    }
    s_state = 1;
    return 0;
}

static int transfer_sector(void* dst) {
    u32 budget = WAIT_FIRST;
    MEM8(CD_INDEX) = 0;
    MEM8(CD_REG3) = 0x80; /* let the sector out */
    MEM32(D3_MADR) = (u32)dst;
    MEM32(D3_BCR) = 0x00010200u; /* 512 words */
    MEM32(D3_CHCR) = 0x11000000u;
    while (MEM32(D3_CHCR) & 0x01000000u)
        if (--budget == 0) return -1;
    MEM8(CD_INDEX) = 0;
    MEM8(CD_REG3) = 0x00;
    return 0;
}

int cd_read(u32 lba, u32 count, void* dst) {
    u8 loc[3];
    u32 i, abs = lba + 150;
    int ok = 0;
    if (s_state != 1) return -1;
    if (s_ramdisc) {
        if (lba >= s_ramdisc_sectors || count > s_ramdisc_sectors - lba) return -1;
        memcpy(dst, s_ramdisc + lba * 2048, count * 2048);
        return 0;
    }
    loc[0] = bcd(abs / 4500);
    loc[1] = bcd(abs / 75 % 60);
    loc[2] = bcd(abs % 75);
    /* The program may have left the drive in another mode. */
    if (command(CMD_SETMODE, s_mode, 1) != INT_ACK) return -1;
    if (command(CMD_SETLOC, loc, 3) != INT_ACK || command(CMD_READN, 0, 0) != INT_ACK) return -1;
    for (i = 0; i < count; i++) {
        int f = wait_flags(WAIT_SECOND);
        if (f != INT_DATA) {
            if (f) take_response();
            ok = -1;
            break;
        }
        if (transfer_sector((u8*)dst + i * 2048) != 0) ok = -1;
        take_response();
        if (ok) break;
    }
    if (command(CMD_PAUSE, 0, 0) == INT_ACK) s_pause_pending = 1;
    return ok;
}

const u8* cd_sector(u32 lba) {
    if (lba == s_cached_lba) return s_sector;
    s_cached_lba = 0xFFFFFFFFu;
    if (cd_read(lba, 1, s_sector) != 0) return 0;
    s_cached_lba = lba;
    return s_sector;
}

void cd_idle(void) {
    if (!s_pause_pending) return;
    s_pause_pending = 0;
    second_response();
}

/* A(54h)/A(71h) _96_init: sets the drive up again. */
int rom_cd_reinit(void) {
    s_state = 0;
    return cd_init() == 0;
}

/* A(A4h) CdGetLbn(path): the first sector of a file, or -1. */
int rom_cd_get_lbn(const char* path) {
    struct iso_file f;
    if (rom_strcasecmp_n(path, "cdrom:", 6) == 0) path += 6;
    if (cd_init() != 0 || iso_find(path, &f) != 0) return -1;
    return (int)f.lba;
}

/* A(A6h) CdGetStatus */
int rom_cd_get_status(void) {
    if (s_ramdisc) return 0x02;
    return command(CMD_GETSTAT, 0, 0) == INT_ACK ? s_resp[0] : -1;
}

/* A(A5h) CdReadSector(count, lba, dst) */
int rom_cd_read_sector(u32 count, u32 lba, void* dst) {
    if (cd_init() != 0) return -1;
    if (cd_read(lba, count, dst) != 0) return -1;
    cd_idle();
    return (int)count;
}
