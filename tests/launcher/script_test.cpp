// LNG_SCRIPT: reading the command list, each command's effect on the model and on SDL's event
// queue, and screenshots of the launcher window (under the test command's X server).
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_capi.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher_test_util.h"
#include "png_test_util.h"

using namespace launcher_test;

namespace {

// Drives the launcher through the text in LNG_SCRIPT and looks at what the commands leave behind:
// the parsed list, model fields, SDL events, stderr lines and PNG files. read_script loads a text
// and returns its commands; the list stays in launcher_debug's shared state after the variable's
// scope ends, so launcher_debug_step can then work through it, one step per frame. Stepper wraps
// this with a model and no window, while later tests open a real window or run the whole UI loop.
// Because the list is shared, a reset comes before a load and after tests that step through a
// script.
std::vector<std::string> read_script(const char* text) {
    ScopedEnv env("LNG_SCRIPT", text);
    launcher_debug_reset();
    launcher_debug_init();
    std::vector<std::string> cmds;
    for (int i = 0; i < launcher_debug_command_count(); ++i) cmds.push_back(launcher_debug_command(i));
    return cmds;
}

TEST(LauncherScript, Parsing) {
    using V = std::vector<std::string>;
    // Seventy short commands come to 550 characters, so this text meets the limit on the number of
    // commands and not the one on length.
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "wait:" + std::to_string(i) + ";";
    // A single command of 3005 characters, which meets the length limit instead.
    const std::string long_text = "shot:" + std::string(3000, 'x');
    const struct {
        const char* what;
        std::string text;
        V want;
        // Whether a summary line is expected on stderr; a text that yields no command must stay
        // silent.
        bool message;
    } cases[] = {
        {"semicolons and spaces only", " ;; ; ;  ", {}, false},
        {"leading spaces dropped, trailing kept", " view:settings; wait:2 ;quit", {"view:settings", "wait:2 ", "quit"}, true},
        {"one command without ';'", "quit", {"quit"}, true},
        {"empty pieces skipped", ";;key:Return;;;", {"key:Return"}, true},
        {"tabs are not spaces", "\tquit", {"\tquit"}, true},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_script(c.text.c_str()), c.want) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        // Script mode follows the parsed list, not the variable: a text of spaces and semicolons
        // is set but leaves it off.
        EXPECT_EQ(launcher_debug_active(), !c.want.empty()) << c.what;
        EXPECT_EQ(err, c.message ? "[dbg] script: " + std::to_string(c.want.size()) + " commands\n" : "") << c.what;
    }
    testing::internal::CaptureStderr();
    const V many = read_script(seventy.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
    ASSERT_EQ(many.size(), 64u);
    // The first 64 commands are kept, numbered 0 to 63, and the last six are dropped.
    EXPECT_EQ(many.back(), "wait:63");
    // The text is cut at 2047 characters.
    const V cut = read_script(long_text.c_str());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].size(), 2047u);
    // Unset: nothing read.
    launcher_debug_reset();
    {
        // The reset just before matters: the long command read above is still loaded, and could
        // make the script look active.
        ScopedEnv env("LNG_SCRIPT", nullptr);
        launcher_debug_init();
    }
    EXPECT_FALSE(launcher_debug_active());
}

// A PlayStation model and SDL's event queue for stepping through a script without a window.
struct Stepper {
    RecompLauncherCGameInfo info{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Stepper(const char* script) {
        // The event subsystem is enough for a queue, so these tests need no display.
        EXPECT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        info.title = "Zandrovo";
        info.system_label = "PLAYSTATION";
        launcher_model_init(m.get(), nullptr, &info, nullptr);
        // Swallows the "script: N commands" line, so that what step() returns holds just the
        // output of the step itself.
        testing::internal::CaptureStderr();
        read_script(script);
        testing::internal::GetCapturedStderr();
        // Empties the queue of anything SDL put there while starting, since QueuedEvents compares
        // exact event counts.
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    ~Stepper() {
        // Drops commands the test did not reach, which would otherwise stay loaded for the next
        // one.
        launcher_debug_reset();
        SDL_Quit();
    }
    // Plays one frame of the script with no platform and returns what it wrote to stderr. A frame
    // takes at most one command, so tests can look at the model between two commands.
    std::string step() {
        testing::internal::CaptureStderr();
        launcher_debug_step(nullptr, m.get());
        return testing::internal::GetCapturedStderr();
    }
    // Drains the queue by polling, so a second call right after returns nothing and each batch
    // belongs to the steps since the last call.
    std::vector<SDL_Event> events() {
        std::vector<SDL_Event> out;
        SDL_Event e;
        while (SDL_PollEvent(&e)) out.push_back(e);
        return out;
    }
};

TEST(LauncherScript, ModelCommands) {
    // Thirteen commands, of which the last must not run. The steps below match them one by one, so
    // a command added here needs its own step at the same place.
    Stepper s("player:12;player:-3;player:4;view:credits;view:bogus;view:assist_tools;view:settings;capbtn:3;"
              "caphk:2;capbtn:24;frobnicate;quit;player:1");
    LauncherModel* m = s.m.get();
    s.step();
    // Player numbers are clamped to 0 through 7: 12 gives 7 and -3 gives 0.
    EXPECT_EQ(m->player, 7);
    s.step();
    EXPECT_EQ(m->player, 0);
    s.step();
    EXPECT_EQ(m->player, 4);
    s.step();
    EXPECT_EQ(m->view, LAUNCHER_VIEW_CREDITS);
    s.step();
    EXPECT_EQ(m->view, LAUNCHER_VIEW_CREDITS);  // unknown names are consumed silently
    s.step();
    EXPECT_EQ(m->view, LAUNCHER_VIEW_ASSIST_TOOLS);
    s.step();
    EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS);
    s.step();
    EXPECT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_button, 3);
    s.step();
    EXPECT_EQ(m->hotkey_capture, 1);
    EXPECT_EQ(m->hotkey_index, 2);
    // Starting a hotkey capture ends the button capture begun one step earlier, so the two are not
    // waiting for input together.
    EXPECT_EQ(m->capture_active, 0);
    s.step();  // 24 is past the PlayStation pad's inputs
    EXPECT_EQ(m->capture_active, 0);
    // An unknown command is reported and used up; the next step goes on with "quit".
    EXPECT_EQ(s.step(), "[dbg] unknown command: frobnicate\n");
    EXPECT_EQ(m->exit_code, 0);
    s.step();
    EXPECT_EQ(m->exit_code, 2);
    s.step();  // the run is ending: nothing more is done
    EXPECT_EQ(m->player, 4);
}

// A wait of n takes n + 1 steps: "wait:2" fills steps 0, 1 and 2, and player 1 is set at step 3.
// "wait:-4" and "wait:0x" count as 0 and take one step each, namely 4 and 6.
TEST(LauncherScript, WaitsAndTheEnd) {
    Stepper s("wait:2;player:1;wait:-4;player:2; wait:0x;player:3");
    LauncherModel* m = s.m.get();
    const int want[] = {0, 0, 0, 1, 1, 2, 2, 3};  // player after each step
    for (int i = 0; i < 8; ++i) {
        s.step();
        EXPECT_EQ(m->player, want[i]) << "step " << i;
    }
    // The last command does not end the run itself; the launcher closes on the step after it, when
    // none is left.
    EXPECT_EQ(m->exit_code, 0);
    s.step();  // every command done: the launcher closes
    EXPECT_EQ(m->exit_code, 2);
}

TEST(LauncherScript, SeventyCommandsRunSixtyFourThenClose) {
    std::string text;
    for (int i = 0; i < 70; ++i) text += "player:" + std::to_string(i % 8) + ";";
    Stepper s(text.c_str());
    int steps = 0;
    // The bound of 100 stops the loop if the script never sets an exit code.
    while (s.m->exit_code == 0 && steps < 100) {
        s.step();
        ++steps;
    }
    // Sixty-four commands take a step each, and one more step finds the list used up and closes.
    EXPECT_EQ(steps, 65);
    EXPECT_EQ(s.m->player, 63 % 8);
    EXPECT_EQ(s.m->exit_code, 2);
}

TEST(LauncherScript, QueuedEvents) {
    // "escape" in lower case still finds the Escape key, so key names are matched without regard
    // to case.
    Stepper s("key:escape;key:Return;key:No Such Key;key:Shift+Return;click:12.5,40;click:1;drop:/discs/game.cue;size:0x10;shot:x.png");
    s.step();
    s.step();
    // Two key commands give four events, a press and a release each, in script order.
    auto ev = s.events();
    ASSERT_EQ(ev.size(), 4u);
    const struct {
        Uint32 type;
        SDL_Keycode key;
        SDL_Scancode sc;
    } keys[] = {{SDL_EVENT_KEY_DOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE},
                {SDL_EVENT_KEY_UP, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE},
                {SDL_EVENT_KEY_DOWN, SDLK_RETURN, SDL_SCANCODE_RETURN},
                {SDL_EVENT_KEY_UP, SDLK_RETURN, SDL_SCANCODE_RETURN}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ev[i].type, keys[i].type) << i;
        EXPECT_EQ(ev[i].key.key, keys[i].key) << i;
        EXPECT_EQ(ev[i].key.scancode, keys[i].sc) << i;
        EXPECT_EQ(ev[i].key.mod, SDL_KMOD_NONE) << i;
        EXPECT_EQ(ev[i].key.down, keys[i].type == SDL_EVENT_KEY_DOWN) << i;
    }
    EXPECT_EQ(s.step(), "[dbg] unknown key: No Such Key\n");
    EXPECT_TRUE(s.events().empty());
    // A key is pressed alone: a modifier written in front is no part of a key name.
    EXPECT_EQ(s.step(), "[dbg] unknown key: Shift+Return\n");
    EXPECT_TRUE(s.events().empty());

    s.step();
    ev = s.events();
    // A click first moves the pointer to the spot, then presses and releases there, so code that
    // follows motion events already knows the position.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, SDL_EVENT_MOUSE_MOTION);
    EXPECT_EQ(ev[0].motion.x, 12.5f);
    EXPECT_EQ(ev[0].motion.y, 40.0f);
    EXPECT_EQ(ev[1].type, SDL_EVENT_MOUSE_BUTTON_DOWN);
    EXPECT_EQ(ev[1].button.button, SDL_BUTTON_LEFT);
    EXPECT_EQ(ev[1].button.clicks, 1);
    EXPECT_EQ(ev[1].button.x, 12.5f);
    EXPECT_EQ(ev[2].type, SDL_EVENT_MOUSE_BUTTON_UP);
    EXPECT_EQ(ev[2].button.y, 40.0f);
    s.step();  // "click:1" does not parse: consumed silently
    EXPECT_TRUE(s.events().empty());

    s.step();
    ev = s.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, SDL_EVENT_DROP_FILE);
    EXPECT_STREQ(ev[0].drop.data, "/discs/game.cue");
    // Without a window, size and shot do nothing.
    EXPECT_EQ(s.step(), "");
    EXPECT_EQ(s.step(), "");
    EXPECT_TRUE(s.events().empty());
}

using GlScissor = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei);
using GlEnable = void(APIENTRY*)(GLenum);

// Clears the window dark blue with a red block in its top-left corner (GL's origin is the
// bottom left), so a shot shows whether its rows were turned the right way up.
void draw_marker(const LauncherPlatform& p) {
    // Looked up at run time through SDL, so a GL context must be current: call this after
    // launcher_platform_open.
    auto scissor = reinterpret_cast<GlScissor>(SDL_GL_GetProcAddress("glScissor"));
    auto enable = reinterpret_cast<GlEnable>(SDL_GL_GetProcAddress("glEnable"));
    auto disable = reinterpret_cast<GlEnable>(SDL_GL_GetProcAddress("glDisable"));
    launcher_gl_clear(p.pixel_width, p.pixel_height, 0.0f, 0.0f, 0.5f, 1.0f);
    // The scissor box limits the second clear, although that one also passes the full window size.
    enable(GL_SCISSOR_TEST);
    // Counted from the bottom: in a 700 pixel high window the box covers GL rows 660 to 699, which
    // are rows 0 to 39 of the picture.
    scissor(0, p.pixel_height - 40, 60, 40);
    launcher_gl_clear(p.pixel_width, p.pixel_height, 1.0f, 0.0f, 0.0f, 1.0f);
    // Left on, the box would also limit the next frame's blue clear.
    disable(GL_SCISSOR_TEST);
}

TEST(LauncherScript, ShotsOfTheWindow) {
    TempDir t("shots");
    const std::string first = t.path("first.png"), resized = t.path("resized.png");
    const std::string missing = t.path("no-such-folder/shot.png");
    const std::string script = "shot:" + first + ";size:640x480;shot:" + resized + ";shot:" + missing + ";size:0x300";
    // Fixes the usable screen area, so the window sizes below don't depend on the display the test
    // runs on.
    ScopedEnv bounds("LNG_FORCE_USABLE_BOUNDS", "1920x1080");
    LauncherPlatform p{};
    ASSERT_TRUE(launcher_platform_open(&p, "shot test", 900, 700));
    RecompLauncherCGameInfo info{};
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    testing::internal::CaptureStderr();
    read_script(script.c_str());
    std::string log;
    // Five commands, one per frame. The marker is drawn before the step because a shot reads the
    // frame just drawn, and presenting comes last because the back buffer's content is undefined
    // after a swap. The resize in the second frame is picked up by draw_marker in the third.
    for (int frame = 0; frame < 5; ++frame) {
        draw_marker(p);
        launcher_debug_step(&p, m.get());
        launcher_platform_present(&p);
    }
    log = testing::internal::GetCapturedStderr();
    // Read before closing, while the platform still describes the open window.
    const int last_w = p.width, last_h = p.height;
    launcher_platform_close(&p);
    launcher_debug_reset();

    EXPECT_NE(log.find("[dbg] shot -> " + first + " (900x700)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[dbg] shot -> " + resized + " (640x480)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[dbg] shot FAILED -> " + missing + "\n"), std::string::npos) << log;
    // A failed shot must not create the folder it lacked.
    EXPECT_FALSE(std::filesystem::exists(t.path("no-such-folder")));
    EXPECT_EQ(last_w, 640);  // "size:0x300" changed nothing
    EXPECT_EQ(last_h, 480);

    for (const auto& [path, w, h] : {std::tuple{first, 900, 700}, std::tuple{resized, 640, 480}}) {
        const Png png(path);
        ASSERT_EQ(png.w, w) << path;
        ASSERT_EQ(png.h, h) << path;
        // The blue of 0.5 is stored as 128, from 0.5 × 255 = 127.5 rounded up.
        const unsigned char red[3] = {255, 0, 0}, blue[3] = {0, 0, 128};
        EXPECT_EQ(std::memcmp(png.at(0, 0), red, 3), 0) << path;
        // Column 59, row 39 is the last red pixel of the 60 by 40 block and column 60 the first
        // blue one, so a shift by one pixel shows.
        EXPECT_EQ(std::memcmp(png.at(59, 39), red, 3), 0) << path;
        EXPECT_EQ(std::memcmp(png.at(60, 39), blue, 3), 0) << path;
        // The bottom-left corner would be red if the rows were stored upside down.
        EXPECT_EQ(std::memcmp(png.at(0, h - 1), blue, 3), 0) << path;
        EXPECT_EQ(std::memcmp(png.at(w - 1, h - 1), blue, 3), 0) << path;
    }
    // Empty or negative sizes are refused, here even with the window already closed.
    EXPECT_FALSE(launcher_capture_png(first.c_str(), 0, 10));
    EXPECT_FALSE(launcher_capture_png(first.c_str(), 10, -1));
}

// The whole run with the launcher's own UI loop: the script resizes the window, takes a shot of
// the drawn launcher and ends the run as closed.
TEST(LauncherScript, ScriptedRunEndsClosed) {
    TempDir t("scripted_run");
    // Relative paths used during the run resolve inside the temporary folder.
    ScopedCwd cwd(t.root);
    const std::string shot = t.path("run.png");
    ScopedEnv script("LNG_SCRIPT", ("size:800x620;wait:1;shot:" + shot).c_str());
    ScopedEnv bounds("LNG_FORCE_USABLE_BOUNDS", nullptr);
    launcher_debug_reset();
    RecompLauncherCSettings settings{};
    settings.volume = 55;
    // Kept to show that a run that ends as closed leaves the caller's settings as they were, byte
    // for byte.
    const RecompLauncherCSettings before = settings;
    RecompLauncherCGameInfo info{};
    info.title = "Zandrovo";
    info.system_label = "PLAYSTATION";
    info.system_id = "psx";
    // The marker text shows whether the output buffer was written; a closed run must leave it
    // alone.
    char out[64] = "untouched";
    testing::internal::CaptureStderr();
    const int result = recomp_launcher_run_window("Scripted", &settings, &info, nullptr, nullptr, out, sizeof out);
    const std::string log = testing::internal::GetCapturedStderr();
    launcher_debug_reset();
    EXPECT_EQ(result, RECOMP_LAUNCHER_CLOSED) << log;
    EXPECT_EQ(std::memcmp(&settings, &before, sizeof before), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_NE(log.find("[dbg] script: 3 commands\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[dbg] shot -> " + shot + " (800x620)\n"), std::string::npos) << log;
    const Png png(shot);
    ASSERT_EQ(png.w, 800);
    ASSERT_EQ(png.h, 620);
    // Under the footer the PlayStation theme's background, 0.039 0.047 0.078, shows; in the
    // footer's right half the blue Play button.
    EXPECT_NEAR(png.at(400, 612)[0], 10, 2);
    EXPECT_NEAR(png.at(400, 612)[1], 12, 2);
    EXPECT_NEAR(png.at(400, 612)[2], 20, 2);
    // Counts strongly blue pixels among the 26400 of a 220 by 120 area. Asking for just over 2000
    // finds the button without fixing its exact place or its text.
    int blue = 0;
    for (int y = 480; y < 600; ++y)
        for (int x = 560; x < 780; ++x) blue += png.at(x, y)[2] > 200 && png.at(x, y)[0] < 100;
    EXPECT_GT(blue, 2000);
}

TEST(LauncherScript, SmokeFramesEndTheRun) {
    TempDir t("smoke_run");
    ScopedCwd cwd(t.root);
    RecompLauncherCSettings settings{};
    RecompLauncherCGameInfo info{};
    info.system_label = "PLAYSTATION";
    char out[64];
    launcher_debug_reset();
    // With no script loaded, the frame count is what ends this run.
    ScopedEnv script("LNG_SCRIPT", nullptr);
    ScopedEnv smoke("LNG_SMOKE_FRAMES", "3");
    // The loop stops after three drawn frames with exit code 2, which the entry hands on as closed.
    EXPECT_EQ(recomp_launcher_run_window("Smoke", &settings, &info, nullptr, "/d.cue", out, sizeof out),
              RECOMP_LAUNCHER_CLOSED);
    EXPECT_EQ(launcher_backend_frames_presented(), 3);
    EXPECT_EQ(launcher_backend_last_result(), 2);
}

}  // namespace
