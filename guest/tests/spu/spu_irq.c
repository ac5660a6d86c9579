/* Uploads a looping ADPCM sample to sound RAM by DMA, plays it on voice 0 and counts the
   sound-RAM interrupts that the voice's block fetches raise, re-arming after each one. */
#include "guest_asm.h"

typedef unsigned int uint32_t;
typedef unsigned short uint16_t;

#define REG32(a) (*(volatile uint32_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define DPCR REG32(0x1F8010F0)
#define D4_MADR REG32(0x1F8010C0)
#define D4_BCR REG32(0x1F8010C4)
#define D4_CHCR REG32(0x1F8010C8)
#define SPU_VOICE(v, r) REG16(0x1F801C00 + 16 * (v) + (r))
#define SPU_MAIN_L REG16(0x1F801D80)
#define SPU_MAIN_R REG16(0x1F801D82)
#define SPU_KON REG16(0x1F801D88)
#define SPU_REV_BASE REG16(0x1F801DA2)
#define SPU_IRQ_ADDR REG16(0x1F801DA4)
#define SPU_XFER_ADDR REG16(0x1F801DA6)
#define SPU_SPUCNT REG16(0x1F801DAA)
#define SPU_XFER_CTRL REG16(0x1F801DAC)
#define SPU_SPUSTAT REG16(0x1F801DAE)
#define RESULT ((volatile uint32_t*)GUEST_RESULT_ADDR)

#define SAMPLE_AT 0x1000  /* sound-RAM byte address */
#define IRQ_BLOCK 9       /* the interrupt watches this block of the loop */
#define IRQS 3
#define SPUCNT_ON 0xC000  /* enabled, unmuted */

extern const unsigned char spu_sample[];
extern const unsigned char spu_sample_size[];

volatile uint32_t g_irq_count;

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  addiu $sp, $sp, -16\n"
        "  sw $ra, 12($sp)\n"
        "  jal spu_main\n"
        "  nop\n"
        "  lw $ra, 12($sp)\n"
        "  jr $ra\n"
        "  addiu $sp, $sp, 16\n"
        ".previous\n"
        /* Interrupt handler: acknowledge the SPU source, count, re-arm through SPUCNT bit 6. */
        ".text\n"
        ".set noreorder\n"
        "spu_handler:\n"
        "  lui $k1, 0x1F80\n"
        "  li $k0, 0xFFFFFDFF\n"
        "  sw $k0, 0x1070($k1)\n"
        "  li $k0, 0xC000\n"
        "  sh $k0, 0x1DAA($k1)\n"
        "  ori $k0, $k0, 0x40\n"
        "  sh $k0, 0x1DAA($k1)\n"
        "  lui $k1, %hi(g_irq_count)\n"
        "  lw $k0, %lo(g_irq_count)($k1)\n"
        "  nop\n"
        "  addiu $k0, $k0, 1\n"
        "  sw $k0, %lo(g_irq_count)($k1)\n"
        "  mfc0 $k0, $14\n"
        "  nop\n"
        "  jr $k0\n"
        "  rfe\n"
        ".set reorder\n");

extern void spu_handler(void);

static void install_vector(void) {
    volatile uint32_t* vec = (volatile uint32_t*)0x80000080;
    uint32_t h = (uint32_t)spu_handler;
    uint32_t hi = (h >> 16) + ((h & 0x8000) ? 1 : 0);  /* addiu sign-extends its half */
    __asm__ volatile("mtc0 $zero, $12");
    vec[0] = 0x3C1A0000u | hi;                           /* lui k0, hi */
    vec[1] = 0x275A0000u | (h & 0xFFFF);                 /* addiu k0, k0, lo */
    vec[2] = 0x03400008u;                                /* jr k0 */
    vec[3] = 0;
}

void spu_main(void) {
    uint32_t bytes = (uint32_t)spu_sample_size;
    int v;
    g_irq_count = 0;
    install_vector();

    /* Upload by DMA channel 4 in 8-word blocks. */
    SPU_SPUCNT = SPUCNT_ON;
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = SAMPLE_AT / 8;
    SPU_SPUCNT = SPUCNT_ON | 0x20;  /* DMA write */
    DPCR |= 0x00080000;
    D4_MADR = (uint32_t)spu_sample & 0xFFFFFF;
    D4_BCR = ((bytes / 32) << 16) | 8;
    D4_CHCR = 0x01000201;
    while (D4_CHCR & 0x01000000) {
    }
    SPU_SPUCNT = SPUCNT_ON;

    for (v = 0; v < 24; v++) SPU_VOICE(v, 0x0) = SPU_VOICE(v, 0x2) = 0;
    /* The reverb reads its work area even with writes off: keep it at the top of sound RAM,
       away from the watched block. */
    SPU_REV_BASE = 0xFFFE;
    SPU_MAIN_L = 0x3FFF;
    SPU_MAIN_R = 0x3FFF;
    SPU_VOICE(0, 0x0) = 0x3FFF;                  /* volume left */
    SPU_VOICE(0, 0x2) = 0x2000;                  /* volume right */
    SPU_VOICE(0, 0x4) = 0x0C00;                  /* pitch 0.75 */
    SPU_VOICE(0, 0x6) = SAMPLE_AT / 8;           /* start */
    SPU_VOICE(0, 0x8) = 0x2068;                  /* ADSR1: attack 0x20, decay 6, sustain level 8 */
    SPU_VOICE(0, 0xA) = 0xD40A;                  /* ADSR2: exponential sustain decrease 0x50 */
    SPU_IRQ_ADDR = (SAMPLE_AT + IRQ_BLOCK * 16) / 8;
    SPU_SPUCNT = SPUCNT_ON | 0x40;               /* sound-RAM interrupt on */

    REG32(I_STAT) = 0;
    REG32(I_MASK) = 0x200;
    __asm__ volatile("li $t0, 0x401\n mtc0 $t0, $12" ::: "t0");  /* IEc and IM2 */
    SPU_KON = 1;
    while (g_irq_count < IRQS) {
    }
    __asm__ volatile("mtc0 $zero, $12");
    RESULT[1] = g_irq_count;
    RESULT[2] = SPU_SPUSTAT;
    RESULT[3] = bytes;
    RESULT[0] = GUEST_DONE_MAGIC;
}
