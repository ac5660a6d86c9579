// The binds stores of the dormant console profiles: N64 input.cfg, the GB preferences file, the
// NES keybinds.ini, the Genesis settings.ini and the generic two-player keybinds.ini.
#include <SDL3/SDL.h>

#include "binds_test_util.h"
#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"

namespace {

using namespace binds_test;

// Each test gets a new fixture and so an empty folder. The stores themselves are reached through
// free functions and can hold values in memory between calls, which is why the tests load a file
// before they rely on what it says.
struct OtherBinds : testing::Test {
    TempDir dir;
    std::string path(const char* name) const { return (dir.path / name).string(); }
};

// ---- N64 ----

N64Binding n64(const std::string& path, uint32_t device, uint32_t input, uint32_t slot) {
    // 99 is a value no case expects, so a lookup that left its outputs unwritten would fail the
    // comparison instead of passing by luck.
    N64Binding b{99, 99};
    tui_n64_binds_get(path.c_str(), device, input, slot, &b.kind, &b.code);
    return b;
}

std::string n64_label(uint32_t kind, int32_t code) {
    char buf[32];
    tui_n64_binds_label(kind, code, buf, sizeof buf);
    return buf;
}

// The test goes once round the store: load a hand-written file with good and bad lines, change one
// binding, check the text written, load that text again, then reset one device.
TEST_F(OtherBinds, N64FileRoundTripsAndIsRewrittenWhole) {
    const std::string cfg = path("input.cfg");
    write_text(cfg,
               "# my comment\n"
               "kb.Z.0=key:44\n"
               "kb.A.0 = key:4\n"      // blanks around '=': ignored
               "pad.C_UP.1=joyaxis-:3\n"
               "pad.B.0=none\n"
               "pad.b.0=button:5\n"    // input names are case-sensitive
               "kb.L.2=key:4\n"        // slot out of range
               "kb.R=key:4\n"          // one '.' only
               "junk line\n");
    tui_n64_binds_init(cfg.c_str());
    // Device 0 is the file's `kb` and device 1 its `pad`. The input number is a position in the
    // store's own list: 0 is A, 1 is B, 2 is Z, 3 is START, 10 is C_UP and 17 is STICK_RIGHT. For
    // example {1, 10, 1, 7, 3} is the line pad.C_UP.1=joyaxis-:3.
    struct Case {
        uint32_t device, input, slot, kind;
        int32_t code;
        const char* why;
    } cases[] = {
        {0, 2, 0, 1, 44, "keyboard Z becomes Space"},
        {0, 2, 1, 0, -1, "a slot-0 line clears slot 1"},
        {0, 3, 1, 1, 88, "START keeps keypad Enter"},
        {0, 0, 0, 1, 27, "blanks around '=' ignored: default X"},
        {1, 10, 1, 7, 3, "joyaxis-"},
        {1, 1, 0, 0, -1, "none"},
        {1, 8, 0, 2, 9, "default left shoulder"},
        {2, 0, 0, 0, -1, "device 2 gives nothing"},
    };
    for (const Case& c : cases) {
        const N64Binding b = n64(cfg, c.device, c.input, c.slot);
        EXPECT_EQ(b.kind, c.kind) << c.why;
        EXPECT_EQ(b.code, c.code) << c.why;
    }
    EXPECT_EQ(read_text(cfg).substr(0, 12), "# my comment") << "loading never writes";

    // Device 1, input 17, slot 1, kind 6 and code 2 come out as the line
    // pad.STICK_RIGHT.1=joyaxis+:2, checked below.
    tui_n64_binds_set(cfg.c_str(), 1, 17, 1, 6, 2);
    const std::string text = read_text(cfg);
    // Taking the text up to and including the first line break compares the whole first line, so
    // extra words after the header would fail too.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "# TarnwellRecomp input bindings - managed by the launcher's\n");
    EXPECT_EQ(text.find("junk"), std::string::npos) << "the store owns the file";
    // The leading line break ties the match to the start of a line, and the run of lines checks
    // their order. START is written although the input file never named it, so defaults are saved
    // as well.
    EXPECT_NE(text.find("\nkb.Z.0=key:44\nkb.START.0=key:40\nkb.START.1=key:88\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.C_UP.0=axis-:3\npad.C_UP.1=joyaxis-:3\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.STICK_RIGHT.1=joyaxis+:2\n"), std::string::npos);
    EXPECT_EQ(text.find("pad.B."), std::string::npos) << "an unbound binding has no line";
    EXPECT_EQ(text.find("kb.Z.1"), std::string::npos);

    // What was written reads back the same.
    tui_n64_binds_init(cfg.c_str());
    EXPECT_EQ(n64(cfg, 1, 17, 1).kind, 6u);
    EXPECT_EQ(n64(cfg, 1, 10, 1).code, 3);
    // The default of this slot is code 44, as the reset below shows. It stays unbound after
    // loading although the file has no line for it, because the kb.Z.0 line clears slot 1 again.
    EXPECT_EQ(n64(cfg, 0, 2, 1).kind, 0u);
    tui_n64_binds_reset_device(cfg.c_str(), 0);
    EXPECT_EQ(n64(cfg, 0, 2, 1).code, 44);
    EXPECT_EQ(n64(cfg, 1, 10, 1).code, 3) << "the other device is untouched";
}

// The table covers each kind with a known code and then the fallbacks: a key without a name gives
// "Key 0", button 20 gives "Button", axis 9 gives "Axis-", and kind 0 or the unknown kind 8 gives
// a dash, written here as its three UTF-8 bytes.
TEST_F(OtherBinds, N64Labels) {
    struct Case {
        uint32_t kind;
        int32_t code;
        const char* text;
    } cases[] = {
        {1, 44, "Space"}, {1, 0, "Key 0"},        {2, 13, "D-Pad Left"}, {2, 20, "Button"},   {3, 4, "LT"},
        {3, 1, "L-Stick Down"}, {4, 1, "L-Stick Up"}, {4, 9, "Axis-"}, {5, 7, "Btn 7"},      {6, 3, "Axis 3+"},
        {7, 3, "Axis 3-"}, {0, 0, "\xE2\x80\x94"}, {8, 0, "\xE2\x80\x94"},
    };
    for (const Case& c : cases) EXPECT_EQ(n64_label(c.kind, c.code), c.text) << c.kind << "/" << c.code;
    // Four bytes hold three characters and the terminator, so a label starting "D-Pad" is cut to
    // "D-P". The old content "xxx" shows that the buffer was really written.
    char small[4] = "xxx";
    tui_n64_binds_label(2, 11, small, sizeof small);
    EXPECT_STREQ(small, "D-P");
}

// ---- GB ----

TEST_F(OtherBinds, GbKeepsEveryOtherLine) {
    // The sample mixes both kinds of line end, names one button twice and puts binding lines under
    // two sections, because the store finds its lines by key name and takes no notice of sections.
    const std::string prefs = path("runtime_prefs.ini");
    write_text(prefs,
               "[video]\r\n"
               "scale=3\r\n"
               "keyboard.a.0 = key:30\r\n"
               "# keyboard.b.0=key:5\n"
               "[audio]\n"
               "keyboard.start.0=none\n"
               "keyboard.select.0=gamepad:4\n"
               "keyboard.a.0=key:31\n");
    tui_gb_binds_init(prefs.c_str());
    EXPECT_EQ(tui_gb_binds_get(prefs.c_str(), 4), 31) << "blanks read; later lines win";
    EXPECT_EQ(tui_gb_binds_get(prefs.c_str(), 5), 27) << "a comment is not read";
    EXPECT_EQ(tui_gb_binds_get(prefs.c_str(), 6), 0);
    EXPECT_EQ(tui_gb_binds_get(prefs.c_str(), 7), 42) << "another value leaves the default";
    // Buttons are numbered 0 to 7, so 8 is past the end and reads as unbound.
    EXPECT_EQ(tui_gb_binds_get(prefs.c_str(), 8), 0);

    // One changed button saves all eight. Lines already there are replaced where they stand: both
    // `a` lines now carry 31, the value that won, and select's gamepad value gives way to its
    // default key 42. Buttons without a line are added at the end of the file, and the commented
    // line for b does not count as one. Line ends become plain line feeds.
    tui_gb_binds_set(prefs.c_str(), 0, 26);
    EXPECT_EQ(read_text(prefs),
              "[video]\n"
              "scale=3\n"
              "keyboard.a.0=key:31\n"
              "# keyboard.b.0=key:5\n"
              "[audio]\n"
              "keyboard.start.0=none\n"
              "keyboard.select.0=key:42\n"
              "keyboard.a.0=key:31\n"
              "keyboard.up.0=key:26\n"
              "keyboard.down.0=key:81\n"
              "keyboard.left.0=key:80\n"
              "keyboard.right.0=key:79\n"
              "keyboard.b.0=key:27\n");
    tui_gb_binds_init(prefs.c_str());
    EXPECT_EQ(tui_gb_binds_get(prefs.c_str(), 0), 26);

    // A null path changes memory only.
    const std::string before = read_text(prefs);
    tui_gb_binds_set(nullptr, 1, 5);
    EXPECT_EQ(tui_gb_binds_get(nullptr, 1), 5);
    EXPECT_EQ(read_text(prefs), before);
}

// ---- NES ----

TEST_F(OtherBinds, NesDefaultFileAndKeptLines) {
    const std::string kb = path("keybinds.ini");
    // The file does not exist yet, so loading creates it with the defaults and the help text
    // checked next.
    tui_nes_binds_init(kb.c_str());
    const std::string created = read_text(kb);
    EXPECT_EQ(created.substr(0, created.find("[player1]")),
              "# NES Controller Keybinds\n# Edit key names to customize. Use SDL key names.\n"
              "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
              "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n");
    EXPECT_NE(created.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos);
    EXPECT_NE(created.find("[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\n"), std::string::npos);
    EXPECT_NE(created.find("mouse = true\n"), std::string::npos);
    EXPECT_NE(created.find("[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
                           "look_up = Keypad 8\n"),
              std::string::npos);
    EXPECT_NE(created.find("[gamepad2]\na = a,b\nb = x,y\n"), std::string::npos);

    // A file of the user's, without a camera section: the camera lines are added, the rest kept.
    write_text(kb,
               "; mine\n"
               "[player1]\n"
               "A = Space\n"
               "b = NoSuchKey\n"
               "[zapper]\n"
               "mouse = YES\n"
               "crosshair = off\n"
               "[gamepad1]\n"
               "a = b\n"
               "[Player1]\n"
               "a = Tab\n");
    tui_nes_binds_init(kb.c_str());
    // Key names are matched without regard to case, so "A = Space" sets button 4, but section
    // names are not: [Player1] is a different section and its Tab is never taken.
    EXPECT_EQ(tui_nes_binds_get(kb.c_str(), 0, 4), 44) << "[Player1] is ignored";
    // A key name SDL does not know leaves the button unbound; it does not fall back to the default
    // X.
    EXPECT_EQ(tui_nes_binds_get(kb.c_str(), 0, 5), 0);
    // The start value -1 is neither on nor off, so the checks prove that both outputs were
    // written.
    int32_t mouse = -1, crosshair = -1;
    tui_nes_zapper_get(kb.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    std::string text = read_text(kb);
    // The file of the user is compared as a whole up to the added section, spelling and the
    // ignored [Player1] lines included: loading may append, but it does not tidy up.
    EXPECT_EQ(text.substr(0, text.find("\n[camera]")),
              "; mine\n[player1]\nA = Space\nb = NoSuchKey\n[zapper]\nmouse = YES\ncrosshair = off\n"
              "[gamepad1]\na = b\n[Player1]\na = Tab\n");
    EXPECT_NE(text.find("[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos);

    // Player 1 here is the file's [player2], since players count from 0 while sections count from
    // 1. Button 6 is start, and 40 is the Return key.
    tui_nes_binds_set(kb.c_str(), 1, 6, 40);
    tui_nes_camera_bind_set(kb.c_str(), 11, 44);
    tui_nes_binds_set(kb.c_str(), 2, 0, 40);  // out of range
    // Button 0 is up. The section has no such line yet, so one is added at its end, before
    // [zapper], and not at the end of the file.
    tui_nes_binds_set(kb.c_str(), 0, 0, 0);
    EXPECT_NE(read_text(kb).find("[player1]\nA = Space\nb = NoSuchKey\nup = None\n"), std::string::npos)
        << "an unbound key is written as None";
    text = read_text(kb);
    EXPECT_NE(text.find("[player1]\nA = Space\nb = NoSuchKey\n"), std::string::npos) << "keys not set stay as written";
    // The file had no [player2]; the new section holds only the button that was set, not a full
    // set of defaults.
    EXPECT_NE(text.find("\n[player2]\nstart = Return\n"), std::string::npos);
    EXPECT_NE(text.find("toggle = Space\n"), std::string::npos);
    tui_nes_binds_init(kb.c_str());
    EXPECT_EQ(tui_nes_binds_get(kb.c_str(), 1, 6), 40);
    EXPECT_EQ(tui_nes_camera_bind_get(kb.c_str(), 11), 44);
    // Camera action 11 is the toggle; 12 is past the end and gives 0.
    EXPECT_EQ(tui_nes_camera_bind_get(kb.c_str(), 12), 0);
}

// The setter is called with neither a file nor an earlier load in this test, so the new file has
// the [zapper] section alone.
TEST_F(OtherBinds, NesZapperSetWritesWithoutLoading) {
    const std::string kb = path("keybinds.ini");
    // The settings are flags: 5 is written as true and reads back as 1.
    tui_nes_zapper_set(kb.c_str(), 0, 5);
    EXPECT_EQ(read_text(kb), "[zapper]\nmouse = false\ncrosshair = true\n");
    tui_nes_binds_init(kb.c_str());
    int32_t mouse = -1, crosshair = -1;
    tui_nes_zapper_get(kb.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 1);
}

// ---- Genesis ----

TEST_F(OtherBinds, GenesisRewritesOnlyThePlayersLines) {
    const std::string ini = path("settings.ini");
    write_text(ini,
               "[video]\n"
               "scale = 2\n"
               "[input.p2]\n"
               "key.Up = 26\n"
               "pad.A = axis:1:-\n"
               "pad.B = axis:1\n"
               "pad.C = none\n"
               "key.up = 5\n"
               "\n"
               "\n"
               "[audio]\n"
               "rate = 48000\n");
    // The sample section has a key in two spellings, an axis with and one without a sign, an
    // unbound pad line and two blank lines before the next section; each of these is checked
    // below.
    tui_genesis_binds_init(ini.c_str());
    int32_t kind, index, sign;
    tui_genesis_binds_get_pad(ini.c_str(), 1, 4, &kind, &index, &sign);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(sign, -1);
    tui_genesis_binds_get_pad(ini.c_str(), 1, 5, &kind, &index, &sign);
    // "axis:1" has no sign and counts as positive. Saving makes that explicit: the line becomes
    // axis:1:+.
    EXPECT_EQ(sign, 1);
    tui_genesis_binds_get_pad(ini.c_str(), 1, 6, &kind, &index, &sign);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(tui_genesis_binds_get_key(ini.c_str(), 1, 0), 26) << "key.up is another key";
    // The file has no key.Down for this player, so the default 14 applies.
    EXPECT_EQ(tui_genesis_binds_get_key(ini.c_str(), 1, 1), 14);

    // Setting Mode writes the player's full list: lines that exist keep their place, and missing
    // ones such as key.Down = 14 are added.
    tui_genesis_binds_set_key(ini.c_str(), 1, 11, 57);
    const std::string text = read_text(ini);
    // The first 29 characters are the three lines before the first binding: 8 + 10 + 11, line
    // breaks included.
    EXPECT_EQ(text.substr(0, 29), "[video]\nscale = 2\n[input.p2]\n");
    EXPECT_NE(text.find("\npad.A = axis:1:-\npad.B = axis:1:+\npad.C = none\nkey.up = 5\nkey.Down = 14\n"),
              std::string::npos)
        << "lines replaced in place, new ones after the last non-blank line";
    EXPECT_NE(text.find("key.Mode = 57\npad.Up = button:11\n"), std::string::npos);
    // The new lines go in before the two blank lines, so the gap in front of [audio] stays as it
    // was.
    EXPECT_NE(text.find("pad.Mode = button:4\n\n\n[audio]\nrate = 48000\n"), std::string::npos);
    size_t n = 0;
    // The search starts one character further each time, so it ends after counting every match. A
    // count of 1 shows that the old line was replaced and no second one was added.
    for (size_t at = text.find("key.Up ="); at != std::string::npos; at = text.find("key.Up =", at + 1)) ++n;
    EXPECT_EQ(n, 1u);

    // Player 1 has no section: appended after an empty line.
    tui_genesis_binds_set_pad(ini.c_str(), 0, 0, 1, 2, -9);
    // Kind 1 is a button, for which the sign -9 passed in has no meaning; it is stored as 0.
    tui_genesis_binds_get_pad(ini.c_str(), 0, 0, &kind, &index, &sign);
    EXPECT_EQ(sign, 0) << "a button has no sign";
    EXPECT_NE(read_text(ini).find("rate = 48000\n\n[input.p1]\nkey.Up = 82\n"), std::string::npos);
    tui_genesis_binds_init(ini.c_str());
    EXPECT_EQ(tui_genesis_binds_get_key(ini.c_str(), 1, 11), 57);
    tui_genesis_binds_get_pad(ini.c_str(), 0, 0, &kind, &index, &sign);
    EXPECT_EQ(index, 2);
}

TEST_F(OtherBinds, GenesisSectionWithOneLine) {
    const std::string ini = path("settings.ini");
    write_text(ini, "[input.p1]\nkey.Up = 82\n\n\n");
    tui_genesis_binds_init(ini.c_str());
    // Resetting player 0 has to fill up a section with a single binding line at the end of the
    // file. The new lines belong after key.Up, not after the blank lines.
    tui_genesis_binds_reset(ini.c_str(), 0);
    const std::string text = read_text(ini);
    EXPECT_EQ(text.substr(0, 36), "[input.p1]\nkey.Up = 82\nkey.Down = 81");
    const std::string tail = "pad.Mode = button:4\n\n\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "the empty lines stay behind the section's lines";
}

// ---- generic ----

TEST_F(OtherBinds, GenericStoreFileAndButtonWord) {
    // The store takes the path of some file and uses only its folder: "game.sfc" and later "x"
    // both lead to the same keybinds.ini.
    const std::string folder = dir.str() + "/";
    std::string out;
    // The store reports on standard output. A capture has to be ended before the next one starts,
    // so each call is wrapped on its own.
    testing::internal::CaptureStdout();
    tesselui_keybinds_init((folder + "game.sfc").c_str());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Keybinds] Wrote " + folder + "keybinds.ini\n");
    const std::string created = read_text(folder + "keybinds.ini");
    EXPECT_NE(created.find("# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
                           "# keyboard player.\n\n[player1]\na       = X\nb       = Z\n"),
              std::string::npos);
    EXPECT_NE(created.find("[player2]\na       = None\n"), std::string::npos);

    // This sample checks tolerance: sections in reverse order, blanks around the line, a capital
    // B, and the unknown name zz, which is skipped.
    write_text(folder + "keybinds.ini", "[player2]\n  B = Space \nzz = Tab\n[player1]\nup = W\n");
    testing::internal::CaptureStdout();
    tesselui_keybinds_init((folder + "x").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + folder + "keybinds.ini\n");
    // The functions count players from 1, while the array behind `tesselui_keybinds_get()` counts
    // from 0, so `player[0][0]` below is player 1's button a.
    EXPECT_EQ(tesselui_keybinds_get_button(2, 1), 44);
    EXPECT_EQ(tesselui_keybinds_get_button(1, 8), 26);
    EXPECT_EQ(tesselui_keybinds_get()->player[0][0], 27) << "buttons the file does not name keep their values";
    // Valid buttons are 0 to 15; the name of 16 is a question mark and not a read past the table.
    EXPECT_STREQ(tesselui_keybinds_button_name(16), "?");
    EXPECT_EQ(tesselui_keybinds_button_count(), 16);

    bool keys[SDL_SCANCODE_COUNT] = {};
    keys[44] = keys[26] = keys[27] = true;  // p2 b, p1 up, p1 a
    // Each pressed key sets the bit of its button, and that bit is not the button's number: b is
    // button 1 but bit 11, a is button 0 but bit 3, up is button 8 but bit 7. Player 0 gives the
    // same word as player 1.
    EXPECT_EQ(tesselui_keybinds_read_player(keys, 2), 1u << 11);
    EXPECT_EQ(tesselui_keybinds_read_player(keys, 1), (1u << 7) | (1u << 3));
    EXPECT_EQ(tesselui_keybinds_read_player(keys, 0), (1u << 7) | (1u << 3));
    EXPECT_EQ(tesselui_keybinds_read_player(nullptr, 1), 0u);
    keys[20] = true;  // l2 sets no bit
    EXPECT_EQ(tesselui_keybinds_read_player(keys, 1), (1u << 7) | (1u << 3));

    // Button 15 is r3 and scancode 6 is C, which gives the saved line "r3      = C".
    tesselui_keybinds_set_button(2, 15, 6);
    tesselui_keybinds_reset_player(1);
    testing::internal::CaptureStdout();
    tesselui_keybinds_save();
    testing::internal::GetCapturedStdout();
    const std::string saved = read_text(folder + "keybinds.ini");
    EXPECT_NE(saved.find("[player1]\na       = X\n"), std::string::npos);
    EXPECT_NE(saved.find("up      = Up\n"), std::string::npos) << "player 1 reset to the defaults";
    EXPECT_NE(saved.find("b       = Space\n"), std::string::npos);
    EXPECT_NE(saved.find("r3      = C\n"), std::string::npos);
    EXPECT_EQ(saved.find("zz"), std::string::npos) << "the store rewrites its file whole";
    tesselui_keybinds_reset_player(2);
    // By default player 2 has no keys, so the reset takes Space away again and leaves 0.
    EXPECT_EQ(tesselui_keybinds_get_button(2, 1), 0);
}

}  // namespace
