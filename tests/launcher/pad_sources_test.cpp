// PS1 gamepad players tied to SDL virtual gamepads: synchronising every frame, the profile
// commands and the launch preparation, with input.ini in a fresh folder.
#include <SDL3/SDL.h>

#include <cstring>

#include "binds_test_util.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/psx_pad_binds.h"

namespace {

using namespace binds_test;
using input_test::VirtualPad;

// `dir` has to stay the first member: the path members are built from it, and it is destroyed
// last. The path of input.ini is not passed to the load in SetUp; the tests look for the file
// beside the other two.
struct PadSources : testing::Test {
    TempDir dir;
    std::string config = (dir.path / "config.ini").string();
    std::string keybinds = (dir.path / "keybinds.ini").string();
    std::string input = (dir.path / "input.ini").string();
    TestModel m;
    LauncherPadInfo pads[8];
    int count = 0;

    static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError(); }
    void SetUp() override { launcher_binds_load(m.get(), config.c_str(), keybinds.c_str()); }
    // The virtual pads are locals of the test body, so they are gone before this runs. Shutting
    // down after each test keeps one test's pads out of the next.
    void TearDown() override { launcher_input_shutdown(); }
    void poll() { count = launcher_input_poll(pads, 8, false); }
    // Works on the list of the last poll. After a pad is attached or detached, call `poll` first,
    // or the players are matched against old pads.
    void sync() { launcher_binds_sync_psx_pad_sources(m.get(), pads, count); }
    // A gamepad player not yet tied to a pad.
    void wants_pad(int p) { launcher_model_set_source(m.get(), p, 2, 0, nullptr, nullptr); }
    const char* guid(int p) { return m->settings.gamepad_guid[p]; }
};

TEST_F(PadSources, TwoPlayersTwoPads) {
    // The two pads get different numbers so that their GUIDs differ, which is asserted below. With
    // equal GUIDs the test could not tell which pad a player took.
    VirtualPad a("Pad A", 0x0101), b("Pad B", 0x0202);
    poll();
    ASSERT_EQ(count, 2);
    ASSERT_STRNE(pads[0].guid, pads[1].guid);
    wants_pad(0);
    wants_pad(1);
    sync();
    EXPECT_STREQ(guid(0), pads[0].guid);
    EXPECT_STREQ(guid(1), pads[1].guid);
    EXPECT_EQ(m->pad_ids[1], int(pads[1].instance_id));
    EXPECT_STREQ(m->pad_names[1], "Pad B");

    // With one pad only, both players take it.
    b.detach();
    poll();
    ASSERT_EQ(count, 1);
    // Both players still hold GUIDs from the first half, so they are set back to untied before the
    // new match.
    wants_pad(0);
    wants_pad(1);
    sync();
    EXPECT_STREQ(guid(0), pads[0].guid);
    EXPECT_STREQ(guid(1), pads[0].guid);
}

TEST_F(PadSources, APadAlreadyTakenIsPassedOver) {
    VirtualPad a("Pad A", 0x0101), b("Pad B", 0x0202);
    poll();
    // The second player holds the first pad. Player 0 comes earlier in the order but must still
    // skip it, so later players' pads count as taken too.
    launcher_model_set_source(m.get(), 1, 2, int(pads[0].instance_id), pads[0].name, pads[0].guid);
    wants_pad(0);
    sync();
    EXPECT_STREQ(guid(0), pads[1].guid);
}

TEST_F(PadSources, RememberedPadsWithNoneConnected) {
    tui_psx_pad_binds_remember(input.c_str(), "guidxxxxxxxx0001", "Stick X", 20);
    tui_psx_pad_binds_remember(input.c_str(), "guidyyyyyyyy0002", "Gamepad", 30);
    // The second player holds the first remembered GUID, which leaves only the second one for
    // player 0.
    launcher_model_set_source(m.get(), 1, 2, 0, "Stick X", "guidxxxxxxxx0001");
    wants_pad(0);
    count = 0;
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(guid(0), "guidyyyyyyyy0002");
    // The tie is by GUID alone: no pad is connected, so there is no SDL instance to point to and
    // the id stays 0.
    EXPECT_EQ(m->pad_ids[0], 0);
    // The stored name "Gamepad" counts as no name. The label is then made of the last eight
    // characters of the GUID, yyyy0002.
    EXPECT_STREQ(m->pad_names[0], "Controller \xE2\x80\xA6yyyy0002") << "no stored name: the fallback label";
    EXPECT_STREQ(m->pad_names[1], "Stick X");

    // Applying the remembered profile takes its deadzone.
    launcher_binds_apply_psx_pad_profile(m.get(), 1);
    // The player number counts from 0 in this call, unlike the rename, save and delete commands
    // used further down, where 1 is the first player.
    EXPECT_EQ(m->settings.deadzone_pct[1], 20);
    launcher_model_set_source(m.get(), 7, 2, 0, "Pad", "guidyyyyyyyy0002");
    launcher_binds_apply_psx_pad_profile(m.get(), 12);
    EXPECT_EQ(m->settings.deadzone_pct[7], 30) << "index 12 acts on the eighth player";

    EXPECT_EQ(launcher_binds_psx_known_count(), 2);
    char g[40], n[64];
    ASSERT_EQ(launcher_binds_psx_known_at(0, g, sizeof g, n, sizeof n), 1);
    EXPECT_STREQ(n, "Stick X");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
}

TEST_F(PadSources, NamesDuringSyncAndAtLaunch) {
    VirtualPad a("Gamepad", 0x0101), b("Pad B", 0x0202);
    poll();
    // An id of 0 with a GUID describes a player tied in an earlier run; synchronising finds the
    // connected pad by its GUID.
    launcher_model_set_source(m.get(), 0, 2, 0, "Old Name", pads[0].guid);
    launcher_model_set_source(m.get(), 1, 2, 0, "Old B", pads[1].guid);
    sync();
    EXPECT_STREQ(m->pad_names[0], "Old Name") << "a pad reporting \"Gamepad\" does not replace the name";
    EXPECT_STREQ(m->pad_names[1], "Pad B") << "a changed name replaces the shown one...";
    EXPECT_NE(read_text(input).find(std::string(pads[1].guid) + " = Pad B\n"), std::string::npos) << "... and is remembered";
    // With the file gone, any write by the second synchronisation would bring it back, so its
    // absence proves there was none.
    std::filesystem::remove(input);
    sync();
    EXPECT_FALSE(std::filesystem::exists(input)) << "remembered once, not every frame";

    // A name the user chose stays whatever the pad reports.
    launcher_binds_rename_psx_gamepad(m.get(), 2, "Couch Pad");
    sync();
    EXPECT_STREQ(m->pad_names[1], "Couch Pad");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(pads[1].guid), 1);

    // Both values lie outside 0 to 100. Launch preparation writes them to input.ini limited to
    // that range, as 0 and 100.
    m->settings.deadzone_pct[0] = -5;
    m->settings.deadzone_pct[1] = 150;
    launcher_binds_prepare_psx_launch(m.get(), pads, count);
    EXPECT_STREQ(m->pad_names[0], "Gamepad") << "at launch the pad's own name is taken, \"Gamepad\" included";
    EXPECT_EQ(tui_psx_pad_binds_deadzone(input.c_str(), pads[0].guid), 0);
    EXPECT_EQ(tui_psx_pad_binds_deadzone(input.c_str(), pads[1].guid), 100);
    EXPECT_EQ(tui_psx_pad_binds_name_is_custom(input.c_str(), pads[1].guid), 1);
    const std::string text = read_text(input);
    // The chosen name survives the launch step as well, although the first pad's shown name was
    // just replaced there.
    EXPECT_NE(text.find(std::string(pads[1].guid) + " = Couch Pad\n"), std::string::npos);
    EXPECT_NE(text.find("[mapping." + std::string(pads[0].guid) + "]\ndeadzone  = 0\n"), std::string::npos);
}

TEST_F(PadSources, LaunchTiesHiddenPlayersToo) {
    VirtualPad a("Pad A", 0x0101), b("Pad B", 0x0202);
    poll();
    ASSERT_EQ(launcher_model_visible_player_count(m.get()), 2);
    launcher_model_set_source(m.get(), 0, 2, 0, "Pad A", pads[0].guid);
    wants_pad(4);  // left from an earlier setting with the multitap on
    sync();
    EXPECT_STREQ(guid(4), "") << "synchronising looks at the visible players only";
    launcher_binds_prepare_psx_launch(m.get(), pads, count);
    EXPECT_STREQ(guid(4), pads[1].guid) << "the first pad no earlier player holds";
    EXPECT_EQ(tui_psx_pad_binds_deadzone(input.c_str(), pads[1].guid), 0);
    char name[64];
    // The pad tied at launch is also remembered under its own name, so the hidden player's profile
    // is in input.ini like the others.
    tui_psx_pad_binds_name(input.c_str(), pads[1].guid, name, sizeof name);
    EXPECT_STREQ(name, "Pad B");
}

TEST_F(PadSources, DeletingASharedProfileMovesBothPlayersToTheKeyboard) {
    VirtualPad a("Pad A", 0x0101);
    poll();
    launcher_model_set_source(m.get(), 0, 2, 0, "Pad A", pads[0].guid);
    // The first and the third player share one GUID, so deleting the profile through player 1 has
    // to reach the third player too.
    launcher_model_set_source(m.get(), 2, 2, 0, "Pad A", pads[0].guid);
    launcher_binds_save_psx_gamepad(m.get(), 1);
    ASSERT_EQ(launcher_binds_psx_known_count(), 1);
    launcher_binds_delete_psx_gamepad(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.player_source[2], 1);
    EXPECT_STREQ(guid(2), "");
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
    // The search is for the GUID anywhere in the file, so both its name line and its mapping
    // section must be gone.
    EXPECT_EQ(read_text(input).find(pads[0].guid), std::string::npos);
    EXPECT_STREQ(m->key_names[2][6], "X") << "rows refilled from the keyboard store";

    launcher_binds_delete_psx_gamepad(m.get(), 1);  // no GUID any more: nothing
    launcher_binds_rename_psx_gamepad(m.get(), 9, "x");
    launcher_binds_save_psx_keyboard(m.get(), 1);
    // Saving the keyboard profile gives exactly the default file, so moving the players over did
    // not alter their keys.
    EXPECT_EQ(read_text(keybinds), golden("keybinds_default.ini"));
}

}  // namespace
