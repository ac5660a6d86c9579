/* Disc boot: SYSTEM.CNF (BOOT, TCB, EVENT, STACK), the PS-X EXE named by BOOT loaded
 * from the disc with its header checked, and the loader calls Load, LoadTest and
 * LoadExec. Every refusal says why on the TTY. */
#include "openbios.h"

/* parse_cnf sets bit 1 << key for each key it accepts, so these values and the order of its key
   table have to change together: TCB is key 1 and so bit 2. */
#define CNF_BOOT 1
#define CNF_TCB 2
#define CNF_EVENT 4
#define CNF_STACK 8

/* Where a program may be placed, as cached KSEG0 addresses. The upper bound is the first address
   past 2 MB of RAM. */
#define USER_RAM_LO 0x80010000u
#define USER_RAM_HI 0x80200000u

static int is_space(int c) { return c == ' ' || c == '\t'; }
static int is_eol(int c) { return c == '\r' || c == '\n' || c == 0; }

/* Converts exactly n characters, with or without a 0x prefix, so the text needs no terminator.
   Empty text, a stray character or more than eight digits give -1 and leave *out alone. "0x1F"
   skips two characters and gives 31. */
static int hex_value(const char* s, unsigned n, u32* out) {
    u32 v = 0;
    unsigned i = 0;
    if (n > 2 && s[0] == '0' && (s[1] | 32) == 'x') i = 2;
    if (i == n || n - i > 8) return -1;
    for (; i < n; i++) {
        int c = s[i], d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if ((c | 32) >= 'a' && (c | 32) <= 'f')
            d = (c | 32) - 'a' + 10;
        else
            return -1;
        v = v << 4 | (u32)d;
    }
    *out = v;
    return 0;
}

/* One "KEY = VALUE" line per key; anything else is skipped. Returns the keys found. */
static int parse_cnf(const char* t, u32 len, struct boot_conf* conf) {
    static const char* const keys[4] = {"BOOT", "TCB", "EVENT", "STACK"};
    int found = 0;
    u32 i = 0;
    while (i < len) {
        u32 k0, k1, v0, v1;
        int key;
        while (i < len && (is_space(t[i]) || t[i] == '\r' || t[i] == '\n')) i++;
        /* The key ends at a blank, an equals sign or the line end, and k0 and k1 mark it inside
           the text without copying. */
        for (k0 = i; i < len && !is_space(t[i]) && t[i] != '=' && !is_eol(t[i]); i++) {
        }
        k1 = i;
        while (i < len && is_space(t[i])) i++;
        /* A line without an equals sign after its first word is dropped whole, its line end
           included. */
        if (i >= len || t[i] != '=') {
            while (i < len && !is_eol(t[i])) i++;
            if (i < len) i++;
            continue;
        }
        for (i++; i < len && is_space(t[i]); i++) {
        }
        /* The value stops at the first blank, so arguments behind a file name are not kept. The
           rest of the line is skipped before the value is judged, so a rejected value resumes at
           the next line. */
        for (v0 = i; i < len && !is_space(t[i]) && !is_eol(t[i]); i++) {
        }
        v1 = i;
        while (i < len && !is_eol(t[i])) i++;
        /* Lengths are compared first because the key is not terminated; this also keeps "BOOTS"
           from matching BOOT. An unknown key leaves key at 4, and neither branch below takes it. */
        for (key = 0; key < 4; key++)
            if (k1 - k0 == rom_strlen(keys[key]) && rom_strcasecmp_n(t + k0, keys[key], k1 - k0) == 0) break;
        if (key == 0) {
            /* Using >= leaves room for the terminating zero. */
            if (v1 - v0 >= sizeof conf->boot_path || v1 == v0) {
                rom_printf("OpenBIOS: SYSTEM.CNF: BOOT value is empty or too long\n");
                continue;
            }
            memcpy(conf->boot_path, t + v0, v1 - v0);
            conf->boot_path[v1 - v0] = 0;
            found |= CNF_BOOT;
        } else if (key < 4) {
            u32 v;
            if (hex_value(t + v0, v1 - v0, &v) != 0) {
                rom_printf("OpenBIOS: SYSTEM.CNF: %s value is not a hexadecimal number\n", keys[key]);
                continue;
            }
            /* A field changes only when its key is present and valid, so otherwise the caller's
               value stays. When a key is repeated, the last valid line wins. */
            if (key == 1) conf->threads = v;
            if (key == 2) conf->events = v;
            if (key == 3) conf->stack = v;
            found |= 1 << key;
        }
    }
    return found;
}

static u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

/* Moves a physical address within 2 MB into KSEG0: 0x10000 becomes 0x80010000. Zero stays zero,
   because load_boot_exe reads a zero stack address as "not given". */
static u32 kseg0(u32 a) { return (a >= 1 && a <= 0x1FFFFF) ? a | 0x80000000u : a; }

/* The name after "cdrom:", or 0 with the reason said. */
static const char* cdrom_name(const char* path) {
    if (rom_strcasecmp_n(path, "cdrom:", 6) != 0) {
        rom_printf("OpenBIOS: %s is not a cdrom: file\n", path);
        g_errno = E_NODEV;
        return 0;
    }
    return path + 6;
}

/* Reads and checks the header; fills *info and the file's place. 0 when it is loadable. */
static int read_exe_header(const char* path, struct exec_info* info, struct iso_file* f) {
    const char* name = cdrom_name(path);
    const u8* s;
    u32 end;
    if (!name) return -1;
    if (cd_init() != 0) return -1;
    if (iso_find(name, f) != 0 || f->is_dir) {
        rom_printf("OpenBIOS: %s: no such file on the disc\n", path);
        return -1;
    }
    /* The size test comes first; it guarantees one full header sector plus at least a word of
       code, so the subtraction of 2048 further down cannot wrap. */
    if (f->size < 2048 + 4 || !(s = cd_sector(f->lba)) || rom_strcasecmp_n((const char*)s, "PS-X EXE", 8) != 0) {
        rom_printf("OpenBIOS: %s is not a PS-X EXE\n", path);
        g_errno = E_INVAL;
        return -1;
    }
    memset(info, 0, sizeof *info);
    /* The fields are copied out now because s points into the shared sector buffer, which the next
       cd_sector call may overwrite. */
    info->pc0 = kseg0(le32(s + 0x10));
    info->gp0 = le32(s + 0x14);
    info->t_addr = kseg0(le32(s + 0x18));
    info->t_size = le32(s + 0x1C);
    info->d_addr = le32(s + 0x20);
    info->d_size = le32(s + 0x24);
    info->b_addr = kseg0(le32(s + 0x28));
    info->b_size = le32(s + 0x2C);
    info->s_addr = kseg0(le32(s + 0x30));
    info->s_size = le32(s + 0x34);
    /* Set ahead for all the refusals below and cleared once every check has passed. */
    g_errno = E_INVAL;
    end = info->t_addr + info->t_size;
    /* The size is compared with the room left instead of adding it to the address, which could
       wrap past 32 bits. Code at 0x801F0000 may be at most 0x10000 bytes long. Word alignment
       matters because whole sectors go to this address by DMA. */
    if (info->t_addr < USER_RAM_LO || info->t_addr >= USER_RAM_HI || (info->t_addr & 3) || info->t_size == 0 ||
        info->t_size > USER_RAM_HI - info->t_addr) {
        rom_printf("OpenBIOS: %s: code at %08x, %u bytes, does not fit in user RAM\n", path, info->t_addr,
                   info->t_size);
        return -1;
    }
    if (info->t_size > f->size - 2048) {
        rom_printf("OpenBIOS: %s: header says %u bytes of code but the file holds %u\n", path, info->t_size,
                   f->size - 2048);
        return -1;
    }
    if (info->pc0 < 0x80000000u || info->pc0 >= USER_RAM_HI) {
        rom_printf("OpenBIOS: %s: entry point %08x is outside RAM\n", path, info->pc0);
        return -1;
    }
    /* With a bss size of zero the address is not looked at. */
    if (info->b_size &&
        (info->b_addr < USER_RAM_LO || info->b_addr >= USER_RAM_HI || info->b_size > USER_RAM_HI - info->b_addr)) {
        rom_printf("OpenBIOS: %s: bss at %08x, %u bytes, does not fit in user RAM\n", path, info->b_addr,
                   info->b_size);
        return -1;
    }
    (void)end;
    g_errno = 0;
    return 0;
}

/* Loads the code that follows the one-sector header. Whole sectors go straight to their final
   place and the tail goes through the sector buffer. For 5000 bytes, two sectors are read directly
   and 904 bytes are copied from the third. */
int openbios_load_exe(const char* path, struct exec_info* info) {
    struct iso_file f;
    u32 whole;
    if (read_exe_header(path, info, &f) != 0) return -1;
    whole = info->t_size / 2048;
    if (whole && cd_read(f.lba + 1, whole, (void*)info->t_addr) != 0) goto fail;
    if (info->t_size % 2048) {
        /* Reading the last, partial sector directly would overwrite up to 2047 bytes of RAM behind
           the program. */
        const u8* s = cd_sector(f.lba + 1 + whole);
        if (!s) goto fail;
        memcpy((u8*)info->t_addr + whole * 2048, s, info->t_size % 2048);
    }
    /* cd_read leaves the drive pausing; this takes the outstanding response before control goes
       back. The failure path does the same. */
    cd_idle();
    return 0;
fail:
    rom_printf("OpenBIOS: %s: read error\n", path);
    g_errno = E_IO;
    cd_idle();
    return -1;
}

/* A(42h) Load(path, header): 1 when loaded. */
int rom_load(const char* path, struct exec_info* info) {
    if (openbios_load_exe(path, info) != 0) return 0;
    /* The program was written to RAM as data, so stale instruction cache lines have to go before
       anyone jumps into it. */
    rom_flush_cache();
    return 1;
}

/* A(41h) LoadTest(path, header): reads the header only; the entry point or 0. */
u32 rom_load_test(const char* path, struct exec_info* info) {
    struct iso_file f;
    return read_exe_header(path, info, &f) == 0 ? info->pc0 : 0;
}

static int load_boot_exe(const char* path, struct boot_conf* conf, struct exec_info* info) {
    if (openbios_load_exe(path, info) != 0) return -1;
    /* A header without a stack address gets the configured one, which by now includes any STACK
       line. */
    if (info->s_addr == 0) {
        info->s_addr = conf->stack;
        info->s_size = 0;
    }
    rom_printf("OpenBIOS: booting %s\n", path);
    return 0;
}

/* Picks the boot file and loads it; starting it is left to the caller. conf must hold default
   values on entry, since SYSTEM.CNF replaces only the ones it names. */
int openbios_boot_disc(struct boot_conf* conf, struct exec_info* info) {
    struct iso_file f;
    const u8* s;
    int keys;
    if (cd_init() != 0) return -1;
    if (iso_find("SYSTEM.CNF;1", &f) != 0 || f.is_dir) {
        /* With a read error recorded, the boot stops here instead of falling back to the default
           name. */
        if (g_errno == E_IO) return -1;
        rom_printf("OpenBIOS: no SYSTEM.CNF on the disc, trying %s\n", OPENBIOS_DEFAULT_BOOT);
        return load_boot_exe(OPENBIOS_DEFAULT_BOOT, conf, info);
    }
    if (!(s = cd_sector(f.lba))) {
        rom_printf("OpenBIOS: SYSTEM.CNF: read error\n");
        return -1;
    }
    /* Only the first sector is parsed. The boot path is copied into conf, so it outlives the
       sector buffer that s points to. */
    keys = parse_cnf((const char*)s, f.size < 2048 ? f.size : 2048, conf);
    if (!(keys & CNF_BOOT)) {
        rom_printf("OpenBIOS: SYSTEM.CNF has no BOOT line, trying %s\n", OPENBIOS_DEFAULT_BOOT);
        /* sizeof counts the terminating zero, so the copy is a complete string. */
        memcpy(conf->boot_path, OPENBIOS_DEFAULT_BOOT, sizeof OPENBIOS_DEFAULT_BOOT);
    }
    /* One call passes all three values, so those not named in the file go in as the caller's
       defaults. It comes before the program is loaded. */
    if (keys & (CNF_TCB | CNF_EVENT | CNF_STACK)) rom_set_conf(conf->events, conf->threads, conf->stack);
    return load_boot_exe(conf->boot_path, conf, info);
}
