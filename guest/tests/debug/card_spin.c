/* Booted from a disc by the BIOS: writes a card sector through the serial port (the runtime puts
   it in the card file at once, which tells the host the program runs), then spins until the
   process is ended from outside. Interrupts stay off so the BIOS's handlers leave the port alone. */
#include <stdint.h>

#include "guest_sio.h"

#define CARD_SECTOR 100

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  mtc0 $zero, $12\n"
        "  jal spin_main\n"
        "  nop\n"
        ".previous\n");

static uint8_t s_data[128];

void spin_main(void) {
    int i, flag;
    volatile uint32_t n = 0;
    for (i = 0; i < 128; i++) s_data[i] = (uint8_t)(0xC0 + i);
    JOY_CTRL = 0x40; /* reset */
    JOY_MODE = 0x0D;
    JOY_BAUD = 0x88;
    *(volatile uint32_t*)I_STAT = ~0x80u;
    card_write(CARD_SECTOR, s_data, &flag);
    for (;;) n++;
}
