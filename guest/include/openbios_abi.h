/* Fixed addresses and formats of the Kestrovan OpenBIOS, shared by the BIOS,
 * guest programs and the host tests (plain C and C++, #defines only). */
#ifndef KESTROVAN_OPENBIOS_ABI_H
#define KESTROVAN_OPENBIOS_ABI_H

/* ROM image layout. */
#define OPENBIOS_ROM_SIZE 0x80000u
#define OPENBIOS_SHELL_ROM_OFFSET 0xA500u
#define OPENBIOS_SHELL_MAX_SIZE 0x13D44u
#define OPENBIOS_SHELL_RAM 0x80030000u
#define OPENBIOS_KERNEL_ROM_OFFSET 0x1E4D4u
#define OPENBIOS_KERNEL_MAX_SIZE 0x46A0u
#define OPENBIOS_KERNEL_RAM 0x00000500u
/* The image's own size words: where the ROM stores the byte counts it copies. */
#define OPENBIOS_ROM_INFO_OFFSET 0x100u /* "OpenBIOS" tag, shell size, kernel size */
#define OPENBIOS_ROM_INFO_MAGIC0 0x6E65704Fu /* "Open" */
#define OPENBIOS_ROM_INFO_MAGIC1 0x534F4942u /* "BIOS" */

/* Low RAM (physical addresses). */
#define OPENBIOS_EXC_VECTOR 0x00000080u /* lui k0 / addiu k0 / jr k0 / nop */
#define OPENBIOS_A_VECTOR 0x000000A0u   /* lui t0 / addiu t0 / jr t0 / nop */
#define OPENBIOS_B_VECTOR 0x000000B0u
#define OPENBIOS_C_VECTOR 0x000000C0u
#define OPENBIOS_VAR_RAM_MB 0x00000060u    /* RAM size in megabytes (SetMemSize) */
#define OPENBIOS_VAR_PCB 0x00000108u       /* -> process block; its word 0 = current TCB */
#define OPENBIOS_VAR_PCB_SIZE 0x0000010Cu
#define OPENBIOS_VAR_TCB_BASE 0x00000110u
#define OPENBIOS_VAR_TCB_SIZE 0x00000114u  /* bytes */
#define OPENBIOS_VAR_EVCB_BASE 0x00000120u
#define OPENBIOS_VAR_EVCB_SIZE 0x00000124u /* bytes */
#define OPENBIOS_A_TABLE 0x00000200u       /* 0xC0 entries */
#define OPENBIOS_A_COUNT 0xC0u
#define OPENBIOS_B_COUNT 0x60u
#define OPENBIOS_C_COUNT 0x20u
#define OPENBIOS_KBSS_BASE 0x00006000u     /* kernel variables, tables, chains */
#define OPENBIOS_KBSS_END 0x00008000u
#define OPENBIOS_ROMBSS_BASE 0x00008000u   /* ROM code's variables: drivers, buffers, files */
#define OPENBIOS_ROMBSS_END 0x0000C000u
#define OPENBIOS_KSTACK_TOP 0x0000DFF0u    /* exception handler stack */
#define OPENBIOS_BOOT_STACK 0x801FFF00u

/* TTY ring: every byte printed through putchar/puts/printf. */
#define OPENBIOS_TTY_BASE 0x0000E000u
#define OPENBIOS_TTY_MAGIC 0x30595454u     /* "TTY0" at +0 */
#define OPENBIOS_TTY_OFF_MAGIC 0x0u
#define OPENBIOS_TTY_OFF_SIZE 0x4u         /* data bytes, a power of two */
#define OPENBIOS_TTY_OFF_COUNT 0x8u        /* bytes ever written */
#define OPENBIOS_TTY_DATA 0x0000E010u      /* byte n at DATA + (n & (SIZE - 1)) */
#define OPENBIOS_TTY_SIZE 0x1000u

/* A PS-X EXE header the host may leave here before boot; run when no disc boots. */
#define OPENBIOS_HANDOFF_EXE 0x0000F800u

/* A disc or card image the host may leave in RAM before boot, used in place of the drive or
 * of card slot 1 (tests of the file systems without the devices): magic, base address, size. */
#define OPENBIOS_RAMDISC 0x0000F7E0u
#define OPENBIOS_RAMDISC_MAGIC 0x4B534452u /* "RDSK"; size in 2048-byte sectors */
#define OPENBIOS_RAMCARD 0x0000F7F0u
#define OPENBIOS_RAMCARD_MAGIC 0x44524352u /* "RCRD"; a 131,072-byte card image */

/* SYSTEM.CNF defaults. */
#define OPENBIOS_DEFAULT_BOOT "cdrom:\\PSX.EXE;1"

/* Kernel event classes and specs of the drivers. */
#define OPENBIOS_EV_HWCARD 0xF0000011u     /* _card_read/_card_write done */
#define OPENBIOS_EV_SWCARD 0xF4000001u     /* _card_info/_card_load done */
#define OPENBIOS_EVSP_IOE 0x0004u          /* completed */
#define OPENBIOS_EVSP_ERROR 0x8000u        /* failed */
#define OPENBIOS_EVSP_TIMEOUT 0x0100u      /* no card */
#define OPENBIOS_EVSP_NEW 0x2000u          /* a new card since the last write */

/* File I/O (open modes, seek origins, directory entries of firstfile/nextfile). */
#define OPENBIOS_O_RDONLY 0x0001u
#define OPENBIOS_O_WRONLY 0x0002u
#define OPENBIOS_O_NOWAIT 0x8000u
#define OPENBIOS_O_CREAT 0x0200u           /* bu: block count in bits 16-31 */
#define OPENBIOS_FD_FIRST 2u               /* 0 and 1 are the TTY */
#define OPENBIOS_FD_COUNT 16u
#define OPENBIOS_DIRENT_BYTES 40u          /* name[20], attr, size, next, head, system[4] */
#define OPENBIOS_DIRENT_ATTR 20u
#define OPENBIOS_DIRENT_SIZE 24u
#define OPENBIOS_DIRENT_HEAD 32u

/* Memory-card format: 16 blocks of 64 frames of 128 bytes; block 0 is the directory. */
#define OPENBIOS_CARD_BYTES 0x20000u
#define OPENBIOS_CARD_FRAME 128u
#define OPENBIOS_CARD_BLOCK_FRAMES 64u
#define OPENBIOS_CARD_DIR_FIRST 0x51u      /* in use: first, middle, last block */
#define OPENBIOS_CARD_DIR_MIDDLE 0x52u
#define OPENBIOS_CARD_DIR_LAST 0x53u
#define OPENBIOS_CARD_DIR_FREE 0xA0u       /* 0xA1-0xA3: deleted, free again */

/* Thread control blocks. */
#define OPENBIOS_TCB_BYTES 192u
#define OPENBIOS_TCB_STATUS 0u
#define OPENBIOS_TCB_REG(n) (8u + 4u * (n))
#define OPENBIOS_TCB_EPC 136u
#define OPENBIOS_TCB_HI 140u
#define OPENBIOS_TCB_LO 144u
#define OPENBIOS_TCB_SR 148u
#define OPENBIOS_TCB_CAUSE 152u
#define OPENBIOS_TCB_FREE 0x1000u
#define OPENBIOS_TCB_INUSE 0x4000u
#define OPENBIOS_TCB_MAX 8u
#define OPENBIOS_TCB_DEFAULT 4u

/* Event control blocks. */
#define OPENBIOS_EVCB_BYTES 28u
#define OPENBIOS_EVCB_CLASS 0u
#define OPENBIOS_EVCB_STATUS 4u
#define OPENBIOS_EVCB_SPEC 8u
#define OPENBIOS_EVCB_MODE 12u
#define OPENBIOS_EVCB_HANDLER 16u
#define OPENBIOS_EV_FREE 0x0000u
#define OPENBIOS_EV_DISABLED 0x1000u
#define OPENBIOS_EV_ENABLED 0x2000u
#define OPENBIOS_EV_READY 0x4000u
#define OPENBIOS_EV_MODE_CALL 0x1000u
#define OPENBIOS_EV_MODE_READY 0x2000u
#define OPENBIOS_EVCB_MAX 32u
#define OPENBIOS_EVCB_DEFAULT 16u

/* Root counter event classes and spec. */
#define OPENBIOS_RCNT_CLASS(n) (0xF2000000u + (n)) /* 3 = vblank */
#define OPENBIOS_RCNT_SPEC_INT 0x0002u
#define OPENBIOS_RCNT_MODE_INTR 0x1000u

#endif
