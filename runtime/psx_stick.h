#pragma once
#include <cstdint>

// Radial conversion of one SDL stick (x, y in -32768..32767) to the pad's two stick bytes
// (0..255, 128 centred). Inside the dead zone the stick is centred; just past it the output
// jumps to the anti-dead-zone radius, and full deflection reaches the edge along the stick's
// own direction.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
