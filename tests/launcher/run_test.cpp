// The launcher run entry with a stub in place of the UI loop: the stub ends the run with the exit
// code the test asks for, after editing the model as the UI would.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_capi.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/launcher_theme.h"
#include "launcher_test_util.h"

using namespace launcher_test;

namespace {

// What a test asks of the UI loop, and what that loop saw in return. The default code 2 ends the
// run as closed, so a test that wants Play or a relaunch has to set code itself.
struct Stub {
    int code = 2;
    std::string relaunch;   // copied into the model's relaunch path
    bool deselect = false;  // no game file selected when the loop ends
    // Seen by the stub.
    int calls = 0;
    LauncherTheme theme{};
    std::string window_title, model_title;
    int width = 0, height = 0;
};
// Global because launcher_backend_run has no parameter through which a test could pass it. Tests
// start from a fresh Stub so that nothing carries over from the test before.
Stub g_stub;

}  // namespace

// Defines the function that the run entry calls for its UI loop, so no real UI is drawn. Window
// title, size and theme are copied out here because the window and the model belong to the run and
// need not exist once it has returned.
int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    ++g_stub.calls;
    g_stub.theme = *theme;
    g_stub.window_title = SDL_GetWindowTitle(p->window);
    g_stub.model_title = m->title;
    g_stub.width = p->width;
    g_stub.height = p->height;
    if (g_stub.deselect) launcher_model_set_rom(m, nullptr);
    std::snprintf(m->relaunch_path, sizeof m->relaunch_path, "%s", g_stub.relaunch.c_str());
    m->settings.volume = 37;  // an edit Play must hand back
    m->exit_code = g_stub.code;
    return g_stub.code;
}

namespace {

// Everything one run needs, built anew for a test or a table row. t must precede cwd, which is
// built from t.root; members are destroyed in reverse, so cwd goes before the folder it refers to.
struct RunCase {
    TempDir t{"run"};
    ScopedCwd cwd{t.root};
    RecompLauncherCSettings settings{};
    RecompLauncherCGameInfo info{};
    char out[64];
    int result = -1;
    RunCase() {
        settings.volume = 80;
        std::strcpy(settings.bios_path, "/bios/scph.bin");
        info.title = "Zandrovo";
        info.system_label = "PLAYSTATION";
        info.system_id = "psx";
        std::memset(out, '#', sizeof out);
    }
    // out_size is passed on as the claimed capacity, separate from the real 64 bytes, so it must
    // not exceed 64. With with_info false the run gets a null game info.
    int go(const char* disc, size_t out_size, bool with_info = true, const char* title = "Zandrovo - Launcher") {
        g_stub.calls = 0;
        return result = recomp_launcher_run_window(title, &settings, with_info ? &info : nullptr, "ignored", disc, out,
                                                   out_size);
    }
};

TEST(LauncherRun, ExitCodesGiveTheirResults) {
    const struct {
        int code;
        int result;
        bool committed;
    } cases[] = {{1, RECOMP_LAUNCHER_PLAY, true},     {3, RECOMP_LAUNCHER_RELAUNCH, true}, {2, RECOMP_LAUNCHER_CLOSED, false},
                 {0, RECOMP_LAUNCHER_CLOSED, false},  {4, RECOMP_LAUNCHER_CLOSED, false},  {-1, RECOMP_LAUNCHER_CLOSED, false}};
    for (const auto& c : cases) {
        // A fresh stub and a fresh RunCase per row keep one row's volume and path out of the next.
        g_stub = Stub{};
        g_stub.code = c.code;
        RunCase r;
        const RecompLauncherCSettings before = r.settings;
        EXPECT_EQ(r.go("/discs/game.cue", sizeof r.out), c.result) << c.code;
        EXPECT_EQ(g_stub.calls, 1);
        if (c.committed) {
            EXPECT_EQ(r.settings.volume, 37) << c.code;
            EXPECT_STREQ(r.out, "/discs/game.cue") << c.code;
        } else {
            // The stub set the model's volume to 37 here too; the caller still has 80 because the
            // edit is copied back only for Play and a relaunch.
            EXPECT_EQ(std::memcmp(&r.settings, &before, sizeof before), 0) << c.code;  // byte for byte
            EXPECT_EQ(r.out[0], '#') << c.code;                                        // out untouched
        }
    }
    // The window was opened with the title at the fitted request, the model from the game info.
    EXPECT_EQ(g_stub.window_title, "Zandrovo - Launcher");
    EXPECT_EQ(g_stub.model_title, "Zandrovo");
    EXPECT_EQ(g_stub.width, 1100);
    EXPECT_EQ(g_stub.height, 880);
}

TEST(LauncherRun, OutPathRules) {
    const struct {
        const char* what;
        const char* disc;
        bool deselect;
        size_t capacity;
        const char* want;
    } cases[] = {
        {"selected image", "/discs/game.cue", false, 64, "/discs/game.cue"},
        {"capacity 8 keeps 7 characters", "/discs/game.cue", false, 8, "/discs/"},
        {"capacity 1 gives the empty text", "/discs/game.cue", false, 1, ""},
        {"nothing selected: the disc path passed in", "/discs/other.cue", true, 64, "/discs/other.cue"},
        {"nothing selected and no disc path", nullptr, true, 64, ""},
    };
    for (const auto& c : cases) {
        g_stub = Stub{};
        g_stub.code = 1;
        g_stub.deselect = c.deselect;
        RunCase r;
        EXPECT_EQ(r.go(c.disc, c.capacity), RECOMP_LAUNCHER_PLAY) << c.what;
        EXPECT_STREQ(r.out, c.want) << c.what;
        // At the full capacity of 64 there is no byte after it to look at, and the index would
        // leave the array.
        if (c.capacity < sizeof r.out) {
            EXPECT_EQ(r.out[c.capacity], '#') << c.what;  // nothing past the capacity
        }
    }
    // No out buffer, or a capacity of 0: nothing written, the settings still handed back.
    g_stub = Stub{};
    g_stub.code = 1;
    RunCase r;
    EXPECT_EQ(recomp_launcher_run_window(nullptr, &r.settings, &r.info, nullptr, "/d.cue", nullptr, 64), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(r.settings.volume, 37);
    EXPECT_EQ(g_stub.window_title, "Launcher");  // a null title
    EXPECT_EQ(r.go("/d.cue", 0), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(r.out[0], '#');
}

TEST(LauncherRun, RelaunchStore) {
    char exe[512];
    std::memset(exe, '#', sizeof exe);
    // The store belongs to the process, not to a run. This holds in whatever order the tests run:
    // no other test gets a non-empty path through a relaunch, and this one ends with the store
    // empty.
    EXPECT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 0);  // before any run
    EXPECT_EQ(exe[0], '#');

    g_stub = Stub{};
    g_stub.code = 3;
    g_stub.relaunch = "/build/kestrovan-product";
    RunCase r;
    EXPECT_EQ(r.go("/discs/game.cue", sizeof r.out), RECOMP_LAUNCHER_RELAUNCH);
    EXPECT_STREQ(r.out, "/discs/game.cue");
    ASSERT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 1);
    EXPECT_STREQ(exe, "/build/kestrovan-product");
    // The size counts the terminator: 8 gives the seven characters of "/build/". A cut copy still
    // returns 1, and reading does not empty the store.
    ASSERT_EQ(recomp_launcher_relaunch_exe(exe, 8), 1);
    EXPECT_STREQ(exe, "/build/");
    EXPECT_EQ(recomp_launcher_relaunch_exe(nullptr, 64), 0);
    EXPECT_EQ(recomp_launcher_relaunch_exe(exe, 0), 0);

    // Any later run empties the store on entry: Play leaves it empty.
    g_stub.code = 1;
    // g_stub.relaunch is still set, so the model carries a path during this run; it is the exit
    // code that decides whether the path is kept.
    EXPECT_EQ(r.go("/discs/game.cue", sizeof r.out), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 0);

    // A relaunch with no path in the model is still a relaunch; the store stays empty.
    g_stub.code = 3;
    g_stub.relaunch = "";
    EXPECT_EQ(r.go("/discs/game.cue", sizeof r.out), RECOMP_LAUNCHER_RELAUNCH);
    EXPECT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 0);
}

TEST(LauncherRun, NoDisplayReturnsTwoAndTouchesNothing) {
    g_stub = Stub{};
    g_stub.code = 1;
    g_stub.relaunch = "/x";
    RunCase r;
    const RecompLauncherCSettings before = r.settings;
    // Override priority makes the hint win over a video driver set in the environment. SDL_Init
    // then finds no driver of that name and fails before a window exists.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    testing::internal::CaptureStderr();
    const int result = r.go("/discs/game.cue", sizeof r.out);
    const std::string err = testing::internal::GetCapturedStderr();
    // Other runs need a working display again, so the hint is taken back and SDL is shut down to
    // make the next run start it anew.
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    SDL_Quit();
    EXPECT_EQ(result, RECOMP_LAUNCHER_NO_WINDOW);
    EXPECT_EQ(g_stub.calls, 0);
    EXPECT_EQ(std::memcmp(&r.settings, &before, sizeof before), 0);
    EXPECT_EQ(r.out[0], '#');
    EXPECT_EQ(err.rfind("[launcher] SDL_Init failed: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The accent colour (slot 7) tells the themes apart.
const struct {
    const char* name;
    const char* id;
    // Must differ between the rows, because theme_name tells themes apart by this value alone.
    float accent[3];
    float bg[3];
    int scanlines;
} kThemes[] = {
    {"PlayStation", "psx", {0.18f, 0.49f, 1.0f}, {0.039f, 0.047f, 0.078f}, 0},
    {"Game Boy Advance", "gba", {0.463f, 0.427f, 0.945f}, {0.047f, 0.043f, 0.09f}, 0},
    {"Game Boy Color", "gbc", {0.859f, 0.239f, 0.616f}, {0.055f, 0.039f, 0.063f}, 0},
    {"Game Boy", "gb", {0.545f, 0.675f, 0.059f}, {0.043f, 0.055f, 0.031f}, 0},
    {"Genesis", "genesis", {0.09f, 0.635f, 0.902f}, {0.035f, 0.047f, 0.075f}, 1},
    {"Nintendo DS", "nds", {0.078f, 0.788f, 0.886f}, {0.035f, 0.043f, 0.055f}, 0},
    {"Nintendo 64", "n64", {0.878f, 0.227f, 0.184f}, {0.075f, 0.078f, 0.086f}, 0},
    {"NES", "nes", {0.898f, 0.196f, 0.153f}, {0.051f, 0.055f, 0.063f}, 1},
    {"default", "other", {0.604f, 0.361f, 1.0f}, {0.039f, 0.051f, 0.086f}, 1},
};

// The floats are compared exactly, so a theme must carry the very values written in the table. An
// accent outside the table gives "?", which fails against the expected name.
std::string theme_name(const LauncherTheme& t) {
    for (const auto& k : kThemes)
        if (t.colour[LTC_ACCENT][0] == k.accent[0] && t.colour[LTC_ACCENT][1] == k.accent[1] &&
            t.colour[LTC_ACCENT][2] == k.accent[2])
            return k.name;
    return "?";
}

// Ids are matched by their beginning and without regard to case: GBA-sp is a Game Boy Advance, and
// gbx falls to Game Boy because it is neither gba nor gbc. snes stays at the default since nes is
// not at its start.
TEST(LauncherTheme, ChoiceBySystemId) {
    const struct {
        const char* id;
        const char* theme;
    } cases[] = {{"psx", "PlayStation"},   {"PS1", "PlayStation"},     {"ps2", "PlayStation"},  {"p", "default"},
                 {"gba", "Game Boy Advance"}, {"GBA-sp", "Game Boy Advance"}, {"gbc", "Game Boy Color"},
                 {"gb", "Game Boy"},       {"gbx", "Game Boy"},        {"GB", "Game Boy"},      {"g", "default"},
                 {"genesis", "Genesis"},   {"ge", "Genesis"},          {"nds", "Nintendo DS"},  {"nd", "default"},
                 {"n64", "Nintendo 64"},   {"N64x", "Nintendo 64"},    {"NX4", "default"},      {"nes", "NES"},
                 {"NES", "NES"},           {"snes", "default"},        {"other", "default"},    {"", "default"},
                 {nullptr, "default"}};
    for (const auto& c : cases) {
        const LauncherTheme t = launcher_theme_for_system(c.id);
        // A null char pointer must not be streamed, so a null id is named in words.
        EXPECT_EQ(theme_name(t), c.theme) << (c.id ? c.id : "(null)");
    }
    // Every theme's values, the shared slots and the metrics.
    for (const auto& k : kThemes) {
        const LauncherTheme t = launcher_theme_for_system(k.id);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(t.colour[LTC_BG][i], k.bg[i]) << k.name;
        EXPECT_EQ(t.scanlines, k.scanlines) << k.name;
        // Alpha is 1 in slots 0 to 15; LTC_SHADOW, checked below with 0.18, therefore lies outside
        // this range.
        for (int s = 0; s < 16; ++s) EXPECT_EQ(t.colour[s][3], 1.0f) << k.name << " slot " << s;
        EXPECT_EQ(t.colour[LTC_GOOD][1], 0.89f);
        EXPECT_EQ(t.colour[LTC_WARN][0], 0.961f);
        EXPECT_EQ(t.colour[LTC_FOCUS][2], 0.902f);
        EXPECT_EQ(t.colour[LTC_SHADOW][3], 0.18f);
        EXPECT_EQ(t.space_xs + t.space_sm + t.space_md + t.space_lg, 52.0f);
        EXPECT_EQ(t.radius_sm, 6.0f);
        EXPECT_EQ(t.radius_lg, 14.0f);
        EXPECT_EQ(t.row_height, 44.0f);
        EXPECT_EQ(t.font_size, 18.0f);
        EXPECT_EQ(t.metric_34, 34.0f);
        EXPECT_EQ(t.metric_13, 13.0f);
        EXPECT_EQ(t.focus_ring_width, 2.5f);
    }
}

TEST(LauncherTheme, TheRunUsesTheGameInfosSystem) {
    const struct {
        const char* id;
        bool with_info;
        const char* theme;
    } cases[] = {{"psx", true, "PlayStation"}, {"n64", true, "Nintendo 64"}, {nullptr, true, "default"},
                 {"psx", false, "default"}};
    for (const auto& c : cases) {
        g_stub = Stub{};
        // The stub's default code closes the run, which is enough: the theme is seen as soon as
        // the loop is called.
        RunCase r;
        r.info.system_id = c.id;
        r.go("/d.cue", sizeof r.out, c.with_info);
        EXPECT_EQ(theme_name(g_stub.theme), c.theme) << (c.id ? c.id : "(null)") << " " << c.with_info;
        if (!c.with_info) {
            EXPECT_EQ(g_stub.model_title, "Unknown Game");
        }
    }
}

}  // namespace
