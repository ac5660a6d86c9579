#pragma once
#include <cstdint>

// Interrupt sources; also the I_STAT / I_MASK bit numbers.
enum PsxIrqSource : int {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO0 = 7,
    PSX_IRQ_SIO1 = 8,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_PIO = 10,
};

extern uint32_t i_stat;  // 0x1F801070 I_STAT
extern uint32_t i_mask;  // 0x1F801074 I_MASK

void psx_irq_raise(int source, int detail);
void psx_irq_refresh_cause_ip2();
void psx_irq_set_cause_ptr(uint32_t* cause);
