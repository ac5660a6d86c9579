#include "devices/sio_vblank_pump.h"

// Weak placeholders; the serial port module's definitions take precedence when linked.
__attribute__((weak)) void sio_zeq_card_unstick_pump() {}
__attribute__((weak)) int sio_hold_present_for_card() { return 0; }
