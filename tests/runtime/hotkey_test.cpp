// Hotkeys: config.ini [KeyMap], the defaults, labels, and every action reached from pushed
// key events in a window (the test command's X server).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "frame_policy.h"
#include "devices/sio.h"
#include "frontend_state.h"
#include "host_frontend.h"
#include "host_input.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "input_test_util.h"
#include "presentation.h"
#include "psx_keybinds.h"
#include "state/savestate.h"

namespace {

using input_test::TempDir;
using input_test::VirtualPad;
using input_test::write_text;

// Text of one action's binding as the player would read it. An action with no binding gives an
// empty string, and one with several gives a single binding: fullscreen matches both Alt+Return
// and Ctrl+F but reads "Alt+RETURN".
std::string label(int action) {
    char buf[64];
    host_keymap_label(action, buf, sizeof buf);
    return buf;
}

// Writes the text as config.ini and loads it. Diagnostics arrive on stderr, so they are captured:
// a caller that passes err gets them to inspect, and without err a single diagnostic fails the
// test.
void load_keymap(const TempDir& dir, const std::string& text, std::string* err = nullptr) {
    write_text(dir.path / "config.ini", text);
    testing::internal::CaptureStderr();
    // Bad lines, and even a file refused for its size, still return 0; stderr is the one place a
    // problem shows.
    EXPECT_EQ(host_keymap_load((dir.path / "config.ini").c_str()), 0);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    else EXPECT_EQ(e, "");
}

TEST(Keymap, DefaultsAndModifiersExact) {
    // The keymap is state shared by the whole process, so a null path is loaded first to put the
    // defaults back, whichever test ran before.
    host_keymap_load(nullptr);
    // One key event and whether it must trigger the action. mods holds SDL_KMOD bits, and a key of
    // 0 leaves the scancode as the sole thing to match.
    struct Case {
        const char* meaning;
        int action, key, scancode, mods, match;
    } cases[] = {
        {"F toggles the FPS readout", kHotkeyDisplayPerf, SDLK_F, SDL_SCANCODE_F, 0, 1},
        {"Ctrl+F is not the FPS readout", kHotkeyDisplayPerf, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, 0},
        {"left Ctrl+F is fullscreen", kHotkeyFullscreen, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, 1},
        {"right Ctrl+F is fullscreen", kHotkeyFullscreen, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_RCTRL, 1},
        {"Alt+Return is fullscreen", kHotkeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_RALT, 1},
        {"Ctrl+Alt+Return is not", kHotkeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_ALT | SDL_KMOD_CTRL, 0},
        {"Shift+F6 is not scanlines", kHotkeyScanlines, SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_LSHIFT, 0},
        {"F6 with Num Lock and GUI is scanlines", kHotkeyScanlines, SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_NUM | SDL_KMOD_LGUI, 1},
        {"the scancode alone matches", kHotkeySaveStateMenu, 0, SDL_SCANCODE_F7, 0, 1},
        {"Tab is turbo", kHotkeyTurbo, SDLK_TAB, SDL_SCANCODE_TAB, 0, 1},
        {"keypad plus is volume up", kHotkeyVolumeUp, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, 1},
        {"keypad minus is volume down", kHotkeyVolumeDown, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, 1},
        {"F9 is the turbo toggle", kHotkeyTurboToggle, SDLK_F9, SDL_SCANCODE_F9, 0, 1},
        {"rewind has no default", kHotkeyRewind, SDLK_F8, SDL_SCANCODE_F8, 0, 0},
        {"no action 9", 9, SDLK_F, SDL_SCANCODE_F, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_keymap_match_event(c.action, c.key, c.scancode, c.mods), c.match) << c.meaning;
    EXPECT_EQ(label(kHotkeyFullscreen), "Alt+RETURN");
    // The label is SDL's key name in capitals. SDL's own name is checked first; if it is not
    // "Keypad +", the expected text becomes "?", so a different SDL name shows up as a failure
    // here.
    EXPECT_EQ(label(kHotkeyVolumeUp), std::string(SDL_GetKeyName(SDLK_KP_PLUS)) == "Keypad +" ? "KEYPAD +" : "?");
    EXPECT_EQ(label(kHotkeySaveStateMenu), "F7");
    EXPECT_EQ(label(kHotkeyRewind), "");
    // The polled path, used for keys that act while held: an array indexed by scancode, in the
    // layout of SDL_GetKeyboardState, plus the current modifiers.
    bool keys[SDL_SCANCODE_COUNT] = {};
    keys[SDL_SCANCODE_TAB] = true;
    EXPECT_EQ(host_keymap_down(kHotkeyTurbo, keys, 0), 1);
    // Modifiers are exact here as well: Tab with Shift held is not the plain Tab binding.
    EXPECT_EQ(host_keymap_down(kHotkeyTurbo, keys, SDL_KMOD_SHIFT), 0);
    EXPECT_EQ(host_keymap_down(kHotkeyTurbo, nullptr, 0), 0);
}

TEST(Keymap, ConfigIniRules) {
    TempDir dir;
    std::string err;
    // Each line tests one rule: section and action names in another case, indentation, a list that
    // is too long, a modifier without a key, names that are not actions, and a section that
    // appears twice with other sections between.
    load_keymap(dir,
                "Fullscreen = F2\n"  // before the section
                "[Other]\nTurbo = F3\n"
                "  [keymap]\n"
                "  fullscreen = None\n"
                "TURBO = F1, F2, F3, F4, F5\n"
                "Scanlines = ctrl+alt+F\n"
                "DisplayPerf = Shift+\n"
                "Reset = F12\n"
                "Pause=F11\n"
                "SaveStateMenu = (unbound), F10\n"
                "VolumeUp = NoSuchKey\n"
                "Rewind = ;\n"
                "[KeyMapX]\n"
                "TurboToggle = F11\n"
                "[KeyMap] text after the bracket is cut\n"
                "Rewind = F8\n",
                &err);
    // The whole text is compared, so it also proves what stays silent. "Shift+" leaves an empty
    // key name and NoSuchKey is unknown; Reset, Pause, "(unbound)", the fifth Turbo key and the
    // empty Rewind produce no message.
    EXPECT_EQ(err, "host_keymap: unknown key ''\nhost_keymap: unknown key 'NoSuchKey'\n");
    EXPECT_EQ(host_keymap_match(kHotkeyFullscreen, SDLK_RETURN, SDL_KMOD_ALT), 0) << "None: no default";
    EXPECT_EQ(label(kHotkeyFullscreen), "");
    for (SDL_Keycode k : {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4}) EXPECT_EQ(host_keymap_match(kHotkeyTurbo, k, 0), 1);
    EXPECT_EQ(host_keymap_match(kHotkeyTurbo, SDLK_F5, 0), 0) << "four bindings at most";
    // A configured line replaces the default instead of adding to it, so Tab is gone once F1 to F4
    // are bound.
    EXPECT_EQ(host_keymap_match(kHotkeyTurbo, SDLK_TAB, 0), 0);
    EXPECT_EQ(host_keymap_match(kHotkeyScanlines, SDLK_F, SDL_KMOD_CTRL | SDL_KMOD_ALT), 1);
    // Both modifiers of Ctrl+Alt+F are required; Ctrl alone is not enough.
    EXPECT_EQ(host_keymap_match(kHotkeyScanlines, SDLK_F, SDL_KMOD_CTRL), 0);
    EXPECT_EQ(label(kHotkeyScanlines), "Ctrl+Alt+F");
    EXPECT_EQ(host_keymap_match(kHotkeyDisplayPerf, SDLK_F, 0), 0) << "configured without a usable binding";
    // "(unbound)" is passed over without ending the list, so the F10 after it still binds.
    EXPECT_EQ(host_keymap_match(kHotkeySaveStateMenu, SDLK_F10, 0), 1);
    // An unknown key does not bring the default back: the line counts as configured and volume up
    // is left without a key.
    EXPECT_EQ(host_keymap_match(kHotkeyVolumeUp, SDLK_KP_PLUS, 0), 0);
    EXPECT_EQ(host_keymap_match(kHotkeyRewind, SDLK_F8, 0), 1) << "the later line replaced the empty one";
    EXPECT_EQ(host_keymap_match(kHotkeyTurboToggle, SDLK_F11, 0), 0) << "[KeyMapX] is another section";
    EXPECT_EQ(host_keymap_match(kHotkeyTurboToggle, SDLK_F9, 0), 1) << "the default stays";

    // Punctuation labels, and a later line replacing an earlier one.
    load_keymap(dir, "[KeyMap]\nRewind = F1\nRewind = Shift+/\nTurbo = '\n");
    // Punctuation is spelled out as a word in labels, "/" as SLASH and "'" as APOS, although the
    // file holds the character itself.
    EXPECT_EQ(label(kHotkeyRewind), "Shift+SLASH");
    EXPECT_EQ(label(kHotkeyTurbo), "APOS");
    EXPECT_EQ(host_keymap_match(kHotkeyRewind, SDLK_F1, 0), 0);
    // Four bytes leave room for three characters and the terminator, so "Shift+SLASH" is cut to
    // "Shi".
    char tiny[4];
    host_keymap_label(kHotkeyRewind, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Shi");

    // Hostile files: huge lines and binary noise; a file above the cap keeps the defaults.
    std::string hostile = "[KeyMap]\nTurbo = " + std::string(100000, 'x') + "\n";
    // 53 is odd, so the low byte of i * 53 runs through all 256 values, eight times over 2048
    // steps. The noise therefore includes NUL, line breaks and '['.
    for (int i = 0; i < 2048; ++i) hostile += char((i * 53) & 0xFF);
    // The leading line break ends whatever line the noise left open, so the section header starts
    // a line of its own. The F2 binding then proves that the parser went on after the noise.
    hostile += "\n[KeyMap]\nScanlines = F2\n";
    load_keymap(dir, hostile, &err);
    EXPECT_EQ(host_keymap_match(kHotkeyScanlines, SDLK_F2, 0), 1);
    // 2u << 20 is 2097152 bytes, which is over the size cap, so the file is refused as a whole.
    load_keymap(dir, std::string(2u << 20, '['), &err);
    EXPECT_NE(err.find("host_keymap: ignoring"), std::string::npos);
    // F6 matches again although the previous load had moved scanlines to F2: a refused file yields
    // the defaults, not the bindings loaded before it.
    EXPECT_EQ(host_keymap_match(kHotkeyScanlines, SDLK_F6, 0), 1);
}

// ---- actions from key events ----

struct HotkeyWindow : testing::Test {
    // Holds the save-state slots. As a fixture member it is destroyed after TearDown, so the
    // folder outlives the save-state reset there.
    TempDir dir;
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so the tests can rely on a live window.
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        sdl_window = SDL_CreateWindow("hotkeys", 640, 480, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        host_keymap_load(nullptr);
        host_osd_reset();
        savestate_reset_for_tests();
        testing::internal::CaptureStderr();
        savestate_configure(dir.str().c_str(), 0, 0, nullptr, 0);
        testing::internal::GetCapturedStderr();
        // Creating the window queues events of its own. They are pumped in and then flushed, so
        // the first drain() of a test starts with an empty queue.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    void TearDown() override {
        savestate_reset_for_tests();
        SDL_DestroyWindow(sdl_window);
        // The pointer is shared with the host code, so it is cleared to keep the destroyed window
        // from being used later.
        sdl_window = nullptr;
        SDL_Quit();
    }
    // Queues a key press addressed to the test window, without a release. Nothing handles it until
    // drain() or the menu's loop takes it from the queue.
    static void push_key(SDL_Keycode key, SDL_Scancode sc, SDL_Keymod mods = SDL_KMOD_NONE, bool repeat = false) {
        input_test::push_key(SDL_GetWindowID(sdl_window), key, sc, true, mods, repeat);
    }
    // The tick's event step.
    static void drain() {
        SDL_Event ev;
        // SDL stops a polling pass at the events it pumped itself; two passes empty the queue.
        for (int pass = 0; pass < 2; ++pass)
            while (SDL_PollEvent(&ev)) host_input_on_event(ev);
        // Runs on every drain(), also when the queue was empty, so a test can step a tick in which
        // nothing new happened.
        host_input_after_events();
    }
};

// Rows run in order on shared state: the second fullscreen row undoes the first, and F7 stands
// last because the menu it opens is used by the steps after the loop.
TEST_F(HotkeyWindow, EveryActionReachesItsService) {
    struct Case {
        const char* meaning;
        SDL_Keycode key;
        SDL_Scancode sc;
        SDL_Keymod mods;
        bool repeat;
        // Alternatives are joined with '|'; null means that the row shows no message to check, and
        // its effect is tested after the loop.
        const char* osd;  // the message the action shows
    } cases[] = {
        {"Alt+Return: fullscreen", SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, false, "Fullscreen"},
        // Without a window manager the switch may not have happened yet: either line shows the toggle.
        {"Ctrl+F: fullscreen toggled again", SDLK_F, SDL_SCANCODE_F, SDL_KMOD_RCTRL, false, "Fullscreen|Windowed"},
        {"F6: scanlines", SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_NONE, false, "Scanlines on"},
        {"F: FPS readout", SDLK_F, SDL_SCANCODE_F, SDL_KMOD_NONE, false, "FPS readout on"},
        {"F9: latched fast forward", SDLK_F9, SDL_SCANCODE_F9, SDL_KMOD_NONE, false, nullptr},
        {"F7: the save-state menu", SDLK_F7, SDL_SCANCODE_F7, SDL_KMOD_NONE, false, nullptr},
    };
    // These settings outlive a test, so the starting values are remembered and the checks ask for
    // a change, not for a fixed value.
    const int scan0 = g_settings.video.scanlines, turbo0 = g_manual_turbo_latched;
    for (const Case& c : cases) {
        // Clears the message of the previous row, which could otherwise pass for this one's.
        host_osd_reset();
        push_key(c.key, c.sc, c.mods, c.repeat);
        testing::internal::CaptureStdout();
        drain();
        testing::internal::GetCapturedStdout();
        // Window changes are asynchronous in SDL. Waiting here lets the first fullscreen switch
        // settle before the next row toggles it again.
        SDL_SyncWindow(sdl_window);
        if (c.osd) {
            const std::string shown = host_osd_message();
            EXPECT_FALSE(shown.empty()) << c.meaning;
            // The search runs backwards on purpose: the message shown is looked up in the expected
            // text, so "Windowed" is found in "Fullscreen|Windowed". An empty message would be
            // found in any text, hence the check before it.
            EXPECT_NE(std::string(c.osd).find(shown), std::string::npos) << c.meaning << ": " << shown;
        }
    }
    EXPECT_NE(g_settings.video.scanlines, scan0);
    EXPECT_NE(g_manual_turbo_latched, turbo0);
    ASSERT_TRUE(savestate_menu_is_open());

    // In the menu: 3 selects slot 2, S saves it; the accepted request closes the menu.
    push_key(SDLK_3, SDL_SCANCODE_3);
    push_key(SDLK_S, SDL_SCANCODE_S);
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);  // ends the loop should the save be refused
    savestate_menu_run_if_open();
    EXPECT_FALSE(savestate_menu_is_open());
    char status[256];
    savestate_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"pending\":1"), std::string::npos) << status;
    // Slots count from 0 while the keys count from 1, so key 3 is slot 2.
    EXPECT_NE(std::string(status).find("\"last_slot\":2"), std::string::npos) << status;
    EXPECT_NE(g_savestate_input_guard_max_until, 0u) << "leaving the menu arms the input guard";
    // The guard is disarmed by hand so that it does not carry over into the key presses that
    // follow.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    // Drops the save request still pending from above; otherwise the check for no pending request
    // below could not hold. The reset makes a new configure call necessary.
    savestate_reset_for_tests();
    testing::internal::CaptureStderr();
    savestate_configure(dir.str().c_str(), 0, 0, nullptr, 0);
    testing::internal::GetCapturedStderr();

    // An empty slot cannot be loaded; a slot with a file can.
    push_key(SDLK_F7, SDL_SCANCODE_F7);
    drain();
    // Key 5 selects slot 4, which has no file. The load is refused and the menu stays open until
    // Escape closes it.
    push_key(SDLK_5, SDL_SCANCODE_5);
    push_key(SDLK_L, SDL_SCANCODE_L);
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    savestate_menu_run_if_open();
    EXPECT_FALSE(savestate_menu_is_open());
    EXPECT_STREQ(host_osd_message(), "Save states closed") << "the empty-slot line came before the close";
    EXPECT_EQ(savestate_pending(), 0);
    char path[1024];
    ASSERT_TRUE(savestate_slot_path(4, path, sizeof path));
    // Any content will do: the file only has to exist for the request to be accepted, and the test
    // ends before a load is carried out.
    write_text(path, "state");
    push_key(SDLK_F7, SDL_SCANCODE_F7);
    drain();
    // No slot is chosen this time. Slot 4 is the one with a file, so an accepted load shows that
    // the selection survived closing the menu.
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    testing::internal::CaptureStderr();
    savestate_menu_run_if_open();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_pending(), 1) << "Return loads the selected slot";
    EXPECT_FALSE(savestate_menu_is_open());
}

TEST_F(HotkeyWindow, VolumeStepsAlsoOnRepeat) {
    host_volume_set(92);
    // Steps of 5 held at 100: 92 + 5 = 97, 97 + 5 = 102 becomes 100, another step stays at 100,
    // and 100 - 5 = 95.
    const int expected[] = {97, 100, 100, 95};
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
    drain();
    EXPECT_EQ(host_volume_get(), expected[0]);
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, SDL_KMOD_NONE, true);
    drain();
    EXPECT_EQ(host_volume_get(), expected[1]);
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, SDL_KMOD_NONE, true);
    drain();
    EXPECT_EQ(host_volume_get(), expected[2]);
    push_key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS);
    drain();
    EXPECT_EQ(host_volume_get(), expected[3]);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 1) << "the bar is shown";
    // A repeated Alt+Return does not toggle fullscreen.
    host_osd_reset();
    // Holding the keys would otherwise flip the window back and forth at the key-repeat rate. The
    // empty message shows that the action did not run.
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, true);
    drain();
    EXPECT_STREQ(host_osd_message(), "");
}

TEST_F(HotkeyWindow, PadHotkeysAreEdgeTriggered) {
    VirtualPad pad;
    g_settings.input.players[0].source = 2;
    g_settings.input.players[1].source = 0;
    testing::internal::CaptureStdout();
    // Opens the virtual pad for player one under the sources set above.
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    const int turbo0 = g_manual_turbo_latched;
    // A pad binding is 1000 plus a mask of button bits. The north button is number 3 in SDL, so
    // this is 1000 + 8 = 1008.
    g_settings.hotkey_pad.fast_forward_toggle = 1000 + (1 << SDL_GAMEPAD_BUTTON_NORTH);
    pad.button(SDL_GAMEPAD_BUTTON_NORTH, true);
    drain();
    // The second pass sees the button still held. A check of the level instead of the edge would
    // toggle twice and end where it began.
    drain();
    EXPECT_EQ(g_manual_turbo_latched, !turbo0) << "once per press";
    pad.button(SDL_GAMEPAD_BUTTON_NORTH, false);
    // The release has to be seen by a pass of its own, or the next press would look like the same
    // hold.
    drain();
    pad.button(SDL_GAMEPAD_BUTTON_NORTH, true);
    drain();
    EXPECT_EQ(g_manual_turbo_latched, turbo0);
    g_settings.hotkey_pad.fast_forward_toggle = 0;
    // The held fast-forward combination (Back + left shoulder by default).
    EXPECT_EQ(fast_forward_hotkey_held(), 0);
    pad.button(SDL_GAMEPAD_BUTTON_BACK, true);
    pad.button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, true);
    // No drain() comes before this: the held combination is read from the pad's current state and
    // not from queued events.
    EXPECT_EQ(fast_forward_hotkey_held(), 1);
    // Closes the opened pad while the virtual device still exists; pad is destroyed at the end of
    // the test body.
    close_player_gamepads();
    g_settings.input.players[0].source = 0;
}

// A key that goes down and up between two pad samples (a tap shorter than a frame) reaches the
// pad once, for the next sample only. Pushed events leave SDL's key state as it was, so the key
// reads as up when sampled: only the press seen in the event queue can carry it.
TEST_F(HotkeyWindow, KeyTapShorterThanAFrameReachesThePadOnce) {
    sio_init();
    g_settings.input.players[0].source = 1;
    g_settings.input.players[1].source = 0;
    g_settings.input.offline_pad_count = 1;
    bool held[SDL_SCANCODE_COUNT] = {};
    held[SDL_SCANCODE_X] = true;
    // The expected word comes from the binds themselves, with X marked as held. Pad words are
    // active low: 0xFFFF means that nothing is pressed, and a pressed button clears its bit.
    const int cross = psx_keybinds_pad_word(held, 1);
    ASSERT_NE(cross, 0xFFFF) << "X is Cross in the default binds";
    struct Case {
        const char* meaning;
        bool repeat;
        SDL_Scancode sc;
        int first, second;  // the words of the next two samples
    } cases[] = {
        {"a tap of a bound key", false, SDL_SCANCODE_X, cross, 0xFFFF},
        {"a key repeat is no new press", true, SDL_SCANCODE_X, 0xFFFF, 0xFFFF},
        {"a tap of an unbound key", false, SDL_SCANCODE_F12, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        input_test::push_key(SDL_GetWindowID(sdl_window), SDL_GetKeyFromScancode(c.sc, SDL_KMOD_NONE, false), c.sc,
                             true, SDL_KMOD_NONE, c.repeat);
        input_test::push_key(SDL_GetWindowID(sdl_window), SDL_GetKeyFromScancode(c.sc, SDL_KMOD_NONE, false), c.sc,
                             false);
        // Press and release are both handled before the first sample, so the key is already up
        // when the pad is read.
        drain();
        sample_pad_into_sio();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.first) << c.meaning;
        // Sampled again with no new events: the first sample must have used up the remembered
        // press, or the button would stay down.
        sample_pad_into_sio();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.second) << c.meaning << ", one sample later";
    }
    g_settings.input.players[0].source = 0;
}

// Over a fullscreen game the cursor hides once the mouse has been still for two seconds and shows
// when it moves; over a window it stays.
TEST_F(HotkeyWindow, IdleCursorHidesInFullscreenOnly) {
    // The limit is inclusive: one millisecond short of kCursorIdleMs keeps the cursor and exactly
    // kCursorIdleMs hides it, while ten minutes in a window change nothing.
    const struct {
        bool fullscreen;
        uint64_t still_ms;
        bool hidden;
    } rule[] = {{false, 600000, false}, {true, kCursorIdleMs - 1, false}, {true, kCursorIdleMs, true}};
    for (const auto& r : rule)
        EXPECT_EQ(host_cursor_idle_hidden(r.fullscreen, 100000 + r.still_ms, 100000), r.hidden)
            << r.fullscreen << " " << r.still_ms;

    // Times are passed in as offsets from this instant, so the test never waits for the idle
    // period.
    const uint64_t t = SDL_GetTicks();
    host_cursor_moved(t);
    host_cursor_update(t + 10 * kCursorIdleMs);
    EXPECT_TRUE(SDL_CursorVisible()) << "a window keeps its cursor";
    // Without a window manager the test display never makes a window fullscreen: the window's
    // state is given instead of read.
    host_cursor_apply(true, t + kCursorIdleMs / 2);
    EXPECT_TRUE(SDL_CursorVisible());
    host_cursor_apply(true, t + kCursorIdleMs);
    EXPECT_FALSE(SDL_CursorVisible());
    // A motion from the event queue brings it back at once.
    SDL_Event ev{};
    ev.type = SDL_EVENT_MOUSE_MOTION;
    ev.motion.windowID = SDL_GetWindowID(sdl_window);
    SDL_PushEvent(&ev);
    SDL_Event got;
    while (SDL_PollEvent(&got)) host_input_on_event(got);
    EXPECT_TRUE(SDL_CursorVisible());
    // The clock is read after the motion was handled, so adding the full idle period reaches the
    // limit again, counted from that motion.
    host_cursor_apply(true, SDL_GetTicks() + kCursorIdleMs);
    EXPECT_FALSE(SDL_CursorVisible());
    // Back to a window: shown again.
    host_cursor_update(SDL_GetTicks() + 10 * kCursorIdleMs);
    // host_cursor_update reads the real window state, which is not fullscreen here, so the hidden
    // cursor returns despite the long idle time.
    EXPECT_TRUE(SDL_CursorVisible());
}

}  // namespace
