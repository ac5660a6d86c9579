/* The vblank counter of SDK-less test programs: a priority-0 handler on the interrupt chain
 * (C(02h)) checks I_MASK and I_STAT bit 0, acknowledges the vblank itself by writing I_STAT
 * with that bit clear, counts and returns 0; the main loop does nothing but print the count
 * with A(3Fh). Vblanks are enabled in I_MASK directly, inside a critical section. The count
 * lives in RESULT(0) for the host. */
#include "bios_io.h"

int SysEnqIntRP(int prio, unsigned* entry);
int EnterCriticalSection(void);
void ExitCriticalSection(void);

#define I_STAT_REG (*(volatile unsigned*)0x1F801070)
#define I_MASK_REG (*(volatile unsigned*)0x1F801074)
#define COUNT RESULT(0)

static unsigned s_entry[4];

static int on_irq(void) {
    if ((I_MASK_REG & 1u) && (I_STAT_REG & 1u)) {
        I_STAT_REG = ~1u;
        COUNT = COUNT + 1;
    }
    return 0;
}

int main(void) {
    COUNT = 0;
    EnterCriticalSection();
    s_entry[2] = (unsigned)on_irq;
    SysEnqIntRP(0, s_entry);
    I_MASK_REG = I_MASK_REG | 1u;
    ExitCriticalSection();
    for (;;) printf("Vblanks since start: %8x\r", COUNT);
    return 0;
}
