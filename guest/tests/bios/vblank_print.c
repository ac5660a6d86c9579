/* Counts vblanks in an interrupt-chain handler (C(02h)) while printing without pause, as SDK
 * programs do with their vsync callbacks; the pads are read at every vblank as well. MODE.TXT
 * on the disc picks the variant: its first letter who acknowledges the vblank ('k' the kernel,
 * 's' the handler itself after ChangeClearRCnt(3, 0)), its second how the program prints ('p'
 * A(3Fh) printf, 'u' B(3Fh) puts, 'w' write to descriptor 1). The host compares the count with
 * the frames it ran. RESULT(0) holds the count, RESULT(1) the lines printed so far. A third
 * letter 'x' makes the program measure the frames itself (root counter 1 counting hblanks,
 * 263 a frame) and end the run after 600 of them, jumping to address 0 with its stack pointer
 * on { vblanks counted, lines printed, hblanks elapsed } for the exit trace. */
#include "bios_io.h"

int SysEnqIntRP(int prio, unsigned* entry);
int StartRCnt(unsigned spec);
int puts(const char* s);

#define I_STAT_REG (*(volatile unsigned*)0x1F801070)
#define I_MASK_REG (*(volatile unsigned*)0x1F801074)

static volatile unsigned s_vblanks;
static unsigned s_entry[4];
static char s_mode[3];
static unsigned s_report[40];

#define T1_COUNT (*(volatile unsigned*)0x1F801110)
#define T1_MODE (*(volatile unsigned*)0x1F801114)
#define HBLANKS_PER_FRAME 263u

static void end_run(unsigned count, unsigned lines, unsigned hblanks) {
    s_report[0] = count, s_report[1] = lines, s_report[2] = hblanks;
    __asm__ volatile("move $sp, %0\n\tjr $zero\n\tnop" : : "r"(s_report));
}
static unsigned char s_pad1[34], s_pad2[34];

static int on_irq(void) {
    if (!(I_STAT_REG & I_MASK_REG & 1u)) return 0;
    if (s_mode[0] == 's') I_STAT_REG = ~1u;
    s_vblanks++;
    return 0;
}

static const char kLine[] = "the quick brown fox jumps over the lazy dog\n";

int main(void) {
    unsigned line = 0, count0 = 0, hblanks = 0, t1 = 0;
    const int fd = open("cdrom:\\MODE.TXT;1", OPENBIOS_O_RDONLY);
    read(fd, s_mode, 3);
    close(fd);
    if (s_mode[0] == 's') ChangeClearRCnt(3, 0);
    InitPad(s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2);
    StartPad();
    s_entry[2] = (unsigned)on_irq;
    SysEnqIntRP(0, s_entry);
    StartRCnt(OPENBIOS_RCNT_CLASS(3));
    if (s_mode[2] == 'x') {
        T1_MODE = 0x100u; /* free running, hblank clock */
        t1 = T1_COUNT & 0xFFFFu;
        count0 = s_vblanks;
    }
    for (;;) {
        if (s_mode[1] == 'u')
            puts(kLine);
        else if (s_mode[1] == 'w')
            write(1, kLine, sizeof kLine - 1);
        else
            printf("vblank %u, line %u: %s", s_vblanks, line, kLine);
        RESULT(0) = s_vblanks;
        RESULT(1) = ++line;
        if (s_mode[2] == 'x') {
            const unsigned now = T1_COUNT & 0xFFFFu;
            hblanks += (now - t1) & 0xFFFFu;
            t1 = now;
            if (hblanks >= 600u * HBLANKS_PER_FRAME) end_run(s_vblanks - count0, line, hblanks);
        }
    }
    return 0;
}
