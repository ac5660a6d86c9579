// The hotkey side of the per-vblank tick: key and gamepad events, the edge-triggered pad
// hotkeys, the save-state menu's modal loop, rumble and the fast-forward hold.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "debug/starvation_ring.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "frame_policy.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "frontend_tick.h"
#include "gpu/gpu_hw_placeholders.h"
#include "host_frontend.h"
#include "host_input.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "presentation.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"

namespace {

constexpr int kMenuClosedMs = 800, kCdReinsertMs = 1500, kFullscreenMs = 1500, kScanlinesMs = 1200, kEmptySlotMs = 1200;
constexpr int kVolumeStep = 5;
// Time between two steps while a direction stays held in the menu; menu_pad_step applies it.
constexpr int kMenuRepeatMs = 160;
// Stick deflection, out of SDL's -32768 to 32767, that counts as a direction. Values from -16000
// to 16000 are neutral.
constexpr int kMenuAxis = 16000;

int s_menu_open;
// Zero-based, and kept when the menu closes, so the next opening starts on the same slot. Text
// shown to the user adds 1.
int s_menu_slot;
int s_menu_open_key;            // the key that opened the menu, ignored until released
int s_menu_ignore_toggle_release;  // the pad binding that opened it, ignored until released
// Binding states from the previous tick. host_input_after_events compares against them so that a
// held binding fires once per press.
bool s_pad_menu_prev, s_pad_rewind_prev, s_pad_ff_toggle_prev;

// Opening and closing both go through here, so s_menu_open and what the overlay was told change
// together.
void menu_set(int open) {
    s_menu_open = open;
    psx_savestate_menu_set_state(open, s_menu_slot);
}

// key is the SDL keycode of the opening key, or 0 when a pad binding opened the menu. The ignore
// flag is raised in both cases; after a keyboard opening, the first menu_pad_step that finds the
// binding up drops it again.
void menu_open(int key) {
    s_menu_open_key = key;
    s_menu_ignore_toggle_release = 1;
    menu_set(1);
}

void menu_close() {
    menu_set(0);
    host_osd_push("Save states closed", kMenuClosedMs);
}

void menu_toggle(int key) {
    if (s_menu_open) menu_close();
    else menu_open(key);
}

// Wraps in both directions. C++ remainders keep the sign of the dividend, so stepping back from
// slot 0 gives -1, and adding kSaveStateSlots before the second modulo turns that into
// kSaveStateSlots - 1.
void menu_select(int slot) {
    s_menu_slot = (slot % kSaveStateSlots + kSaveStateSlots) % kSaveStateSlots;
    psx_savestate_menu_set_state(s_menu_open, s_menu_slot);
}

bool ctrl_held(int mods) { return (mods & SDL_KMOD_CTRL) != 0; }

void cd_reinsert() {
    std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
    debug_force_cd_reinsert();
    host_osd_push("CD reinsert", kCdReinsertMs);
}

void toggle_fullscreen() {
    if (!sdl_window) return;
    const bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(sdl_window, !full);
    host_osd_push(full ? "Windowed" : "Fullscreen", kFullscreenMs);
}

// Tries the hotkeys in a fixed order and the first match wins; volume and fullscreen are reached
// only when nothing above consumed the key. Auto-repeat events skip the toggles, so holding a key
// cannot flip them back and forth, while Ctrl+C and the volume keys act on repeats too.
void on_key_down(const SDL_KeyboardEvent& k) {
    const int key = int(k.key), sc = int(k.scancode), mods = int(k.mod);
    bool consumed = true;
    if (!k.repeat) {
        if (host_keymap_match_event(kHotkeyRewind, key, sc, mods)) {
            psx_rewind_toggle();
        } else if (host_keymap_match_event(kHotkeySaveStateMenu, key, sc, mods) && !psx_rewind_is_open()) {
            menu_toggle(key);
        } else if (k.key == SDLK_C && ctrl_held(mods)) {
            cd_reinsert();
        } else if (host_keymap_match_event(kHotkeyTurboToggle, key, sc, mods)) {
            fast_forward_toggle_flip();
        } else if (host_keymap_match_event(kHotkeyDisplayPerf, key, sc, mods)) {
            fps_readout_toggle();
        } else if (host_keymap_match_event(kHotkeyScanlines, key, sc, mods)) {
            g_settings.video.scanlines = !g_settings.video.scanlines;
            gl_renderer_set_scanlines(g_settings.video.scanlines, g_settings.video.scanline_strength);
            host_osd_push(g_settings.video.scanlines ? "Scanlines on" : "Scanlines off", kScanlinesMs);
        } else {
            consumed = false;
        }
    } else if (k.key == SDLK_C && ctrl_held(mods)) {
        cd_reinsert();
    } else {
        consumed = false;
    }
    if (consumed) return;
    if (host_keymap_match_event(kHotkeyVolumeUp, key, sc, mods)) host_volume_adjust(kVolumeStep);
    else if (host_keymap_match_event(kHotkeyVolumeDown, key, sc, mods)) host_volume_adjust(-kVolumeStep);
    else if (!k.repeat && host_keymap_match_event(kHotkeyFullscreen, key, sc, mods)) toggle_fullscreen();
}

// Keys inside the menu; returns after a submit or close as the menu state says.
void menu_on_key_down(const SDL_KeyboardEvent& k) {
    // The opening key is shut out until savestate_menu_run_if_open sees its key-up and zeroes
    // s_menu_open_key. Repeats are dropped as well, so a held arrow key moves one slot.
    if (k.repeat || int(k.key) == s_menu_open_key) return;
    const SDL_Keycode key = k.key;
    // SDLK_1 to SDLK_9 are consecutive codes, so key 1 gives index 0 and key 9 gives index 8. The
    // keys 0, minus and equals continue the row with 9, 10 and 11.
    if (key >= SDLK_1 && key <= SDLK_9) menu_select(int(key - SDLK_1));
    else if (key == SDLK_0) menu_select(9);
    else if (key == SDLK_MINUS) menu_select(10);
    else if (key == SDLK_EQUALS) menu_select(11);
    else if (host_keymap_match_event(kHotkeySaveStateMenu, int(key), int(k.scancode), int(k.mod)) ||
             key == SDLK_ESCAPE || key == SDLK_BACKSPACE)
        menu_close();
    else if (key == SDLK_LEFT || key == SDLK_UP) menu_select(s_menu_slot - 1);
    else if (key == SDLK_RIGHT || key == SDLK_DOWN) menu_select(s_menu_slot + 1);
    else if (key == SDLK_S) savestate_menu_submit(1);
    else if (key == SDLK_L) savestate_menu_submit(0);
    else if (key == SDLK_RETURN || key == SDLK_SPACE) savestate_menu_submit((k.mod & SDL_KMOD_SHIFT) ? 1 : 0);
}

uint64_t (*s_menu_clock_for_tests)() = nullptr;

// State seen by the last menu_pad_step, kept for one run of the modal loop. Buttons act on the
// change from up to down, while dir and next_step_ms drive the repeat.
struct MenuPad {
    bool south, west, east, binding;
    int dir;  // -1 previous, 1 next, 0 none
    uint64_t next_step_ms;
};

// One poll of the first player's pad: compare with st, act, then store the new state, so st has to
// survive between calls. With no pad open it returns early and leaves st as it was.
void menu_pad_step(MenuPad& st) {
    SDL_Gamepad* gp = g_settings.input.players[0].gamepad;
    if (!gp) return;
    const auto btn = [gp](SDL_GamepadButton b) { return SDL_GetGamepadButton(gp, b); };
    const int lx = SDL_GetGamepadAxis(gp, SDL_GAMEPAD_AXIS_LEFTX);
    const bool prev = btn(SDL_GAMEPAD_BUTTON_DPAD_LEFT) || btn(SDL_GAMEPAD_BUTTON_DPAD_UP) || lx < -kMenuAxis;
    const bool next = btn(SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || btn(SDL_GAMEPAD_BUTTON_DPAD_DOWN) || lx > kMenuAxis;
    // Next wins when both directions are held, for example D-pad left with the stick pushed right.
    const int dir = next ? 1 : prev ? -1 : 0;
    const uint64_t now = s_menu_clock_for_tests ? s_menu_clock_for_tests() : SDL_GetTicks();
    // A new direction moves at once, a held one after the delay. Pressed at 1000 ms it steps and
    // sets 1160 as the next time; reversing at 1050 steps again immediately and sets 1210.
    if (dir && (dir != st.dir || now >= st.next_step_ms)) {
        menu_select(s_menu_slot + dir);
        st.next_step_ms = now + kMenuRepeatMs;
    }
    // Stored when neutral too, so releasing and pressing again counts as a new direction and skips
    // the delay.
    st.dir = dir;
    const bool south = btn(SDL_GAMEPAD_BUTTON_SOUTH), west = btn(SDL_GAMEPAD_BUTTON_WEST);
    const bool east = btn(SDL_GAMEPAD_BUTTON_EAST),
               binding = hotkey_pad_binding_down(g_settings.hotkey_pad.save_state_menu);
    // The binding has to be seen up once after the menu opens before a press of it may close the
    // menu.
    if (!binding) s_menu_ignore_toggle_release = 0;
    // One action per step: with south and west pressed together the load wins, and the west press
    // is used up because its state is stored below.
    if (south && !st.south) savestate_menu_submit(0);
    else if (west && !st.west) savestate_menu_submit(1);
    else if ((east && !st.east) || (binding && !st.binding && !s_menu_ignore_toggle_release)) menu_close();
    st.south = south, st.west = west, st.east = east, st.binding = binding;
}

void close_all_players_pads_and_refresh() {
    close_player_gamepads();
    refresh_player_devices();
}

bool rumble_trace() {
    // The environment is read once, on the first call, so changing the variable later has no
    // effect. Any value that starts with 1 turns the trace on.
    static const bool on = [] {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        return v && v[0] == '1';
    }();
    return on;
}

}  // namespace

void savestate_menu_set_clock_for_tests(uint64_t (*now_ms)()) { s_menu_clock_for_tests = now_ms; }

void host_input_on_event(const SDL_Event& ev) {
    switch (ev.type) {
    case SDL_EVENT_GAMEPAD_ADDED: refresh_player_devices(); break;
    case SDL_EVENT_GAMEPAD_REMOVED: {
        const int id = int(ev.gdevice.which);
        // An id counts only in a slot whose gamepad is open, so unplugging a device that no player
        // uses leaves the pads alone. The menu loop has no such test and refreshes on any removal.
        const bool held = (g_settings.input.players[0].gamepad && g_settings.input.players[0].joystick_id == id) ||
                          (g_settings.input.players[1].gamepad && g_settings.input.players[1].joystick_id == id);
        if (held) close_all_players_pads_and_refresh();
        break;
    }
    case SDL_EVENT_MOUSE_MOTION: host_cursor_moved(SDL_GetTicks()); break;
    case SDL_EVENT_KEY_DOWN:
        if (!ev.key.repeat) host_input_note_key_down(int(ev.key.scancode));
        on_key_down(ev.key);
        break;
    default: break;
    }
}

// Turns pad bindings into one-shot hotkeys. The new states are stored even when an action was
// refused: a menu press made while rewind is open is spent, and holding the button until rewind
// closes does not open the menu.
void host_input_after_events() {
    const bool menu = hotkey_pad_binding_down(g_settings.hotkey_pad.save_state_menu) != 0;
    const bool rewind = hotkey_pad_binding_down(g_settings.hotkey_pad.rewind) != 0;
    const bool ff = hotkey_pad_binding_down(g_settings.hotkey_pad.fast_forward_toggle) != 0;
    if (menu && !s_pad_menu_prev && !psx_rewind_is_open()) menu_toggle(0);
    // This can open rewind but not close it, unlike the keyboard hotkey, which toggles in either
    // state.
    if (rewind && !s_pad_rewind_prev && !psx_rewind_is_open()) psx_rewind_toggle();
    if (ff && !s_pad_ff_toggle_prev) fast_forward_toggle_flip();
    s_pad_menu_prev = menu, s_pad_rewind_prev = rewind, s_pad_ff_toggle_prev = ff;
    host_cursor_update(SDL_GetTicks());
}

int savestate_menu_is_open() { return s_menu_open; }

// Requests a save or load of the selected slot. The menu closes only if the request is accepted;
// an empty slot or a refusal leaves it open and the modal loop goes on. Only a load needs the slot
// to exist.
void savestate_menu_submit(int save) {
    int accepted;
    if (save) {
        accepted = savestate_request_save(s_menu_slot);
    } else {
        if (!savestate_slot_exists(s_menu_slot)) {
            char text[64];
            std::snprintf(text, sizeof text, "Slot %d is empty", s_menu_slot + 1);
            host_osd_push(text, kEmptySlotMs);
            return;
        }
        savestate_input_guard_arm();
        accepted = savestate_request_load(s_menu_slot);
    }
    if (accepted && s_menu_open) menu_set(0);
}

// Keeps the caller in a modal loop until the menu closes: events, pad, picture, then a short
// sleep. It polls SDL itself and bypasses host_input_on_event, so the ordinary hotkeys do not act
// meanwhile.
void savestate_menu_run_if_open() {
    if (!s_menu_open) return;
    MenuPad pad{};
    if (SDL_Gamepad* gp = g_settings.input.players[0].gamepad) {
        // Buttons already held when the menu opens act only after a release.
        pad.south = SDL_GetGamepadButton(gp, SDL_GAMEPAD_BUTTON_SOUTH);
        pad.west = SDL_GetGamepadButton(gp, SDL_GAMEPAD_BUTTON_WEST);
        pad.east = SDL_GetGamepadButton(gp, SDL_GAMEPAD_BUTTON_EAST);
        pad.binding = hotkey_pad_binding_down(g_settings.hotkey_pad.save_state_menu);
    }
    while (s_menu_open) {
        SDL_Event ev;
        // Testing s_menu_open before each poll leaves events queued behind the closing key in
        // SDL's queue for the normal handling.
        while (s_menu_open && SDL_PollEvent(&ev)) {
            switch (ev.type) {
            case SDL_EVENT_QUIT: frontend_quit_from_window();
            case SDL_EVENT_GAMEPAD_ADDED: refresh_player_devices(); break;
            case SDL_EVENT_GAMEPAD_REMOVED: close_all_players_pads_and_refresh(); break;
            case SDL_EVENT_KEY_UP:
                if (int(ev.key.key) == s_menu_open_key) s_menu_open_key = 0;
                break;
            case SDL_EVENT_KEY_DOWN: menu_on_key_down(ev.key); break;
            default: break;
            }
        }
        // Tested again because a key may have closed the menu in the event loop above.
        if (s_menu_open) menu_pad_step(pad);
        rewind_pause_present();
        // The caller does not get control back while the menu is open, so the heartbeat is given
        // on each pass.
        starvation_watchdog_heartbeat();
        if (s_menu_open) SDL_Delay(8);
    }
    // The closing press may still be held. Recording it as the previous state keeps
    // host_input_after_events from taking it for a new press and reopening the menu.
    s_pad_menu_prev = hotkey_pad_binding_down(g_settings.hotkey_pad.save_state_menu) != 0;
    savestate_input_guard_arm();
}

// Passes the emulated motor levels to each open pad. Non-zero levels are sent again on each call
// with a 100 ms duration, so the motors run out by themselves if the calls stop. The explicit stop
// is sent once, on the change from non-zero to zero.
void pad_rumble_tick() {
    for (int n = 0; n < 2; ++n) {
        PlayerInput& p = g_settings.input.players[n];
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(n, &small, &large);
        if (p.gamepad) {
            // The large motor's byte is widened to SDL's 16-bit range: 255 * 257 = 65535 and 128 *
            // 257 = 32896. The small motor is on or off, so any non-zero value means full
            // strength.
            bool ok = true;
            if (small || large)
                ok = SDL_RumbleGamepad(p.gamepad, uint16_t(large * 257), small ? 0xFFFF : 0, 100);
            else if (p.rumble_primed && (p.rumble_small || p.rumble_large))
                ok = SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
            // The flag keeps a pad that rejects rumble from filling stderr on every tick.
            if (!ok && !p.rumble_error_reported) {
                std::fprintf(stderr, "kestrovan runtime: controller for slot %d rejected rumble: %s\n", n + 1,
                             SDL_GetError());
                p.rumble_error_reported = 1;
            }
        }
        if (rumble_trace() && (small != p.rumble_small || large != p.rumble_large))
            std::printf("kestrovan rumble: slot=%d small=%u large=%u\n", n + 1, unsigned(small), unsigned(large));
        // Stored last, because the stop test and the trace above both compare with the previous
        // tick's levels.
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_primed = 1;
    }
}

// Reads the current state on each call instead of tracking events. The keyboard counts only while
// the window has input focus; the pad binding is checked without that condition.
int fast_forward_hotkey_held() {
    const bool focus = sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
    if (focus && host_keymap_down(kHotkeyTurbo, SDL_GetKeyboardState(nullptr), int(SDL_GetModState()))) return 1;
    return hotkey_pad_binding_down(g_settings.hotkey_pad.fast_forward);
}
