/* File calls over the devices "cdrom:" (ISO 9660, read only) and "bu00:"/"bu10:"
 * (memory cards): open, read, write, lseek, close, firstfile/nextfile, erase, rename,
 * format, and the error numbers. Descriptors 0 and 1 are the TTY. */
#include "openbios.h"

/* Zero marks a free descriptor and an idle search, so the zeroed static tables start out empty. */
#define DEV_NONE 0
#define DEV_CD 1
#define DEV_CARD 2

/* One open file. dev decides whether the slot is in use; pos and size count bytes, while err keeps
   the last error of this file apart from the global g_errno. */
struct fcb {
    u8 dev, port, mode;
    u32 pos, size, where; /* where: first sector (cd) or first block (card) */
    int err;
};

int g_errno;
static struct fcb s_fcb[OPENBIOS_FD_COUNT];

/* Directory search state of firstfile/nextfile. */
static struct {
    /* There is a single search for the whole system: a new firstfile replaces the one in progress.
       The card uses port and index, the disc uses it. */
    u8 dev, port;
    int index;
    char pattern[24];
    struct iso_dir_iter it;
} s_find;

/* Splits "dev:rest"; returns the device and sets *rest and *port. */
static int device_of(const char* path, const char** rest, int* port) {
    /* *rest and *port are written only when a device is recognised, so callers must test the
       result before using them. */
    if (!path) return DEV_NONE;
    if (rom_strcasecmp_n(path, "cdrom:", 6) == 0) {
        *rest = path + 6;
        *port = 0;
        return DEV_CD;
    }
    /* The digit after "bu" is the port and the next one must be 0: "bu10:" is port 1, while
       "bu01:" is refused. */
    if (rom_strcasecmp_n(path, "bu", 2) == 0 && (path[2] == '0' || path[2] == '1') && path[3] == '0' &&
        path[4] == ':') {
        *rest = path + 5;
        *port = path[2] - '0';
        return DEV_CARD;
    }
    return DEV_NONE;
}

static struct fcb* fcb_of(int fd) {
    /* A descriptor below the first file number wraps to a huge unsigned value, so one comparison
       rejects both ends of the range. */
    u32 i = (u32)fd - OPENBIOS_FD_FIRST;
    if (i >= OPENBIOS_FD_COUNT || s_fcb[i].dev == DEV_NONE) {
        g_errno = E_BADF;
        return 0;
    }
    return &s_fcb[i];
}

/* A(00h)/B(32h) open(path, mode) */
int rom_open(const char* path, u32 mode) {
    const char* rest;
    int port, i, dev = device_of(path, &rest, &port);
    struct fcb* f = 0;
    /* Takes the lowest free slot. The slot is not claimed yet, so each failing return below leaves
       it free. */
    for (i = 0; i < (int)OPENBIOS_FD_COUNT; i++)
        if (s_fcb[i].dev == DEV_NONE) {
            f = &s_fcb[i];
            break;
        }
    if (dev == DEV_NONE) {
        rom_printf("OpenBIOS: open %s: no such device\n", path ? path : "(null)");
        g_errno = E_NODEV;
        return -1;
    }
    if (!f) {
        rom_printf("OpenBIOS: open %s: all %d files are open\n", path, OPENBIOS_FD_COUNT);
        g_errno = E_BUSY;
        return -1;
    }
    /* Also resets the position and the error left by the slot's previous file. */
    memset(f, 0, sizeof *f);
    if (dev == DEV_CD) {
        struct iso_file iso;
        if (mode & OPENBIOS_O_WRONLY) {
            rom_printf("OpenBIOS: open %s: the disc is read only\n", path);
            g_errno = E_INVAL;
            return -1;
        }
        if (cd_init() != 0) return -1;
        if (iso_find(rest, &iso) != 0 || iso.is_dir) {
            rom_printf("OpenBIOS: open %s: no such file on the disc\n", path);
            g_errno = E_NOENT;
            return -1;
        }
        f->where = iso.lba;
        f->size = iso.size;
    } else if (card_open(port, rest, mode, &f->where, &f->size) != 0) {
        return -1;
    }
    /* Setting dev is what claims the slot, so it happens only after the file was found or the card
       opened it. */
    f->dev = (u8)dev;
    f->port = (u8)port;
    f->mode = (u8)mode;
    g_errno = 0;
    return (int)(f - s_fcb) + OPENBIOS_FD_FIRST;
}

/* A(01h)/B(33h) lseek(fd, offset, origin 0 set, 1 current, 2 end) */
int rom_lseek(int fd, int offset, int origin) {
    struct fcb* f = fcb_of(fd);
    int base;
    if (!f) return -1;
    /* An unknown origin gives -1 and is refused together with a negative result. A position past
       the end is accepted, and a read from there returns 0. */
    base = origin == 0 ? 0 : origin == 1 ? (int)f->pos : origin == 2 ? (int)f->size : -1;
    if (base < 0 || base + offset < 0) {
        f->err = g_errno = E_INVAL;
        return -1;
    }
    f->pos = (u32)(base + offset);
    return (int)f->pos;
}

/* Reads len bytes from the current position, which rw advances afterwards. Whole sectors go
   directly to dst, partial ones through the sector buffer. From position 1000, 5000 bytes into an
   aligned dst are 1048 bytes buffered, one sector direct and 1904 buffered. */
static int cd_read_file(struct fcb* f, u8* dst, u32 len) {
    u32 done = 0;
    while (done < len) {
        u32 p = f->pos + done, off = p % 2048, n;
        /* DMA moves words, so the direct path needs an aligned target as well as a sector boundary
           and a full sector left. Other targets take the slower copy below. */
        if (off == 0 && len - done >= 2048 && !((u32)(dst + done) & 3)) {
            n = (len - done) / 2048;
            if (cd_read(f->where + p / 2048, n, dst + done) != 0) break;
            n *= 2048;
        } else {
            const u8* s = cd_sector(f->where + p / 2048);
            if (!s) break;
            /* Copies up to the end of this sector or of the request, whichever is nearer. */
            n = 2048 - off < len - done ? 2048 - off : len - done;
            memcpy(dst + done, s + off, n);
        }
        done += n;
    }
    /* Runs before the error check so that the drive's pending pause response is taken on both
       outcomes. */
    cd_idle();
    if (done < len) {
        rom_printf("OpenBIOS: cdrom: read error\n");
        f->err = g_errno = E_IO;
        return -1;
    }
    return (int)done;
}

/* Common path of read, write, getc and putc. It returns the bytes moved, 0 at the end of a file,
   or -1 with the error in g_errno and, for an open file, in its descriptor too. */
static int rw(int fd, u8* buf, u32 len, int write) {
    struct fcb* f;
    int r;
    if (fd == 0 || fd == 1) {
        u32 i;
        /* The TTY gives no input here, so getc on it returns -1. */
        if (!write) return 0;
        for (i = 0; i < len; i++) rom_putchar(buf[i]);
        return (int)len;
    }
    if (!(f = fcb_of(fd))) return -1;
    /* Past this test a read has pos below size, so the bytes left can be computed without
       wrapping. */
    if (!write && f->pos >= f->size) return 0;
    if (write && f->dev == DEV_CD) {
        f->err = g_errno = E_INVAL;
        return -1;
    }
    if (f->dev == DEV_CD) {
        /* A disc read that runs past the end is shortened; the card branch refuses such a request
           instead. */
        if (len > f->size - f->pos) len = f->size - f->pos;
        r = cd_read_file(f, buf, len);
    } else {
        if (len > f->size - f->pos) {
            rom_printf("OpenBIOS: bu%d0: %u bytes at %u run past the file's %u\n", f->port, len, f->pos, f->size);
            f->err = g_errno = E_NOSPC;
            return -1;
        }
        r = card_rw(f->port, f->where, f->pos, buf, len, write);
        if (r < 0) f->err = g_errno;
    }
    /* The position moves only by what was transferred; after an error it stays, so the same read
       can be tried again. */
    if (r > 0) f->pos += (u32)r;
    return r;
}

/* A(02h)/B(34h) read(fd, dst, len), A(03h)/B(35h) write(fd, src, len) */
int rom_read(int fd, u8* dst, u32 len) { return rw(fd, dst, len, 0); }
int rom_write(int fd, u8* src, u32 len) { return rw(fd, src, len, 1); }

/* A(07h)/B(39h) isatty(fd): 0 and 1 are the TTY. */
int rom_isatty(int fd) { return fd == 0 || fd == 1; }

/* A(08h)/B(3Ah) getc(fd): the next byte, or -1 at the end or on an error. */
int rom_getc(int fd) {
    u8 c;
    /* The byte is unsigned, so 0xFF comes back as 255 and cannot be mistaken for -1. */
    return rw(fd, &c, 1, 0) == 1 ? c : -1;
}

/* A(09h)/B(3Bh) putc(c, fd) */
int rom_putc(int c, int fd) {
    u8 b = (u8)c;
    return rw(fd, &b, 1, 1) == 1 ? c : -1;
}

/* A(04h)/B(36h) close(fd) */
int rom_close(int fd) {
    struct fcb* f = fcb_of(fd);
    if (!f) return -1;
    /* Only the device is cleared, which is enough to free the slot. From then on the file's own
       error reads as E_BADF. */
    f->dev = DEV_NONE;
    return fd;
}

/* B(54h) GetLastError, B(55h) GetLastFileError(fd) */
int rom_get_errno(void) { return g_errno; }
int rom_get_file_error(int fd) {
    struct fcb* f = fcb_of(fd);
    return f ? f->err : E_BADF;
}

/* Compares without regard to case. A star accepts whatever follows, so pattern text behind it is
   ignored. A question mark needs a character: "NAME?" matches "NAME1" but not "NAME". */
static int match(const char* pat, const char* name) {
    for (;; pat++, name++) {
        if (*pat == '*') return 1;
        if (!*pat || !*name) return !*pat && !*name;
        if (*pat != '?' && rom_strcasecmp_n(pat, name, 1) != 0) return 0;
    }
}

static void fill_dirent(u8* e, const char* name, u32 attr, u32 size, u32 head) {
    memset(e, 0, OPENBIOS_DIRENT_BYTES);
    /* Longer names are cut to 19 characters. */
    memcpy(e, name, rom_strlen(name) < 19 ? rom_strlen(name) : 19);
    MEM32((u32)e + OPENBIOS_DIRENT_ATTR) = attr;
    MEM32((u32)e + OPENBIOS_DIRENT_SIZE) = size;
    MEM32((u32)e + OPENBIOS_DIRENT_HEAD) = head;
}

/* B(43h) nextfile(dirent): the next match of the last firstfile, or 0. */
u8* rom_nextfile(u8* e) {
    char name[32];
    if (s_find.dev == DEV_CD) {
        struct iso_file f;
        int r;
        while ((r = iso_dir_next(&s_find.it, name, &f)) > 0)
            if (match(s_find.pattern, name)) {
                fill_dirent(e, name, f.is_dir ? 0x10 : 0, f.size, f.lba);
                return e;
            }
    } else if (s_find.dev == DEV_CARD) {
        u32 size, head;
        /* A card directory has 15 entries. The index moves on before the result is looked at, so
           the next call continues behind a match. A result of 0 skips the entry and a negative one
           ends the search. */
        while (s_find.index < 15) {
            int r = card_dir_entry(s_find.port, s_find.index++, name, &size, &head);
            if (r < 0) break;
            if (r > 0 && match(s_find.pattern, name)) {
                fill_dirent(e, name, OPENBIOS_CARD_DIR_FIRST, size, head);
                return e;
            }
        }
    }
    /* An exhausted search is closed, so further calls return 0 until the next firstfile. */
    s_find.dev = DEV_NONE;
    return 0;
}

/* B(42h) firstfile(pattern, dirent): "cdrom:\DIR\*", "bu00:NAME?" ('?' one, '*' the rest). */
u8* rom_firstfile(const char* path, u8* e) {
    const char* rest;
    const char* base;
    int port, dev = device_of(path, &rest, &port);
    unsigned n;
    /* The old search ends first, so a firstfile that fails leaves nothing for nextfile to
       continue. */
    s_find.dev = DEV_NONE;
    if (dev == DEV_NONE || !e) {
        g_errno = E_NODEV;
        return 0;
    }
    /* Walks back to the last separator. For "cdrom:\DIR\*" the pattern is "*" and the directory
       part is "\DIR\". */
    for (base = rest + rom_strlen(rest); base > rest && base[-1] != '\\' && base[-1] != '/'; base--) {
    }
    n = rom_strlen(base);
    if (n >= sizeof s_find.pattern) n = sizeof s_find.pattern - 1;
    memcpy(s_find.pattern, base, n);
    s_find.pattern[n] = 0;
    /* A path that ends in a separator or right after the device lists everything. */
    if (!n) {
        s_find.pattern[0] = '*';
        s_find.pattern[1] = 0;
    }
    if (dev == DEV_CD) {
        char dir[64];
        struct iso_file d;
        n = (unsigned)(base - rest);
        if (n >= sizeof dir) return 0;
        memcpy(dir, rest, n);
        dir[n] = 0;
        if (cd_init() != 0 || iso_find(dir, &d) != 0 || !d.is_dir) {
            rom_printf("OpenBIOS: firstfile %s: no such directory\n", path);
            return 0;
        }
        s_find.it.lba = d.lba;
        s_find.it.size = d.size;
        s_find.it.off = 0;
    } else {
        s_find.port = (u8)port;
        s_find.index = 0;
    }
    /* Activates the search only after its start position is set; rom_nextfile then delivers the
       first match, or 0 if there is none. */
    s_find.dev = (u8)dev;
    return rom_nextfile(e);
}

/* Accepts only card paths for the calls that change a card, and reports anything else, a null path
   included. */
static int card_path(const char* path, const char** rest, int* port) {
    if (device_of(path, rest, port) == DEV_CARD) return 0;
    rom_printf("OpenBIOS: %s: not a memory-card file\n", path ? path : "(null)");
    g_errno = E_NODEV;
    return -1;
}

/* B(45h) erase(path) */
int rom_erase(const char* path) {
    const char* rest;
    int port;
    return card_path(path, &rest, &port) == 0 && card_delete(port, rest) == 0;
}

/* B(44h) rename(old, new) */
int rom_rename(const char* from, const char* to) {
    const char *r1, *r2;
    int p1, p2;
    if (card_path(from, &r1, &p1) != 0 || card_path(to, &r2, &p2) != 0) return 0;
    /* A rename stays on one card, so "bu00:A" to "bu10:B" is refused. */
    if (p1 != p2) {
        g_errno = E_INVAL;
        return 0;
    }
    return card_rename(p1, r1, r2) == 0;
}

/* B(41h) format(device) */
int rom_format(const char* dev) {
    const char* rest;
    int port;
    /* Only the port is used; text after the colon has no effect. */
    return card_path(dev, &rest, &port) == 0 && card_format(port) == 0;
}
