/* Internal interface of the OpenBIOS: the three regions call each other
 * through these. ROM code reaches kernel code (run at 0x500) and the shell
 * (run at 0x80030000) only with long calls. */
#ifndef OPENBIOS_H
#define OPENBIOS_H
#include "openbios_abi.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef int s32;

#define KCALL __attribute__((long_call))
#define MEM32(a) (*(volatile u32*)(a))
#define MEM16(a) (*(volatile u16*)(a))
#define MEM8(a) (*(volatile u8*)(a))

#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u
#define RCNT_VALUE(n) (0x1F801100u + 0x10u * (n))
#define RCNT_MODE(n) (0x1F801104u + 0x10u * (n))
#define RCNT_TARGET(n) (0x1F801108u + 0x10u * (n))

/* PS-X EXE header from +0x10: what Exec works on. */
struct exec_info {
    u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    u32 sp, fp, gp, ret, base; /* saved across the call */
};

/* Kernel (RAM) */
KCALL void k_init(u32 events, u32 threads);
KCALL void k_putchar(int c);
KCALL void k_a0_dispatch(void);
KCALL void k_b0_dispatch(void);
KCALL void k_c0_dispatch(void);
KCALL void k_exception(void);
KCALL void k_exit_critical(void);
extern u32 k_btable[OPENBIOS_B_COUNT];
extern u32 k_ctable[OPENBIOS_C_COUNT];
extern u32 k_custom_exit;

/* ROM */
int rom_printf(const char* fmt, ...);
int rom_putchar(int c);
void rom_flush_cache(void);
int rom_exec(struct exec_info* info, int argc, char** argv);
void rom_halt(void);
void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int c, unsigned n);

/* Disc boot: returns 0 and a loaded EXE header in *info when a disc booted;
 * otherwise -1 after saying why on the TTY. */
struct boot_conf {
    u32 events, threads, stack;
    char boot_path[64];
};
int openbios_boot_disc(struct boot_conf* conf, struct exec_info* info);
int openbios_load_exe(const char* path, struct exec_info* info);
void rom_set_conf(u32 events, u32 threads, u32 stack);
int rom_strcasecmp_n(const char* a, const char* b, unsigned n);
unsigned rom_strlen(const char* s);

/* errno values of the file calls (GetLastError, GetLastFileError). */
#define E_NOENT 2
#define E_IO 5
#define E_BADF 9
#define E_BUSY 16
#define E_EXIST 17
#define E_NODEV 19
#define E_INVAL 22
#define E_NOSPC 28
#define E_FORMAT 31 /* the card is not formatted */
extern int g_errno;

/* CD-ROM drive (or the RAM disc the host left): 2048-byte sectors. */
int cd_init(void);                               /* 0 ready, -1 no drive or no disc (said why) */
int cd_read(u32 lba, u32 count, void* dst);      /* 0 or -1; dst word-aligned, whole sectors */
const u8* cd_sector(u32 lba);                    /* one sector through the cache, or 0 */
void cd_idle(void);                              /* let a pending pause finish */

/* ISO 9660 over cd_sector. */
struct iso_file {
    u32 lba, size;
    int is_dir;
};
int iso_find(const char* path, struct iso_file* out); /* path after "cdrom:"; 0 found */
struct iso_dir_iter {
    u32 lba, size, off;
};
int iso_dir_next(struct iso_dir_iter* it, char* name, struct iso_file* out);

/* Serial port 0: card frames and pad polls. */
int sio_card_frame(int slot, int write, u32 frame, u8* buf, u8* flag); /* 0 ok; -1 no card; -2 bad */
int sio_pad_poll(int slot, u8* buf, u32 size);
extern volatile int g_sio_busy;

/* Memory-card file system (bu00:, bu10:). */
int card_open(int port, const char* name, u32 mode, u32* head, u32* size);
int card_rw(int port, u32 head, u32 pos, u8* buf, u32 len, int write);
int card_delete(int port, const char* name);
int card_rename(int port, const char* from, const char* to);
int card_format(int port);
int card_dir_entry(int port, int index, char* name, u32* size, u32* head); /* 1 used, 0 free, -1 error */

extern const u32 rom_atable[OPENBIOS_A_COUNT];
extern const u32 rom_btable[OPENBIOS_B_COUNT];
extern const u32 rom_ctable[OPENBIOS_C_COUNT];

#endif
