// The binds front end: the store each profile uses, the binding texts in the model, and every edit
// carried into the store and back into the texts.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstring>

#include "binds_test_util.h"
#include "launcher/launcher_binds.h"

namespace {

using namespace binds_test;

// Thirty-two digits, long enough for the fallback label to shorten it. It also serves as the key
// of the pad in input.ini, where the Ps1 test looks for it under [gamepads] and in the section
// name of the mapping.
constexpr const char* kGuidA = "03000000de280000ff11000001000000";

// Names the store files inside a folder of the test's own but creates none of them, so a first
// load starts without a store. Members initialise in the order they are declared, so dir has to
// stay above the two paths built from it.
struct Front : testing::Test {
    TempDir dir;
    std::string config = (dir.path / "config.ini").string();
    std::string keybinds = (dir.path / "keybinds.ini").string();
    std::string store_file(const char* name) const { return (dir.path / name).string(); }
};

// The working folder of the test, for the generic store, which keeps its file there.
struct InFolder {
    // Initialised before the constructor body runs, so it holds the folder that was current before
    // the change. The working folder belongs to the whole process, and the destructor has to put
    // it back for later tests.
    std::string before = std::filesystem::current_path().string();
    explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~InFolder() { std::filesystem::current_path(before); }
};

TEST(FrontHelpers, PathsAndLabels) {
    struct PathCase {
        const char* keybinds;
        const char* input;
    } paths[] = {{nullptr, "input.ini"}, {"", "input.ini"}, {"keybinds.ini", "input.ini"}, {"/a/b/keybinds.ini", "/a/b/input.ini"}};
    // input.ini belongs in the folder of the keybinds file. A null, empty or bare name has no
    // folder part, so the result is the bare "input.ini".
    for (const PathCase& c : paths) {
        g_launcher_keybinds_path = c.keybinds;
        EXPECT_STREQ(psx_input_ini_path(), c.input) << (c.keybinds ? c.keybinds : "(null)");
    }
    // The path is a global that outlives this test, so it goes back to null.
    g_launcher_keybinds_path = nullptr;

    char row[32];
    uint32_t nameless = 0;
    // Looks up a scancode that this SDL has no name for instead of fixing one in the test. The
    // search starts at 1 because code 0 already means unbound, and it stops at the first hit.
    for (uint32_t c = 1; c < SDL_SCANCODE_COUNT && !nameless; ++c) {
        const char* n = SDL_GetScancodeName(SDL_Scancode(c));
        if (!n || !*n) nameless = c;
    }
    ASSERT_NE(nameless, 0u);
    struct LabelCase {
        uint32_t code;
        const char* text;
    } labels[] = {{0, "(unbound)"}, {515, "Mouse3"}, {512, "(unbound)"}, {44, "Space"}, {nameless, "(unbound)"}};
    // Codes above 512 are mouse buttons counted from 1: 515 - 512 = 3 gives "Mouse3". 512 itself
    // would be button 0 and reads as unbound, as does a key without a name.
    for (const LabelCase& c : labels) {
        launcher_key_code_label(c.code, row);
        EXPECT_STREQ(row, c.text) << c.code;
    }

    char name[64];
    psx_fallback_pad_label("", name);
    EXPECT_STREQ(name, "Controller");
    psx_fallback_pad_label("abcde", name);
    EXPECT_STREQ(name, "Controller abcde");
    psx_fallback_pad_label(kGuidA, name);
    // A long GUID is cut to an ellipsis and its last eight digits. The literal is split because
    // the digits 01000000 would otherwise be read as part of the \xA6 escape.
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "01000000");

    // The second argument is read according to the first: 2 takes it as an axis, 1 as a button,
    // and 0 means no binding. An unknown axis still prints "axis" with its sign, while an unknown
    // button counts as unbound.
    genesis_pad_label(2, SDL_GAMEPAD_AXIS_LEFTX, -1, row);
    EXPECT_STREQ(row, "leftx-");
    genesis_pad_label(2, 99, 1, row);
    EXPECT_STREQ(row, "axis+");
    genesis_pad_label(1, SDL_GAMEPAD_BUTTON_SOUTH, 0, row);
    EXPECT_STREQ(row, "a");
    genesis_pad_label(1, 99, 0, row);
    EXPECT_STREQ(row, "(unbound)");
    genesis_pad_label(0, 0, 0, row);
    EXPECT_STREQ(row, "(unbound)");
}

TEST_F(Front, Ps1LoadEditsAndHotkeys) {
    TestModel m;
    std::strcpy(m->pad_names[2], "Gamepad");
    // The source index counts from 0, so this is the third player. The name "Gamepad" says nothing
    // about the pad, and the load below replaces it with a label made from the GUID.
    launcher_model_set_source(m.get(), 2, 2, 0, "Gamepad", "short");
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    // Neither file existed, so the load itself wrote both with their defaults. The pad store lands
    // beside the keybinds file although only the latter's path was passed.
    EXPECT_EQ(read_text(keybinds), golden("keybinds_default.ini"));
    EXPECT_EQ(read_text(store_file("input.ini")), golden("input_default.ini"));
    EXPECT_STREQ(m->pad_names[2], "Controller short") << "a GUID without a stored name gets the fallback";
    EXPECT_STREQ(m->key_names[0][6], "X");
    EXPECT_STREQ(m->key_names_alt[0][6], "(unbound)");
    EXPECT_STREQ(m->pad_input_names[0][6], "a") << "a player without a GUID still shows the store's rows";
    EXPECT_STREQ(m->key_names[5][0], "(unbound)") << "the keyboard store keeps players 1..5";
    EXPECT_STREQ(m->hotkey_names[0], "Alt+Return");
    EXPECT_STREQ(m->hotkey_names[5], "");

    launcher_binds_set_button_slot(m.get(), 1, 6, 2, SDL_SCANCODE_SPACE);
    EXPECT_STREQ(m->key_names[0][6], "Space") << "slot 2 edits the first binding";
    launcher_binds_set_button_slot(m.get(), 1, 6, 1, 513);
    EXPECT_STREQ(m->key_names_alt[0][6], "Mouse1");
    // Both bindings of a button share one line, the first before the alternative. 513 is saved by
    // its label, Mouse1.
    EXPECT_NE(read_text(keybinds).find("cross     = Space, Mouse1\n"), std::string::npos);
    launcher_binds_set_button(m.get(), 2, 14, SDL_SCANCODE_P);
    EXPECT_STREQ(m->key_names[1][14], "P");
    launcher_binds_set_button_slot(m.get(), 6, 0, 0, SDL_SCANCODE_P);
    EXPECT_STREQ(m->key_names[5][0], "(unbound)") << "the row shows what the store holds";
    // Nothing is checked for row 24 afterwards; the call only has to return.
    launcher_binds_set_button_slot(m.get(), 1, 24, 0, SDL_SCANCODE_P);

    const std::string input_before = read_text(store_file("input.ini"));
    launcher_binds_set_pad_button(m.get(), 1, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
    EXPECT_EQ(read_text(store_file("input.ini")), input_before) << "no GUID: nothing";

    // Index 1 here is the player that the binding calls below name 2: sources count from 0, edits
    // from 1.
    launcher_model_set_source(m.get(), 1, 2, 7, "Pad A", kGuidA);
    launcher_binds_set_pad_button(m.get(), 2, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
    EXPECT_STREQ(m->pad_input_names[1][6], "b");
    // The fourth argument gives the kind of input, 1 for a button and 2 for an axis, and the last
    // one the direction of the axis, so 1 shows as "+".
    launcher_binds_set_pad_button(m.get(), 2, 17, 2, SDL_GAMEPAD_AXIS_LEFTY, 1);
    EXPECT_STREQ(m->pad_input_names[1][17], "lefty+");
    const std::string input = read_text(store_file("input.ini"));
    // The edit files the mapping under the pad's GUID and not under the player, and records the
    // pad's name next to it.
    EXPECT_NE(input.find(std::string("[gamepads]\n") + kGuidA + " = Pad A\n"), std::string::npos);
    EXPECT_NE(input.find("[mapping." + std::string(kGuidA) + "]"), std::string::npos);

    launcher_binds_reset_player(m.get(), 2);
    EXPECT_STREQ(m->pad_input_names[1][6], "a") << "a gamepad player resets the pad's mapping";
    EXPECT_STREQ(m->key_names[1][14], "P") << "... and not the keyboard";
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_names[0][6], "X");
    EXPECT_STREQ(m->key_names_alt[0][6], "(unbound)");

    // Left and right modifiers are not told apart, and the text puts Ctrl before Shift whatever
    // order the flags were given in.
    launcher_binds_set_hotkey(m.get(), 9, SDLK_F, SDL_KMOD_LSHIFT | SDL_KMOD_RCTRL);
    EXPECT_STREQ(m->hotkey_names[9], "Ctrl+Shift+F");
    // Key 0 clears the hotkey. The row reads "(unbound)" right after the edit, but the file keeps
    // an empty value, which the reload below shows as an empty text.
    launcher_binds_set_hotkey(m.get(), 4, 0, 0);
    EXPECT_STREQ(m->hotkey_names[4], "(unbound)");
    // Comparing the whole file shows that only edited hotkeys are written; the defaults of the
    // others stay out of it.
    EXPECT_EQ(read_text(config), "[KeyMap]\nDisplayPerf = Ctrl+Shift+F\nTurbo = \n");
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    EXPECT_STREQ(m->hotkey_names[4], "") << "an empty value loads as an empty row";
    EXPECT_STREQ(m->hotkey_names[9], "Ctrl+Shift+F");
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 2), 0) << "PS1: the view captures pads its own way";
}

TEST_F(Front, N64RowsFollowTheDevice) {
    TestModel m(4, "NINTENDO 64");
    ASSERT_STREQ(m->profile->id, "n64");
    // Source 2 is a gamepad and 1 the keyboard. They are set before the load because the device
    // decides which mapping fills a player's rows.
    m->settings.player_source[0] = m->settings.player_source[1] = 2;
    m->settings.player_source[2] = 1;
    launcher_binds_load(m.get(), config.c_str(), nullptr);
    EXPECT_STREQ(m->key_names[0][0], "A") << "controller A";
    EXPECT_STREQ(m->key_names[2][0], "X") << "keyboard A";
    for (int i = 0; i < 18; ++i) {
        EXPECT_STREQ(m->key_names[0][i], m->key_names[1][i]) << "one shared pad mapping";
        // Pad and keyboard texts differ in all 18 rows, so a row filled from the wrong device
        // would be noticed.
        EXPECT_STRNE(m->key_names[0][i], m->key_names[2][i]) << i;
    }
    EXPECT_STREQ(m->key_names_alt[0][2], "RT");
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 1), 1);
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 3), 0);
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 9), 0);

    {
        InFolder here(dir.path);  // no keybinds path: input.cfg in the working folder
        // Player 3, row 2, slot 1, kind 1 (a key). It is saved as kb.Z.1=key:44, 44 being the SDL
        // scancode of Space; the prefix names the device and not the player.
        launcher_binds_set_field(m.get(), 3, 2, 1, 1, SDL_SCANCODE_SPACE);
        launcher_binds_set_button(m.get(), 4, 0, SDL_SCANCODE_K);
    }
    EXPECT_STREQ(m->key_names_alt[2][2], "Space");
    EXPECT_STREQ(m->key_names[3][0], "K") << "every keyboard player shows the keyboard device";
    const std::string cfg = read_text(store_file("input.cfg"));
    EXPECT_NE(cfg.find("kb.Z.1=key:44\n"), std::string::npos);
    EXPECT_NE(cfg.find("kb.A.0=key:14\n"), std::string::npos);
}

TEST_F(Front, NesRowsCameraAndLightGun) {
    TestModel m(2, "NINTENDO ENTERTAINMENT SYSTEM");
    ASSERT_STREQ(m->profile->id, "nes");
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    EXPECT_EQ(m->zapper_mouse, 1);
    EXPECT_STREQ(m->key_names[0][4], "Z");
    EXPECT_STREQ(m->key_names[1][0], "W");
    for (int p = 2; p < 8; ++p) EXPECT_STREQ(m->key_names[p][0], "(unbound)") << p;
    EXPECT_STREQ(m->camera_names[0], "Keypad 8");
    launcher_binds_set_camera(m.get(), 11, SDL_SCANCODE_SPACE);
    EXPECT_STREQ(m->camera_names[11], "Space");
    // Row 12 is not looked at afterwards. Row 11 must still read Space after the reload below.
    launcher_binds_set_camera(m.get(), 12, SDL_SCANCODE_SPACE);
    launcher_binds_set_button(m.get(), 3, 0, SDL_SCANCODE_SPACE);
    EXPECT_STREQ(m->key_names[2][0], "(unbound)") << "players 1 and 2 only";
    // This call takes no model, so zapper_mouse is only looked at after another load. That load
    // also proves that the camera key reached the file.
    launcher_binds_set_zapper(0, 1);
    EXPECT_NE(read_text(keybinds).find("mouse = false\n"), std::string::npos);
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    EXPECT_EQ(m->zapper_mouse, 0);
    EXPECT_STREQ(m->camera_names[11], "Space");
    launcher_binds_reset_camera(m.get());
    EXPECT_STREQ(m->camera_names[11], "Keypad 0");
}

TEST_F(Front, GenesisKeysAndPad) {
    TestModel m(2, "SEGA GENESIS");
    ASSERT_STREQ(m->profile->id, "genesis");
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    EXPECT_STREQ(m->pad_input_names[0][0], "dpup");
    EXPECT_STREQ(m->key_names[1][0], "I");
    EXPECT_STREQ(m->pad_input_names[4][0], "(unbound)");
    // Only the sign of the direction counts: 20000 is saved as "+", and the axis by its SDL
    // number, 4.
    launcher_binds_set_pad_button(m.get(), 2, 4, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 20000);
    EXPECT_STREQ(m->pad_input_names[1][4], "lefttrigger+");
    EXPECT_NE(read_text(keybinds).find("[input.p2]\n"), std::string::npos) << "the keybinds path serves every profile";
    EXPECT_NE(read_text(keybinds).find("pad.A = axis:4:+\n"), std::string::npos);
    launcher_binds_reset_player(m.get(), 2);
    EXPECT_STREQ(m->pad_input_names[1][4], "b");
}

TEST_F(Front, SnesGenericStoreAndGamepadOrder) {
    // Has to come before the load, which is given no keybinds path. As a local it is destroyed
    // before the fixture's folder, so the process has left that folder by then.
    InFolder here(dir.path);
    TestModel m(2, "SUPER NINTENDO");
    ASSERT_STREQ(m->profile->id, "snes");
    // A marker text that no binding would produce; if it survives the load, the row was not
    // written.
    std::strcpy(m->key_names[4][0], "zz");
    quietly([&] { launcher_binds_load(m.get(), config.c_str(), nullptr); });
    EXPECT_STREQ(m->key_names[4][0], "zz") << "rows of players 3..8 are left alone";
    EXPECT_STREQ(m->key_names[0][0], "Up");
    EXPECT_STREQ(m->key_names[0][4], "X") << "row A is the store's button a";
    EXPECT_STREQ(m->key_names[1][4], "(unbound)");
    const char* const expect_pad[12] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B",     "A",
                                        "Y",        "X",          "L1",         "R1",          "Start", "Back"};
    for (int r = 0; r < 12; ++r) EXPECT_STREQ(m->pad_input_names[0][r], expect_pad[r]) << r;

    quietly([&] {
        // One player's edits go to two files: the pad list to config.ini, by position, so row 0
        // becomes the first entry "Lb", and the key to keybinds.ini in the working folder.
        launcher_binds_set_pad_button(m.get(), 2, 0, 1, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0);
        launcher_binds_set_button(m.get(), 2, 4, SDL_SCANCODE_SPACE);
    });
    EXPECT_STREQ(m->pad_input_names[1][0], "L1");
    EXPECT_STREQ(m->key_names[1][4], "Space");
    EXPECT_NE(read_text(config).find("ControlsP2 = Lb, DpadDown"), std::string::npos);
    EXPECT_NE(read_text(store_file("keybinds.ini")).find("[player2]\na       = Space\n"), std::string::npos);
    // Here one reset restores both the pad and the keyboard rows, unlike PS1, where the player's
    // source picks one of them. For player 2 the default key is none at all.
    quietly([&] { launcher_binds_reset_player(m.get(), 2); });
    EXPECT_STREQ(m->pad_input_names[1][0], "D-Pad Up");
    EXPECT_STREQ(m->key_names[1][4], "(unbound)");
}

}  // namespace
