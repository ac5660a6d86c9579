// Shots of the launcher window at 1100x880 through LNG_SCRIPT for the screens no plain run shows:
// the controller screens of a netplay seat, of assist shortcuts and of another console's binds
// store, and every netplay dialog, on a netplay table of the test's own; and the slips of the
// product on the demo disc (Enter after a visit, the mods note, the shortcut keys, the language,
// Vulkan). Each shot is read back and checked where the picture says something plain, or region
// by region against a recording of a known-good run (shot_regions.h); their texts are checked
// without a window in ui_dialogs_test.cpp and ui_controller_test.cpp. KV_UI_SHOTS_DIR keeps the
// pictures for a person to look at.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_capi.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_notice.h"
#include "launcher_test_util.h"
#include "mod_provider_fake.h"
#include "netplay_fake.h"
#include "png_test_util.h"
#include "shot_regions.h"
#include "runtime/run_exe.h"
#include "shots_test_util.h"
#include "ui_test_util.h"

using namespace launcher_test;
using netplay_test::FakeNetplay;
using ui_test::ModelFixture;
using ui_test::WrapLayout;

namespace {

// A launcher run on a netplay table and a mod provider of the test's own.
struct ShotRun : Screens {
    RecompLauncherCGameInfo info = ui_test::psx_info();
    FakeNetplay client;
    mods_test::FakeMods mods;
    std::string err;
    ShotRun() : Screens("dialog_shots") { info.verify_disc = netplay_test::netplay_ready_disc; }
    void netplay() {
        info.netplay_enabled = 1;
        info.netplay = &client.table;
        info.mods = &mods.table;
    }
    Png take(const char* name, const std::string& before, int* result = nullptr, const char* size = "1100x880") {
        return Screens::take(name, info, before, disc.c_str(), result, size, &err);
    }
};

// Pixels of the theme's blue (headings) in a rectangle.
int blue_px(const Png& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += p.at(x, y)[2] > 200 && p.at(x, y)[0] < 120;
    return n;
}

// A modal is up: the page behind it is greyed (the window's corner lighter than the theme's dark
// background) while the popup's own body stays dark.
bool modal_up(const Png& p, int body_x, int body_y) { return p.luma(20, 860) > 50 && p.luma(body_x, body_y) < 40; }

const char kFooterNetplay[] = "click:770,818;wait:8;";

}  // namespace

// Player 1's card as seat 2 of a lobby.
TEST(DialogShots, ControllerCardOfANetplaySeat) {
    ShotRun s;
    s.netplay();
    s.client.launch_slot = 1;
    const Png shot = s.take("controller_netplay_title", "");
    ASSERT_EQ(shot.w, 1100) << s.err;
    EXPECT_GT(blue_px(shot, 465, 158, 640, 173), 60);  // the longer title, in the heading blue
}

TEST(DialogShots, AssistShortcutsOnTheControllerPage) {
    ShotRun s;
    static const char* const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    s.info.host_bindings = 1;
    s.info.assist_labels = kShortcuts;
    s.info.assist_count = 4;
    s.info.assist_tools_offered = 1;
    s.settings.shortcut_keys[1] = SDL_SCANCODE_F7;
    s.settings.shortcut_keys[2] = SDL_SCANCODE_TAB;
    s.settings.player_source[0] = 1;
    // A taller window shows the shortcuts under the binding tables; the pointer rests on the
    // footer's empty corner, where it raises no tooltip.
    const Png shot = s.take("controller_assist_shortcuts", "view:controller;click:1090,1070;wait:6;", nullptr, "1100x1080");
    ASSERT_EQ(shot.h, 1080) << s.err;
    // The section under its assist title: each action with its key (F7, Tab) or "(unbound)".
    EXPECT_TRUE(shot_region_matches(shot, {"assist_shortcuts", 40, 755, 1000, 205}));
}

namespace {

// Another console's store, as in ui_controller_test.cpp: codes per player, input and slot.
struct ShotStore {
    static inline uint32_t keys[24][4];
    static inline int pads[24];
    LauncherBindsStore store{};
    ShotStore(int slots, bool pad) {
        std::memset(keys, 0, sizeof keys);
        std::memset(pads, 0, sizeof pads);
        const SDL_Scancode first[12] = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
                                        SDL_SCANCODE_X,  SDL_SCANCODE_Z,    SDL_SCANCODE_S,    SDL_SCANCODE_A,
                                        SDL_SCANCODE_Q,  SDL_SCANCODE_W,    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT};
        for (int i = 0; i < 12; ++i) {
            keys[i][0] = first[i];
            pads[i] = 1 + (i < 4 ? SDL_GAMEPAD_BUTTON_DPAD_UP + i : i - 4);
        }
        keys[4][1] = SDL_SCANCODE_K;
        keys[4][2] = SDL_SCANCODE_SPACE;
        store.profile_id = "snes";
        store.layout = {slots, pad};
        store.text = [](int, int input, int slot, char out[32]) {
            if (slot < 0) {
                const int b = pads[input];
                std::snprintf(out, 32, "%s", b ? SDL_GetGamepadStringForButton(SDL_GamepadButton(b - 1)) : "");
            } else {
                launcher_key_code_label(keys[input][slot], out);
            }
        };
        store.set_key = [](int, int input, int slot, uint32_t code) { keys[input][slot] = code; };
        launcher_binds_use_store(&store);
    }
    ~ShotStore() { launcher_binds_use_store(nullptr); }
};

}  // namespace

TEST(DialogShots, BindsStoreOfThreeSlotsAndOneWithAPadColumn) {
    for (const int slots : {3, 1}) {
        ShotStore store(slots, true);
        ShotRun s;
        s.info.system_label = "SUPER NINTENDO";
        s.info.system_id = "snes";
        s.settings.player_source[0] = 1;
        // The pointer rests on the footer's empty corner, away from the buttons it would light.
        const Png shot = s.take(slots == 3 ? "generic_three_slots" : "generic_pad_column",
                                "view:controller;click:1090,870;wait:6;");
        ASSERT_EQ(shot.w, 1100) << s.err;
        // The binding table: three key buttons per input, or the key and the store's pad text.
        EXPECT_TRUE(shot_region_matches(shot, slots == 3 ? ShotRegion{"generic_three_slots", 40, 318, 915, 268}
                                                         : ShotRegion{"generic_pad_column", 40, 318, 1000, 192}));
    }
}

// The netplay dialogs, each reached as a person would: the footer's NETPLAY, then the page's
// buttons; the room opens while the client reports a lobby.
TEST(DialogShots, NetplayDialogs) {
    {
        ShotRun s;  // no player name yet: the page asks for one
        s.netplay();
        const Png shot = s.take("np_player_name", kFooterNetplay);
        ASSERT_EQ(shot.w, 1100) << s.err;
        EXPECT_TRUE(modal_up(shot, 550, 440));
    }
    const struct {
        const char* name;
        const char* clicks;
    } footer[] = {{"np_host_lobby", "click:110,818;wait:8;"},
                  {"np_network_settings", "click:300,818;wait:8;"},
                  {"np_join_direct", "click:985,818;wait:8;"}};
    for (const auto& c : footer) {
        ShotRun s;
        s.netplay();
        std::snprintf(s.settings.player_name, sizeof s.settings.player_name, "Ana");
        const Png shot = s.take(c.name, std::string(kFooterNetplay) + c.clicks);
        ASSERT_EQ(shot.w, 1100) << c.name << s.err;
        EXPECT_TRUE(modal_up(shot, 550, 440)) << c.name;
    }
    {
        ShotRun s;  // a locked lobby's Join asks for its password
        s.netplay();
        std::snprintf(s.settings.player_name, sizeof s.settings.player_name, "Ana");
        s.client.lobby("Friday race", "lobby-2", 2, 4, true, 112);
        s.client.lobby("Couch", "lan:192.168.1.20:7777", 1, 2, false, -1);
        const Png shot = s.take("np_join_lobby", std::string(kFooterNetplay) + "click:1031,218;wait:8;");
        ASSERT_EQ(shot.w, 1100) << s.err;
        EXPECT_TRUE(modal_up(shot, 550, 440));
    }
}

TEST(DialogShots, RoomAndItsDialogs) {
    // The host's room, then its Settings and Mods dialogs.
    const struct {
        const char* name;
        const char* clicks;
        int body_x, body_y;  // a point of the dialog on top
    } host[] = {{"np_room_host", "", 550, 300},
                {"np_lobby_settings", "click:449,586;wait:8;", 620, 560},
                {"np_lobby_mods_host", "click:569,586;wait:8;", 550, 500}};
    for (const auto& c : host) {
        ShotRun s;
        s.netplay();
        std::snprintf(s.settings.player_name, sizeof s.settings.player_name, "Ana");
        s.client.in_lobby = s.client.host = true;
        s.client.member(0, "Ana", true, true, 0);
        s.client.member(1, "Bea", false, false, 48, false);
        s.mods.feature("kv.demo", "wide", "Widescreen", "Display", 1);
        s.mods.feature("kv.text", "es", "Spanish text", "Language");
        const Png shot = s.take(c.name, c.clicks);
        ASSERT_EQ(shot.w, 1100) << c.name << s.err;
        EXPECT_TRUE(modal_up(shot, c.body_x, c.body_y)) << c.name;
    }
    // A guest of a LAN lobby, then the mods it lacks.
    for (const char* name : {"np_room_guest", "np_lobby_mods_guest"}) {
        ShotRun s;
        s.netplay();
        std::snprintf(s.settings.player_name, sizeof s.settings.player_name, "Bea");
        s.client.in_lobby = true;
        s.client.member(0, "Ana", true, false, 21);
        s.client.member(1, "Bea", false, true, 0, false);
        s.client.plan("Widescreen", "1.2.0", true, "", true);
        s.client.plan("Spanish text", "0.9.1", false, "built for another disc image");
        s.client.unavailable = 1;
        const bool mods = std::strcmp(name, "np_lobby_mods_guest") == 0;
        const Png shot = s.take(name, mods ? "click:449,564;wait:8;" : "");
        ASSERT_EQ(shot.w, 1100) << name << s.err;
        EXPECT_TRUE(modal_up(shot, 550, 300)) << name;
    }
}

// A mod switched off on the Mods page says it waits for Play; closed without Play, the run says
// the change was not applied.
TEST(DialogShots, ModChangeWaitsForPlay) {
    ShotRun s;
    s.info.mods = &s.mods.table;
    s.mods.feature("kv.demo", "wide", "Widescreen", "Display", 1);
    s.mods.feature("kv.text", "es", "Spanish text", "Language");
    int result = -1;
    const Png shot = s.take("mods_change_pending", "click:1021,47;wait:6;click:65,316;wait:6;click:1090,870;wait:4;", &result);
    ASSERT_EQ(shot.w, 1100) << s.err;
    EXPECT_EQ(result, RECOMP_LAUNCHER_CLOSED);
    EXPECT_EQ(s.mods.features[0].enabled, 0);
    EXPECT_NE(s.err.find("launcher: closed without Play: the mod changes made in this run were not applied"),
              std::string::npos)
        << s.err;
}

namespace {

// The product on the demo disc with a script; the pictures stay in KV_UI_SHOTS_DIR or the run's
// folder.
struct DemoRun {
    fs::path dir = runtime_test::install_dir("dialog-shots-demo");
    std::string keep = std::getenv("KV_UI_SHOTS_DIR") ? std::getenv("KV_UI_SHOTS_DIR") : dir.string();
    fs::path cards = dir / "cards";
    bool disc_arg = true;  // --disc names the demo's disc; else game.toml and the settings choose
    std::string shot(const char* name) const { return keep + "/" + name + ".png"; }
    runtime_test::ExeRun run(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {},
                             double timeout = 30, const std::string& until = {}) {
        env.push_back({"LNG_SCRIPT", script});
        std::vector<std::string> args{"--game", std::string(KESTROVAN_DEMO_DIR) + "/game.toml", "--memcard-dir",
                                      cards.string()};
        if (disc_arg) args.insert(args.end(), {"--disc", std::string(KESTROVAN_DEMO_DIR) + "/kvdemo.cue"});
        return runtime_test::run_kestrovan(dir, args, env, timeout, {}, until);
    }
    ~DemoRun() {
        std::error_code ec;
        if (!std::getenv("KV_UI_SHOTS_DIR")) fs::remove_all(dir, ec);
    }
};

}  // namespace

// The demo's launcher after a visit to Settings and back: Enter starts the demo.
TEST(DialogShots, DemoEnterPlaysAfterAVisit) {
    DemoRun d;
    const runtime_test::ExeRun run =
        d.run("size:1100x880;wait:10;click:904,47;wait:8;shot:" + d.shot("demo_visit_settings") +
                  ";click:1021,47;wait:8;shot:" + d.shot("demo_back_on_dashboard") + ";key:Return;wait:400",
              {}, 60, "kestrovan runtime: executing from PC");
    EXPECT_EQ(run.out.find("launcher closed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("kestrovan runtime: executing from PC=0xBFC00000"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Png(d.shot("demo_back_on_dashboard")).w, 1100);
}

// The demo's controller page: the host shortcuts show the hotkeys' keys (F7, Tab, F9).
TEST(DialogShots, DemoShortcutKeys) {
    DemoRun d;
    const runtime_test::ExeRun run =
        d.run("size:1100x1080;wait:10;view:controller;click:1090,1070;wait:8;shot:" + d.shot("demo_shortcut_keys") + ";quit");
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    const Png shot(d.shot("demo_shortcut_keys"));
    ASSERT_EQ(shot.h, 1080) << run.err;
    EXPECT_TRUE(shot_region_matches(shot, {"demo_host_shortcuts", 40, 755, 1000, 205}));
}

// PSX_LANG=en (as `--demo-mod` runs it): the settings page shows English; the renderer button
// offers Vulkan as its third label.
TEST(DialogShots, DemoLanguageAndVulkan) {
    DemoRun d;
    const runtime_test::ExeRun run =
        d.run("size:1100x880;wait:10;view:settings;wait:8;click:1090,870;wait:4;shot:" + d.shot("demo_settings_english") +
                  ";click:235,249;wait:6;click:1090,870;wait:4;shot:" + d.shot("demo_settings_vulkan") + ";quit",
              {{"PSX_LANG", "en"}});
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    const Png english(d.shot("demo_settings_english")), vulkan(d.shot("demo_settings_vulkan"));
    ASSERT_EQ(english.w, 1100) << run.err;
    ASSERT_EQ(vulkan.w, 1100);
    // The display panel in English with OpenGL recommended, the language the environment chose
    // (the demo's own default is Japanese), then the renderer button on its third label.
    EXPECT_TRUE(shot_region_matches(english, {"demo_settings_display", 40, 150, 480, 580}));
    EXPECT_TRUE(shot_region_matches(english, {"demo_settings_language", 565, 325, 480, 75}));
    EXPECT_TRUE(shot_region_matches(vulkan, {"demo_settings_renderer_vulkan", 40, 232, 310, 36}));
}

namespace {

// Every regular file under `dir` with its bytes, but for the runs' logs and pictures.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink() || !e.is_regular_file() || name[0] == '.' || e.path().extension() == ".png" ||
            e.path().extension() == ".log")
            continue;
        files[e.path().string()] = runtime_test::read_text(e.path());
    }
    return files;
}

// The names of the files of `before` that are gone or differ in `after`.
std::string changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, bytes] : before)
        if (!after.count(name) || after.at(name) != bytes) names += name + "\n";
    return names;
}

// The game panel's error line as the launcher lays it out for `text` on a disc of its own: the
// lines it wraps the text into and where the panel shows them.
WrapLayout game_panel_error(const std::string& text) {
    ModelFixture f;
    f.init();
    std::snprintf(f.m->job_error, sizeof f.m->job_error, "%s", text.c_str());
    return ui_test::wrap_layout(f.m.get(), "/game_", text);
}

// Pixels of the disc verdict's colour in its line under the cover: green ("Disc verified") or red
// ("Disc verification failed").
int verdict_pixels(const Png& p, bool green) {
    int n = 0;
    for (int y = 430; y < 456; ++y)
        for (int x = 120; x < 340; ++x) {
            const unsigned char* c = p.at(x, y);
            n += green ? c[1] > 150 && c[0] < 120 : c[0] > 180 && c[1] < 110 && c[2] < 110;
        }
    return n;
}

}  // namespace

// Play while another game runs on the same folder: the launcher stays open, the refusal with the
// folder and the other game's process stands in the game panel's error line, nothing the launcher
// writes after Play is written, and every file there before (the other game's cards among them) is
// as it was.
TEST(DialogShots, DemoPlayWhileAnotherGameHoldsTheFolder) {
    DemoRun d;
    // A long folder name: the refusal takes four lines and must still be seen whole.
    d.cards = d.dir / "cards_of_the_game_that_already_runs_on_this_folder";
    const fs::path cards = d.cards, log = d.dir / "other.log";
    // The other game: our BIOS with an empty drive, headless, runs until it is stopped.
    const pid_t other = runtime_test::start_kestrovan(d.dir, {"--headless", "--memcard-dir", cards.string()}, log);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(runtime_test::wait_for_text(log, "kestrovan runtime: executing from PC=", 60))
        << runtime_test::read_text(log);
    const std::map<std::string, std::string> before = files_under(d.dir);
    ASSERT_TRUE(before.count((cards / "card1.mcd").string()));
    const runtime_test::ExeRun run = d.run("size:1100x880;wait:10;shot:" + d.shot("demo_play_folder_free") +
                                           ";key:Return;wait:8;shot:" + d.shot("demo_play_folder_in_use") + ";quit");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("kestrovan: launcher closed; exiting."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("executing from PC"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kestrovan: Play refused: the folder " + cards.string() +
                           " is in use by another game (process " + std::to_string(other) + ")\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(changed(before, files_under(d.dir)), "");
    for (const char* name : {"settings.toml", "bios.cfg", "disc.cfg"})
        EXPECT_FALSE(fs::exists(d.dir / name)) << name << " is written only after Play";
    // Before Play the panel shows no warning under its Browse button; after it, every line the
    // launcher wraps the refusal into, the last one whole above the panel's bottom.
    const Png free_shot(d.shot("demo_play_folder_free")), refused(d.shot("demo_play_folder_in_use"));
    ASSERT_EQ(refused.w, 1100) << run.err;
    const std::string said = "kestrovan: Play refused: ";
    const size_t at = run.err.find(said);
    ASSERT_NE(at, std::string::npos) << run.err;
    const size_t why = at + said.size();
    const std::string refusal = run.err.substr(why, run.err.find('\n', why) - why);
    const WrapLayout panel = game_panel_error("Cannot play: " + refusal + ".");
    ASSERT_GE(panel.lines, 3) << "the long folder's refusal takes several lines";
    EXPECT_FALSE(panel.scrolls);
    // Below the box art, left of the column where the disc checklist puts its marks (a warning
    // "x" beside the region), only the error line has that colour.
    const int below_art = 530, left_of_marks = panel.right - 40;
    EXPECT_EQ(warning_bands(free_shot, panel.left, below_art, left_of_marks, int(panel.bottom)).size(), 0u);
    const std::vector<Band> lines = warning_bands(refused, panel.left, below_art, left_of_marks, int(panel.bottom));
    ASSERT_EQ(lines.size(), size_t(panel.lines)) << "refusal lines seen in the game panel";
    EXPECT_LT(lines.back().bottom, int(panel.clip_bottom)) << "the last line is cut at the panel's bottom";
}

// The demo started without --disc after another game was played from the same folder: its
// settings.toml remembers that game's disc (another serial). The dashboard offers the demo's own
// disc, verified, and Enter plays it; Play remembers the demo's disc.
TEST(DialogShots, DemoOffersItsOwnDiscOverAnotherGamesRemembered) {
    DemoRun d;
    d.disc_arg = false;
    const fs::path other = d.dir / "other";
    ASSERT_FALSE(runtime_test::make_serial_raw_disc(other, "SLES_999.99", 4096).empty());
    runtime_test::write_text(d.dir / "settings.toml", "[disc]\npath = \"" + (other / "disc.cue").string() + "\"\n");
    const runtime_test::ExeRun run = d.run("size:1100x880;wait:10;shot:" + d.shot("demo_remembered_other_disc") +
                                               ";key:Return;wait:60;quit",
                                           {}, 60, "kestrovan runtime: executing from PC=");
    EXPECT_NE(run.out.find("kestrovan: settings.toml's remembered disc " + (other / "disc.cue").string() +
                           " is set aside (its boot serial is SLES-99999, not KVDM-00001); game.toml's disc " +
                           KESTROVAN_DEMO_DIR + "/kvdemo.cue stays selected\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("kestrovan runtime: executing from PC="), std::string::npos) << run.out << run.err;
    EXPECT_NE(runtime_test::read_text(d.dir / "settings.toml").find("kvdemo"), std::string::npos);
    const Png shot(d.shot("demo_remembered_other_disc"));
    ASSERT_EQ(shot.w, 1100) << run.err;
    EXPECT_EQ(verdict_pixels(shot, false), 0);
    EXPECT_GT(verdict_pixels(shot, true), 100);
}

// A binds file the launcher cannot write (its folder is a file): the notice above the page.
TEST(DialogShots, FileNotice) {
    ShotRun s;
    const std::string blocked = s.dir.write("blocked", "x") + "/keybinds.ini";
    s.info.keybinds_ini_path = blocked.c_str();
    s.settings.player_source[0] = 1;
    const Png shot = s.take("file_notice", "");
    ASSERT_EQ(shot.w, 1100) << s.err;
    EXPECT_NE(s.err.find("launcher: cannot write " + blocked + ": Not a directory"), std::string::npos) << s.err;
    // The notice line in the warning colour under the header rule.
    int warm = 0;
    for (int y = 138; y < 162; ++y)
        for (int x = 24; x < 700; ++x) warm += shot.at(x, y)[0] > 180 && shot.at(x, y)[2] < 120;
    EXPECT_GT(warm, 100);
}
