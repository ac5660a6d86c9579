#pragma once
// Host input: the controller maps of input.ini, the two players' gamepads and keyboard binds
// sampled into the serial port's pad slots, the controller presentation policy mods install,
// the pad hotkeys, and the hotkey side of the per-vblank tick (key events, the save-state menu).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frontend_state.h"

union SDL_Event;

// ---- controller maps (input.ini) ----
enum : uint32_t { kSrcButton = 1, kSrcAxisPos = 2, kSrcAxisNeg = 3 };
struct ButtonSource {
    uint32_t kind;   // 1 gamepad button, 2 axis above the threshold, 3 axis below minus it
    uint32_t index;  // SDL gamepad button or axis
};
struct PsxButtonMap {
    uint16_t mask;  // pad-word bits cleared when active
    const char* name;
    std::vector<ButtonSource> sources;
    uint16_t digital_mask;  // further bits cleared in digital mode
};
constexpr int kControllerMapInputs = 24;
using ControllerMap = std::array<PsxButtonMap, kControllerMapInputs>;
extern ControllerMap controller_map;
extern std::map<std::string, ControllerMap> controller_maps_by_guid;  // lower-case GUID text

// Reads input.ini beside the executable (created with the defaults when missing), then the
// keyboard binds beside it.
void load_input_config(const char* argv0);
std::vector<ButtonSource> parse_source_list(std::string_view text);
void apply_sources_to_map(const char* name, const char* text);
// The default input.ini text.
extern const char kInputIniDefault[];

// ---- pads ----
struct PadSources {
    uint8_t own_device, keyboard, any_gamepad;
};
struct PadPolicyQuery {
    uint32_t size, player, slot, mode, default_mode, stick_active, dpad_active, buttons, left_x, left_y, right_x,
        right_y;
};
using PadPolicyFn = int (*)(const PadPolicyQuery*);
struct ControllerPolicySlot {
    PadPolicyFn callback;
    uint32_t initial_mode;  // 1 analog, 2 digital
    uint32_t config_capable;
};
extern ControllerPolicySlot g_mod_controller_policy[2];
// Armed by a state load: the pads stay neutral until max, and until min while a confirming key
// or button is still held (SDL milliseconds; 0 when not armed).
extern uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;
void savestate_input_guard_arm();

// Samples the players' keyboard and gamepads into the serial port's pad slots. A key that went
// down since the last sample counts as held for this one, even when it is up again already.
void sample_pad_into_sio();
// A key press from the event queue, kept until the next pad sample; and forgetting them all.
void host_input_note_key_down(int scancode);
void host_input_clear_taps();
// A self-check input override in place of player 1's input.
void apply_input_override_to_sio(uint16_t buttons);
// Binds gamepads to players and pushes connection, analog and config flags to the serial port.
void refresh_player_devices();
// Stops rumble and closes every player's gamepad.
void close_player_gamepads();
const ControllerMap& controller_map_for(const PlayerInput& player);
int controller_pad_buttons(const ControllerMap& map, SDL_Gamepad* gamepad, int analog, int threshold);
void pad_sticks_for(const PlayerInput& player, uint8_t out[4]);
int controller_policy_resolve_mode(int slot, int player, int requested, PadSources sources, const PlayerInput& record,
                                   uint16_t buttons, const uint8_t sticks[4]);
// Whether a pad hotkey code is held on player 1's gamepad (1000 + button mask, or Back plus a
// button 1..26 or an axis direction 100..111).
int hotkey_pad_binding_down(int code);

// ---- the tick's input steps ----
// One polled event other than quit: gamepads added or removed, hotkeys on key presses.
void host_input_on_event(const SDL_Event& event);
// After the queue is drained: the edge-triggered pad hotkeys.
void host_input_after_events();
// Runs the save-state menu's modal loop while it is open (the guest stands still meanwhile).
void savestate_menu_run_if_open();
int savestate_menu_is_open();
// Save (1) or load (0) the selected slot of the menu.
void savestate_menu_submit(int save);
// Tests: the clock (milliseconds) of the menu's held-direction repeat; nullptr: SDL's.
void savestate_menu_set_clock_for_tests(uint64_t (*now_ms)());
// Drives the gamepads' motors from the pads' rumble state.
void pad_rumble_tick();
// The fast-forward hotkey is held (keyboard with focus, or the pad binding).
int fast_forward_hotkey_held();
