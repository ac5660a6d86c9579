// The guest's own pad poll sees what a host gamepad does: a program on the whole machine reads
// pad 1 through the serial port once per frame while the test moves a virtual gamepad, and
// the frontend samples it into the port at every vblank.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>

#include "../../guest/tests/sio/sio_link.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "frontend_state.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"
#include "host_input.h"
#include "input_test_util.h"

namespace {

using input_test::TempDir;
using input_test::VirtualPad;

VirtualPad* s_pad;
uint32_t s_frame;
uint64_t s_budget;

// Frame n's input and the digital pad word it must give.
struct Step {
    SDL_GamepadButton button;  // or INVALID for the stick
    int16_t left_x;
    uint16_t word;
};
Step step_for(uint32_t frame) {
    static const Step kSteps[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, 0, 0xFFFF ^ 0x4000},
        {SDL_GAMEPAD_BUTTON_START, 0, 0xFFFF ^ 0x8},
        {SDL_GAMEPAD_BUTTON_INVALID, -32000, 0xFFFF ^ 0x80},  // the stick folds into the d-pad
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0, 0xFFFF ^ 0x400},
    };
    return kSteps[frame % 4];
}

void on_vblank() {
    ++s_frame;
    const uint32_t v = s_frame;
    std::memcpy(memory_get_ram_ptr() + (SIO_HOST_FRAME & 0x1FFFFC), &v, 4);
    const Step st = step_for(s_frame);
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) SDL_SetJoystickVirtualButton(s_pad->js, b, b == st.button);
    s_pad->axis(SDL_GAMEPAD_AXIS_LEFTX, st.left_x);
    sample_pad_into_sio();
    if (guest_harness_ram_word(kGuestResultAddr) == kGuestDoneMagic || psx_get_cycle_count() >= s_budget)
        psx_request_return_to_lobby();
}

uint32_t res(int word) { return guest_harness_ram_word(kGuestResultAddr + 4u * uint32_t(word)); }

TEST(InputGuest, GuestPollSeesTheGamepad) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    TempDir dir;
    {
        VirtualPad pad;
        s_pad = &pad;
        static CPUState cpu;
        ASSERT_NE(guest_harness_boot_exe(&cpu, guest_harness_exe_path("sio_pad_card")), 0u);
        memcard_init_slots(dir.str().c_str(), nullptr);
        testing::internal::CaptureStdout();
        load_input_config((dir.path / "kestrovan.bin").c_str());
        g_settings.input.players[0] =
            PlayerInput{2, "", 2, 3277, nullptr, -1, 0, 0, 0, 0};  // digital, as the program expects
        g_settings.input.players[1].source = 0;
        refresh_player_devices();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(g_settings.input.players[0].gamepad, nullptr);
        const uint32_t zero = 0;
        std::memcpy(memory_get_ram_ptr() + (SIO_HOST_MODE & 0x1FFFFC), &zero, 4);
        s_frame = 0;
        s_budget = 40ull * 564480;
        gpu_set_vblank_callback(on_vblank);
        const GuestRun r = guest_harness_run(&cpu, s_budget);
        gpu_set_vblank_callback(nullptr);
        ASSERT_TRUE(r.done) << "cycles " << r.cycles;
        ASSERT_EQ(res(SIO_RES_POLLS), uint32_t(SIO_PAD_POLLS));
        for (int i = 0; i < SIO_PAD_POLLS; ++i) {
            const uint32_t frame = res(SIO_RES_PAD_LOG + 2 * i), buttons = res(SIO_RES_PAD_LOG + 2 * i + 1);
            EXPECT_EQ(buttons, step_for(frame).word) << "poll " << i << " in frame " << frame;
        }
        close_player_gamepads();
        g_settings.input.players[0].source = 0;
        s_pad = nullptr;
    }
    SDL_Quit();
}

}  // namespace
