// Shots of the launcher window at 1100x880 through LNG_SCRIPT, read back and checked where the
// picture says something plain (a button's face, the modal's dimming). KV_UI_SHOTS_DIR keeps the
// pictures in that folder for a person to look at; otherwise they go with the test's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "launcher/launcher_capi.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay.h"
#include "launcher/memcard_format.h"
#include "runtime/run_exe.h"
#include "launcher_test_util.h"
#include "mod_provider_fake.h"
#include "png_test_util.h"
#include "shots_test_util.h"
#include "ui_test_util.h"

using namespace launcher_test;

namespace {

// Marks directory frame `block` (1..15) of a blank card as a one-block save.
void mark_save(const std::string& card, int block) {
    std::fstream f(card, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char frame[128] = {};
    frame[0] = 0x51;  // in use, first block
    frame[5] = 0x20;  // 0x2000 bytes
    frame[8] = frame[9] = 0xFF;
    for (int i = 0; i < 127; ++i) frame[127] ^= frame[i];
    f.seekp(128 * block);
    f.write(reinterpret_cast<const char*>(frame), sizeof frame);
}

// Pixels of the theme's blue (headings, lit card blocks) in a rectangle.
int blue(const Png& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += p.at(x, y)[2] > 200 && p.at(x, y)[0] < 120;
    return n;
}

int toolchain_missing() { return 0; }
int host_job(const char*, char*, size_t, char*, size_t, HostProgressFn, void*) { return 1; }

// The widths of the lighter runs (button faces) along row y between x0 and x1.
std::vector<int> light_runs(const Png& s, int y, int x0, int x1, int above) {
    std::vector<int> runs;
    int start = -1;
    for (int x = x0; x <= x1; ++x) {
        const bool on = x < x1 && s.luma(x, y) > above;
        if (on && start < 0) start = x;
        if (!on && start >= 0) {
            if (x - start > 20) runs.push_back(x - start);
            start = -1;
        }
    }
    return runs;
}

}  // namespace

TEST(LauncherShots, DashboardAndHeaders) {
    Screens s;
    RecompLauncherCGameInfo info = ui_test::psx_info();
    const Png one = s.take("header_one", info, "", s.disc.c_str());
    ASSERT_EQ(one.w, 1100);
    ASSERT_EQ(one.h, 880);
    // The header row carries one 110-wide button: "Settings".
    const int bg = one.luma(700, 47);
    EXPECT_EQ(light_runs(one, 36, 560, 1090, bg + 6).size(), 1u);

    static const RecompLauncherCModProvider provider{};
    info.mods = &provider;
    info.assist_tools_offered = 1;
    info.credits_text = "Made by the project.";
    const Png four = s.take("header_four", info, "", s.disc.c_str());
    EXPECT_EQ(light_runs(four, 36, 560, 1090, bg + 6).size(), 4u);
}

TEST(LauncherShots, WizardPages) {
    Screens s;
    RecompLauncherCGameInfo info = ui_test::psx_info();
    info.generate_block_present = 1;
    info.toolchain_step = 1;
    info.toolchain_is_ready = toolchain_missing;
    const Png toolchain = s.take("wizard_toolchain", info, "", nullptr);
    // The modal greys the launcher behind it (the window's corner is lighter than the theme's
    // background, luma 12) and the popup's own body in the centre stays dark.
    ASSERT_EQ(toolchain.w, 1100);
    EXPECT_GT(toolchain.luma(20, 860), 50);
    EXPECT_LT(toolchain.luma(550, 440), 40);

    info.toolchain_step = 0;
    info.setup_needed = 1;
    info.bios_selectable = 1;
    info.generate_offered = 1;
    info.prepare_generate = host_job;
    const std::string track = s.dir.write("GAME.BIN", std::string(2352 * 16, '\0'));
    const Png media = s.take("wizard_media", info, "", track.c_str());
    ASSERT_EQ(media.w, 1100);
    // The track-image warning is drawn in the theme's warning colour (red-orange over blue).
    int warm = 0;
    for (int y = 100; y < 800; ++y)
        for (int x = 230; x < 870; ++x) warm += media.at(x, y)[0] > 180 && media.at(x, y)[2] < 120;
    EXPECT_GT(warm, 200);
}

TEST(LauncherShots, BuiltinPicker) {
    Screens s;
    ScopedEnv picker("TESSEL_UI_BUILTIN_FILE_PICKER", "1");
    ScopedEnv home("HOME", s.dir.root.c_str());
    ScopedEnv hint("RECOMP_DISC_HINT", s.dir.root.c_str());
    s.dir.write("Discs/Other Game.cue", "x");
    s.dir.write("notes.txt", "x");
    int result = -1;
    const Png shot = s.take("builtin_picker", ui_test::psx_info(), "click:224,637;wait:12;", s.disc.c_str(), &result);
    ASSERT_EQ(shot.w, 1100);
    EXPECT_EQ(result, RECOMP_LAUNCHER_CLOSED);
    EXPECT_GT(shot.luma(20, 860), 50);  // behind the picker's modal
    EXPECT_LT(shot.luma(550, 500), 40);  // the list
}

// The dashboard stacks its panels up to a width of 819 and splits into two columns from 820: at
// 820 the controllers panel starts beside the game panel, at 819 below it.
TEST(LauncherShots, DashboardWidths) {
    Screens s;
    const Png narrow = s.take("dashboard_819", ui_test::psx_info(), "size:819x880;wait:6;", s.disc.c_str());
    const Png wide = s.take("dashboard_820", ui_test::psx_info(), "size:820x880;wait:6;", s.disc.c_str());
    ASSERT_EQ(narrow.w, 819);
    ASSERT_EQ(wide.w, 820);
    // The "CONTROLLERS" heading is drawn in the theme's blue heading colour.
    EXPECT_GT(blue(wide, 470, 158, 610, 173), 40);    // beside the game panel
    EXPECT_LT(blue(narrow, 470, 158, 610, 173), 5);
    EXPECT_GT(blue(narrow, 50, 718, 200, 736), 40);   // under it
    EXPECT_LT(blue(wide, 50, 718, 200, 736), 5);
}

// The product on the demo disc: the host verifies the disc and reads the two cards in the state
// folder (one with two saves, one blank), then the settings page. The pictures stay with the
// test's folder (or KV_UI_SHOTS_DIR).
TEST(LauncherShots, TheDemoDisc) {
    const std::filesystem::path dir = runtime_test::install_dir("ui-shots-demo");
    const char* keep_env = std::getenv("KV_UI_SHOTS_DIR");
    const std::string keep = keep_env ? keep_env : dir.string();
    const std::filesystem::path cards = dir / "cards";
    std::filesystem::create_directories(cards);
    ASSERT_EQ(tesselui_memcard_format_file((cards / "card1.mcd").c_str()), 0);
    ASSERT_EQ(tesselui_memcard_format_file((cards / "card2.mcd").c_str()), 0);
    mark_save((cards / "card1.mcd").string(), 1);
    mark_save((cards / "card1.mcd").string(), 4);
    const std::string dash = keep + "/demo_dashboard.png", settings = keep + "/demo_settings.png";
    const runtime_test::ExeRun run = runtime_test::run_kestrovan(
        dir,
        {"--game", std::string(KESTROVAN_DEMO_DIR) + "/game.toml", "--disc",
         std::string(KESTROVAN_DEMO_DIR) + "/kvdemo.cue", "--memcard-dir", cards.string()},
        {{"LNG_SCRIPT", "size:1100x880;wait:10;shot:" + dash + ";view:settings;wait:6;shot:" + settings + ";quit"}},
        30);
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    const Png d(dash), st(settings);
    ASSERT_EQ(d.w, 1100) << run.out << run.err;
    ASSERT_EQ(st.w, 1100);
    // "Disc verified" in the theme's green under the box art.
    int green = 0;
    for (int y = 425; y < 460; ++y)
        for (int x = 120; x < 330; ++x) green += d.at(x, y)[1] > 150 && d.at(x, y)[0] < 120 && d.at(x, y)[2] < 150;
    EXPECT_GT(green, 100);
    // Card 1's block row: two lit blocks (the theme's blue) of fifteen; card 2's none on the same
    // rows (the file names above are blue on both).
    auto lit = [&](int x0, int x1, int y) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += d.at(x, y)[2] > 200 && d.at(x, y)[0] < 120;
        return n;
    };
    int rows = 0;
    for (int y = 480; y < 760; ++y) rows += lit(460, 720, y) > 8 && lit(768, 1030, y) == 0;
    EXPECT_GE(rows, 6);
    // Settings: the display panel's heading on the left, the audio panel's on the right.
    EXPECT_GT(blue(st, 50, 158, 140, 173), 40);
    EXPECT_GT(blue(st, 575, 158, 650, 173), 40);
    std::error_code ec;
    if (!keep_env) std::filesystem::remove_all(dir, ec);
}

// The controller panel with a keyboard player and a player without a source, and the binding
// editor of the keyboard player.
TEST(LauncherShots, ControllerPanelAndEditor) {
    Screens s;
    RecompLauncherCGameInfo info = ui_test::psx_info();
    info.pad_modes_offered = 1;
    info.analog_allowed = 1;
    info.host_bindings = 1;
    static const char* const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    info.assist_labels = kShortcuts;
    info.assist_count = 4;
    s.settings.player_source[0] = 1;
    const Png panel = s.take("controller_panel", info, "", s.disc.c_str());
    const Png editor = s.take("controller_editor", info, "view:controller;wait:6;", s.disc.c_str());
    ASSERT_EQ(panel.w, 1100);
    ASSERT_EQ(editor.w, 1100);
    // Two player cards side by side in the right column, each titled in the heading blue.
    EXPECT_GT(blue(panel, 465, 158, 565, 173), 40);
    EXPECT_GT(blue(panel, 790, 158, 890, 173), 40);
    // Every column of the keyboard table has its binding buttons: along the top of the
    // Down/Circle/L2 row (above the key names), two 140-wide faces right of the first column.
    const int bg = editor.luma(1000, 400);
    const std::vector<int> faces = light_runs(editor, 400, 300, 1050, bg + 3);
    ASSERT_EQ(faces.size(), 2u);
    for (int w : faces) EXPECT_NEAR(w, 140, 4);
}

// The Mods view with a provider of the test's own: the features page (groups, badges, a selected
// feature with its options) and, for a provider without feature slots, the packages page.
TEST(LauncherShots, ModsPages) {
    Screens s;
    mods_test::FakeMods features;
    features.package("kv.demo", "Demo Widescreen", "Ana Lopes", "Wider view for the demo.");
    RecompLauncherCModFeature& wide = features.feature("kv.demo", "wide", "Widescreen", "Display", 1);
    std::snprintf(wide.package_name, sizeof wide.package_name, "Demo Widescreen");
    std::snprintf(wide.description, sizeof wide.description, "Draws the rooms at 16:9.");
    wide.option_count = 2;
    features.feature("kv.demo", "fps", "Frame counter", "").channel = 2;
    features.feature("kv.text", "es", "Spanish text", "Language").channel = 1;
    RecompLauncherCModOption bias{};
    std::snprintf(bias.id, sizeof bias.id, "bias");
    std::snprintf(bias.label, sizeof bias.label, "Edge bias");
    std::snprintf(bias.value, sizeof bias.value, "40");
    bias.kind = 2, bias.minimum = 10, bias.maximum = 100, bias.step = 15;
    RecompLauncherCModOption hud{};
    std::snprintf(hud.id, sizeof hud.id, "hud");
    std::snprintf(hud.label, sizeof hud.label, "Stretch the HUD");
    std::snprintf(hud.value, sizeof hud.value, "true");
    features.options = {bias, hud};
    RecompLauncherCGameInfo info = ui_test::psx_info();
    info.mods = &features.table;
    // Mods is the second of two header buttons; the list sorts "Frame counter" (no group) first,
    // so the second row, Widescreen, is clicked.
    const Png page = s.take("mods_features", info, "click:1021,47;wait:6;click:200,300;wait:4;", s.disc.c_str());
    ASSERT_EQ(page.w, 1100);
    // The experimental badge in the warning orange on the last list row; the selected feature's
    // name heads the detail pane in blue.
    int orange = 0;
    for (int y = 505; y < 535; ++y)
        for (int x = 90; x < 135; ++x) orange += page.at(x, y)[0] > 180 && page.at(x, y)[2] < 100;
    EXPECT_GT(orange, 20);
    EXPECT_GT(blue(page, 390, 255, 480, 275), 30);

    mods_test::FakeMods packages(false);
    packages.package("kv.demo", "Demo Widescreen", "Ana Lopes", "Wider view for the demo.");
    packages.package("kv.text", "Demo Spanish", "Luis", "Spanish text.");
    packages.options = {bias, hud};
    packages.packages[0].option_count = 2;
    packages.packages[0].enabled = 1;
    info.mods = &packages.table;
    const Png list = s.take("mods_packages", info, "click:1021,47;wait:6;", s.disc.c_str());
    ASSERT_EQ(list.w, 1100);
    // Package mode: the Enabled box of the selected package is ticked (a blue check mark).
    EXPECT_GT(blue(list, 364, 292, 398, 326), 20);
}

// The netplay page with a table of the test's own: three lobbies (one locked, one on a LAN, one
// of unknown latency), reached through the footer's NETPLAY button.
TEST(LauncherShots, NetplayPage) {
    Screens s;
    static RecompLauncherCNetplayCallbacks client{};
    client.is_connected = [](void*) { return 1; };
    client.lobby_count = [](void*) { return 3; };
    client.lobby_get = [](void*, int i, RecompLauncherCNetplayLobby* out) {
        static const struct {
            const char *name, *game, *target;
            int players, max, locked, latency;
        } rows[] = {{"Ana's Lobby", "Kestrovan Demo", "lobby-1", 1, 2, 0, 38},
                    {"Friday race", "Kestrovan Demo", "lobby-2", 2, 4, 1, 112},
                    {"Couch", "", "lan:192.168.1.20:7777", 1, 2, 0, -1}};
        std::snprintf(out->name, sizeof out->name, "%s", rows[i].name);
        std::snprintf(out->game, sizeof out->game, "%s", rows[i].game);
        std::snprintf(out->target, sizeof out->target, "%s", rows[i].target);
        out->players = rows[i].players, out->max_players = rows[i].max;
        out->locked = rows[i].locked, out->latency = rows[i].latency;
        return 1;
    };
    RecompLauncherCGameInfo info = ui_test::psx_info();
    info.netplay_enabled = 1;
    info.netplay = &client;
    std::snprintf(s.settings.player_name, sizeof s.settings.player_name, "Ana");
    const Png page = s.take("netplay_page", info, "click:770,818;wait:6;", s.disc.c_str());
    ASSERT_EQ(page.w, 1100);
    EXPECT_GT(blue(page, 24, 134, 90, 150), 20);  // the "LOBBIES" heading: the page is shown
    // Three rows, each 60 high with its own Join button's face right of the latency column.
    const int bg = page.luma(1072, 200);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(light_runs(page, 218 + 60 * row, 990, 1072, bg + 3).size(), 1u) << row;
}
