// input.ini and the controller maps, and the players' gamepads sampled into the serial port:
// SDL3 virtual gamepads stand in for the host's pads.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>

#include "devices/sio.h"
#include "frontend_state.h"
#include "host_frontend.h"
#include "host_input.h"
#include "input_test_util.h"
#include "psx_keybinds.h"

namespace {

using input_test::read_text;
using input_test::TempDir;
using input_test::VirtualPad;
using input_test::write_text;

// The path of a program inside the test's folder. No such program is created: the loader uses the
// path to find the folder, and there it reads or makes input.ini and keybinds.ini.
std::string argv0_in(const TempDir& dir) { return (dir.path / "kestrovan.bin").string(); }

// Null text leaves the folder as it is, so a first call meets no input.ini and a second one reads
// what the first created. The loader's stdout is captured and dropped to keep the test log quiet.
void load(const TempDir& dir, const std::string* text) {
    if (text) write_text(dir.path / "input.ini", *text);
    testing::internal::CaptureStdout();
    load_input_config(argv0_in(dir).c_str());
    testing::internal::GetCapturedStdout();
}

// Renders each source as "kind:index " with a trailing space, so an empty list gives "". Kind 1 is
// a button, 2 the positive half of an axis and 3 the negative half; the index is SDL's own number,
// so "3:1 " is the left stick's Y axis pushed up.
std::string sources_text(const std::vector<ButtonSource>& v) {
    std::string out;
    for (const ButtonSource& s : v) out += std::to_string(s.kind) + ":" + std::to_string(s.index) + " ";
    return out;
}

// Throws on an unknown name, so a misspelt entry fails the test. The result points into the map
// passed in: after a reload of the global map, look the entry up again.
const PsxButtonMap& entry(const ControllerMap& m, const char* name) {
    for (const PsxButtonMap& e : m)
        if (std::strcmp(e.name, name) == 0) return e;
    throw std::runtime_error(name);
}

TEST(InputIni, MissingFileIsCreatedWithTheDefaultText) {
    TempDir dir;
    load(dir, nullptr);
    const std::string text = read_text(dir.path / "input.ini");
    // The length is pinned apart from the text: an edit to kInputIniDefault would still pass the
    // comparison below, but not this check if it changed the length.
    EXPECT_EQ(text.size(), 872u);
    EXPECT_EQ(text, kInputIniDefault);
    EXPECT_NE(text.find("+/\xE2\x88\x92;"), std::string::npos) << "the minus sign U+2212";
    EXPECT_EQ(sources_text(entry(controller_map, "up").sources), "1:11 ");
    EXPECT_EQ(sources_text(entry(controller_map, "ls_up").sources), "3:1 ");
    EXPECT_EQ(sources_text(entry(controller_map, "r2").sources), "2:5 ");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "keybinds.ini")) << "the keyboard binds come next";
    // The created file reads back to the same maps.
    const ControllerMap built_in = controller_map;
    // With the file now present, this load parses it instead of creating it; the copy above is
    // needed because loading rewrites controller_map.
    load(dir, nullptr);
    for (int i = 0; i < kControllerMapInputs; ++i)
        EXPECT_EQ(sources_text(controller_map[size_t(i)].sources), sources_text(built_in[size_t(i)].sources));
}

// Names are split at commas, trimmed and matched without case. Unknown names and "none" or
// "disabled" add nothing. A sign after a button is ignored, a trigger without a sign means its
// positive half, and a stick axis without a sign is dropped because its direction is unknown:
// "leftx" gives nothing, "leftx+" gives 2:0.
TEST(InputIni, SourceListGrammar) {
    struct Case {
        const char* text;
        const char* sources;
    } cases[] = {
        {"", ""},
        {"none, disabled, ,", ""},
        {"a, rightshoulder", "1:0 1:10 "},
        {" A , RB ", "1:0 1:10 "},
        {"dpup+", "1:11 "},
        {"a-", "1:0 "},
        {"lefttrigger-", "3:4 "},
        {"lefttrigger", "2:4 "},
        {"rt+", "2:5 "},
        {"leftx", ""},
        {"leftx+, righty-", "2:0 3:3 "},
        {"lsup, rsright-", "3:1 2:2 "},
        {"misc1", "1:15 "},
        {"paddle1", "1:16 "},
        {"rightx-", "3:2 "},
        {"+", ""},
        {"nosuchbutton", ""},
        {"\xFF\xFE", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sources_text(parse_source_list(c.text)), c.sources) << c.text;
}

TEST(InputIni, ReaderRules) {
    TempDir dir;
    // One file holds all the rules, so the keys that must be ignored use values that would show up
    // if they were read: b would give 1:1, x 1:2 and y 1:3.
    const std::string text =
        "cross = b\n"  // before any header
        "[mapping.ABCDEF0123]\n"
        "triangle = a\n"
        "[ Mapping ]\n"
        "Cross = a, rightshoulder ; either presses cross\n"
        "square =\n"
        "ls_up = leftx\n"
        "[controller]\n"
        "deadzone = 40000\n"
        "enabled = maybe\n"
        "[gamepads]\n"
        "cross = x\n"
        "[mapping.abcdef0123]\n"
        "circle = y\n"
        "deadzone = 5\n"
        "[mapping.]\n"
        "cross = y\n";
    load(dir, &text);
    // Only the [ Mapping ] line counts: the keys before any header, under the unknown [gamepads]
    // and under [mapping.] with its empty GUID leave no trace. The header matches despite its
    // blanks and capital, and the text after the semicolon is dropped.
    EXPECT_EQ(sources_text(entry(controller_map, "cross").sources), "1:0 1:10 ");
    EXPECT_EQ(sources_text(entry(controller_map, "square").sources), "");
    // An unsigned stick axis yields no source, and that empty list replaces the default 3:1.
    EXPECT_EQ(sources_text(entry(controller_map, "ls_up").sources), "");
    // 40000 is clamped to the int16 maximum, and the later "deadzone = 5" does not count because
    // it stands in a mapping section.
    EXPECT_EQ(g_settings.input.deadzone, 32767);
    // Both spellings of the GUID land in one map under the lower-case key, and [mapping.] creates
    // none.
    ASSERT_EQ(controller_maps_by_guid.size(), 1u);
    const ControllerMap& dev = controller_maps_by_guid.at("abcdef0123");
    EXPECT_EQ(sources_text(entry(dev, "triangle").sources), "1:0 ");
    EXPECT_EQ(sources_text(entry(dev, "circle").sources), "1:3 ") << "a second section keeps editing";
    EXPECT_EQ(sources_text(entry(dev, "cross").sources), "1:0 ") << "copied from the built-in defaults";

    // Deadzone parsing: a negative number clamps to 0, text without a number reads as 0,
    // characters after the digits are ignored, and a number too large for an integer saturates at
    // 32767.
    struct Dz {
        const char* value;
        int stored;
    } dzs[] = {{"-5", 0}, {"abc", 0}, {" 1200xyz", 1200}, {"99999999999999999999", 32767}};
    for (const Dz& d : dzs) {
        const std::string t = std::string("[controller]\ndeadzone = ") + d.value + "\n";
        load(dir, &t);
        EXPECT_EQ(g_settings.input.deadzone, d.stored) << d.value;
    }
    // "off" empties every map, the device's own included, and the unrecognised "perhaps"
    // afterwards leaves it in force.
    const std::string off = "[mapping.ff]\n[controller]\nenabled = off\nenabled = perhaps\n";
    load(dir, &off);
    for (const PsxButtonMap& e : controller_map) EXPECT_TRUE(e.sources.empty()) << e.name;
    for (const PsxButtonMap& e : controller_maps_by_guid.at("ff")) EXPECT_TRUE(e.sources.empty()) << e.name;

    // Hostile files: a huge file is not read (defaults stay), long and binary lines are skipped.
    std::string hostile = "[mapping]\ncross = " + std::string(100000, 'a') + "\n";
    // 77 is odd, so the low byte takes all 256 values in each run of 256 steps. The 2048 bytes
    // thus hold each value eight times, with NUL, newline and '[' among them.
    for (int i = 0; i < 2048; ++i) hostile += char((i * 77) & 0xFF);
    // The leading newline ends the binary run, and a new header is needed because those bytes may
    // have changed the section.
    hostile += "\n[mapping]\ncircle = x\n";
    load(dir, &hostile);
    // The built-in cross is 1:0, so the empty list shows that the overlong value still replaced
    // the entry, with a name that matches no input.
    EXPECT_EQ(sources_text(entry(controller_map, "cross").sources), "");
    EXPECT_EQ(sources_text(entry(controller_map, "circle").sources), "1:2 ");
    const std::string huge(3u << 20, '[');
    load(dir, &huge);
    // Back to the default 1:1 from the 1:2 of the load before: each load starts from the built-in
    // maps, even when it then refuses the 3 MiB file.
    EXPECT_EQ(sources_text(entry(controller_map, "circle").sources), "1:1 ");
    EXPECT_EQ(read_text(dir.path / "input.ini").size(), huge.size()) << "not replaced";
    // The settings are global and outlive this test, so the deadzone is put back for the tests
    // that run after it.
    g_settings.input.deadzone = 3277;
}

// ---- gamepads ----

struct Pads : testing::Test {
    TempDir dir;
    // Loading from a fresh folder restores the default maps, which an earlier test may have
    // remapped. Both players then start with source 2 (a gamepad; 1 is the keyboard, 0 nobody), no
    // preferred GUID and mode 1 (analog; 2 is digital).
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        load(dir, nullptr);
        sio_init();
        for (int p = 0; p < 2; ++p) {
            g_settings.input.players[p].source = 2;
            g_settings.input.players[p].guid[0] = '\0';
            g_settings.input.players[p].mode = 1;
            g_settings.input.players[p].deadzone = 3277;
        }
        g_settings.input.offline_pad_count = 2;
        psx_mod_controller_policy_reset();
    }
    // Runs after the test body's VirtualPad locals are destroyed, so they detach while SDL is
    // still up. The players' gamepad handles must likewise be closed before SDL_Quit.
    void TearDown() override {
        close_player_gamepads();
        g_settings.input.offline_pad_count = 1;
        for (PlayerInput& p : g_settings.input.players) p.source = 0;
        SDL_Quit();
    }
    // Binds pads to players after a test changes sources, modes or GUIDs, and collects the lines
    // printed on the way.
    void refresh() {
        testing::internal::CaptureStdout();
        refresh_player_devices();
        opened += testing::internal::GetCapturedStdout();
    }
    // Grows over all refresh() calls of one test; output from a rebind that an event causes is not
    // in it.
    std::string opened;
};

TEST_F(Pads, TwoIdenticalPadsGoToDifferentPlayers) {
    VirtualPad a, b, other("Other Pad", 0x0202);
    refresh();
    // Neither line names "Other Pad": without a wanted GUID the pads are handed out in the order
    // they were attached, and the third one is left over.
    EXPECT_EQ(opened, "kestrovan runtime: opened controller for slot: Test Pad\n"
                      "kestrovan runtime: opened controller for slot: Test Pad\n");
    ASSERT_TRUE(g_settings.input.players[0].gamepad && g_settings.input.players[1].gamepad);
    EXPECT_EQ(g_settings.input.players[0].joystick_id, int(a.id));
    EXPECT_EQ(g_settings.input.players[1].joystick_id, int(b.id));
    EXPECT_STREQ(g_settings.input.players[0].guid, g_settings.input.players[1].guid) << "one model, one GUID";

    // Removing a pad no player holds keeps both bindings.
    const SDL_JoystickID removed = other.id;
    // The id had to be copied first, because detach() sets it to 0. The removal event is then
    // built by hand and passed straight to the handler, so the test does not depend on SDL's
    // queue.
    other.detach();
    SDL_Event ev{};
    ev.type = SDL_EVENT_GAMEPAD_REMOVED;
    ev.gdevice.which = removed;
    host_input_on_event(ev);
    EXPECT_EQ(g_settings.input.players[0].joystick_id, int(a.id));
    EXPECT_EQ(g_settings.input.players[1].joystick_id, int(b.id));

    // Removing player 2's pad closes both, and player 1 gets its own back.
    const SDL_JoystickID gone = b.id;
    b.detach();
    ev.gdevice.which = gone;
    testing::internal::CaptureStdout();
    host_input_on_event(ev);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_settings.input.players[0].joystick_id, int(a.id));
    // The other pad is already detached, so the only one left goes to player 1 and nothing remains
    // for player 2.
    EXPECT_EQ(g_settings.input.players[1].gamepad, nullptr);
    EXPECT_EQ(g_settings.input.players[1].joystick_id, -1);
}

TEST_F(Pads, WantedGuidIsChosenFirst) {
    VirtualPad a, other("Other Pad", 0x0202);
    // 32 hex digits and the terminating NUL.
    char guid[33];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(other.id), guid, sizeof guid);
    // The wanted pad is attached second on purpose: by attach order alone player 1 would get the
    // first one.
    std::strcpy(g_settings.input.players[0].guid, guid);
    g_settings.input.players[1].source = 0;
    refresh();
    EXPECT_EQ(g_settings.input.players[0].joystick_id, int(other.id));
    EXPECT_EQ(g_settings.input.players[1].gamepad, nullptr);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
}

TEST_F(Pads, AnalogAndDigitalModes) {
    VirtualPad a, b;
    g_settings.input.players[1].mode = 2;
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_analog(1), 0);
    // Both pads get the same input, so any difference in the port comes from the player's mode
    // alone.
    for (VirtualPad* p : {&a, &b}) {
        p->axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);  // hard left
        p->axis(SDL_GAMEPAD_AXIS_RIGHTY, 32767);
        p->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    }
    sample_pad_into_sio();
    uint8_t s0[4], s1[4];
    // The four bytes are left X, left Y, right X and right Y, from 0 (left or up) through 128
    // (centre) to 255 (right or down).
    sio_get_pad_sticks(0, s0);
    sio_get_pad_sticks(1, s1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF ^ 0x4000) << "analog: the stick stays off the d-pad";
    EXPECT_EQ(s0[0], 0);
    EXPECT_EQ(s0[1], 128);
    EXPECT_EQ(s0[3], 255);
    // Pad words are active low: cross clears 0x4000 and left clears 0x80, giving 0xBF7F. The right
    // stick, though pushed down, adds no d-pad bit.
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF ^ 0x4000 ^ 0x80) << "digital: the left stick presses left";
    EXPECT_EQ(s1[0], 128);
    EXPECT_EQ(s1[3], 128) << "digital sticks are centred";

    // A left stick remapped away from its axes becomes a 0/128/255 stick of its sources.
    apply_sources_to_map("ls_up", "dpup");
    apply_sources_to_map("ls_left", "x");
    apply_sources_to_map("ls_right", "y");
    // Centres the real axis, so what the port shows for X can come only from the two remapped
    // buttons.
    a.axis(SDL_GAMEPAD_AXIS_LEFTX, 0);
    a.button(SDL_GAMEPAD_BUTTON_WEST, true);
    a.button(SDL_GAMEPAD_BUTTON_NORTH, true);
    sample_pad_into_sio();
    sio_get_pad_sticks(0, s0);
    EXPECT_EQ(s0[0], 255) << "left and right together: right wins";
    // Up now hangs on the d-pad button, which is not held, so Y stays centred.
    EXPECT_EQ(s0[1], 128);
}

TEST_F(Pads, PolicyDecidesThePresentation) {
    VirtualPad a;
    g_settings.input.players[1].source = 0;
    static PadPolicyQuery s_seen;
    static int s_answer;
    s_answer = 2;
    // The policy is a plain function pointer, so the lambda can capture nothing and passes its
    // query and answer through the statics. The initial mode 2 overrides the analog mode that
    // SetUp gave the player.
    g_mod_controller_policy[0] = {[](const PadPolicyQuery* q) {
                                      s_seen = *q;
                                      return s_answer;
                                  },
                                  2, 1};
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "the policy's initial mode";
    a.axis(SDL_GAMEPAD_AXIS_LEFTY, -30000);
    a.button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
    sample_pad_into_sio();
    EXPECT_EQ(s_seen.size, 48u);
    // The policy counts players from 1, while the table and the port slots count from 0.
    EXPECT_EQ(s_seen.player, 1u);
    EXPECT_EQ(s_seen.stick_active, 1u);
    EXPECT_EQ(s_seen.dpad_active, 1u);
    // The policy sees the buttons before the stick is folded in: only right is down here (0xFFDF),
    // and up joins it once the answer is digital (0xFFCF).
    EXPECT_EQ(s_seen.buttons, 0xFFFFu ^ 0x20);
    EXPECT_LT(s_seen.left_y, 20u) << "sticks are offered even when the pad may end digital";
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF ^ 0x20 ^ 0x10) << "digital: the stick presses up";
    // 3 is no valid mode, so the sample falls back to the player's own setting, analog from SetUp,
    // and the stick leaves the d-pad again.
    s_answer = 3;
    testing::internal::CaptureStderr();
    sample_pad_into_sio();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrovan: mod controller policy returned invalid mode 3 (player 1)\n");
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF ^ 0x20) << "the requested analog mode";
    psx_mod_controller_policy_reset();
}

TEST_F(Pads, PlayerWithoutDeviceIsNotWritten) {
    g_settings.input.players[1].source = 0;
    refresh();
    // A marker no sampling would produce here: if it is still there afterwards, slot 1 was not
    // touched.
    sio_set_pad_state_slot(1, 0x1234);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "a gamepad player without a pad reads idle";
}

TEST_F(Pads, StateLoadGuardHoldsThePadNeutral) {
    VirtualPad a;
    refresh();
    a.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    savestate_input_guard_arm();
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "the first 90 ms";
    // Longer than the 90 ms hold, so from here on only the button that is still down keeps the
    // guard armed.
    SDL_Delay(120);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "a button still held";
    a.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    sample_pad_into_sio();
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u) << "released: the guard disarms";
    // A fresh press after the release gets through, which shows that the guard does not re-arm
    // itself.
    a.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF ^ 0x4000);
}

// Codes above 1000 are 1000 plus a mask of SDL button bits: 1528 - 1000 = 528 = 512 + 16, which is
// bit 9 (left shoulder) and bit 4 (Back). Small codes are a button number plus 1, and 100 and 101
// are axis 0 negative and positive; these also need Back held. The axis must go beyond 16000, so
// exactly 16000 is not a press.
TEST_F(Pads, PadHotkeyEncoding) {
    VirtualPad a;
    g_settings.input.players[1].source = 0;
    refresh();
    struct Case {
        const char* meaning;
        int code;
        std::vector<SDL_GamepadButton> held;
        int16_t axis0;
        int down;
    } cases[] = {
        {"code 0 is never held", 0, {SDL_GAMEPAD_BUTTON_BACK}, 0, 0},
        {"1000 is an empty mask", 1000, {SDL_GAMEPAD_BUTTON_BACK}, 0, 0},
        {"default fast forward: Back + left shoulder", 1528, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER}, 0, 1},
        {"a mask needs every button", 1528, {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER}, 0, 0},
        {"default menu: Back + right shoulder", 2040, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER}, 0, 1},
        {"default rewind: Back + right stick", 1272, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_RIGHT_STICK}, 0, 1},
        {"Back + button 0", 1, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_SOUTH}, 0, 1},
        {"button codes need Back", 1, {SDL_GAMEPAD_BUTTON_SOUTH}, 0, 0},
        {"Back + axis 0 positive", 101, {SDL_GAMEPAD_BUTTON_BACK}, 20000, 1},
        {"axis 0 positive below 16000", 101, {SDL_GAMEPAD_BUTTON_BACK}, 16000, 0},
        {"Back + axis 0 negative", 100, {SDL_GAMEPAD_BUTTON_BACK}, -20000, 1},
        {"codes between the ranges", 50, {SDL_GAMEPAD_BUTTON_BACK}, 0, 0},
    };
    for (const Case& c : cases) {
        // Clears what the previous case held. These direct calls do not update SDL's state; the
        // axis() call below does it for all of them at once, so it has to come last.
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) SDL_SetJoystickVirtualButton(a.js, b, false);
        for (SDL_GamepadButton b : c.held) SDL_SetJoystickVirtualButton(a.js, b, true);
        a.axis(SDL_GAMEPAD_AXIS_LEFTX, c.axis0);
        EXPECT_EQ(hotkey_pad_binding_down(c.code), c.down) << c.meaning;
    }
}

TEST_F(Pads, KeyboardPlayerIsDigitalAndOverrideDrivesTheStick) {
    g_settings.input.players[0].source = 1;
    g_settings.input.players[1].source = 0;
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    // The player's mode is still 1 from SetUp, yet a keyboard player is presented as digital.
    EXPECT_EQ(effective_player_mode_for_sio(0, 0), 2);
    g_settings.input.players[0].source = 2;
    refresh();
    // No pad is attached, so the slot's state comes from the override word alone: right and up
    // held (0xFFCF) also push the left stick to 255 and 0, while the right stick stays centred.
    apply_input_override_to_sio(0xFFFF ^ 0x20 ^ 0x10);
    uint8_t s[4];
    sio_get_pad_sticks(0, s);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF ^ 0x20 ^ 0x10);
    EXPECT_EQ(s[0], 255);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 128);
}

}  // namespace
