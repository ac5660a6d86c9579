// input.ini as the launcher's PS1 gamepad store reads and writes it.
#include <SDL3/SDL.h>

#include "binds_test_util.h"
#include "launcher/psx_pad_binds.h"

namespace {

using namespace binds_test;

// Both GUIDs are in lower case because the store looks profiles up by exact comparison and
// lower-cases those it reads from a header.
constexpr const char* kGuidA = "03000000de280000ff11000001000000";
constexpr const char* kGuidB = "030000005e0400008e02000010010000";

// Same arrangement as the keyboard fixture, for input.ini: path depends on dir being built first,
// and load writes the text before the store reads it.
struct PadBinds : testing::Test {
    TempDir dir;
    std::string path = (dir.path / "input.ini").string();
    const char* p() const { return path.c_str(); }
    void load(const std::string& text) {
        write_text(path, text);
        tui_psx_pad_binds_init(p());
    }
    std::string file() const { return read_text(path); }
    // The buffer starts zeroed and holds 32 bytes, so size may be at most 32; a smaller size shows
    // how a label is cut. A null guid asks for the global [mapping].
    std::string label(const char* guid, uint32_t input, int size = 32) {
        char buf[32] = {};
        tui_psx_pad_binds_label(p(), guid, input, buf, size);
        return buf;
    }
};

// The default head's lines as they are kept on a later write (empty lines dropped).
constexpr const char* kKeptHead =
    "; Kestrovan input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n";

TEST_F(PadBinds, MissingFileIsCreatedLikeTheGolden) {
    // There is no init call in this test: the count query itself makes the store load its path,
    // and that creates the missing file.
    EXPECT_EQ(tui_psx_pad_binds_known_count(p()), 0);
    EXPECT_EQ(file(), golden("input_default.ini"));
    EXPECT_EQ(leftover_temporaries(dir.path), 0);
}

TEST_F(PadBinds, SectionsItDoesNotOwnSurviveEveryWrite) {
    load("; my notes\n"
         "[controller]\r\n"
         "enabled = true\r\n"
         "\n"
         "deadzone = 4000\n"
         "[mapping]\n"
         "cross = a, b\n"
         "circle = NONE\n"
         "square = disabled\n"
         "ls_up = lefty-\n"
         "[custom]\n"
         "\n"
         "  colour = blue\n"
         "[Mapping." + std::string(kGuidA) + "]\n"
         "name = Arcade Stick\n"
         "deadzone = 250\n"
         "cross = b\n");
    // Remembering a second pad forces a write, so the text checked below is the store's own
    // rendering of the loaded file.
    tui_psx_pad_binds_remember(p(), kGuidB, "Pad B", 20);
    const std::string text = file();
    EXPECT_EQ(text.substr(0, text.find("\n[gamepads]") + 1),
              "; my notes\n[controller]\r\nenabled = true\r\ndeadzone = 4000\n[custom]\n  colour = blue\n")
        << "kept in place and order, carriage returns kept, empty lines dropped";
    EXPECT_NE(text.find("[gamepads]\n" + std::string(kGuidA) + " = Arcade Stick\n" + kGuidB + " = Pad B\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("\ncircle    = none\ncross     = a\nsquare    = none\n"), std::string::npos)
        << "first source of a list; none and disabled written as none";
    EXPECT_NE(text.find("[mapping." + std::string(kGuidA) + "]\ndeadzone  = 100\nname_custom = 0\n"), std::string::npos)
        << "deadzone clamped; the name now lives in [gamepads]";
    EXPECT_EQ(tui_psx_pad_binds_deadzone(p(), kGuidB), 20);
}

// Loading rewrites a [mapping] that has no stick lines. The first two texts include ls_up so that
// this upgrade stays out of the way and a rewrite can come only from healing.
TEST_F(PadBinds, HealsDpadCollisionsAndUpgradesOldFiles) {
    // up on the down direction while down holds it: healed and written back.
    load("[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n");
    EXPECT_EQ(label(nullptr, 0), "dpup");
    EXPECT_NE(file().find("\nup        = dpup\ndown      = dpdown\n"), std::string::npos);

    // A swap is a choice, not a collision.
    load("[mapping]\nup = dpdown\ndown = dpup\nls_up = lefty-\n");
    EXPECT_EQ(label(nullptr, 0), "dpdown");
    EXPECT_EQ(file(), "[mapping]\nup = dpdown\ndown = dpup\nls_up = lefty-\n") << "nothing healed: not rewritten";

    // No stick lines: the file is rewritten with all 24 inputs.
    load("[controller]\nenabled = true\n[mapping]\ncross = x\n");
    std::string mapping = golden("input_default.ini");
    mapping = mapping.substr(mapping.find("[mapping]"));
    // 13 is the length of the default cross line: five letters, five spaces and three characters
    // from the equals sign on. Only that line differs from the default [mapping], whose other
    // inputs fill in what the file lacks.
    mapping.replace(mapping.find("cross     = a"), 13, "cross     = x");
    EXPECT_EQ(file(), "[controller]\nenabled = true\n" + mapping);
}

TEST_F(PadBinds, ProfilesGuidsAndNames) {
    // A capitalised GUID header is stored lower-cased; exact comparison then misses the capitals.
    load("[mapping.ABCDEF0123456789]\nname_custom = 7\ncross = x\nls_up = lefty-\n");
    EXPECT_EQ(tui_psx_pad_binds_known_count(p()), 1);
    // name_custom is read as a yes or no, so the 7 in the file comes back as 1.
    EXPECT_EQ(tui_psx_pad_binds_name_is_custom(p(), "abcdef0123456789"), 1);
    EXPECT_EQ(tui_psx_pad_binds_name_is_custom(p(), "ABCDEF0123456789"), 0);
    EXPECT_EQ(label("abcdef0123456789", 6), "x");
    EXPECT_EQ(label("ABCDEF0123456789", 6), "a") << "unknown GUID: the global mapping";

    char guid[40], name[64];
    ASSERT_EQ(tui_psx_pad_binds_known_at(p(), 0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, "abcdef0123456789");
    // With no name stored, one is made from the last eight characters of the GUID, here 23456789,
    // after an ellipsis. The literal is split because a hex escape would otherwise swallow the
    // digits that follow it.
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "23456789");
    EXPECT_EQ(tui_psx_pad_binds_known_at(p(), 1, guid, sizeof guid, name, sizeof name), 0);
    EXPECT_EQ(tui_psx_pad_binds_known_at(p(), -1, guid, sizeof guid, name, sizeof name), 0);

    tui_psx_pad_binds_remember(p(), "short", "Gamepad", -1);
    ASSERT_EQ(tui_psx_pad_binds_known_at(p(), 1, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(name, "Controller") << "\"Gamepad\" is no name; a GUID under 8 characters";

    // remember: usable names only, deadzone capped or kept; a user's name wins over later pads.
    tui_psx_pad_binds_remember(p(), kGuidA, "Pad A", 150);
    EXPECT_EQ(tui_psx_pad_binds_deadzone(p(), kGuidA), 100);
    // -1 means keep the deadzone, so the 100 that 150 was capped to survives this call.
    tui_psx_pad_binds_remember(p(), kGuidA, "Gamepad", -1);
    tui_psx_pad_binds_name(p(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Pad A");
    EXPECT_EQ(tui_psx_pad_binds_deadzone(p(), kGuidA), 100);
    tui_psx_pad_binds_rename(p(), kGuidA, "Mine");
    // Rename marked the name as the user's own, which stops this later pad name from replacing it.
    tui_psx_pad_binds_remember(p(), kGuidA, "Pad A v2", 5);
    tui_psx_pad_binds_name(p(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Mine");
    EXPECT_EQ(tui_psx_pad_binds_name_is_custom(p(), kGuidA), 1);

    // save_profile: a negative deadzone gives 10; delete frees the slot.
    tui_psx_pad_binds_save_profile(p(), kGuidA, "", 0, -5);
    EXPECT_EQ(tui_psx_pad_binds_deadzone(p(), kGuidA), 10);
    EXPECT_EQ(tui_psx_pad_binds_name_is_custom(p(), kGuidA), 0);
    tui_psx_pad_binds_delete(p(), kGuidA);
    // 10 is also the answer for a pad without a profile, so the empty name and the missing GUID in
    // the file are what show the deletion.
    EXPECT_EQ(tui_psx_pad_binds_deadzone(p(), kGuidA), 10);
    tui_psx_pad_binds_name(p(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(file().find(kGuidA), std::string::npos);

    // Null and empty GUIDs never create a profile.
    const int count = tui_psx_pad_binds_known_count(p());
    tui_psx_pad_binds_remember(p(), "", "X", 3);
    tui_psx_pad_binds_set(p(), nullptr, 0, 1, 0, 0);
    EXPECT_EQ(tui_psx_pad_binds_known_count(p()), count);
}

TEST_F(PadBinds, CapturedSourcesAndLabels) {
    // The kind comes after the input: 2 is an axis, whose direction is the last argument, 1 a
    // button and 0 no source. Input 24 is one past the last and has to be ignored.
    tui_psx_pad_binds_set(p(), kGuidA, 16, 2, SDL_GAMEPAD_AXIS_LEFTY, -1);
    tui_psx_pad_binds_set(p(), kGuidA, 9, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1);
    tui_psx_pad_binds_set(p(), kGuidA, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
    tui_psx_pad_binds_set(p(), kGuidA, 5, 0, 0, 0);  // disabled for this pad
    tui_psx_pad_binds_set(p(), kGuidA, 24, 1, 0, 0);
    EXPECT_EQ(label(kGuidA, 16), "lefty-");
    EXPECT_EQ(label(kGuidA, 9), "lefttrigger+");
    EXPECT_EQ(label(kGuidA, 6), "b");
    EXPECT_EQ(label(kGuidA, 5), "b") << "disabled in the profile: the global source shows";
    EXPECT_EQ(label(kGuidA, 24), "(unbound)");
    EXPECT_EQ(label(kGuidA, 24, 4), "(un");
    const std::string text = file();
    EXPECT_NE(text.find("[mapping." + std::string(kGuidA) + "]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos);
    // The file keeps the profile's own none for circle, although the label shows the global
    // source.
    EXPECT_NE(text.find("circle    = none\ncross     = b\n"), std::string::npos);
    EXPECT_EQ(text.find("\n[gamepads]\n"), std::string::npos) << "no profile has a name";

    // reset returns the pad to the built-in defaults, not to [mapping].
    load("[mapping]\ncross = x\nls_up = lefty-\n");
    tui_psx_pad_binds_reset(p(), kGuidB);
    // The global cross is x here, so getting a shows that the profile was filled from the built-in
    // table.
    EXPECT_EQ(label(kGuidB, 6), "a");
    EXPECT_EQ(label(nullptr, 6), "x");
}

TEST_F(PadBinds, SeventeenthPadIsIgnored) {
    std::string text = "[mapping]\nls_up = lefty-\n[gamepads]\n";
    for (int i = 0; i < 17; ++i) text += "guid" + std::to_string(100 + i) + " = Pad " + std::to_string(i) + "\n";
    load(text);
    EXPECT_EQ(tui_psx_pad_binds_known_count(p()), 16) << "the 17th line of the file is ignored";
    const std::string before = file();
    tui_psx_pad_binds_remember(p(), "another", "Pad X", 50);
    tui_psx_pad_binds_set(p(), "another", 0, 1, 0, 0);
    EXPECT_EQ(tui_psx_pad_binds_known_count(p()), 16);
    EXPECT_EQ(file(), before) << "nothing written for a pad that has no room";
    // The refused pad reads as unknown, hence the default 10 and not the 50 passed above.
    EXPECT_EQ(tui_psx_pad_binds_deadzone(p(), "another"), 10);
}

TEST_F(PadBinds, UnreadableFileIsNeverRewritten) {
    std::filesystem::create_directory(path);
    // Remember is the first call on this path, so it meets the folder both when loading and when
    // it would write.
    const std::string err = quietly([&] { tui_psx_pad_binds_remember(p(), kGuidA, "Pad A", 30); });
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
}

}  // namespace
