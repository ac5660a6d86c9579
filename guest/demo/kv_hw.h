/* Registers of the console as the demo drives them, and the few types every file uses. */
#ifndef KV_HW_H
#define KV_HW_H

/* Hardware registers appear here as volatile lvalues at fixed addresses, so the drivers read and
   write them like variables. A DMA transfer follows one pattern: dma_enable once for the channel,
   then address, block count and finally control, whose write starts it, and dma_wait until it
   ends. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;

/* volatile makes polling loops read again and keeps repeated writes to one port, such as GP0,
   separate and in order. */
#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))

/* Interrupt controller. */
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define IRQ_VBLANK 0x001u
#define IRQ_GPU 0x002u
#define IRQ_CDROM 0x004u
#define IRQ_DMA 0x008u
#define IRQ_SIO 0x080u
#define IRQ_SPU 0x200u

/* DMA controller: channel n at 0x1F801080 + 16n. */
#define DMA_MADR(n) REG32(0x1F801080 + (n) * 16)
/* In block mode this is count << 16 | block size; ot_clear writes a plain word count. */
#define DMA_BCR(n) REG32(0x1F801084 + (n) * 16)
#define DMA_CHCR(n) REG32(0x1F801088 + (n) * 16)
#define DPCR REG32(0x1F8010F0)
#define DICR REG32(0x1F8010F4)
#define DMA_MDEC_IN 0
#define DMA_MDEC_OUT 1
#define DMA_GPU 2
#define DMA_CDROM 3
#define DMA_SPU 4
#define DMA_OTC 6
/* Set by the write that starts a transfer, cleared by the hardware when it finishes. */
#define CHCR_BUSY 0x01000000u

/* GPU. */
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
/* Shares GP1's address: writes are commands, reads return status. */
#define GPUSTAT REG32(0x1F801814)
#define GPUSTAT_CMD_READY (1u << 26)
#define GPUSTAT_DMA_READY (1u << 28)

/* CD-ROM controller: an index register selects what the other three ports mean. */
#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)

/* MDEC. */
#define MDEC_CMD REG32(0x1F801820)
#define MDEC_CTRL REG32(0x1F801824)
#define MDEC_STAT REG32(0x1F801824)

/* SPU. */
#define SPU_VOICE_VOL_L(v) REG16(0x1F801C00 + (v) * 16)
#define SPU_VOICE_VOL_R(v) REG16(0x1F801C02 + (v) * 16)
/* Voices lie 16 bytes apart, so voice 2's pitch is at 0x1F801C24. */
#define SPU_VOICE_PITCH(v) REG16(0x1F801C04 + (v) * 16)
#define SPU_VOICE_START(v) REG16(0x1F801C06 + (v) * 16)
#define SPU_VOICE_ADSR1(v) REG16(0x1F801C08 + (v) * 16)
#define SPU_VOICE_ADSR2(v) REG16(0x1F801C0A + (v) * 16)
#define SPU_VOICE_REPEAT(v) REG16(0x1F801C0E + (v) * 16)
#define SPU_MAIN_VOL_L REG16(0x1F801D80)
#define SPU_MAIN_VOL_R REG16(0x1F801D82)
#define SPU_REVERB_VOL_L REG16(0x1F801D84)
#define SPU_REVERB_VOL_R REG16(0x1F801D86)
#define SPU_KEY_ON_LO REG16(0x1F801D88)
/* Voices 16 to 23 in bits 0 to 7; the LO register takes 0 to 15. */
#define SPU_KEY_ON_HI REG16(0x1F801D8A)
#define SPU_KEY_OFF_LO REG16(0x1F801D8C)
#define SPU_KEY_OFF_HI REG16(0x1F801D8E)
#define SPU_PITCH_MOD_LO REG16(0x1F801D90)
#define SPU_NOISE_LO REG16(0x1F801D94)
#define SPU_NOISE_HI REG16(0x1F801D96)
#define SPU_REVERB_ON_LO REG16(0x1F801D98)
#define SPU_REVERB_ON_HI REG16(0x1F801D9A)
#define SPU_REVERB_BASE REG16(0x1F801DA2)
#define SPU_TRANSFER_ADDR REG16(0x1F801DA6)
#define SPU_CTRL REG16(0x1F801DAA)
#define SPU_TRANSFER_CTRL REG16(0x1F801DAC)
#define SPU_STAT REG16(0x1F801DAE)
#define SPU_CD_VOL_L REG16(0x1F801DB0)
#define SPU_CD_VOL_R REG16(0x1F801DB2)
#define SPU_REVERB_REG(n) REG16(0x1F801DC0 + (n) * 2)

/* Scratchpad: 1 KiB of fast data RAM. */
#define SCRATCH ((u8*)0x1F800000)

/* Needs a real array; a pointer would give a wrong count. */
#define ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Each channel has four bits in DPCR, the top one enabling it: channel 2 sets 0x800. The OR keeps
   the priorities and the other channels. */
static inline void dma_enable(int channel) { DPCR |= 0x8u << (channel * 4); }
/* Spins without a timeout; returns at once if the channel is idle. */
static inline void dma_wait(int channel) {
    while (DMA_CHCR(channel) & CHCR_BUSY) {
    }
}

#endif
