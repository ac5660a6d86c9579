/* Boot path: install the kernel, run the shell, then boot a disc (or a PS-X EXE
 * the host left in RAM), as the console does after reset; with nothing to boot, go
 * back to the shell and stay there. */
#include "openbios.h"

extern u8 __shell_load[], __shell_start[], __shell_size[];
extern u8 __kernel_load[], __kernel_start[], __kernel_size[];
extern u8 __kbss_start[], __kbss_end[];
extern u8 __rombss_start[], __rombss_end[];
KCALL int shell_entry(int stay);
void rom_unimpl_a(void);
void rom_unimpl_b(void);
void rom_unimpl_c(void);

static struct boot_conf s_conf;

/* lui REG, hi / addiu REG, REG, lo / jr REG / nop */
static void write_jump_stub(u32 at, u32 reg, u32 target) {
    u32 hi = (target + 0x8000u) >> 16;
    MEM32(at + 0) = 0x3C000000u | (reg << 16) | hi;
    MEM32(at + 4) = 0x24000000u | (reg << 21) | (reg << 16) | (target & 0xFFFFu);
    MEM32(at + 8) = (reg << 21) | 0x8u;
    MEM32(at + 12) = 0;
}

static void install_table(u32* dst, const u32* src, u32 count, void (*unimpl)(void)) {
    u32 i;
    for (i = 0; i < count; i++) dst[i] = src[i] ? src[i] : (u32)unimpl;
}

/* A(45h) init_a0_b0_c0_vectors: the three call vectors again (a program may have changed them). */
void rom_init_call_vectors(void) {
    write_jump_stub(OPENBIOS_A_VECTOR, 8, (u32)k_a0_dispatch);
    write_jump_stub(OPENBIOS_B_VECTOR, 8, (u32)k_b0_dispatch);
    write_jump_stub(OPENBIOS_C_VECTOR, 8, (u32)k_c0_dispatch);
}

void rom_install_kernel(u32 events, u32 threads) {
    u8* p;
    for (p = (u8*)0x80000000u; p < (u8*)0x80000500u; p++) *p = 0;
    for (p = __kbss_start; p < __kbss_end; p++) *p = 0;
    memcpy(__kernel_start, __kernel_load, (u32)__kernel_size);
    install_table((u32*)OPENBIOS_A_TABLE, rom_atable, OPENBIOS_A_COUNT, rom_unimpl_a);
    install_table(k_btable, rom_btable, OPENBIOS_B_COUNT, rom_unimpl_b);
    install_table(k_ctable, rom_ctable, OPENBIOS_C_COUNT, rom_unimpl_c);
    k_init(events, threads);
    MEM32(OPENBIOS_VAR_RAM_MB) = 2;
    write_jump_stub(OPENBIOS_EXC_VECTOR, 26, (u32)k_exception);
    rom_init_call_vectors();
    rom_flush_cache();
}

/* A(9Ch) SetConf: rebuilds the kernel tables with the new counts. */
void rom_set_conf(u32 events, u32 threads, u32 stack) {
    s_conf.events = events;
    s_conf.threads = threads;
    s_conf.stack = stack;
    k_init(events, threads);
}

/* A(9Fh) SetMemSize(megabytes): the size programs read back from the kernel variable; the
 * RAM itself stays 2 MiB. */
void rom_set_mem_size(u32 mb) {
    if (mb != 2 && mb != 8) {
        rom_printf("OpenBIOS: SetMemSize(%u): the size is 2 or 8 megabytes\n", mb);
        return;
    }
    MEM32(OPENBIOS_VAR_RAM_MB) = mb;
}

/* A(9Dh) GetConf */
void rom_get_conf(u32* events, u32* threads, u32* stack) {
    *events = s_conf.events;
    *threads = s_conf.threads;
    *stack = s_conf.stack;
}

static int run_handoff_exe(void) {
    const u32* hdr = (const u32*)(0x80000000u + OPENBIOS_HANDOFF_EXE);
    struct exec_info info;
    if (hdr[0] != 0x582D5350u || hdr[1] != 0x45584520u) return -1; /* "PS-X EXE" */
    memcpy(&info, &hdr[4], 10 * 4);
    MEM32(0x80000000u + OPENBIOS_HANDOFF_EXE) = 0;
    if (info.s_addr == 0) {
        info.s_addr = s_conf.stack;
        info.s_size = 0;
    }
    rom_printf("OpenBIOS: starting EXE at %08x\n", info.pc0);
    rom_flush_cache();
    return rom_exec(&info, 1, 0);
}

void rom_main(void) {
    struct exec_info info;
    u8* p;
    for (p = __rombss_start; p < __rombss_end; p++) *p = 0;
    s_conf.events = OPENBIOS_EVCB_DEFAULT;
    s_conf.threads = OPENBIOS_TCB_DEFAULT;
    s_conf.stack = OPENBIOS_BOOT_STACK;
    rom_install_kernel(s_conf.events, s_conf.threads);
    /* Kernel ready: exceptions now go through the RAM vector. */
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x00000000u));
    k_exit_critical();
    rom_printf("Kestrovan OpenBIOS\n");

    memcpy(__shell_start, __shell_load, (u32)__shell_size);
    rom_flush_cache();
    shell_entry(0);

    if (openbios_boot_disc(&s_conf, &info) == 0) {
        rom_flush_cache();
        rom_exec(&info, 1, 0);
    } else if (run_handoff_exe() < 0) {
        rom_printf("OpenBIOS: nothing to boot\n");
        shell_entry(1);
    }
    rom_halt();
}
