#pragma once
#include <cstdint>

union SDL_Event;

// Keyboard, gamepads, hotkeys and the save-state menu as the per-vblank tick drives them.

// One polled event other than quit: gamepads added or removed, hotkeys on key presses.
void host_input_on_event(const SDL_Event& event);
// After the queue is drained: the edge-triggered pad hotkeys.
void host_input_after_events();
// Runs the save-state menu's modal loop while it is open (the guest stands still meanwhile).
void savestate_menu_run_if_open();
// Samples the players' keyboard and gamepads into the serial port's pad slots.
void sample_pad_into_sio();
// A self-check input override in place of the players' input.
void apply_input_override_to_sio(uint16_t buttons);
// Drives the gamepads' motors from the pads' rumble state.
void pad_rumble_tick();
// The fast-forward hotkey is held (keyboard with focus, or the pad binding).
int fast_forward_hotkey_held();
// Reads input.ini beside the executable (bindings, hotkeys, gamepad mapping).
void load_input_config(const char* argv0);
// Rescans gamepads and binds them to players.
void refresh_player_devices();
// Stops rumble and closes every player's gamepad.
void close_player_gamepads();
