/*
 * Turns keyboard and gamepad state into the button words, stick bytes and pad types of the serial
 * port's two pad slots. refresh_player_devices binds a gamepad to a player and publishes the
 * connection flags. sample_pad_into_sio then builds an active-low word per slot, lets an installed
 * mod policy choose analog or digital, applies the state-load guard and writes the result to the
 * port. Key presses noted between samples are merged into the keyboard state and forgotten once
 * the slots have been read. Player records in g_settings, the policy slots and the guard deadlines
 * are shared state without locking here.
 */
#include "host_input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "devices/sio.h"
#include "host_frontend.h"
#include "ini_text.h"
#include "psx_keybinds.h"
#include "psx_netplay.h"
#include "psx_stick.h"
#include "state/psx_selfcheck.h"

// With a null callback the player's own mode applies, and the other two fields are not consulted.
ControllerPolicySlot g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

namespace {

// Indexes into a ControllerMap. stick_from_map relies on the order up, down, left, right within
// each stick, because it reaches the directions as first to first + 3.
enum : int { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };
// Up, right, down and left, in that bit order, as apply_input_override_to_sio decodes them.
constexpr uint16_t kDpadBits = 0x10 | 0x20 | 0x40 | 0x80;
// Pad words are active low: a cleared bit is a pressed button, so all ones means nothing is held.
constexpr uint16_t kPadIdle = 0xFFFF;

// A player's own deadzone wins when it is at least 1; zero or less falls back to the global one.
int threshold_of(const PlayerInput& p) { return p.deadzone >= 1 ? p.deadzone : g_settings.input.deadzone; }

bool source_active(SDL_Gamepad* gp, const ButtonSource& s, int threshold) {
    switch (s.kind) {
    case kSrcButton: return SDL_GetGamepadButton(gp, SDL_GamepadButton(s.index));
    case kSrcAxisPos: return SDL_GetGamepadAxis(gp, SDL_GamepadAxis(s.index)) > threshold;
    case kSrcAxisNeg: return SDL_GetGamepadAxis(gp, SDL_GamepadAxis(s.index)) < -threshold;
    default: return false;
    }
}

bool entry_active(SDL_Gamepad* gp, const PsxButtonMap& e, int threshold) {
    for (const ButtonSource& s : e.sources)
        if (source_active(gp, s, threshold)) return true;
    return false;
}

// True only for a direction bound to that one axis half. An extra source, such as a button added
// to the same direction, makes it false and sends the whole stick down the 0/128/255 path.
bool single_source(const PsxButtonMap& e, uint32_t kind, uint32_t axis) {
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == axis;
}

// One stick of a map: analog when its four directions are exactly the stick's own axes,
// otherwise 0/128/255 from whatever the directions are mapped to.
void stick_from_map(const ControllerMap& m, SDL_Gamepad* gp, int first, uint32_t axis_x, int threshold, uint8_t* xy) {
    // SDL numbers a stick's Y axis right after its X axis: 0 and 1 for the left stick, 2 and 3 for
    // the right.
    const uint32_t axis_y = axis_x + 1;
    if (single_source(m[size_t(first)], kSrcAxisNeg, axis_y) && single_source(m[size_t(first + 1)], kSrcAxisPos, axis_y) &&
        single_source(m[size_t(first + 2)], kSrcAxisNeg, axis_x) &&
        single_source(m[size_t(first + 3)], kSrcAxisPos, axis_x)) {
        psx_stick_to_dualshock(SDL_GetGamepadAxis(gp, SDL_GamepadAxis(axis_x)),
                               SDL_GetGamepadAxis(gp, SDL_GamepadAxis(axis_y)), threshold,
                               g_settings.input.anti_deadzone, &xy[0], &xy[1]);
        return;
    }
    // Later tests overwrite earlier ones, so right beats left and down beats up when opposite
    // directions are active together.
    xy[0] = xy[1] = 128;
    if (entry_active(gp, m[size_t(first + 2)], threshold)) xy[0] = 0;
    if (entry_active(gp, m[size_t(first + 3)], threshold)) xy[0] = 255;
    if (entry_active(gp, m[size_t(first)], threshold)) xy[1] = 0;
    if (entry_active(gp, m[size_t(first + 1)], threshold)) xy[1] = 255;
}

std::string guid_text(SDL_JoystickID id) {
    // A GUID is 32 hex digits, plus the terminator. SDL writes them in lower case, which matches
    // the keys of controller_maps_by_guid.
    char text[33] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
}

// Every connected gamepad, opened when no one holds it yet (it then stays open).
template <typename F>
void for_each_gamepad(F&& fn) {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (!ids) return;
    for (int i = 0; i < count; ++i) {
        SDL_Gamepad* gp = SDL_GetGamepadFromID(ids[i]);
        if (!gp) gp = SDL_OpenGamepad(ids[i]);
        if (gp) fn(gp, ids[i]);
    }
    SDL_free(ids);
}

// A device without a map of its own uses the shared controller_map. The result is a reference into
// those globals, so it must not be kept across a change to them.
const ControllerMap& map_for_guid(const std::string& guid) {
    const auto it = controller_maps_by_guid.find(guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

// Measures the distance from the centre, not each axis alone: with a threshold of 8000, x = y =
// 6000 gives about 8485 and counts as deflected. Doubles keep the squares of full-scale values
// from overflowing an int.
bool stick_deflected(SDL_Gamepad* gp, int threshold) {
    const double x = SDL_GetGamepadAxis(gp, SDL_GAMEPAD_AXIS_LEFTX), y = SDL_GetGamepadAxis(gp, SDL_GAMEPAD_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > threshold;
}

// The callback must be set; callers check that first. Any answer other than 1 or 2 is reported and
// replaced by the requested mode, and a negative answer is caught too because it becomes a large
// unsigned number.
int call_policy(int slot, int player, int requested, const PadPolicyQuery& q) {
    const uint32_t mode = uint32_t(g_mod_controller_policy[slot].callback(&q));
    if (mode == 1 || mode == 2) return int(mode);
    std::fprintf(stderr, "kestrovan: mod controller policy returned invalid mode %u (player %u)\n", mode,
                 unsigned(player));
    return requested;
}

bool guard_keys_held(const bool* keys) {
    if (keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                 keys[SDL_SCANCODE_L]))
        return true;
    // Player 1's keyboard binds count as well, whatever they are mapped to.
    if (keys && psx_keybinds_pad_word(keys, 1) != kPadIdle) return true;
    bool any = false;
    for_each_gamepad([&](SDL_Gamepad* gp, SDL_JoystickID) {
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT && !any; ++b) any = SDL_GetGamepadButton(gp, SDL_GamepadButton(b));
    });
    return any;
}

// The state-load guard: true while the pad must read neutral.
bool input_guard_holds(const bool* keys) {
    // After arming, the pad is neutral unconditionally up to the min deadline, and from there to
    // the max deadline only while a key or button is still held. Armed at 1000 ms, it holds until
    // 1090; with a button released at 1300 the next sample ends it, and at 1700 it ends
    // regardless. A max of zero means not armed.
    if (!g_savestate_input_guard_max_until) return false;
    const uint32_t now = uint32_t(SDL_GetTicks());
    // The signed difference keeps the comparison right when the 32-bit millisecond count wraps:
    // now 0xFFFFFFF0 against a deadline of 0x10 gives -32, still before it.
    if (int32_t(now - g_savestate_input_guard_max_until) < 0) {
        if (int32_t(now - g_savestate_input_guard_min_until) < 0) return true;
        if (guard_keys_held(keys)) return true;
    }
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
}

// Keys pressed since the last pad sample: a tap that goes down and up between two samples (one
// frame) still reaches the pad once, as the console's pad would have seen it held.
bool s_tapped[SDL_SCANCODE_COUNT];
// Set whenever an entry of s_tapped is, so frames without a tap skip both the merge and the
// clearing.
bool s_any_tapped;

// The keyboard as the pad sample reads it: held keys, and keys tapped since the last sample.
const bool* keys_with_taps(bool (&merged)[SDL_SCANCODE_COUNT]) {
    // The result is either SDL's live array or the caller's buffer, so the buffer must outlive its
    // use. Without taps the buffer stays unfilled and must not be read directly.
    int count = 0;
    const bool* live = SDL_GetKeyboardState(&count);
    if (!s_any_tapped) return live;
    for (int i = 0; i < SDL_SCANCODE_COUNT; ++i) merged[i] = (live && i < count && live[i]) || s_tapped[i];
    return merged;
}

void close_gamepad(PlayerInput& p) {
    if (p.gamepad) {
        // The motors are stopped while the handle is still valid. The fields are then reset so
        // that refresh_player_devices sees a free player and can bind a gamepad again.
        if (p.rumble_small || p.rumble_large) SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
        SDL_CloseGamepad(p.gamepad);
    }
    p.gamepad = nullptr;
    p.joystick_id = -1;
    p.rumble_small = p.rumble_large = p.rumble_primed = p.rumble_error_reported = 0;
}

}  // namespace

const ControllerMap& controller_map_for(const PlayerInput& player) { return map_for_guid(player.guid); }

// Returns an active-low word, or -1 without a gamepad; cut to 16 bits that is 0xFFFF, which reads
// as nothing pressed. The sources of an entry are alternatives, and one active source is enough.
int controller_pad_buttons(const ControllerMap& map, SDL_Gamepad* gp, int analog, int threshold) {
    if (!gp) return -1;
    if (threshold < 1) threshold = g_settings.input.deadzone;
    uint16_t word = kPadIdle;
    for (const PsxButtonMap& e : map) {
        bool active = false;
        for (const ButtonSource& s : e.sources) {
            // Axes 0 to 3 are the two sticks. Axes 4 and 5, the triggers, still count as buttons
            // in analog mode.
            if (analog && s.kind != kSrcButton && s.index <= 3) continue;  // sticks travel as analog bytes
            if (source_active(gp, s, threshold)) {
                active = true;
                break;
            }
        }
        if (!active) continue;
        word &= uint16_t(~e.mask);
        if (!analog) word &= uint16_t(~e.digital_mask);
    }
    return word;
}

// Starts from centred sticks, so a player without a gamepad yields 128 in all four bytes.
void pad_sticks_for(const PlayerInput& p, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 128;
    if (!p.gamepad) return;
    const ControllerMap& m = p.guid[0] ? controller_map_for(p) : controller_map;
    stick_from_map(m, p.gamepad, kLsUp, 0, threshold_of(p), out);
    stick_from_map(m, p.gamepad, kRsUp, 2, threshold_of(p), out + 2);
}

int controller_policy_resolve_mode(int slot, int player, int requested, PadSources src, const PlayerInput& p,
                                   uint16_t buttons, const uint8_t sticks[4]) {
    // Leaving here first spares runs without a policy the gamepad scans below.
    if (!g_mod_controller_policy[slot].callback) return requested;
    const bool own_pad = src.own_device && p.source == 2 && p.gamepad;
    bool stick = own_pad && stick_deflected(p.gamepad, threshold_of(p));
    if (!stick && src.any_gamepad)
        for_each_gamepad(
            [&](SDL_Gamepad* gp, SDL_JoystickID) { stick = stick || stick_deflected(gp, g_settings.input.deadzone); });
    bool dpad = false;
    if (own_pad) {
        // Read in analog mode so that stick axes mapped to directions do not count as the d-pad.
        // Inverting the active-low word turns pressed bits into ones.
        dpad = (~controller_pad_buttons(controller_map_for(p), p.gamepad, 1, threshold_of(p)) & kDpadBits) != 0;
    } else if (src.any_gamepad) {
        for_each_gamepad([&](SDL_Gamepad* gp, SDL_JoystickID id) {
            dpad = dpad ||
                   (~controller_pad_buttons(map_for_guid(guid_text(id)), gp, 1, g_settings.input.deadzone) & kDpadBits);
        });
    } else if (src.keyboard) {
        dpad = psx_keybinds_dpad_active(SDL_GetKeyboardState(nullptr), player);
    }
    // The first field is the size of the query: twelve 32-bit fields make 48 bytes. It must change
    // along with PadPolicyQuery.
    const PadPolicyQuery q{48,     uint32_t(player),     uint32_t(slot), uint32_t(requested), uint32_t(requested),
                           stick,  dpad,                 buttons,        sticks[0],           sticks[1],
                           sticks[2], sticks[3]};
    return call_policy(slot, player, requested, q);
}

int dev_any_input_enabled() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect.
    static const int on = [] {
        const char* v = std::getenv("PSX_DEV_INPUT");
        if (!v) return 0;
        const std::string t = ini_lower(ini_trim(v));
        return int(t == "1" || t == "true" || t == "yes" || t == "on");
    }();
    return on;
}

// A keyboard player is always digital (2), whatever mode is stored. The mask keeps the index
// within the two players, and the second argument is ignored.
int effective_player_mode_for_sio(int player, int) {
    const PlayerInput& p = g_settings.input.players[player & 1];
    return p.source == 1 ? 2 : p.mode;
}

void psx_mod_controller_policy_reset() {
    for (ControllerPolicySlot& s : g_mod_controller_policy) s = {nullptr, 1, 0};
}

void savestate_input_guard_arm() {
    const uint32_t now = uint32_t(SDL_GetTicks());
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

void sample_pad_into_sio() {
    // The configured count is clamped to 1 or 2, the size of the player and policy arrays.
    const int slots = g_settings.input.offline_pad_count < 1   ? 1
                      : g_settings.input.offline_pad_count > 2 ? 2
                                                               : g_settings.input.offline_pad_count;
    bool merged[SDL_SCANCODE_COUNT];
    const bool* keys = keys_with_taps(merged);
    const uint32_t frame = psx_start_consumer_offline_frame();
    for (int s = 0; s < slots; ++s) {
        const int n = s + 1;
        PlayerInput& p = g_settings.input.players[s];
        const bool dev = s == 0 && dev_any_input_enabled();
        // A slot without a source is left untouched, except slot 0 when the developer input is on.
        if (p.source == 0 && !dev) continue;
        const PadSources src{uint8_t(p.source != 0), 1, uint8_t(dev)};
        const bool keyboard = p.source == 1;
        const int requested = keyboard ? 2 : p.mode;
        const bool policy = g_mod_controller_policy[s].callback != nullptr;
        const int kb_word = psx_keybinds_pad_word(keys, n);
        uint8_t sticks[4] = {128, 128, 128, 128};
        // Without a policy the final mode equals the requested one, so sticks are needed only for
        // analog. A policy may switch a digital request to analog, so it gets them in any case.
        if (policy || requested == 1) {
            if (keyboard) psx_keybinds_sticks(keys, n, sticks);
            else if (p.source == 2 && p.gamepad) pad_sticks_for(p, sticks);
        }
        const ControllerMap& map = controller_map_for(p);
        uint16_t word = kPadIdle;
        // The mode is not known yet, so the policy is shown the analog reading; the word sent to
        // the port is rebuilt below with the mode it chose.
        if (src.own_device)
            word = uint16_t(keyboard ? kb_word : controller_pad_buttons(map, p.gamepad, 1, threshold_of(p)));
        const int mode = controller_policy_resolve_mode(s, n, requested, src, p, word, sticks);
        const int analog = mode == 1;
        // The guard neutralises buttons and sticks, but the chosen pad type is still requested
        // below.
        if (input_guard_holds(keys)) {
            word = kPadIdle;
            sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
        } else {
            word = kPadIdle;
            if (src.own_device)
                word = uint16_t(keyboard ? kb_word : controller_pad_buttons(map, p.gamepad, analog, threshold_of(p)));
            // ANDing active-low words merges their presses: 0xFFF7 & 0xFFBF is 0xFFB7, with both
            // buttons down. The keyboard therefore works alongside a player's gamepad too.
            word &= uint16_t(kb_word);
            if (dev)
                for_each_gamepad([&](SDL_Gamepad* gp, SDL_JoystickID id) {
                    word &= uint16_t(
                        controller_pad_buttons(map_for_guid(guid_text(id)), gp, analog, g_settings.input.deadzone));
                });
            if (!analog) {
                sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
            } else {
                psx_keybinds_sticks(keys, n, sticks);
                if (dev)
                    for_each_gamepad([&](SDL_Gamepad* gp, SDL_JoystickID) {
                        for (int k = 0; k < 2; ++k) {
                            uint8_t xy[2];
                            psx_stick_to_dualshock(SDL_GetGamepadAxis(gp, SDL_GamepadAxis(2 * k)),
                                                   SDL_GetGamepadAxis(gp, SDL_GamepadAxis(2 * k + 1)),
                                                   g_settings.input.deadzone, g_settings.input.anti_deadzone, &xy[0],
                                                   &xy[1]);
                            // Only a deflected stick replaces the bytes, so an idle gamepad does
                            // not recentre another's input. With several deflected, the last one
                            // visited wins.
                            if (xy[0] != 128 || xy[1] != 128) sticks[2 * k] = xy[0], sticks[2 * k + 1] = xy[1];
                        }
                    });
            }
        }
        sio_set_pad_state_slot(s, word);
        sio_set_pad_sticks(s, sticks[0], sticks[1], sticks[2], sticks[3]);
        sio_request_pad_type(s, analog);
        psx_selfcheck_note_pad(s, word, sticks[2], sticks[3], sticks[0], sticks[1], analog);
        psx_start_consumer_note(s, frame, word);
        if (s == 0 && psx_start_bisect_enabled()) {
            const int pressed = !(word & 0x8), stored = !(sio_get_pad_buttons_slot(0) & 0x8);
            psx_start_bisect_log("offline", frame, netplay_sdl_start_held(0), pressed, pressed, stored, 0, 0, 0);
        }
    }
    // Cleared after the loop, not inside it, so both slots see the same taps.
    host_input_clear_taps();
}

void host_input_note_key_down(int scancode) {
    // Scancode 0 is SDL's unknown key; the upper bound protects the array.
    if (scancode <= 0 || scancode >= SDL_SCANCODE_COUNT) return;
    s_tapped[scancode] = true;
    s_any_tapped = true;
}

void host_input_clear_taps() {
    if (!s_any_tapped) return;
    std::fill(std::begin(s_tapped), std::end(s_tapped), false);
    s_any_tapped = false;
}

void apply_input_override_to_sio(uint16_t word) {
    const PlayerInput& p = g_settings.input.players[0];
    sio_set_pad_state_slot(0, word);
    // Keyboard means digital, and a slot with no source but developer input on means analog;
    // otherwise the player's stored mode applies.
    const int requested = p.source == 1 ? 2 : (p.source == 0 && dev_any_input_enabled()) ? 1 : p.mode;
    int analog;
    if (g_mod_controller_policy[0].callback) {
        const PadPolicyQuery q{48, 1, 0, uint32_t(requested), uint32_t(requested), 0, (~word & kDpadBits) != 0,
                               word, 128, 128, 128, 128};
        analog = call_policy(0, 1, requested, q) == 1;
    } else {
        analog = p.source != 1 && requested == 1;
    }
    uint8_t lx = 128, ly = 128;
    if (analog) {
        // In analog mode the d-pad bits also drive the left stick to its ends: 0xFFDF, with only
        // right pressed, gives lx 255 and ly 128. Right beats left and down beats up.
        lx = !(word & 0x20) ? 255 : !(word & 0x80) ? 0 : 128;
        ly = !(word & 0x40) ? 255 : !(word & 0x10) ? 0 : 128;
    }
    sio_set_pad_sticks(0, lx, ly, 128, 128);
    sio_request_pad_type(0, analog);
    psx_selfcheck_note_pad(0, word, 128, 128, lx, ly, analog);
}

void refresh_player_devices() {
    for (int n = 0; n < 2; ++n) {
        PlayerInput& p = g_settings.input.players[n];
        const PlayerInput& other = g_settings.input.players[n ^ 1];
        if (p.source != 2 && p.gamepad) close_gamepad(p);
        if (p.source == 2 && !p.gamepad) {
            int count = 0;
            SDL_JoystickID* ids = SDL_GetJoysticks(&count);
            // SDL never gives a real joystick the id 0, so it can stand for none found.
            SDL_JoystickID chosen = 0;
            for (int i = 0; ids && i < count; ++i) {
                if (!SDL_IsGamepad(ids[i]) || (other.gamepad && other.joystick_id == int(ids[i]))) continue;
                // The first gamepad the other player does not hold is the fallback; a device with
                // the remembered GUID replaces it and ends the search.
                if (!chosen) chosen = ids[i];
                if (p.guid[0] && guid_text(ids[i]) == p.guid) {
                    chosen = ids[i];
                    break;
                }
            }
            SDL_free(ids);
            if (chosen) {
                if (SDL_Gamepad* gp = SDL_OpenGamepad(chosen)) {
                    p.gamepad = gp;
                    SDL_Joystick* js = SDL_GetGamepadJoystick(gp);
                    p.joystick_id = js ? int(SDL_GetJoystickID(js)) : -1;
                    // The record takes over the GUID of the device actually opened, so later map
                    // lookups follow that device even when it was the fallback.
                    std::snprintf(p.guid, sizeof p.guid, "%s", guid_text(chosen).c_str());
                    const char* name = SDL_GetGamepadName(gp);
                    std::printf("kestrovan runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
                    p.rumble_primed = p.rumble_error_reported = 0;
                }
            }
        }
        const ControllerPolicySlot& pol = g_mod_controller_policy[n];
        // These flags are pushed on every call, even when no device changed. A policy's initial
        // values take precedence over the player's mode.
        const int mode = effective_player_mode_for_sio(n, n);
        sio_set_pad_connected(n, p.source != 0);
        sio_set_pad_analog(n, (pol.callback ? int(pol.initial_mode) : mode) == 1, 128, 128, 128, 128);
        sio_set_pad_config_capable(n, pol.callback ? int(pol.config_capable) : mode != 2);
    }
}

void close_player_gamepads() {
    for (PlayerInput& p : g_settings.input.players) close_gamepad(p);
}

int hotkey_pad_binding_down(int code) {
    SDL_Gamepad* gp = g_settings.input.players[0].gamepad;
    if (!gp || code == 0) return 0;
    if (code >= 1000) {
        // A chord: 1003 is mask 3, so buttons 0 and 1 must both be down. Extra buttons held do not
        // matter, and a bit beyond SDL's button range makes the chord impossible.
        const uint32_t mask = uint32_t(code - 1000);
        if (!mask) return 0;
        for (int b = 0; b < 32; ++b)
            if (((mask >> b) & 1) && (b >= SDL_GAMEPAD_BUTTON_COUNT || !SDL_GetGamepadButton(gp, SDL_GamepadButton(b))))
                return 0;
        return 1;
    }
    // Codes below 1000 need Back held as well.
    if (!SDL_GetGamepadButton(gp, SDL_GAMEPAD_BUTTON_BACK)) return 0;
    if (code >= 1 && code <= 26) return SDL_GetGamepadButton(gp, SDL_GamepadButton(code - 1)) ? 1 : 0;
    if (code >= 100 && code <= 111) {
        // Two codes per axis, even for negative and odd for positive: 104 is axis 2 below -16000
        // and 105 the same axis above 16000.
        const int v = SDL_GetGamepadAxis(gp, SDL_GamepadAxis((code - 100) / 2));
        return (code & 1) ? v > 16000 : v < -16000;
    }
    return 0;
}
