#include "host_input.h"

#include "devices/sio.h"

// Placeholder until keyboard, gamepads, hotkeys and the save-state menu land: no hotkeys act,
// both pads read idle, and no gamepad is opened.
void host_input_on_event(const SDL_Event&) {}
void host_input_after_events() {}
void savestate_menu_run_if_open() {}
void sample_pad_into_sio() {
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
}
void apply_input_override_to_sio(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }
void pad_rumble_tick() {}
int fast_forward_hotkey_held() { return 0; }
void load_input_config(const char*) {}
void refresh_player_devices() {}
void close_player_gamepads() {}
