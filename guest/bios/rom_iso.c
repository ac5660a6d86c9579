/* ISO 9660 on the disc: the primary volume descriptor, directory records and path
 * search ("\DIR\NAME.EXT;1", '/' or '\' between names, case and version ignored). */
#include "openbios.h"

#define ISO_PVD_LBA 16
#define ISO_ROOT_RECORD 156
#define ISO_NAME_MAX 31

/* Assembled byte by byte because the fields can sit at unaligned addresses, where a MIPS word load
   would fault; bytes 16 08 00 00 give 0x0816. */
static u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* Length of a name without its ";version" and, for ISO names, a trailing '.'. */
static unsigned base_len(const char* s, unsigned n) {
    unsigned i;
    for (i = 0; i < n && s[i] && s[i] != ';'; i++) {
    }
    while (i && s[i - 1] == '.') i--;
    return i;
}

/* Accepts the volume only if the descriptor type is 1 and "CD001" follows it; root is filled in
   only after both checks pass. */
static int iso_root(struct iso_file* root) {
    const u8* s = cd_sector(ISO_PVD_LBA);
    static const char magic[5] = {'C', 'D', '0', '0', '1'};
    int i;
    if (!s) {
        g_errno = E_IO;
        return -1;
    }
    for (i = 0; i < 5; i++)
        if (s[1 + i] != (u8)magic[i]) break;
    if (s[0] != 1 || i < 5) {
        rom_printf("OpenBIOS: the disc has no ISO 9660 volume\n");
        g_errno = E_IO;
        return -1;
    }
    /* The root's own directory record is embedded in the descriptor, so its extent and size lie at
       offsets 2 and 10, as in iso_dir_next. */
    root->lba = le32(s + ISO_ROOT_RECORD + 2);
    root->size = le32(s + ISO_ROOT_RECORD + 10);
    root->is_dir = 1;
    return 0;
}

/* Returns 1 with an entry, 0 at the end of the directory, or -1 with g_errno set. name needs room
   for ISO_NAME_MAX + 1 bytes. */
int iso_dir_next(struct iso_dir_iter* it, char* name, struct iso_file* out) {
    for (;;) {
        const u8* s;
        u32 o, len, n, i;
        if (it->off >= it->size) return 0;
        s = cd_sector(it->lba + it->off / 2048);
        if (!s) {
            g_errno = E_IO;
            return -1;
        }
        o = it->off % 2048;
        len = s[o];
        if (len == 0) { /* records never cross a sector: the rest is padding */
            it->off = (it->off / 2048 + 1) * 2048;
            continue;
        }
        /* A record holds 33 fixed bytes plus its name, so a 10-character name needs a len of at
           least 43. Testing len and the sector bound first keeps the read of the name length
           inside the sector. */
        if (len < 34 || o + len > 2048 || 33u + s[o + 32] > len) {
            rom_printf("OpenBIOS: broken directory record in sector %u\n", it->lba + it->off / 2048);
            g_errno = E_IO;
            return -1;
        }
        /* Advanced before the skip below, or "." would be read again forever. */
        it->off += len;
        n = s[o + 32];
        if (n == 1 && s[o + 33] <= 1) continue; /* "." and ".." */
        if (n > ISO_NAME_MAX) n = ISO_NAME_MAX;
        for (i = 0; i < n; i++) name[i] = (char)s[o + 33 + i];
        name[n] = 0;
        out->lba = le32(s + o + 2);
        out->size = le32(s + o + 10);
        out->is_dir = (s[o + 25] & 2) != 0;
        return 1;
    }
}

int rom_strcasecmp_n(const char* a, const char* b, unsigned n) {
    unsigned i;
    for (i = 0; i < n; i++) {
        int d = upper((u8)a[i]) - upper((u8)b[i]);
        if (d || !a[i]) return d;
    }
    return 0;
}

/* Walks down from the root one name at a time. A path that is empty or holds only separators
   yields the root, and out is written only on success. */
int iso_find(const char* path, struct iso_file* out) {
    struct iso_file cur;
    if (iso_root(&cur) != 0) return -1;
    for (;;) {
        const char* end;
        unsigned want;
        struct iso_dir_iter it;
        char name[ISO_NAME_MAX + 1];
        int r;
        while (*path == '\\' || *path == '/') path++;
        if (!*path) break;
        for (end = path; *end && *end != '\\' && *end != '/'; end++) {
        }
        if (!cur.is_dir) {
            g_errno = E_NOENT;
            return -1;
        }
        want = base_len(path, end - path);
        /* The extent is copied because iso_dir_next overwrites cur with each entry; on a match cur
           already describes the next level. */
        it.lba = cur.lba;
        it.size = cur.size;
        it.off = 0;
        while ((r = iso_dir_next(&it, name, &cur)) > 0) {
            unsigned have = base_len(name, ISO_NAME_MAX);
            /* Equal lengths are required as well, otherwise DIR would match DIR2. */
            if (have == want && rom_strcasecmp_n(name, path, want) == 0) break;
        }
        if (r < 0) return -1;
        if (r == 0) {
            g_errno = E_NOENT;
            return -1;
        }
        path = end;
    }
    *out = cur;
    return 0;
}
