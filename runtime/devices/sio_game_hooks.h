#pragma once
// The card driver workaround of the one game this runtime is built for: fills the serial port's
// g_sio_card_game_hooks. A port to another game drops the call.
void sio_game_hooks_register();
