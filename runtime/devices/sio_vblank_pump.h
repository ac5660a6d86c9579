#pragma once

// Serial-port services the GPU's vblank and present paths call.
void sio_zeq_card_unstick_pump();
int sio_hold_present_for_card();
