#pragma once
#include <cstdint>

// Serial port 0x1F801040-0x1F80105F: pads and memory cards.
void sio_init();
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_tick(int cycles);
void sio_advance(int cycles);
uint32_t sio_cycles_to_irq(uint32_t mask);
int sio_get_seq();
int sio_card_protocol_active();
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_zeq_card_unstick_pump();
int sio_hold_present_for_card();
