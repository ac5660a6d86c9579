#include "devices/sio.h"

// Placeholder until the serial port lands: nothing is connected and nothing is pending.
void sio_init() {}
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(int) {}
void sio_advance(int) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
int sio_get_seq() { return 0; }
int sio_card_protocol_active() { return 0; }
int sio_card_should_hold_imask_bit7() { return 0; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
void sio_zeq_card_unstick_pump() {}
int sio_hold_present_for_card() { return 0; }
