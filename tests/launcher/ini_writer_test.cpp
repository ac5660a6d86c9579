// launcher_ini_kv_write, the hotkey rows of config.ini [KeyMap] and the SNES gamepad order.
#include <SDL3/SDL.h>

#include "binds_test_util.h"
#include "launcher/launcher_binds_keymap.h"
#include "launcher/launcher_ini.h"

namespace {

using namespace binds_test;

// Runs the config.ini functions on a real file and compares its whole text, or the values read
// back, with what is expected. The fixture gives each test its own folder and a path where no file
// exists yet, so a test begins with the missing-file behaviour unless it first puts something
// there. The hotkey and gamepad tests then go on with one file through several calls, so the order
// of their steps matters: each expected text includes what earlier calls wrote.
struct IniWriter : testing::Test {
    TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialized in the order of
    // declaration.
    std::string path = (dir.path / "config.ini").string();
};

TEST_F(IniWriter, Cases) {
    // The texts are compared byte for byte. A replaced line takes the caller's spelling of the key
    // (turbo stays lower case), while a section header already in the file keeps its own.
    struct Case {
        const char* name;
        const char* before;  // null: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"new file", nullptr, "KeyMap", "Fullscreen", "Alt+Return", "[KeyMap]\nFullscreen = Alt+Return\n"},
        {"empty file", "", "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
        {"null value", nullptr, "KeyMap", "Turbo", nullptr, "[KeyMap]\nTurbo = \n"},
        {"commented key replaced, indentation dropped", "[KeyMap]\n  #  Turbo = Tab\nRewind = F8\n", "KeyMap", "turbo",
         "F3", "[KeyMap]\nturbo = F3\nRewind = F8\n"},
        {"a longer key does not match", "[KeyMap]\nTurboToggle = F9\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nTurboToggle = F9\nTurbo = Tab\n"},
        {"section in any case", "[keymap]\nTurbo = Tab\n", "KeyMap", "Turbo", "F1", "[keymap]\nTurbo = F1\n"},
        {"key in another section left alone", "[Other]\nTurbo = Tab\n", "KeyMap", "Turbo", "F1",
         "[Other]\nTurbo = Tab\n\n[KeyMap]\nTurbo = F1\n"},
        {"first of two lines replaced", "[KeyMap]\nTurbo = A\nTurbo = B\n", "KeyMap", "Turbo", "C",
         "[KeyMap]\nTurbo = C\nTurbo = B\n"},
        {"new key before the section's trailing blank lines", "[KeyMap]\nTurbo = Tab\n# note\n\n  \n[Video]\nx = 1\n",
         "KeyMap", "Rewind", "F8", "[KeyMap]\nTurbo = Tab\n# note\nRewind = F8\n\n  \n[Video]\nx = 1\n"},
        {"blank section: right after the header", "[KeyMap]\n\n[Video]\n", "KeyMap", "Rewind", "F8",
         "[KeyMap]\nRewind = F8\n\n[Video]\n"},
        {"CRLF becomes LF", "[Video]\r\nx = 1\r\n[KeyMap]\r\nTurbo = Tab\r\n", "KeyMap", "Turbo", "F2",
         "[Video]\nx = 1\n[KeyMap]\nTurbo = F2\n"},
        {"last line not empty: one empty line first", "x = 1", "KeyMap", "Turbo", "Tab", "x = 1\n\n[KeyMap]\nTurbo = Tab\n"},
        {"file ending in a blank line gets no second", "x = 1\n\n", "KeyMap", "Turbo", "Tab",
         "x = 1\n\n[KeyMap]\nTurbo = Tab\n"},
        {"header without ']'", "[KeyMap\nTurbo = Tab\n", "KeyMap", "Turbo", "F4", "[KeyMap\nTurbo = F4\n"},
    };
    for (const Case& c : cases) {
        // The file of the case before must go, or a case with a null `before` would start from it.
        std::filesystem::remove(path);
        if (c.before) write_text(path, c.before);
        launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
        EXPECT_EQ(read_text(path), c.after) << c.name;
    }
    EXPECT_EQ(leftover_temporaries(dir.path), 0);
}

TEST_F(IniWriter, UnreadableFileIsRefused) {
    // A folder at the path cannot be read as a file by any user, root included, so this needs no
    // permission bits.
    std::filesystem::create_directory(path);
    const std::string err = quietly([&] { launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "Tab"); });
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(err, "launcher: " + path + " cannot be read (not a regular file); it is left unchanged\n");
}

TEST_F(IniWriter, HotkeyRowsAndValues) {
    char rows[kLauncherHotkeys][32];
    launcher_hotkeys_load(path.c_str(), rows);
    EXPECT_STREQ(rows[0], "Alt+Return") << "no file: the defaults";
    EXPECT_STREQ(rows[5], "");

    // The modifiers come out as Ctrl, Alt, Shift whatever the order in the mask, left and right
    // keys count alike, and the GUI key is dropped: right Shift with left Ctrl and F gives
    // Ctrl+Shift+F.
    struct Value {
        int keycode, mods;
        const char* text;
    } values[] = {
        {SDLK_RETURN, SDL_KMOD_LALT, "Alt+Return"},
        {SDLK_F, SDL_KMOD_RSHIFT | SDL_KMOD_LCTRL, "Ctrl+Shift+F"},
        {SDLK_F, SDL_KMOD_ALT | SDL_KMOD_CTRL, "Ctrl+Alt+F"},
        {SDLK_P, SDL_KMOD_SHIFT | SDL_KMOD_ALT | SDL_KMOD_CTRL | SDL_KMOD_GUI, "Ctrl+Alt+Shift+P"},
        {SDLK_KP_PLUS, 0, "Keypad +"},
        {0, SDL_KMOD_CTRL, ""},
        {0x7FFFFFFF, SDL_KMOD_CTRL, ""},  // a key SDL cannot name: nothing, modifiers included
    };
    for (const Value& v : values) EXPECT_EQ(launcher_hotkey_value(v.keycode, v.mods), v.text) << v.text;

    // Without config.ini, binding Fullscreen creates a file of exactly two lines.
    launcher_hotkey_store(path.c_str(), 0, SDLK_RETURN, SDL_KMOD_LALT, rows[0]);
    EXPECT_EQ(read_text(path), "[KeyMap]\nFullscreen = Alt+Return\n");
    // Keycode 0 unbinds. The row shows "(unbound)" while the file gets an empty value, which a
    // later load gives back as an empty row.
    launcher_hotkey_store(path.c_str(), 4, 0, 0, rows[4]);
    EXPECT_STREQ(rows[4], "(unbound)");
    EXPECT_EQ(read_text(path), "[KeyMap]\nFullscreen = Alt+Return\nTurbo = \n");
    launcher_hotkey_store(path.c_str(), 16, SDLK_A, 0, nullptr);
    EXPECT_EQ(read_text(path), "[KeyMap]\nFullscreen = Alt+Return\nTurbo = \n") << "index 16 ignored";

    // Loading: an empty value stays empty, case-blind keys, comments cut, the last line wins,
    // other sections ignored.
    write_text(path,
               "[Video]\nTurbo = F1\n"
               "  [keymap]  \n"
               "turbo =\n"
               "Rewind = F3 # was F8\n"
               "Pause = Shift+P\n"
               "Pause = Ctrl+Q\n"
               "# Reset = Ctrl+X\n"
               "SaveStateMenu = " + std::string(40, 'x') + "\n");
    // Row 1 (Reset) keeps its default Ctrl+R because a commented line does not count when loading,
    // although the writer does replace such a line.
    launcher_hotkeys_load(path.c_str(), rows);
    EXPECT_STREQ(rows[4], "");
    EXPECT_STREQ(rows[14], "F3");
    EXPECT_STREQ(rows[2], "Ctrl+Q");
    EXPECT_STREQ(rows[1], "Ctrl+R");
    // A row has 32 bytes, so the 40 characters are cut to 31 and the terminating null.
    EXPECT_EQ(std::string(rows[15]), std::string(31, 'x'));
}

TEST_F(IniWriter, SnesGamepadOrder) {
    SnesOrder o = snes_gamepad_read(path.c_str(), 0);
    EXPECT_STREQ(o.token[4], "Back") << "no file: the defaults";
    write_text(path,
               "[gamepadmap]\n"
               "ControlsP2 = A, B\n"
               "controls = X,, Y , # Lb\n"
               "Controls = B\n"
               "[Other]\n"
               "ControlsP2 = Guide\n");
    // The first matching line wins here, unlike the hotkeys: the later "Controls = B" would have
    // put B at position 0.
    o = snes_gamepad_read(path.c_str(), 0);
    EXPECT_STREQ(o.token[0], "X");
    EXPECT_STREQ(o.token[1], "Y") << "empty pieces dropped, pieces trimmed, the comment cut";
    // Between the last comma and the '#' stands one blank. That piece takes position 2 and is
    // trimmed to nothing, while the two adjoining commas after X take no position at all.
    EXPECT_STREQ(o.token[2], "");
    EXPECT_STREQ(o.token[3], "DpadRight") << "positions without a piece keep the default";
    o = snes_gamepad_read(path.c_str(), 7);
    EXPECT_STREQ(o.token[0], "X") << "other indexes count as player 1";
    o = snes_gamepad_read(path.c_str(), 1);
    // "A, B" in [gamepadmap] counts, not Guide in [Other]; it fills positions 0 and 1, and
    // position 2 keeps its default.
    EXPECT_STREQ(o.token[1], "B");
    EXPECT_STREQ(o.token[2], "DpadLeft");

    std::string many = "[GamepadMap]\nControls = ";
    // Fourteen pieces for twelve positions: T11 is the last one kept, and T12 and T13 have no
    // place.
    for (int i = 0; i < 14; ++i) many += "T" + std::to_string(i) + ",";
    write_text(path, many + "\n");
    o = snes_gamepad_read(path.c_str(), 0);
    EXPECT_STREQ(o.token[11], "T11");

    std::filesystem::remove(path);
    std::string token;
    // A button is passed as kind 1 and an axis as kind 2 with its value. The new Lb does not
    // displace the Lb already at position 10, so the line ends up holding it twice.
    EXPECT_TRUE(snes_gamepad_set_button(path.c_str(), 1, 0, 1, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0, &token));
    EXPECT_EQ(token, "Lb");
    // The button number is not the position in the line: button 11 puts R2 at position 4, where
    // Back was.
    EXPECT_TRUE(snes_gamepad_set_button(path.c_str(), 1, 11, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 20000, &token));
    EXPECT_EQ(read_text(path), "[GamepadMap]\nControlsP2 = Lb, DpadDown, DpadLeft, DpadRight, R2, Start, B, A, Y, X, Lb, Rb\n");
    // Refused are a gamepad button past the D-pad, a trigger with a negative value, and a stick
    // axis.
    EXPECT_FALSE(snes_gamepad_set_button(path.c_str(), 1, 0, 1, 15, 0, &token));
    EXPECT_FALSE(snes_gamepad_set_button(path.c_str(), 1, 0, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -1, &token));
    EXPECT_FALSE(snes_gamepad_set_button(path.c_str(), 1, 0, 2, SDL_GAMEPAD_AXIS_LEFTX, 1, &token));
    // A reset writes the twelve default tokens out in full; it does not remove the line.
    snes_gamepad_reset(path.c_str(), 1);
    EXPECT_EQ(read_text(path),
              "[GamepadMap]\nControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");

    // Tokens match in any case ("lb" gives L1), and one without a label of its own, such as
    // Paddle1, comes back unchanged.
    struct Label {
        const char* token;
        const char* label;
    } labels[] = {{"lb", "L1"}, {"DpadUp", "D-Pad Up"}, {"Guide", "Guide"}, {"rb", "R1"}, {"Paddle1", "Paddle1"}};
    for (const Label& l : labels) EXPECT_EQ(snes_gamepad_label(l.token), l.label);
}

}  // namespace
