// The launcher's gamepad table against SDL's virtual joysticks (with a gyro sensor).
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// SDL's gamepad and sensor subsystems for one test, with virtual pads attached on demand.
struct Pads {
    std::vector<SDL_JoystickID> ids;
    std::vector<SDL_Joystick*> joys;  // the test's own handles, to drive the pads

    Pads() { EXPECT_TRUE(SDL_Init(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError(); }
    ~Pads() {
        launcher_input_shutdown();
        for (SDL_Joystick* j : joys) SDL_CloseJoystick(j);
        for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
        SDL_Quit();
    }
    SDL_JoystickID attach(const char* name, bool gyro) {
        static const SDL_VirtualJoystickSensorDesc kGyro{SDL_SENSOR_GYRO, 100.0f};
        SDL_VirtualJoystickDesc d;
        SDL_INIT_INTERFACE(&d);
        d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        d.naxes = SDL_GAMEPAD_AXIS_COUNT;
        d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
        d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
        d.name = name;
        d.nsensors = gyro ? 1 : 0;
        d.sensors = gyro ? &kGyro : nullptr;
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
        EXPECT_NE(id, 0u) << SDL_GetError();
        ids.push_back(id);
        SDL_Joystick* j = SDL_OpenJoystick(id);
        // Triggers rest at the bottom of the raw range (a raw 0 reads as half pressed).
        SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
        SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
        joys.push_back(j);
        return id;
    }
    SDL_Joystick* joy(SDL_JoystickID id) {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return joys[i];
        return nullptr;
    }
    void detach(SDL_JoystickID id) {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] != id) continue;
            SDL_CloseJoystick(joys[i]);
            SDL_DetachVirtualJoystick(id);
            ids.erase(ids.begin() + long(i));
            joys.erase(joys.begin() + long(i));
            return;
        }
    }
    static bool opened_as_gamepad(SDL_JoystickID id) { return SDL_GetGamepadFromID(id) != nullptr; }
};

TEST(LauncherInput, CapacityLimitsWhatIsListedAndOpened) {
    Pads pads;
    SDL_JoystickID id[5];
    for (int i = 0; i < 5; ++i) id[i] = pads.attach(("Pad " + std::to_string(i)).c_str(), false);

    LauncherPadInfo info[8];
    std::memset(info, 0x5A, sizeof info);
    ASSERT_EQ(launcher_input_poll(info, 8, false), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Pads::opened_as_gamepad(id[i])) << i;

    // Three entries: the first three stay open, the two beyond them are closed.
    std::memset(info, 0x5A, sizeof info);
    ASSERT_EQ(launcher_input_poll(info, 3, false), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(info[i].instance_id, id[i]);
        EXPECT_STREQ(info[i].name, ("Pad " + std::to_string(i)).c_str());
        EXPECT_EQ(std::strlen(info[i].guid), 32u);
        EXPECT_EQ(info[i].has_gyro, 0u);
        EXPECT_TRUE(Pads::opened_as_gamepad(id[i]));
    }
    EXPECT_FALSE(Pads::opened_as_gamepad(id[3]));
    EXPECT_FALSE(Pads::opened_as_gamepad(id[4]));
    EXPECT_EQ(info[3].instance_id, 0x5A5A5A5Au);  // entries past the capacity are not touched

    EXPECT_EQ(launcher_input_poll(nullptr, 8, false), 0);
    EXPECT_EQ(launcher_input_poll(info, 0, false), 0);
    EXPECT_TRUE(Pads::opened_as_gamepad(id[0]));  // a refused poll changes nothing
    launcher_input_shutdown();
    EXPECT_FALSE(Pads::opened_as_gamepad(id[0]));
}

TEST(LauncherInput, FullTableOpensAReplacementOnTheNextPoll) {
    Pads pads;
    std::vector<SDL_JoystickID> id;
    for (int i = 0; i < 8; ++i) id.push_back(pads.attach("Pad", false));
    LauncherPadInfo info[8];
    ASSERT_EQ(launcher_input_poll(info, 8, false), 8);

    // One pad leaves and another arrives before the next poll: the newcomer is listed, but its
    // slot is freed only at the end of that poll.
    pads.detach(id[2]);
    const SDL_JoystickID late = pads.attach("Late", false);
    SDL_SetJoystickVirtualButton(pads.joy(late), SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_UpdateJoysticks();
    ASSERT_EQ(launcher_input_poll(info, 8, false), 8);
    EXPECT_EQ(info[7].instance_id, late);
    EXPECT_FALSE(Pads::opened_as_gamepad(late));
    EXPECT_TRUE(launcher_input_gamepad_at_rest(late));
    EXPECT_EQ(launcher_input_gamepad_button_mask(late), 0u);

    ASSERT_EQ(launcher_input_poll(info, 8, false), 8);
    EXPECT_TRUE(Pads::opened_as_gamepad(late));
    SDL_UpdateGamepads();
    EXPECT_FALSE(launcher_input_gamepad_at_rest(late));
    EXPECT_EQ(launcher_input_gamepad_button_mask(late), 1u << SDL_GAMEPAD_BUTTON_SOUTH);
}

TEST(LauncherInput, AtRestThresholdAndButtonMask) {
    Pads pads;
    const SDL_JoystickID id = pads.attach("Pad", false);
    LauncherPadInfo info[8];
    ASSERT_EQ(launcher_input_poll(info, 8, false), 1);
    SDL_Joystick* j = pads.joy(id);

    const struct {
        int axis;
        Sint16 value, rest_value;
        bool rest;
    } axes[] = {{SDL_GAMEPAD_AXIS_LEFTX, 7999, 0, true},
                {SDL_GAMEPAD_AXIS_LEFTX, 8000, 0, false},
                {SDL_GAMEPAD_AXIS_LEFTY, -7999, 0, true},
                {SDL_GAMEPAD_AXIS_LEFTY, -8000, 0, false},
                {SDL_GAMEPAD_AXIS_RIGHTX, -8000, 0, false},
                {SDL_GAMEPAD_AXIS_RIGHTY, 32767, 0, false},
                {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MAX, SDL_JOYSTICK_AXIS_MIN, false},
                {SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0, SDL_JOYSTICK_AXIS_MIN, false}};  // half pressed
    for (const auto& c : axes) {
        SDL_SetJoystickVirtualAxis(j, c.axis, c.value);
        SDL_UpdateGamepads();
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.rest) << "axis " << c.axis << " at " << c.value;
        SDL_SetJoystickVirtualAxis(j, c.axis, c.rest_value);
    }
    SDL_UpdateGamepads();
    EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);

    // Buttons 0 and 25 (the last SDL gamepad button) and one between.
    for (int b : {0, 11, 25}) SDL_SetJoystickVirtualButton(j, b, true);
    SDL_UpdateGamepads();
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), (1u << 0) | (1u << 11) | (1u << 25));
    EXPECT_FALSE(launcher_input_gamepad_at_rest(id));

    // An id without a slot: at rest, nothing held.
    EXPECT_TRUE(launcher_input_gamepad_at_rest(id + 1000));
    EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
}

TEST(LauncherInput, GyroFollowsTheSwitch) {
    Pads pads;
    const SDL_JoystickID with = pads.attach("Gyro pad", true);
    const SDL_JoystickID without = pads.attach("Plain pad", false);
    LauncherPadInfo info[8];

    ASSERT_EQ(launcher_input_poll(info, 8, true), 2);
    SDL_Gamepad* g = SDL_GetGamepadFromID(with);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(SDL_GamepadSensorEnabled(g, SDL_SENSOR_GYRO));
    EXPECT_EQ(info[1].has_gyro, 0u);  // the plain pad has none

    const float rate[3] = {0.5f, -1.25f, 2.75f};
    SDL_SendJoystickVirtualSensorData(pads.joy(with), SDL_SENSOR_GYRO, 1, rate, 3);
    SDL_UpdateGamepads();
    ASSERT_EQ(launcher_input_poll(info, 8, true), 2);
    EXPECT_EQ(info[0].instance_id, with);
    EXPECT_EQ(info[0].has_gyro, 1u);
    EXPECT_FLOAT_EQ(info[0].gyro, 2.75f);
    EXPECT_EQ(info[1].instance_id, without);
    EXPECT_EQ(info[1].has_gyro, 0u);

    // Off: the sensor is disabled and no reading is listed; on again: enabled once more.
    ASSERT_EQ(launcher_input_poll(info, 8, false), 2);
    EXPECT_FALSE(SDL_GamepadSensorEnabled(g, SDL_SENSOR_GYRO));
    EXPECT_EQ(info[0].has_gyro, 0u);
    EXPECT_EQ(info[0].gyro, 0.0f);
    ASSERT_EQ(launcher_input_poll(info, 8, true), 2);
    EXPECT_TRUE(SDL_GamepadSensorEnabled(g, SDL_SENSOR_GYRO));
}

}  // namespace
