/* Memory-card file system in the standard card format: frame 0 "MC", directory frames
 * 1-15 (state, size, next block, name, XOR checksum in byte 127), blocks 1-15 of 8 KiB
 * linked through the directory. The directory is read again whenever the card's FLAG says
 * it is a new card (nothing written to it since it was inserted), so a swapped card is
 * never written through another card's directory. Every change is checked in full before the first frame
 * is written; a new file's first directory frame is written last and a deleted file's
 * first, so an interrupted change never leaves a file that reads as whole but is not.
 * Also the low-level card calls (_card_info, _card_load, _card_read, _card_write) with
 * their completion events. */
#include "openbios.h"

#define DIR_FRAMES 15
#define BLOCK_BYTES (OPENBIOS_CARD_FRAME * OPENBIOS_CARD_BLOCK_FRAMES)
#define NAME_OFF 0x0A
#define NAME_MAX 20
#define NO_NEXT 0xFFFFu

KCALL int k_deliver_event(u32 cls, u32 spec);

static u8 s_dir[2][DIR_FRAMES][OPENBIOS_CARD_FRAME];
static u8 s_frame[OPENBIOS_CARD_FRAME];
static u8 s_dir_valid[2];
static int s_card_started;

static u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
static void put32(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

static u8 frame_sum(const u8* f) {
    u8 x = 0;
    int i;
    for (i = 0; i < 127; i++) x ^= f[i];
    return x;
}

static int io_flag(int port, int write, u32 frame, u8* buf, u8* flag) {
    int r = sio_card_frame(port, write, frame, buf, flag);
    if (r == 0) return 0;
    s_dir_valid[port] = 0;
    g_errno = r == -1 ? E_NODEV : E_IO;
    rom_printf(r == -1 ? "OpenBIOS: bu%d0: no card\n" : "OpenBIOS: bu%d0: card %s error at frame %u\n", port,
               write ? "write" : "read", frame);
    return -1;
}

static int io(int port, int write, u32 frame, u8* buf) {
    u8 flag;
    return io_flag(port, write, frame, buf, &flag);
}

static int state_of(const u8* d) { return d[0]; }
static int is_free(const u8* d) { return (d[0] & 0xF0) == OPENBIOS_CARD_DIR_FREE && frame_sum(d) == d[127]; }
static u32 next_of(const u8* d) { return d[8] | d[9] << 8; }

/* Reads frame 0, and the directory unless it is known and the card is the same. */
static int mount(int port) {
    u8 flag;
    int i;
    if (io_flag(port, 0, 0, s_frame, &flag) != 0) return -1;
    if (s_frame[0] != 'M' || s_frame[1] != 'C') {
        rom_printf("OpenBIOS: bu%d0: the card is not formatted\n", port);
        s_dir_valid[port] = 0;
        g_errno = E_FORMAT;
        return -1;
    }
    if (s_dir_valid[port] && !(flag & 0x08)) return 0;
    s_dir_valid[port] = 0;
    for (i = 0; i < DIR_FRAMES; i++)
        if (io(port, 0, 1 + i, s_dir[port][i]) != 0) return -1;
    s_dir_valid[port] = 1;
    return 0;
}

static int name_ok(const char* name) {
    unsigned n = rom_strlen(name), i;
    if (n == 0 || n > NAME_MAX) return 0;
    for (i = 0; i < n; i++)
        if (name[i] == '*' || name[i] == '?' || name[i] == ':' || (u8)name[i] < 0x20) return 0;
    return 1;
}

static int find(int port, const char* name) {
    int i;
    for (i = 0; i < DIR_FRAMES; i++) {
        const u8* d = s_dir[port][i];
        if (state_of(d) == OPENBIOS_CARD_DIR_FIRST && frame_sum(d) == d[127] &&
            rom_strcasecmp_n((const char*)d + NAME_OFF, name, NAME_MAX) == 0)
            return i;
    }
    return -1;
}

static int write_dir(int port, int index) {
    u8* d = s_dir[port][index];
    d[127] = frame_sum(d);
    return io(port, 1, 1 + index, d);
}

/* The blocks of a file in chain order; -1 when the chain is broken. */
static int chain(int port, int head, u8* blocks) {
    int n = 0, b = head;
    for (;;) {
        const u8* d = s_dir[port][b];
        int st = state_of(d);
        if (n >= DIR_FRAMES || frame_sum(d) != d[127] || (n == 0) != (st == OPENBIOS_CARD_DIR_FIRST) ||
            (n > 0 && st != OPENBIOS_CARD_DIR_MIDDLE && st != OPENBIOS_CARD_DIR_LAST)) {
            rom_printf("OpenBIOS: bu%d0: broken block chain at block %d\n", port, b + 1);
            g_errno = E_IO;
            return -1;
        }
        blocks[n++] = (u8)b;
        if (next_of(d) == NO_NEXT) return n;
        if (st == OPENBIOS_CARD_DIR_LAST || next_of(d) >= DIR_FRAMES) {
            rom_printf("OpenBIOS: bu%d0: broken block chain at block %d\n", port, b + 1);
            g_errno = E_IO;
            return -1;
        }
        b = (int)next_of(d);
    }
}

int card_open(int port, const char* name, u32 mode, u32* head, u32* size) {
    u8 blocks[DIR_FRAMES];
    int i, n, want, have = 0;
    if (mount(port) != 0) return -1;
    i = find(port, name);
    if (!(mode & OPENBIOS_O_CREAT)) {
        if (i < 0) {
            rom_printf("OpenBIOS: bu%d0:%s: no such file\n", port, name);
            g_errno = E_NOENT;
            return -1;
        }
        n = chain(port, i, blocks);
        if (n < 0) return -1;
        *head = (u32)i;
        *size = le32(s_dir[port][i] + 4);
        if (*size > (u32)n * BLOCK_BYTES) *size = (u32)n * BLOCK_BYTES;
        return 0;
    }
    if (i >= 0) {
        rom_printf("OpenBIOS: bu%d0:%s already exists\n", port, name);
        g_errno = E_EXIST;
        return -1;
    }
    if (!name_ok(name)) {
        rom_printf("OpenBIOS: bu%d0: '%s' is not a card file name\n", port, name);
        g_errno = E_INVAL;
        return -1;
    }
    want = (int)(mode >> 16);
    if (want == 0) want = 1;
    for (i = 0; i < DIR_FRAMES && have < want; i++)
        if (is_free(s_dir[port][i])) blocks[have++] = (u8)i;
    if (have < want) {
        for (; i < DIR_FRAMES; i++) have += is_free(s_dir[port][i]);
        rom_printf("OpenBIOS: bu%d0: card full: %s needs %d blocks, %d free\n", port, name, want, have);
        g_errno = E_NOSPC;
        return -1;
    }
    for (i = want - 1; i >= 0; i--) {
        u8* d = s_dir[port][blocks[i]];
        u32 next = i + 1 < want ? blocks[i + 1] : NO_NEXT;
        memset(d, 0, OPENBIOS_CARD_FRAME);
        d[0] = i == 0 ? OPENBIOS_CARD_DIR_FIRST : i + 1 == want ? OPENBIOS_CARD_DIR_LAST : OPENBIOS_CARD_DIR_MIDDLE;
        if (i == 0) {
            put32(d + 4, (u32)want * BLOCK_BYTES);
            memcpy(d + NAME_OFF, name, rom_strlen(name));
        }
        d[8] = (u8)next;
        d[9] = (u8)(next >> 8);
        if (write_dir(port, blocks[i]) != 0) return -1;
    }
    *head = blocks[0];
    *size = (u32)want * BLOCK_BYTES;
    return 0;
}

int card_rw(int port, u32 head, u32 pos, u8* buf, u32 len, int write) {
    u8 blocks[DIR_FRAMES];
    int n;
    u32 done;
    if ((pos | len) % OPENBIOS_CARD_FRAME) {
        rom_printf("OpenBIOS: bu%d0: %u bytes at %u: card files move whole 128-byte frames\n", port, len, pos);
        g_errno = E_INVAL;
        return -1;
    }
    if (head >= DIR_FRAMES || (n = chain(port, (int)head, blocks)) < 0) return -1;
    if (pos + len > (u32)n * BLOCK_BYTES || pos + len < pos) {
        g_errno = E_INVAL;
        return -1;
    }
    for (done = 0; done < len; done += OPENBIOS_CARD_FRAME) {
        u32 p = pos + done;
        u32 frame = (blocks[p / BLOCK_BYTES] + 1u) * OPENBIOS_CARD_BLOCK_FRAMES + p % BLOCK_BYTES / OPENBIOS_CARD_FRAME;
        if (write) memcpy(s_frame, buf + done, OPENBIOS_CARD_FRAME);
        if (io(port, write, frame, s_frame) != 0) return -1;
        if (!write) memcpy(buf + done, s_frame, OPENBIOS_CARD_FRAME);
    }
    return (int)len;
}

int card_delete(int port, const char* name) {
    u8 blocks[DIR_FRAMES];
    int i, n;
    if (mount(port) != 0) return -1;
    if ((i = find(port, name)) < 0) {
        rom_printf("OpenBIOS: bu%d0:%s: no such file\n", port, name);
        g_errno = E_NOENT;
        return -1;
    }
    if ((n = chain(port, i, blocks)) < 0) return -1;
    for (i = 0; i < n; i++) {
        s_dir[port][blocks[i]][0] += OPENBIOS_CARD_DIR_FREE + 1 - OPENBIOS_CARD_DIR_FIRST; /* 0x5x -> 0xAx */
        if (write_dir(port, blocks[i]) != 0) return -1;
    }
    return 0;
}

int card_rename(int port, const char* from, const char* to) {
    int i;
    u8* d;
    if (mount(port) != 0) return -1;
    if ((i = find(port, from)) < 0) {
        rom_printf("OpenBIOS: bu%d0:%s: no such file\n", port, from);
        g_errno = E_NOENT;
        return -1;
    }
    if (!name_ok(to) || find(port, to) >= 0) {
        rom_printf("OpenBIOS: bu%d0: cannot rename %s to '%s'\n", port, from, to);
        g_errno = name_ok(to) ? E_EXIST : E_INVAL;
        return -1;
    }
    d = s_dir[port][i];
    memset(d + NAME_OFF, 0, NAME_MAX + 1);
    memcpy(d + NAME_OFF, to, rom_strlen(to));
    return write_dir(port, i);
}

/* The blank card: header, free directory, empty broken-frame list, header copy in 63. */
int card_format(int port) {
    u32 f;
    s_dir_valid[port] = 0;
    for (f = 0; f < OPENBIOS_CARD_BLOCK_FRAMES; f++) {
        memset(s_frame, 0, OPENBIOS_CARD_FRAME);
        if (f == 0 || f == 63) {
            s_frame[0] = 'M';
            s_frame[1] = 'C';
        } else if (f <= DIR_FRAMES) {
            s_frame[0] = OPENBIOS_CARD_DIR_FREE;
            s_frame[8] = s_frame[9] = 0xFF;
        } else if (f <= 35) {
            put32(s_frame, 0xFFFFFFFFu);
            s_frame[8] = s_frame[9] = 0xFF;
        }
        s_frame[127] = frame_sum(s_frame);
        if (io(port, 1, f, s_frame) != 0) return -1;
    }
    return 0;
}

/* Directory entry i for firstfile/nextfile: 1 a file, 0 none there, -1 error. */
int card_dir_entry(int port, int index, char* name, u32* size, u32* head) {
    const u8* d;
    if (index == 0 && mount(port) != 0) return -1;
    d = s_dir[port][index];
    if (state_of(d) != OPENBIOS_CARD_DIR_FIRST || frame_sum(d) != d[127]) return 0;
    memcpy(name, d + NAME_OFF, NAME_MAX);
    name[NAME_MAX] = 0;
    *size = le32(d + 4);
    *head = (u32)index;
    return 1;
}

/* ---- low-level card calls: port 0x00 is slot 1, 0x10 slot 2 ---- */

static int slot_of(int port) { return (port >> 4) & 1; }

static u32 result_spec(int r, u8 flag) {
    if (r == -1) return OPENBIOS_EVSP_TIMEOUT;
    if (r < 0) return OPENBIOS_EVSP_ERROR;
    return (flag & 0x08) ? OPENBIOS_EVSP_NEW : OPENBIOS_EVSP_IOE;
}

/* A(ABh) _card_info(port): SwCARD event says present, new, absent or failing. */
int rom_card_info(int port) {
    u8 flag = 0;
    int r = sio_card_frame(slot_of(port), 0, 0, s_frame, &flag);
    k_deliver_event(OPENBIOS_EV_SWCARD, result_spec(r, flag));
    return 1;
}

/* A(ACh) _card_load(port): reads the directory; SwCARD event. */
int rom_card_load(int port) {
    int r;
    s_dir_valid[slot_of(port)] = 0;
    r = mount(slot_of(port));
    k_deliver_event(OPENBIOS_EV_SWCARD, r == 0 ? OPENBIOS_EVSP_IOE
                                       : g_errno == E_NODEV ? OPENBIOS_EVSP_TIMEOUT
                                                            : OPENBIOS_EVSP_ERROR);
    return 1;
}

/* B(4Fh) _card_read(port, frame, dst) and B(4Eh) _card_write(port, frame, src): HwCARD event. */
int rom_card_read(int port, u32 frame, u8* dst) {
    u8 flag = 0;
    int r = sio_card_frame(slot_of(port), 0, frame, dst, &flag);
    k_deliver_event(OPENBIOS_EV_HWCARD, result_spec(r, 0));
    return 1;
}

int rom_card_write(int port, u32 frame, u8* src) {
    u8 flag = 0;
    int r;
    if (frame < OPENBIOS_CARD_BLOCK_FRAMES) s_dir_valid[slot_of(port)] = 0; /* the directory changes */
    r = sio_card_frame(slot_of(port), 1, frame, src, &flag);
    k_deliver_event(OPENBIOS_EV_HWCARD, result_spec(r, 0));
    return 1;
}

/* B(4Ah) InitCard(pad_enable), B(4Bh) StartCard, B(4Ch) StopCard: the card calls here are
 * synchronous, so these only keep the state the calls report. */
void rom_init_card(int pad_enable) {
    (void)pad_enable;
    s_card_started = 0;
}
void rom_start_card(void) { s_card_started = 1; }
void rom_stop_card(void) { s_card_started = 0; }

/* A(ADh) set_card_auto_format(flag): kept for the programs that read it back; an unformatted
 * card is always reported, never formatted behind the program's back. */
static u32 s_card_auto_format;
u32 rom_card_auto_format(u32 flag) {
    u32 old = s_card_auto_format;
    s_card_auto_format = flag;
    return old;
}

/* B(5Ch) _card_status(slot), B(5Dh) _card_wait(slot): nothing is ever in flight. */
int rom_card_status(int slot) {
    (void)slot;
    return 1;
}

/* B(50h) _new_card(): the FLAG of a new card clears with its first write. */
int rom_new_card(void) { return 1; }
