/* The demo's record on the memory card, through the BIOS file calls on bu00:. The file is a
 * standard save: a title frame ("SC", icon flags, Shift-JIS title, palette), one icon frame,
 * then the record. */
#include "demo.h"
#include "kv_bios.h"

#define SAVE_PATH "bu00:BAKVDM-00001DEMO"
#define RECORD_MAGIC 0x5653564Bu /* "KVSV" */
#define FRAME 128
#define FRAMES 3

static u8 s_file[FRAME * FRAMES];

static u32 checksum(const SaveRecord* r) {
    const u32* w = (const u32*)r;
    u32 c = 0x12345678u, i;
    for (i = 0; i < (sizeof *r - 4) / 4; i++) c = (c << 5 | c >> 27) ^ w[i];
    return c;
}

/* Full-width Shift-JIS for A-Z, 0-9 and space. */
static u8* sjis(u8* out, const char* s) {
    for (; *s; s++) {
        u16 code = 0x8140; /* space */
        if (*s >= 'A' && *s <= 'Z') code = (u16)(0x8260 + (*s - 'A'));
        if (*s >= '0' && *s <= '9') code = (u16)(0x824F + (*s - '0'));
        *out++ = (u8)(code >> 8);
        *out++ = (u8)code;
    }
    return out;
}

static void build_file(const SaveRecord* r) {
    u8* f = s_file;
    u16* pal = (u16*)(f + 0x60);
    int x, y;
    memset(f, 0, sizeof s_file);
    f[0] = 'S';
    f[1] = 'C';
    f[2] = 0x11; /* one still icon */
    f[3] = 1;    /* blocks */
    sjis(f + 4, "KESTROVAN DEMO");
    pal[0] = 0x0000;
    pal[1] = 0x7FFF;
    pal[2] = 0x7C1F;
    pal[3] = 0x03E0;
    for (y = 0; y < 16; y++)
        for (x = 0; x < 16; x += 2) {
            int a = (x + y) & 4 ? 1 : 2, b = (x + 1 + y) & 4 ? 1 : 3;
            f[FRAME + y * 8 + x / 2] = (u8)(a | b << 4);
        }
    memcpy(f + 2 * FRAME, r, sizeof *r);
}

int card_save(SaveRecord* r) {
    int fd, n;
    r->magic = RECORD_MAGIC;
    r->checksum = checksum(r);
    build_file(r);
    fd = open(SAVE_PATH, OPENBIOS_O_WRONLY);
    if (fd < 0) fd = open(SAVE_PATH, (1u << 16) | OPENBIOS_O_CREAT);
    if (fd < 0 && GetLastError() == KV_E_FORMAT) {
        format("bu00:");
        fd = open(SAVE_PATH, (1u << 16) | OPENBIOS_O_CREAT);
    }
    if (fd < 0) return -1;
    n = write(fd, s_file, sizeof s_file);
    close(fd);
    return n == (int)sizeof s_file ? 0 : -1;
}

int card_load(SaveRecord* r) {
    int fd = open(SAVE_PATH, OPENBIOS_O_RDONLY), n;
    SaveRecord got;
    if (fd < 0) return -1;
    n = read(fd, s_file, sizeof s_file);
    close(fd);
    if (n != (int)sizeof s_file) return -1;
    memcpy(&got, s_file + 2 * FRAME, sizeof got);
    if (got.magic != RECORD_MAGIC || got.checksum != checksum(&got)) return -1;
    *r = got;
    return 0;
}
