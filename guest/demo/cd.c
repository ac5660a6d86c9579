/* CD-ROM drive through its four ports. Responses and data-ready interrupts are taken by a
 * handler on the kernel's interrupt chain, so sectors keep arriving while the frame is drawn. */
#include "kv_bios.h"
#include "kv_cd.h"

/* Sends commands to the drive and collects its answers and sectors in an interrupt handler.
   command() writes a request and polls s_seen, which cd_interrupt fills, so the handler must be
   linked and the interrupt claimed before a command can succeed. Sectors go by DMA into a ring
   that the reader empties with cd_ring_peek and cd_ring_pop. */
#define CMD_GETSTAT 0x01
#define CMD_SETLOC 0x02
#define CMD_PLAY 0x03
#define CMD_PAUSE 0x09
#define CMD_DEMUTE 0x0C
#define CMD_SETFILTER 0x0D
#define CMD_SETMODE 0x0E
#define CMD_GETTN 0x13
#define CMD_GETTD 0x14
#define CMD_READS 0x1B

#define INT_DATA 1
#define INT_COMPLETE 2
#define INT_ACK 3
#define INT_END 4
#define INT_ERROR 5

#define WAIT_BUDGET 3000000

static u32 s_chain[4];
static u32 s_ring[CD_RING_SLOTS][512];
/* Both run on without wrapping to the ring size; their difference is the number of waiting
   sectors, and equal values mean empty. */
static volatile u32 s_head, s_tail; /* sectors written, sectors taken */
static volatile u32 s_lost;
static volatile u32 s_seen;         /* bit n: interrupt n since the last command */
/* Each drive interrupt can overwrite these bytes, so read them right after command() returns. */
static volatile u8 s_resp[16];
static volatile u32 s_play_end;
static int s_claimed;

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }
static u32 from_bcd(u8 v) { return (u32)(v >> 4) * 10 + (v & 15); }

static void take_response(void) {
    u32 n = 0;
    CD_INDEX = 0;
    while ((CD_INDEX & 0x20) && n < sizeof s_resp) s_resp[n++] = CD_REG1;
}

static int cd_interrupt(void) {
    u32 code;
    if (!(I_STAT & I_MASK & IRQ_CDROM)) return 0;
    I_STAT = ~IRQ_CDROM; /* before the drive's acknowledge, so a queued answer raises it again */
    CD_INDEX = 1;
    code = CD_REG3 & 7;
    if (!code) return 0;
    take_response();
    if (code == INT_DATA) {
        /* With the ring full the sector is dropped and counted, which protects slots the reader
           has not released. */
        if (s_head - s_tail < CD_RING_SLOTS) {
            CD_REG3 = 0x80; /* sector to the data FIFO */
            DMA_MADR(DMA_CDROM) = (u32)s_ring[s_head % CD_RING_SLOTS] & 0xFFFFFF;
            DMA_BCR(DMA_CDROM) = 0x00010200; /* one block of 512 words */
            DMA_CHCR(DMA_CDROM) = 0x11000000;
            dma_wait(DMA_CDROM);
            CD_REG3 = 0x00;
            s_head++;
        } else {
            s_lost++;
        }
    } else if (code == INT_END) {
        s_play_end = 1;
    }
    s_seen |= 1u << code;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    return 0;
}

/* Returns -1 on a drive error or when the polling budget runs out. second also waits for the
   completion interrupt, as pausing needs. */
static int command(u8 cmd, const u8* params, int count, int second) {
    u32 t;
    int i;
    /* Must be cleared before the command goes out, or an earlier answer would end the wait. */
    s_seen = 0;
    CD_INDEX = 0;
    for (i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
    for (t = 0; !(s_seen & (1u << INT_ACK | 1u << INT_ERROR)); t++)
        if (t == WAIT_BUDGET) return -1;
    if (s_seen & 1u << INT_ERROR) return -1;
    if (second) {
        for (t = 0; !(s_seen & (1u << INT_COMPLETE | 1u << INT_ERROR)); t++)
            if (t == WAIT_BUDGET) return -1;
        if (s_seen & 1u << INT_ERROR) return -1;
    }
    return 0;
}

void cd_init(void) {
    s_chain[0] = 0;
    s_chain[1] = 0;
    s_chain[2] = (u32)cd_interrupt;
    s_chain[3] = 0;
    /* Interrupts stay off while the handler is linked, so the chain is not walked half changed. */
    EnterCriticalSection();
    SysEnqIntRP(0, s_chain);
    ExitCriticalSection();
    dma_enable(DMA_CDROM);
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* every drive interrupt raises the line */
    cd_claim();
    command(CMD_DEMUTE, 0, 0, 0);
}

void cd_claim(void) {
    if (s_claimed) return;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    I_STAT = ~IRQ_CDROM;
    I_MASK |= IRQ_CDROM;
    s_claimed = 1;
}

void cd_release(void) {
    if (!s_claimed) return;
    /* Pause and mode change need the drive's interrupt, so they come before it is masked. */
    cd_pause();
    cd_set_mode(CD_MODE_SPEED2X);
    I_MASK &= ~IRQ_CDROM;
    s_claimed = 0;
}

int cd_set_mode(u8 mode) { return command(CMD_SETMODE, &mode, 1, 0); }

int cd_set_filter(u8 file, u8 channel) {
    u8 p[2] = {file, channel};
    return command(CMD_SETFILTER, p, 2, 0);
}

/* Sector 0 lies 150 frames into the disc: lba 16 becomes 166, sent as 00:02:16 in BCD. */
static int setloc(u32 lba) {
    u8 p[3];
    lba += 150;
    p[0] = bcd(lba / 4500);
    p[1] = bcd(lba / 75 % 60);
    p[2] = bcd(lba % 75);
    return command(CMD_SETLOC, p, 3, 0);
}

int cd_read_stream(u32 lba) {
    s_head = s_tail = 0;
    if (setloc(lba)) return -1;
    return command(CMD_READS, 0, 0, 0);
}

int cd_pause(void) { return command(CMD_PAUSE, 0, 0, 1); }

int cd_track_count(void) {
    if (command(CMD_GETTN, 0, 0, 0)) return 0;
    return (int)from_bcd(s_resp[2]);
}

int cd_play_track(int track) {
    u8 t = bcd((u32)track), p[3];
    if (command(CMD_GETTD, &t, 1, 0)) return -1;
    /* The drive's minute and second are already BCD and go back unchanged; the frame is set to 0. */
    p[0] = s_resp[1];
    p[1] = s_resp[2];
    p[2] = 0;
    if (cd_set_mode(CD_MODE_CDDA)) return -1;
    if (command(CMD_SETLOC, p, 3, 0)) return -1;
    s_play_end = 0;
    return command(CMD_PLAY, 0, 0, 0);
}

void cd_set_volume(u8 left, u8 right) {
    CD_INDEX = 2;
    CD_REG2 = left; /* left to left */
    CD_REG3 = 0;    /* left to right */
    CD_INDEX = 3;
    CD_REG1 = right; /* right to right */
    CD_REG2 = 0;     /* right to left */
    CD_REG3 = 0x20;  /* apply */
    CD_INDEX = 0;
}

/* The pointer stays valid until cd_ring_pop, which must follow only a non-null peek. */
const u32* cd_ring_peek(void) { return s_head == s_tail ? 0 : s_ring[s_tail % CD_RING_SLOTS]; }
void cd_ring_pop(void) { s_tail++; }
u32 cd_sectors_lost(void) { return s_lost; }
int cd_play_ended(void) { return (int)s_play_end; }
