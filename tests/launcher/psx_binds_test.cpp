// keybinds.ini as the launcher's PS1 keyboard store reads and writes it.
#include <SDL3/SDL.h>

#include "binds_test_util.h"
#include "launcher/psx_binds.h"

namespace {

using namespace binds_test;

// Gives a test its own folder and the path of a keybinds.ini inside it. The path is built from
// dir, so dir has to stay declared before it. Nothing exists at the path until load or a store
// call writes there.
struct PsxBinds : testing::Test {
    TempDir dir;
    std::string path = (dir.path / "keybinds.ini").string();
    // The text must be on disk before init, because init is what reads it into the store. Tests of
    // a missing file therefore call init without going through this helper.
    void load(const std::string& text) {
        write_text(path, text);
        tui_psx_binds_init(path.c_str());
    }
    std::string file() const { return read_text(path); }
};

// Lines of player 1 with the default bindings but the given line replaced.
std::string ps1_file(const std::string& player_lines) { return "[player1]\n" + player_lines; }

TEST_F(PsxBinds, MissingFileIsCreatedLikeTheGolden) {
    tui_psx_binds_init(path.c_str());
    EXPECT_EQ(file(), golden("keybinds_default.ini"));
    // Players count from 0 here and from 1 in the file, so player 4 is [player5].
    EXPECT_EQ(tui_psx_binds_get(path.c_str(), 4, 15), KeyBindCode(SDL_SCANCODE_RSHIFT));
    EXPECT_EQ(tui_psx_binds_get(path.c_str(), 0, 20), 0u) << "rs_up unbound";
    EXPECT_EQ(leftover_temporaries(dir.path), 0);
}

TEST_F(PsxBinds, SecondBindingAndMouseNamesRoundTrip) {
    load("# my notes\n" + ps1_file("cross = X, Mouse1\nsquare = LMB\nl1 = None, rmb\nturbo = Tab\n") + "[extra]\nx = 1\n");
    // Inputs 6, 7 and 8 are cross, square and l1. A keyboard code is the SDL scancode, 27 for X,
    // and a mouse code is 512 plus the button number: Mouse1 gives 513, and rmb, which is Mouse3,
    // gives 515.
    EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), 0, 6, 0), 27u);
    EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), 0, 6, 1), 513u);
    EXPECT_EQ(tui_psx_binds_get(path.c_str(), 0, 7), 513u);
    tui_psx_binds_save(path.c_str());
    const std::string text = file();
    EXPECT_NE(text.find("\ncross     = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(text.find("\nsquare    = Mouse1\n"), std::string::npos) << "LMB is written as Mouse1";
    EXPECT_NE(text.find("\nl1        = None, Mouse3\n"), std::string::npos) << "unbound first beside a bound second";
    // The part ahead of [player1] is compared with the default file's, which shows that the head
    // is written afresh rather than carried over with the user's note.
    EXPECT_EQ(text.substr(0, text.find("[player1]")), golden("keybinds_default.ini").substr(0, text.find("[player1]")));
    for (const char* gone : {"my notes", "turbo", "[extra]"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << ": the store rewrites its file whole";
    // What was written loads back to the same tables.
    tui_psx_binds_init(path.c_str());
    EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), 0, 6, 1), 513u);
    EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), 0, 8, 1), 515u);
    EXPECT_EQ(file(), text) << "a PS1 file is not rewritten by loading";
}

// One text serves the whole table of cases. Lines that must land nowhere bind Tab, code 43, to
// cross, so a header such as [player] wrongly taken for player 1 would turn its 27 into 43. Player
// 2's cross likewise has to keep its default.
TEST_F(PsxBinds, ReaderRules) {
    load("cross = Tab\n"  // before any header: ignored
         "[player1]\n"
         "  Cross  =  x  \n"
         "circle = , Tab\n"
         "triangle = A, B, C\n"
         "l2 = NoSuchKey\n"
         "r2\n"
         "; comment\n"
         "[Player2]\n"
         "cross = Tab\n"
         "[player2 extra]\n"
         "square = Tab\n"
         "[player6]\n"
         "cross = Tab\n"
         "[player07]\n"
         "cross = Tab\n"
         "[player]\n"
         "cross = Tab\n"
         "[player5]\n"
         "rs_up = Space\n"
         "rs_up = Mouse5\n");
    struct Case {
        uint32_t player, input;
        int slot;
        KeyBindCode code;
        const char* why;
    } cases[] = {
        {0, 6, 0, 27, "key and value trimmed, key compared in lower case"},
        {0, 5, 0, 0, "empty first part"},
        {0, 5, 1, 43, "second part alone"},
        {0, 4, 0, 4, "first of three parts"},
        {0, 4, 1, 0, "a second part that still holds a comma names no key"},
        {0, 9, 0, 0, "unknown name unbinds"},
        {0, 11, 0, 21, "a line without '=' changes nothing"},
        {1, 6, 0, 27, "[Player2] selects no player"},
        {1, 7, 0, 43, "text after the digits is ignored"},
        {4, 20, 0, 517, "a later line wins"},
    };
    for (const Case& c : cases) EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), c.player, c.input, c.slot), c.code) << c.why;
}

TEST_F(PsxBinds, OtherFormatIsKeptAsBakAndReplaced) {
    // The generic two-player store's file: none of the PS1-only inputs.
    const std::string generic =
        "[player1]\na = X\nb = Z\nx = S\ny = A\nl = C\nr = V\nstart = Return\nselect = Right Shift\n"
        "up = W\ndown = S\nleft = A\nright = D\nl2 = Q\nr2 = E\nl3 = None\nr3 = None\n";
    std::string err = quietly([&] { load(generic); });
    EXPECT_EQ(file(), golden("keybinds_default.ini"));
    EXPECT_EQ(read_text(path + ".bak"), generic);
    EXPECT_NE(err.find("kept as " + path + ".bak"), std::string::npos) << err;
    // 82 is SDL's Up arrow. Had the old file been taken over, up would be W, which is 26.
    EXPECT_EQ(tui_psx_binds_get(path.c_str(), 0, 0), 82u) << "the defaults, not the other file's up";
}

TEST_F(PsxBinds, AllNonePlayerGetsTheDefaultsBack) {
    std::string text = "[player2]\n";
    // The first binding is None for the whole player while the second is Tab, so the player counts
    // as unbound by first bindings alone. A single unbound input does not trigger this:
    // ReaderRules leaves circle's first slot at 0.
    for (uint32_t i = 0; i < kPsxBindInputs; ++i) text += std::string(tui_psx_binds_input_name(i)) + " = None, Tab\n";
    load(text);
    for (uint32_t i = 0; i < kPsxBindInputs; ++i) {
        EXPECT_EQ(tui_psx_binds_get(path.c_str(), 1, i), tui_psx_binds_get(path.c_str(), 0, i)) << i;
        EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), 1, i, 1), 43u) << "second bindings stay as loaded";
    }
}

TEST_F(PsxBinds, SettersRangesAndReset) {
    tui_psx_binds_init(path.c_str());
    const std::string before = file();
    // Valid players are 0 to 4 and valid inputs 0 to 23, so 5 and 24 are the first values past the
    // end.
    tui_psx_binds_set_slot(path.c_str(), 5, 0, 0, 4);
    tui_psx_binds_set_slot(path.c_str(), 0, 24, 0, 4);
    EXPECT_EQ(file(), before) << "out of range: nothing written";
    EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), 5, 0, 0), 0u);
    EXPECT_EQ(tui_psx_binds_get_slot(path.c_str(), 0, 24, 1), 0u);

    tui_psx_binds_set_slot(path.c_str(), 2, 14, 7, 44);  // any slot but 1 is the first
    tui_psx_binds_set_slot(path.c_str(), 2, 14, 1, 514);
    // No save call is needed: a setter writes the file itself, which is why the text can be
    // checked straight away.
    EXPECT_NE(file().find("[player3]\n"), std::string::npos);
    EXPECT_NE(file().find("start     = Space, Mouse2\n"), std::string::npos);
    tui_psx_binds_reset(path.c_str(), 2);
    EXPECT_EQ(file(), golden("keybinds_default.ini"));
}

TEST_F(PsxBinds, UnreadableFileIsNeverRewritten) {
    // A folder where the file should be: nothing can read it, and nothing may replace it.
    std::filesystem::create_directory(path);
    // Both ways to a write are tried: init, which creates a missing file, and a setter, which
    // stores an edit.
    std::string err = quietly([&] {
        tui_psx_binds_init(path.c_str());
        tui_psx_binds_set(path.c_str(), 0, 0, 4);
    });
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_NE(err.find("launcher: " + path + " cannot be read (not a regular file); it is left unchanged"), std::string::npos)
        << err;
    EXPECT_EQ(tui_psx_binds_get(path.c_str(), 0, 0), 4u) << "the edit stays in memory";
}

}  // namespace
