// The page frame, the pages, the footer's Play, the captures' event routing, the saves panel and
// the first-run wizard, drawn without a window: clicks and keys go through ImGui's input queue
// and SDL events through the launcher's own router.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_notice.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher_test_util.h"
#include "mod_provider_fake.h"
#include "ui_test_util.h"

using namespace launcher_test;
using namespace ui_test;

namespace {

using Fixture = ModelFixture;

int verdict_of_test_disc = 1;
int fake_verify_disc(const char*, RecompLauncherCDiscVerify* out) {
    std::snprintf(out->serial, sizeof out->serial, "KVDM-00001");
    out->iso9660 = 1;
    out->verdict = verdict_of_test_disc;
    return 1;
}

SDL_Event key_down(SDL_Keycode key, SDL_Scancode sc, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.key.type = SDL_EVENT_KEY_DOWN;
    e.key.key = key;
    e.key.scancode = sc;
    e.key.mod = mod;
    e.key.down = true;
    return e;
}

}  // namespace

TEST(LauncherFrame, EnterOnTheFirstFramesPlays) {
    Fixture f;
    f.init();
    HeadlessUi ui;
    g_view.focus_play = true;
    ui.frames(f.m.get(), 3);
    ui.key(ImGuiKey_Enter, f.m.get());
    EXPECT_EQ(f.m->exit_code, 1);
}

TEST(LauncherFrame, DashboardStacksUpTo819AndSplitsFrom820) {
    Fixture f;
    f.init();
    HeadlessUi ui;
    const struct {
        float width;
        bool columns;
    } cases[] = {{819, false}, {820, true}, {700, false}, {1100, true}};
    for (const auto& c : cases) {
        ui.resize(c.width, 880);
        ui.frames(f.m.get(), 2);
        EXPECT_EQ(HeadlessUi::window("/dash_l_") != nullptr, c.columns) << c.width;
        ImGuiWindow* game = HeadlessUi::window("/game_");
        ImGuiWindow* cards = HeadlessUi::window("/mcp0_");
        ASSERT_TRUE(game && cards) << c.width;
        // Side by side: the cards start right of the game panel; stacked: below it.
        EXPECT_EQ(cards->Pos.x > game->Pos.x + game->Size.x, c.columns) << c.width;
        EXPECT_EQ(cards->Pos.y > game->Pos.y + game->Size.y, !c.columns) << c.width;
    }
}

TEST(LauncherFrame, HeaderButtons) {
    Fixture f;
    HeadlessUi ui;
    f.init();
    // Whether the header button `label` is under (x, y).
    auto hovers = [&](float x, float y, const char* label) {
        ImGui::GetIO().AddMousePosEvent(x, y);
        ui.frames(f.m.get(), 2);
        return ImGui::GetCurrentContext()->HoveredId == ImGui::FindWindowByName("##launcher")->GetID(label);
    };
    // One button, 110 wide, its right edge on the content edge (1100 - 24).
    EXPECT_TRUE(hovers(1076 - 5, 47, "Settings"));
    EXPECT_TRUE(hovers(1076 - 105, 47, "Settings"));
    EXPECT_FALSE(hovers(1076 - 115, 47, "Settings"));
    // Settings, then "< Back" in the same place.
    ui.click(ImVec2(1076 - 50, 47), f.m.get());
    EXPECT_EQ(f.m->view, LAUNCHER_VIEW_SETTINGS);
    EXPECT_TRUE(hovers(1076 - 50, 47, "< Back"));
    ui.click(ImVec2(1076 - 50, 47), f.m.get());
    EXPECT_EQ(f.m->view, LAUNCHER_VIEW_DASHBOARD);

    static const RecompLauncherCModProvider provider{};
    f.info.mods = &provider;
    f.info.assist_tools_offered = 1;
    f.info.credits_text = "Made by the project.";
    f.init();
    const float first = 1076 - (3 * 6 + 4 * 110);
    EXPECT_TRUE(hovers(first + 5, 47, "Settings"));
    EXPECT_TRUE(hovers(first + 116 + 5, 47, "Mods"));
    EXPECT_TRUE(hovers(first + 232 + 5, 47, "Assist Tools"));
    EXPECT_TRUE(hovers(1076 - 5, 47, "Credits"));
    ui.click(ImVec2(1076 - 50, 47), f.m.get());
    EXPECT_EQ(f.m->view, LAUNCHER_VIEW_CREDITS);
    ui.click(ImVec2(1076 - 50, 47), f.m.get());  // "< Back"
    EXPECT_EQ(f.m->view, LAUNCHER_VIEW_DASHBOARD);

    f.info.credits_text = "";  // present but empty: no button
    f.info.mods = nullptr;
    f.info.assist_tools_offered = 0;
    f.init();
    EXPECT_TRUE(hovers(1076 - 5, 47, "Settings"));
}

TEST(LauncherFrame, PlayWithAFailedDiscIsOff) {
    Fixture f;
    f.info.verify_disc = fake_verify_disc;
    HeadlessUi ui;
    char why[160];
    verdict_of_test_disc = 3;
    f.init();
    EXPECT_FALSE(launcher_model_can_launch(f.m.get()));
    launcher_play_disabled_reason(f.m.get(), why, sizeof why);
    EXPECT_STREQ(why, "Select a verified Disc first");
    g_view.focus_play = true;
    ui.frames(f.m.get(), 3);
    ui.key(ImGuiKey_Enter, f.m.get());
    ui.click(ImVec2(1076 - 105, 880 - 24 - 46 + 23), f.m.get());
    EXPECT_EQ(f.m->exit_code, 0);

    verdict_of_test_disc = 1;
    launcher_model_set_rom(f.m.get(), f.dir.path("missing.cue").c_str());
    launcher_play_disabled_reason(f.m.get(), why, sizeof why);
    EXPECT_STREQ(why, "Select a valid Disc first");
    launcher_model_set_rom(f.m.get(), f.disc.c_str());
    EXPECT_TRUE(launcher_model_can_launch(f.m.get()));
    ui.click(ImVec2(1076 - 105, 880 - 24 - 46 + 23), f.m.get());
    EXPECT_EQ(f.m->exit_code, 1);
}

TEST(LauncherFrame, UseOpenBiosLeavesAnEmptyBiosPath) {
    Fixture f;
    f.info.bios_selectable = 1;
    const std::string bios = f.dir.write("scph.bin", std::string(512 * 1024, '\0'));
    f.init();
    launcher_model_set_bios_path(f.m.get(), bios.c_str());
    ASSERT_STRNE(f.m->settings.bios_path, "");
    HeadlessUi ui;
    launcher_model_set_view(f.m.get(), LAUNCHER_VIEW_SETTINGS);
    ui.frames(f.m.get(), 2);
    ASSERT_TRUE(ui.click_item(f.m.get(), "/system_", "Use OpenBIOS##system"));
    EXPECT_STREQ(f.m->settings.bios_path, "");
    ui.frames(f.m.get(), 2);
    ASSERT_GE(ui.find(f.m.get(), "/system_", "Use OpenBIOS##system").x, 0.0f);
    EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);  // OpenBIOS is already selected
}

TEST(LauncherFrame, EscapeEndsEveryCapture) {
    Fixture f;
    f.init();
    LauncherPlatform p{};
    const SDL_Event esc = key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    void (*begin[])(LauncherModel*) = {
        [](LauncherModel* m) { launcher_model_begin_capture(m, 4); },
        [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 4); },
        [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 9); },
        [](LauncherModel* m) { launcher_model_begin_camera_capture(m, 2); },
        [](LauncherModel* m) { launcher_model_begin_map_all(m); },
    };
    for (auto start : begin) {
        start(f.m.get());
        ASSERT_TRUE(f.m->capture_active || f.m->hotkey_capture || f.m->camera_capture);
        launcher_route_event(&p, f.m.get(), esc);
        EXPECT_FALSE(f.m->capture_active || f.m->hotkey_capture || f.m->camera_capture || f.m->map_all_active);
    }
    EXPECT_FALSE(p.quit_requested);
}

TEST(LauncherFrame, HotkeyCaptureWaitsForTheModifiedKey) {
    Fixture f;
    f.init();
    LauncherPlatform p{};
    launcher_model_begin_hk_capture(f.m.get(), 0);
    for (const SDL_Scancode mod : {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_RGUI})
        launcher_route_event(&p, f.m.get(), key_down(SDL_GetKeyFromScancode(mod, SDL_KMOD_NONE, false), mod));
    EXPECT_TRUE(f.m->hotkey_capture);
    EXPECT_EQ(read_file(f.dir.path("config.ini")).find("Shift"), std::string::npos);
    launcher_route_event(&p, f.m.get(), key_down(SDLK_F5, SDL_SCANCODE_F5, SDL_KMOD_LSHIFT));
    EXPECT_FALSE(f.m->hotkey_capture);
    EXPECT_STREQ(f.m->hotkey_names[0], "Shift+F5");
    EXPECT_NE(read_file(f.dir.path("config.ini")).find("Fullscreen = Shift+F5"), std::string::npos)
        << read_file(f.dir.path("config.ini"));
}

TEST(LauncherFrame, DropsAreRefusedWhileAJobRuns) {
    Fixture f;
    f.init();
    LauncherPlatform p{};
    const std::string other = f.dir.write("other.cue", kCue);
    SDL_Event drop{};
    drop.drop.type = SDL_EVENT_DROP_FILE;
    drop.drop.data = other.c_str();
    f.m->job_running = 1;
    launcher_route_event(&p, f.m.get(), drop);
    EXPECT_EQ(std::string(f.m->rom_path), f.disc);
    f.m->job_running = 0;
    launcher_route_event(&p, f.m.get(), drop);
    EXPECT_EQ(std::string(f.m->rom_path), other);
    SDL_Event quit{};
    quit.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    launcher_model_begin_capture(f.m.get(), 1);
    launcher_route_event(&p, f.m.get(), quit);
    EXPECT_TRUE(p.quit_requested);
    EXPECT_TRUE(f.m->capture_active);  // closing does not complete the capture
}

TEST(LauncherFrame, NewCardThroughTheDesktopSaveDialog) {
    Fixture f;
    f.init();
    // A stand-in zenity that answers the save dialog with a path in the test's folder.
    const std::string card = f.dir.path("cards/fresh.mcd");
    fs::create_directories(f.dir.root / "cards");
    const std::string zenity = f.dir.write("bin/zenity", "#!/bin/sh\necho '" + card + "'\n");
    ::chmod(zenity.c_str(), 0755);
    ScopedEnv path("PATH", (f.dir.path("bin") + ":/usr/bin:/bin").c_str());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    HeadlessUi ui;
    ui.frames(f.m.get(), 4);  // nested auto-sized children settle over a few frames
    ASSERT_TRUE(ui.click_item(f.m.get(), "/mcp0_", "New", 0));
    struct stat st {};
    ASSERT_EQ(::stat(card.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 131072);
    EXPECT_STREQ(f.m->settings.memcard1_path, card.c_str());
    EXPECT_EQ(f.m->memcard_blocks[0] & 0x7FFF, 0);
    EXPECT_TRUE(f.m->memcard_created[0] || f.m->memcard_inspected[0]);
}

// Enter plays after a visit to Settings or Mods through the page buttons (the clicked "< Back"
// keeps an unmarked focus of its own); while the keyboard has moved the marked focus to another
// item, Enter is that item's.
TEST(LauncherFrame, EnterPlaysAfterVisitingAPage) {
    mods_test::FakeMods mods;
    mods.feature("kv.demo", "wide", "Widescreen", "Display", 1);
    const struct {
        const char* page;
        float x;  // the page's header button; "< Back" is at the right end
    } pages[] = {{"Settings", 1076 - 116 - 50}, {"Mods", 1076 - 50}};
    for (const auto& p : pages) {
        Fixture f;
        f.info.verify_disc = fake_verify_disc;
        f.info.mods = &mods.table;
        f.init();
        HeadlessUi ui;
        g_view.focus_play = true;
        ui.frames(f.m.get(), 3);
        ui.click(ImVec2(p.x, 47), f.m.get());
        ASSERT_NE(f.m->view, LAUNCHER_VIEW_DASHBOARD) << p.page;
        ui.frames(f.m.get(), 2);
        ui.click(ImVec2(1076 - 50, 47), f.m.get());
        ASSERT_EQ(f.m->view, LAUNCHER_VIEW_DASHBOARD) << p.page;
        ui.frames(f.m.get(), 2);
        ui.key(ImGuiKey_Enter, f.m.get());
        EXPECT_EQ(f.m->exit_code, 1) << p.page;
    }
    // Tab marks the next item: Enter then presses that one (the Settings page button), not Play.
    Fixture f;
    f.info.verify_disc = fake_verify_disc;
    f.init();
    HeadlessUi ui;
    g_view.focus_play = true;
    ui.frames(f.m.get(), 3);
    ui.key(ImGuiKey_Tab, f.m.get());
    ui.frames(f.m.get(), 2);
    ui.key(ImGuiKey_Enter, f.m.get());
    EXPECT_EQ(f.m->exit_code, 0);
}

// A mod switched off on the Mods page waits for Play, and the page says so.
TEST(LauncherFrame, ModChangesSayTheyWaitForPlay) {
    mods_test::FakeMods mods;
    mods.feature("kv.demo", "wide", "Widescreen", "Display", 1);
    Fixture f;
    f.info.mods = &mods.table;
    f.init();
    launcher_model_set_view(f.m.get(), LAUNCHER_VIEW_MODS);
    HeadlessUi ui;
    ui.frames(f.m.get(), 3);
    EXPECT_FALSE(f.m->mods_pending);
    ImGuiWindow* list = HeadlessUi::window("/##mod_feature_list_");
    ASSERT_TRUE(list);
    RecompLauncherCModFeature& w = mods.features[0];
    const ImGuiID box = ImHashStr("##enabled", 0, ImHashStr(w.id, 0, ImHashStr(w.package_id, 0, list->ID)));
    const ImVec2 at = ui.find_id(f.m.get(), "/##mod_feature_list_", box);
    ASSERT_GE(at.x, 0.0f);
    ui.click(at, f.m.get());
    EXPECT_EQ(mods.features[0].enabled, 0);
    EXPECT_TRUE(f.m->mods_pending);
    EXPECT_STREQ(f.m->mod_status, "Changes apply when you press PLAY.");
    EXPECT_NE(ui.text(f.m.get()).find("Changes apply when you press PLAY."), std::string::npos);
    // A refused change says why. (The note above the list moved it down.)
    mods.fail_enable_on = mods.enable_calls + 1;
    const ImVec2 again = ui.find_id(f.m.get(), "/##mod_feature_list_", box);
    ASSERT_GE(again.x, 0.0f);
    ui.click(again, f.m.get());
    EXPECT_STREQ(f.m->mod_status, "provider said no");
}

// A file the launcher cannot write is shown above the page until dismissed.
TEST(LauncherFrame, FileNoticeShowsUntilDismissed) {
    Fixture f;
    f.init();
    HeadlessUi ui;
    // The page's body: the launcher window's own child "body" (its children's names go on).
    auto body_top = [] {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strncmp(w->Name, "##launcher/body_", 16) == 0 && !std::strchr(w->Name + 16, '/'))
                return w->Pos.y;
        return -1.0f;
    };
    ui.frames(f.m.get(), 2);
    const float body = body_top();
    ASSERT_GT(body, 0.0f);
    // keybinds.ini's folder is a file: the store cannot write the key captured into it.
    const std::string blocked = f.dir.write("blocked", "x") + "/keybinds.ini";
    launcher_binds_load(f.m.get(), f.config.c_str(), blocked.c_str());
    testing::internal::CaptureStderr();
    launcher_binds_set_button_slot(f.m.get(), 1, 6, 0, SDL_SCANCODE_K);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("launcher: cannot write " + blocked + ": Not a directory"), std::string::npos) << err;
    const std::string notice = "Could not save " + blocked + ": Not a directory";
    EXPECT_EQ(launcher_notice_text(), notice);
    ui.frames(f.m.get(), 2);
    EXPECT_NE(ui.text(f.m.get()).find(notice), std::string::npos);
    const float lowered = body_top();
    EXPECT_GT(lowered, body);
    // The notice's lines and their gap: one line here, more when the temporary folder's
    // path is long enough to wrap it.
    ImGuiWindow* main = ImGui::FindWindowByName("##launcher");
    const float wrap = std::max(100.0f, main->ContentRegionRect.GetWidth() - 72.0f);
    const float notice_h = ImGui::CalcTextSize(notice.c_str(), nullptr, false, wrap).y;
    EXPECT_LT(lowered, body + notice_h + 42) << notice_h;
    const ImVec2 ok = ui.find_in(f.m.get(), main, main->GetID("OK##file_notice"));
    ASSERT_GE(ok.x, 0.0f);
    ui.click(ok, f.m.get());
    EXPECT_STREQ(launcher_notice_text(), "");
    ui.frames(f.m.get(), 2);
    EXPECT_EQ(body_top(), body);
}
