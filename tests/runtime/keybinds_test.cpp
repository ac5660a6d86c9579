// keybinds.ini: the created file, the reader's rules, and the pad state the binds give.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "input_test_util.h"
#include "psx_keybinds.h"

namespace {

using input_test::read_text;
using input_test::TempDir;
using input_test::write_text;

// The bind tables live behind psx_keybinds and are shared by the whole process, while GoogleTest
// builds a new Keybinds object for each test. The folder and the zeroed key array are therefore
// fresh each time, but the tables need the reset in SetUp, or a test would see binds left by the
// one before it.
struct Keybinds : testing::Test {
    TempDir dir;
    bool keys[SDL_SCANCODE_COUNT] = {};
    void SetUp() override {
        for (int p = 1; p <= kKeybindPlayers; ++p) psx_keybinds_reset_player(p);
    }
    // The final slash marks the argument as a folder. Without it, the name's last part could be
    // taken for an executable and stripped, as the cases in DerivedPath show.
    std::string folder() const { return dir.str() + "/"; }
    void load(const std::string& text) {
        write_text(dir.path / "keybinds.ini", text);
        testing::internal::CaptureStdout();
        psx_keybinds_init(folder().c_str());
        // The exact match also proves that the file was read: a run that creates the file prints
        // "Wrote" instead.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + folder() + "keybinds.ini\n");
    }
    int word(int player = 1) { return psx_keybinds_pad_word(keys, player); }
};

TEST_F(Keybinds, MissingFileIsCreatedWithTheHeaderAndDefaults) {
    testing::internal::CaptureStdout();
    psx_keybinds_init(folder().c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + folder() + "keybinds.ini\n");
    const std::string text = read_text(dir.path / "keybinds.ini");
    const size_t header_end = text.find("\n\n");
    ASSERT_NE(header_end, std::string::npos);
    // find gives the index of the first of the two newlines, so adding 2 gives the header's length
    // in bytes. A change to the header's wording has to change this number too.
    EXPECT_EQ(header_end + 2, 934u) << "the comment header and its empty line";
    EXPECT_EQ(text.substr(header_end + 2, 10), "[player1]\n");
    EXPECT_NE(text.find("cross     = X\ncircle    = S\nsquare    = Z\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n[player2]"), std::string::npos);
    EXPECT_NE(text.find("[player5]"), std::string::npos);
    // What was written reads back to the same tables.
    load(text);
    // Input 4 is cross and input 15 is select, so these two lines check sections 3 and 5 beyond
    // the text searched above.
    EXPECT_EQ(psx_keybinds_get_button(3, 4), int(SDL_SCANCODE_X));
    EXPECT_EQ(psx_keybinds_get_button(5, 15), int(SDL_SCANCODE_RSHIFT));
}

TEST_F(Keybinds, DerivedPath) {
    // The cases fix how the argument splits: a last part with a '.' is dropped, one without it
    // counts as a folder unless it is an existing executable, and a backslash separates like a
    // slash.
    struct Case {
        const char* arg;
        std::string path;
    } cases[] = {
        {"", "keybinds.ini"},
        {"/opt/kv/", "/opt/kv/keybinds.ini"},
        {"/opt/kv/kestrovan.exe", "/opt/kv/keybinds.ini"},
        {"/opt/kv/kestrovan", "/opt/kv/kestrovan/keybinds.ini"},
        {"/bin/sh", "/bin/keybinds.ini"},  // an executable without a '.': its folder
        {"run.bin", "keybinds.ini"},
        {"C:\\games\\kv.exe", "C:\\games\\keybinds.ini"},
    };
    for (const Case& c : cases) {
        // An unreadable location: the derived path is all that matters here.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        psx_keybinds_init(c.arg);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_keybinds_path(), c.path) << c.arg;
        // Relative results land in the working folder, so the file just written there is removed.
        // Otherwise the next case with the same path would load it instead of creating it.
        if (c.path[0] != '/') std::remove(c.path.c_str());
    }
}

TEST_F(Keybinds, ReaderRules) {
    load("cross = Tab\n"  // before any header: ignored
         "[player1]\n"
         "  CROSS = X, Mouse1   \n"
         "select = None\n"
         "circle = , Tab\n"
         "square = left shift\n"
         "l1 = Enter\n"
         "l2 = NoSuchKey\n"
         "r2\n"
         "[Player2]\n"
         "cross = Tab\n"
         "[player9]\n"
         "cross = Tab\n"
         "[player3]\n"
         "; comment\n"
         "# comment\n"
         "triangle = mouse5\n"
         "r1 = RMB\n");
    // This also shows that an unusable header ends the section before it. If [Player2] or
    // [player9] left player 1 selected, the Tab lines after them would have replaced X here.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), int(SDL_SCANCODE_X));
    // Mouse buttons share the int slots with scancodes, and kKeybindMouseFirst and
    // kKeybindMouseLast are the values for Mouse1 and Mouse5.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), kKeybindMouseFirst);
    EXPECT_EQ(psx_keybinds_get_button(1, 15), 0) << "None unbinds";
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), int(SDL_SCANCODE_TAB)) << "only the second binding";
    EXPECT_EQ(psx_keybinds_get_button(1, 6), int(SDL_SCANCODE_LSHIFT)) << "SDL names ignore case";
    EXPECT_EQ(psx_keybinds_get_button(1, 8), int(SDL_SCANCODE_RETURN)) << "fallback alias";
    // An unknown name clears the bind and does not keep the default, unlike the line without '='
    // checked next.
    EXPECT_EQ(psx_keybinds_get_button(1, 10), 0) << "unknown name";
    EXPECT_EQ(psx_keybinds_get_button(1, 11), int(SDL_SCANCODE_R)) << "a line without '=' changes nothing";
    EXPECT_EQ(psx_keybinds_get_button(2, 4), int(SDL_SCANCODE_X)) << "[Player2] selects nothing";
    EXPECT_EQ(psx_keybinds_get_button(3, 7), kKeybindMouseLast);
    EXPECT_EQ(psx_keybinds_get_button(3, 9), 515);
}

TEST_F(Keybinds, AllNonePlayerGetsTheDefaultsBack) {
    std::string text = "[player2]\n";
    for (int i = 0; i < kKeybindInputs; ++i) text += std::string(psx_keybinds_button_name(i)) + " = None, Tab\n";
    load(text);
    for (int i = 0; i < kKeybindInputs; ++i) {
        // The file never mentions player 1, whose table still holds the defaults from SetUp and
        // serves as the reference.
        EXPECT_EQ(psx_keybinds_get_button(2, i), psx_keybinds_get_button(1, i)) << i;
        EXPECT_EQ(psx_keybinds_get_button_alt(2, i), int(SDL_SCANCODE_TAB)) << "second bindings untouched";
    }
}

TEST_F(Keybinds, WordSticksAndDpad) {
    psx_keybinds_set_button_alt(1, 4, int(SDL_SCANCODE_SPACE));
    EXPECT_EQ(word(), 0xFFFF);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), 0);
    keys[SDL_SCANCODE_SPACE] = true;
    // The word is active low: a pressed button clears its bit, so cross alone gives 0xBFFF.
    EXPECT_EQ(word(), 0xFFFF ^ 0x4000) << "the second binding presses cross";
    keys[SDL_SCANCODE_SPACE] = false;
    keys[SDL_SCANCODE_LEFT] = keys[SDL_SCANCODE_RIGHT] = true;
    EXPECT_EQ(word(), 0xFFFF ^ 0x80 ^ 0x20) << "both d-pad bits";
    // Four different start values show which bytes were written: left and right drive byte 0, up
    // and down drive byte 1.
    uint8_t sticks[4] = {1, 2, 3, 4};
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[0], 255) << "opposite directions: right wins";
    EXPECT_EQ(sticks[1], 2) << "directions not held keep the caller's bytes";
    EXPECT_EQ(sticks[2], 3);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), 1);
    keys[SDL_SCANCODE_UP] = keys[SDL_SCANCODE_DOWN] = true;
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[1], 255);
    // A real word lies in 0 to 0xFFFF, so -1 cannot be mistaken for one. Players count from 1,
    // which makes 0 invalid.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0), -1);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 6), 0);
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
}

TEST_F(Keybinds, HostileFilesKeepTheTables) {
    // A line of 100,000 characters, invalid UTF-8 key names, binary noise: nothing crashes and
    // the readable lines still count.
    std::string text = "[player1]\ncross = " + std::string(100000, 'Q') + "\n";
    // 0xFF and 0xFE never occur in UTF-8, and 0xC3 opens a two-byte sequence that the line end
    // cuts short.
    text += "circle = \xFF\xFE\xC3\n";
    // 131 is odd, so each run of 256 steps yields every byte value once, newlines, NULs and
    // brackets included, and the loop makes 16 such runs.
    for (int i = 0; i < 4096; ++i) text += char((i * 131) & 0xFF);
    // The header is repeated because the noise may have ended the section, and the leading newline
    // closes the last noise line.
    text += "\n[player1]\nsquare = Tab\n";
    load(text);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), int(SDL_SCANCODE_TAB));

    // A file above the 1 MiB cap is not read and not replaced by the defaults.
    const std::string huge(2u << 20, 'x');
    write_text(dir.path / "keybinds.ini", huge);
    testing::internal::CaptureStderr();
    psx_keybinds_init(folder().c_str());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[Keybinds] Ignoring"), std::string::npos);
    EXPECT_EQ(read_text(dir.path / "keybinds.ini").size(), huge.size());
    // Tab came from the load above, whereas the default is Z, so this rules out both a partial
    // read and a silent reset.
    EXPECT_EQ(psx_keybinds_get_button(1, 6), int(SDL_SCANCODE_TAB)) << "tables unchanged";
}

}  // namespace
