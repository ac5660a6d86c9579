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
void rom_flush_cache(void);
int rom_exec(struct exec_info* info, int argc, char** argv);
void rom_halt(void);
void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int c, unsigned n);

/* Disc boot: filled in by the CD-ROM support; returns 0 and a loaded EXE
 * header in *info when a disc booted. */
struct boot_conf {
    u32 events, threads, stack;
    char boot_path[64];
};
int openbios_boot_disc(struct boot_conf* conf, struct exec_info* info);
int openbios_load_exe(const char* path, struct exec_info* info);

extern const u32 rom_atable[OPENBIOS_A_COUNT];
extern const u32 rom_btable[OPENBIOS_B_COUNT];
extern const u32 rom_ctable[OPENBIOS_C_COUNT];

#endif
