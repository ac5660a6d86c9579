/* Pads through the older interface: B(15h) names one word that the kernel's vblank reader
 * refreshes. The program logs every new value of that word while it counts vblanks in an
 * interrupt-chain handler (C(02h)) and prints without pause (A(3Fh)); the host changes the
 * buttons every frame and checks that each frame's buttons reach the log.
 *   RESULT(0) B(15h)'s result, RESULT(1) the word right after it, RESULT(2) vblanks counted,
 *   RESULT(3) values logged, RESULT(4) B(16h) at the last change, RESULT(5) lines printed,
 *   RESULT(8..) the log. */
#include "bios_io.h"

int SysEnqIntRP(int prio, unsigned* entry);
int StartRCnt(unsigned spec);
int OutdatedPadInitAndStart(unsigned type, volatile unsigned* word, unsigned unused1, unsigned unused2);
unsigned OutdatedPadGetButtons(void);

#define I_STAT_REG (*(volatile unsigned*)0x1F801070)
#define I_MASK_REG (*(volatile unsigned*)0x1F801074)
#define LOG_MAX 200

static volatile unsigned s_pad;
static volatile unsigned s_vblanks;
static unsigned s_entry[4];

static int on_irq(void) {
    if (I_STAT_REG & I_MASK_REG & 1u) s_vblanks++;
    return 0;
}

int main(void) {
    unsigned last, logged = 0, line = 0;
    s_entry[2] = (unsigned)on_irq;
    SysEnqIntRP(0, s_entry);
    StartRCnt(OPENBIOS_RCNT_CLASS(3));
    RESULT(0) = OutdatedPadInitAndStart(0x20000001u, &s_pad, 0, 0);
    RESULT(1) = s_pad;
    last = s_pad;
    for (;;) {
        const unsigned now = s_pad;
        if (now != last) {
            last = now;
            if (logged < LOG_MAX) RESULT(8 + logged) = now;
            RESULT(3) = ++logged;
            RESULT(4) = OutdatedPadGetButtons();
        }
        printf("pad %08x, vblank %u, line %u\n", now, s_vblanks, line);
        RESULT(2) = s_vblanks;
        RESULT(5) = ++line;
    }
    return 0;
}
