#pragma once
// Shared by the host-input tests: files in a fresh folder, pushed key events, and SDL3 virtual
// gamepads whose buttons and axes the test sets.
#include <SDL3/SDL.h>

#include <fstream>
#include <sstream>
#include <string>

#include "devices/memcard_test_util.h"

namespace input_test {

using memcard_test::TempDir;
namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A key event as the window sends it.
inline void push_key(SDL_WindowID window, SDL_Keycode key, SDL_Scancode sc, bool down,
                     SDL_Keymod mods = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event ev{};
    ev.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    ev.key.windowID = window;
    ev.key.key = key;
    ev.key.scancode = sc;
    ev.key.mod = mods;
    ev.key.down = down;
    ev.key.repeat = repeat;
    SDL_PushEvent(&ev);
}

// A virtual gamepad with every standard button and axis; two made with the same name and ids
// share one GUID, like two pads of one model.
struct VirtualPad {
    SDL_JoystickID id = 0;
    SDL_Joystick* js = nullptr;

    explicit VirtualPad(const char* name = "Test Pad", uint16_t product = 0x0101) {
        // As the frontend sets it: on the shared test display another test's window can take the
        // focus, and SDL drops pad events while no window of ours has it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        SDL_VirtualJoystickDesc d;
        SDL_INIT_INTERFACE(&d);
        d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        d.vendor_id = 0x1234;
        d.product_id = product;
        d.naxes = SDL_GAMEPAD_AXIS_COUNT;
        d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
        d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
        d.name = name;
        id = SDL_AttachVirtualJoystick(&d);
        js = id ? SDL_OpenJoystick(id) : nullptr;
        settle();
    }
    ~VirtualPad() { detach(); }
    void detach() {
        if (js) SDL_CloseJoystick(js);
        if (id) SDL_DetachVirtualJoystick(id);
        js = nullptr;
        id = 0;
        settle();
    }
    void button(SDL_GamepadButton b, bool down) {
        SDL_SetJoystickVirtualButton(js, b, down);
        settle();
    }
    void axis(SDL_GamepadAxis a, int16_t v) {
        SDL_SetJoystickVirtualAxis(js, a, v);
        settle();
    }
    static void settle() {
        SDL_UpdateJoysticks();
        SDL_UpdateGamepads();
    }
};

}  // namespace input_test
