// The launcher model record: profile choice, initialisation clamps and the copy back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/launcher_model.h"

namespace {

// Keeps the large record on the heap, zeroed by make_unique, and lets a test write m->field as if
// it held the record itself.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};

RecompLauncherCGameInfo psx_info() {
    RecompLauncherCGameInfo g{};
    g.title = "Demo";
    g.system_label = "PLAYSTATION";
    g.system_id = "psx";
    g.players = 2;
    return g;
}

TEST(LauncherModelRecord, SettingsRecordKeepsItsContractSize) {
    // The size and this offset are a fixed layout shared with the callers of the C interface.
    // disc_number starts 8 bytes before the end, since 10972 - 10964 = 8, so a field added,
    // removed or resized in front of it shows up here.
    EXPECT_EQ(sizeof(RecompLauncherCSettings), 10972u);
    EXPECT_EQ(offsetof(RecompLauncherCSettings, disc_number), 10964u);
}

// The whole label is compared without regard to case, so "PLAYSTATION 2" matches nothing. When no
// label matches, or there is none, the pad-mode switch decides: on gives "psx", off gives "snes".
TEST(LauncherModelRecord, ProfileChosenByLabelInAnyCaseElseBySwitches) {
    struct Case {
        const char* label;
        int pad_modes;
        const char* id;
    } cases[] = {
        {"PLAYSTATION", 0, "psx"},  {"playstation", 0, "psx"},   {"PlayStation", 0, "psx"},
        {"PLAYSTATION 2", 0, "snes"}, {"PLAYSTATION 2", 1, "psx"}, {"genesis", 0, "genesis"},
        {"Nintendo", 0, "nes"},       {"GAME BOY", 0, "gb"},       {nullptr, 0, "snes"},
        {"", 1, "psx"},
    };
    for (const Case& c : cases) {
        Model m;
        RecompLauncherCGameInfo g{};
        g.system_label = c.label;
        g.pad_modes_offered = c.pad_modes;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_STREQ(m->profile->id, c.id) << (c.label ? c.label : "(null)");
    }
}

TEST(LauncherModelRecord, NoGameInfoGivesTheFallbacks) {
    Model m;
    // Settings, game info and disc may all be null; init then has to fill in texts and numbers the
    // screens can show as they are.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_STREQ(m->profile->id, "snes");
    EXPECT_EQ(m->max_players, 2);
    // -1 means no disc is selected, since 0 would already be the first one.
    EXPECT_EQ(m->disc_selected, -1);
    EXPECT_STREQ(m->rom_name, "(none)");
    EXPECT_STREQ(m->rom_size_text, "--");
}

TEST(LauncherModelRecord, CommitCopiesTheWorkingSettingsWhole) {
    Model m;
    RecompLauncherCGameInfo g = psx_info();
    RecompLauncherCSettings s{};
    std::strcpy(s.player_name, "kes");
    launcher_model_init(m.get(), &s, &g, nullptr);
    // Changed after init, so a commit that handed back the settings passed to init would be
    // caught.
    m->settings.volume = 77;
    RecompLauncherCSettings out{};
    launcher_model_commit(m.get(), &out);
    // Compares all bytes, padding included, so the commit has to copy the record as one block.
    EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0);
    launcher_model_commit(m.get(), nullptr);  // nothing to copy into
}

}  // namespace

namespace {

// A count of 0 means not given and becomes 2, while a negative one is raised to 1. Anything above
// the console's limit is cut to it: 12 becomes 8 for PLAYSTATION, 2 for SUPER NINTENDO and 4 for
// NINTENDO 64, and 4 becomes 1 for GAME BOY.
TEST(LauncherModelRecord, PlayerCountCappedByTheProfile) {
    struct Case {
        const char* label;
        int players;
        int expected;
    } cases[] = {{"PLAYSTATION", 12, 8}, {"PLAYSTATION", 0, 2}, {"PLAYSTATION", -4, 1}, {"PLAYSTATION", 5, 5},
                 {"SUPER NINTENDO", 12, 2}, {"GAME BOY", 4, 1}, {"NINTENDO 64", 12, 4}};
    for (const Case& c : cases) {
        Model m;
        RecompLauncherCGameInfo g{};
        g.system_label = c.label;
        g.players = c.players;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_EQ(m->max_players, c.expected) << c.label << " " << c.players;
    }
}

// The setting counts discs from 1 and the model from 0, so 2 selects index 1. Numbers past the set
// take the last disc, 9 giving index 2, and 0 or less takes the first. The paths need not exist
// for the rows to count.
TEST(LauncherModelRecord, DiscNumberPicksAnIndexInsideTheSet) {
    const RecompLauncherCDiscEntry roster[3] = {{1, nullptr, "/nowhere/a.cue"}, {2, nullptr, "/nowhere/b.cue"},
                                                {3, nullptr, "/nowhere/c.cue"}};
    struct Case {
        int disc_number, expected;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {9, 2}, {-5, 0}};
    for (const Case& c : cases) {
        Model m;
        RecompLauncherCGameInfo g = psx_info();
        g.disc_roster = roster;
        g.disc_roster_count = 3;
        RecompLauncherCSettings s{};
        s.disc_number = c.disc_number;
        launcher_model_init(m.get(), &s, &g, nullptr);
        EXPECT_EQ(m->disc_count, 3);
        EXPECT_EQ(m->disc_selected, c.expected) << c.disc_number;
    }
}

// The first row without a path ends the set, so the good third row is not counted either. Indexes
// therefore run without gaps.
TEST(LauncherModelRecord, RosterRowsWithoutAPathEndTheSet) {
    const RecompLauncherCDiscEntry roster[3] = {{1, nullptr, "/x/a.cue"}, {2, nullptr, ""}, {3, nullptr, "/x/c.cue"}};
    Model m;
    RecompLauncherCGameInfo g = psx_info();
    g.disc_roster = roster;
    g.disc_roster_count = 3;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->disc_count, 1);
    const RecompLauncherCDiscEntry first_empty[1] = {{1, nullptr, nullptr}};
    g.disc_roster = first_empty;
    g.disc_roster_count = 1;
    // The same model is used again, so the roster and selection of the first run must be cleared
    // and not merely left alone.
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->disc_count, 0);
    EXPECT_EQ(m->disc_roster, nullptr);
    EXPECT_EQ(m->disc_selected, -1);
}

TEST(LauncherModelRecord, InitialisationNormalisesTheSettings) {
    Model m;
    RecompLauncherCGameInfo g = psx_info();
    // The options are switched on first, so the values below are judged as settings this game
    // really offers.
    g.window_size_offered = g.supersampling_offered = g.renderer_choice_offered = g.fmv_filter_offered = 1;
    g.vsync_offered = g.deadzone_offered = g.pad_modes_offered = g.analog_allowed = 1;
    // The OpenGL label stands second on purpose: a fallback to the first entry would give 0 and be
    // noticed.
    const char* renderers[] = {"Software", "OpenGL (Recommended)"};
    g.renderer_labels = renderers;
    g.renderer_label_count = 2;
    RecompLauncherCSettings s{};
    s.rewind_interval = 30;
    s.rewind_depth = 75;
    s.window_width = 1000;
    s.supersampling = 9;
    // Two labels allow just 0 and 1, so 7 is out of range and falls back by label text, not to the
    // nearest index.
    s.renderer = 7;
    s.fmv_filter = 0;
    s.vsync = 0;
    // 23 and 90 both end up at 20, the first from close by and the second from far outside.
    s.deadzone_pct[0] = 23;
    s.deadzone_pct[1] = 90;
    s.memcard1_enabled = 0;
    // Makes the second player a keyboard player, which is why pad_mode[1] becomes 2 while
    // pad_mode[0], also 0 at the start, becomes 1.
    s.player_source[1] = 1;
    s.pad_mode[0] = 0;
    // A launch request is meant for one start, so one found in stored settings must not fire
    // again.
    s.netplay_launch.requested = 1;
    launcher_model_init(m.get(), &s, &g, nullptr);
    const RecompLauncherCSettings& w = m->settings;
    EXPECT_EQ(w.rewind_interval, 15);
    EXPECT_EQ(w.rewind_depth, 50);
    EXPECT_EQ(w.window_width, 960);
    EXPECT_EQ(w.supersampling, 4);
    EXPECT_EQ(w.renderer, 1);  // the first label naming OpenGL
    EXPECT_EQ(w.fmv_filter, 4);
    EXPECT_EQ(w.vsync, 1);
    EXPECT_EQ(w.deadzone_pct[0], 20);
    EXPECT_EQ(w.deadzone_pct[1], 20);
    EXPECT_EQ(w.memcard1_enabled, 1);
    EXPECT_EQ(w.memcard2_enabled, 1);
    EXPECT_EQ(w.pad_mode[0], 1);  // 0 becomes analog
    EXPECT_EQ(w.pad_mode[1], 2);  // a keyboard player is digital
    EXPECT_EQ(w.netplay_launch.requested, 0);
    EXPECT_EQ(w.players, 2);
}

TEST(LauncherModelRecord, RestoreDefaultsNeedsARecordAndNormalisesRewind) {
    Model m;
    RecompLauncherCGameInfo g = psx_info();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Without a defaults record there is nothing to restore, so the prompt stays shut and a direct
    // restore leaves the volume at 42.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->restore_prompt, 0);
    m->settings.volume = 42;
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 42);
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 0);

    RecompLauncherCSettings defaults{};
    defaults.rewind_interval = 30;
    defaults.rewind_depth = 75;
    defaults.volume = 80;
    // info holds a pointer to the defaults, so the local record has to outlive the calls below.
    g.defaults = &defaults;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 1);
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->restore_prompt, 1);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->restore_prompt, 0);
    // Defaults pass through the same rewind rounding as init, 30 to 15 and 75 to 50, while the
    // volume of 80 is taken over as it is.
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.volume, 80);
    EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
}

TEST(LauncherModelRecord, ViewsAndConfigPlayer) {
    Model m;
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // Views run from 0 to 6, and anything outside becomes 6. That includes -1, which is not raised
    // to 0.
    struct Case {
        int view, expected;
    } cases[] = {{5, 5}, {6, 6}, {7, 6}, {-1, 6}, {0, 0}};
    for (const Case& c : cases) {
        launcher_model_set_view(m.get(), c.view);
        EXPECT_EQ(m->view, c.expected) << c.view;
    }
    launcher_model_set_view(m.get(), 3);
    m->netplay_page.session_active = 1;
    // Setting the view that is already open keeps the netplay session marked as active; moving to
    // another view ends it.
    launcher_model_set_view(m.get(), 3);
    EXPECT_EQ(m->netplay_page.session_active, 1);
    launcher_model_set_view(m.get(), 0);
    EXPECT_EQ(m->netplay_page.session_active, 0);
    // The player index is held between 0 and 7. That range does not follow max_players, which is 2
    // here, so 12 gives 7.
    launcher_model_open_config(m.get(), 12);
    EXPECT_EQ(m->view, 2);
    EXPECT_EQ(m->player, 7);
    launcher_model_open_config(m.get(), -3);
    EXPECT_EQ(m->player, 0);
    launcher_model_set_view(nullptr, 1);
}

// Checks the last valid index and the one after it for 7 views, 12 buttons and 16 hotkeys; a name
// added to a list moves its edge here.
TEST(LauncherModelRecord, NameGettersAnswerQuestionMarkOutOfRange) {
    EXPECT_STREQ(launcher_view_name(6), "Credits");
    EXPECT_STREQ(launcher_view_name(7), "?");
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_hotkey_name(15), "Save states menu");
    EXPECT_STREQ(launcher_hotkey_name(16), "?");
}

TEST(LauncherModelRecord, PlaceholderBindingTextsFollowTheProfile) {
    Model m;
    RecompLauncherCGameInfo g{};
    g.system_label = "NINTENDO 64";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // This profile has 18 inputs: 0 to 11 start with a key name, 12 to 17 read "(unbound)", and 18
    // lies past the end and stays empty.
    EXPECT_STREQ(m->key_names[0][0], "Up");
    EXPECT_STREQ(m->key_names[0][11], "RShift");
    EXPECT_STREQ(m->key_names[0][12], "(unbound)");
    EXPECT_STREQ(m->key_names[0][17], "(unbound)");
    EXPECT_STREQ(m->key_names[0][18], "");
    EXPECT_STREQ(m->pad_input_names[1][5], "(unbound)");
}

}  // namespace
