// Tables of the launcher view's small functions: asset paths, pad code texts, left elision, the
// fitted picture, the panel registry, the hotkey table's columns, shader preset discovery and
// the built-in picker's matching and switch.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "launcher_test_util.h"
#include "ui_test_util.h"

using namespace launcher_test;
using namespace ui_test;

// Every expected value joins the executable's folder and a relative path by plain concatenation,
// so the base has to end in exactly the slash that the join needs.
TEST(LauncherUiUnits, AssetPaths) {
    std::string base = SDL_GetBasePath();
    // Stops the test here because back() on an empty string is undefined.
    ASSERT_FALSE(base.empty());
    ASSERT_EQ(base.back(), '/');
    const struct {
        const char* in;
        std::string want;
    } cases[] = {
        {"C:\\games\\art\\box.tga", "C:/games/art/box.tga"},  // drive letter: slashes, otherwise as it is
        {"/usr/share/kv/box.tga", "/usr/share/kv/box.tga"},    // absolute: unchanged
        {"assets/img/pad.tga", base + "assets/img/pad.tga"},  // relative: beside the executable, one slash
        {nullptr, base},                                       // none: the executable's folder
        {"assets\\fonts\\x.ttf", base + "assets/fonts/x.ttf"},
        {"c:", base + "c:"},  // too short to be a drive path
    };
    for (const auto& c : cases) EXPECT_EQ(asset(c.in), c.want) << (c.in ? c.in : "(null)");
}

// The table pins down the code's numeric ranges. From 1 a code is a button number plus one. From
// 100 it is 100 + 2 * axis, plus 1 for the positive direction, so 109 is axis 4 positive. From
// 1000 it is 1000 plus a bit mask of buttons held together, so 1080 has bits 4 and 6 set: select
// and start. Zero, negative codes and an empty mask are all unbound.
TEST(LauncherUiUnits, PadCodeLabels) {
    const struct {
        int code;
        const char* want;
    } cases[] = {
        {1, "a"},             // button 0
        {5, "select"},        // back
        {8, "l3"},            // left stick click
        {9, "r3"},            // right stick click
        {10, "l1"},           // left shoulder
        {11, "r1"},           // right shoulder
        {12, "dpup"},         // SDL's own name
        {7, "start"},         //
        {101, "leftx+"},      // axis 0 positive
        {100, "leftx-"},      // axis 0 negative
        {109, "lefttrigger+"},
        {111, "righttrigger+"},
        {1003, "a + b"},      // chord of buttons 0 and 1
        {1000 + (1 << 4) + (1 << 6), "select + start"},
        {1000, "(unbound)"},  // a chord of nothing
        {0, "(unbound)"},
        {-7, "(unbound)"},
    };
    for (const auto& c : cases) {
        char out[48];
        settings_pad_label(c.code, out);
        EXPECT_STREQ(out, c.want) << c.code;
    }
    // This function takes the SDL button number itself, not the pad code, which is one higher:
    // back is button 4 here and code 5 in the table above.
    EXPECT_STREQ(settings_pad_button_label(SDL_GAMEPAD_BUTTON_BACK), "select");
    EXPECT_STREQ(settings_pad_button_label(SDL_GAMEPAD_BUTTON_INVALID), "button");
}

TEST(LauncherUiUnits, ElideLeft) {
    HeadlessUi ui;
    // Measuring text needs a current font, which Dear ImGui sets up in NewFrame, so the frame is
    // opened although nothing is drawn.
    ImGui::NewFrame();
    char out[384];
    elide_left("short.cue", 500, out, sizeof out);
    EXPECT_STREQ(out, "short.cue");
    const std::string path = "/home/player/games/playstation/some very long folder name/disc image.cue";
    elide_left(path.c_str(), 120, out, sizeof out);
    const std::string got = out;
    // rfind with position 0 can only match at the start, so this asks whether the result begins
    // with the ellipsis, which is three bytes in UTF-8.
    EXPECT_EQ(got.rfind("\xE2\x80\xA6", 0), 0u) << got;
    // What follows the three ellipsis bytes must be the unchanged end of the path; got.size() - 3
    // is the number of path bytes that were kept.
    EXPECT_EQ(path.substr(path.size() - (got.size() - 3)), got.substr(3));
    EXPECT_LE(ImGui::CalcTextSize(out).x, 120.0f);
    // Keeping one more byte would not fit.
    const std::string longer = "\xE2\x80\xA6" + path.substr(path.size() - (got.size() - 3) - 1);
    // Together with the upper bound above, this shows that the cut keeps as much as fits. The path
    // is plain ASCII, so one more byte is one more character.
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str()).x, 120.0f);
    // With no room at all the ellipsis is still written, even though it is wider than the limit.
    elide_left(path.c_str(), 0, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6");
    elide_left(nullptr, 10, out, sizeof out);
    EXPECT_STREQ(out, "");
    // A cut never lands inside a character.
    elide_left("/x/\xC3\xA9t\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.cue", 60, out, sizeof out);
    // UTF-8 continuation bytes have 10 as their top two bits. Each accented letter is C3 A9, so a
    // cut between the two would leave A9 right after the ellipsis, and A9 & C0 is 80.
    EXPECT_NE(static_cast<unsigned char>(out[3]) & 0xC0, 0x80);
    ImGui::EndFrame();
}

TEST(LauncherUiUnits, ImageFitCentered) {
    HeadlessUi ui;
    // The values are handle, width and height. A handle of 0 means no picture, whatever size is
    // given with it.
    const LauncherTexture wide{7, 256, 128}, none{0, 256, 128};
    // A 256x128 picture in a 100x100 box is limited by its width and fills it; the 128x256 one
    // below is limited by its height, and 128 * 100 / 256 gives 50.
    EXPECT_FLOAT_EQ(image_fit_width(wide, 100, 100), 100.0f);
    EXPECT_FLOAT_EQ(image_fit_width({7, 128, 256}, 100, 100), 50.0f);
    EXPECT_FLOAT_EQ(image_fit_width(none, 100, 100), 100.0f);
    // A height of 0 gives no usable aspect ratio, so the full box width comes back.
    EXPECT_FLOAT_EQ(image_fit_width({7, 256, 0}, 100, 80), 100.0f);
    ImGui::NewFrame();
    ImGui::Begin("fit");
    const struct {
        LauncherTexture t;
        float avail, want_dx, want_w, want_h;
    } cases[] = {
        {wide, 90, 0, 100, 50},     // no room to centre: the cursor stays
        {wide, 300, 100, 100, 50},  // centred: (300 - 100) / 2
        {none, 300, 100, 100, 100}, // no picture: the box is kept empty
    };
    for (const auto& c : cases) {
        // Read anew before each call, since drawing an item moves the cursor. The offset is half
        // the spare width and never negative: 90 - 100 would give -5, and the cursor stays at 0.
        const float x0 = ImGui::GetCursorScreenPos().x;
        image_fit_centered(c.t, 100, 100, c.avail);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().x - x0, c.want_dx);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, c.want_w);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, c.want_h);
    }
    ImGui::End();
    ImGui::EndFrame();
}

TEST(LauncherUiUnits, PanelRegistry) {
    int rows = 0;
    // The registry ends with a row whose id is null; that row is not counted.
    for (const LauncherPanel* p = launcher_panels_all(); p->id; ++p) ++rows;
    EXPECT_EQ(rows, 12);
    const struct {
        const char* id;
        int page, column;
        bool predicate;
    } cases[] = {{"game", 0, 0, false},  {"controller", 0, 1, false}, {"save", 0, 2, true},
                 {"video", 1, 0, false}, {"system", 1, 1, true},      {"hotkeys", 1, 2, false},
                 {"controller_config", 2, 2, false}};
    for (const auto& c : cases) {
        const LauncherPanel* p = launcher_panel_find(c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->page, c.page) << c.id;
        EXPECT_EQ(p->column, c.column) << c.id;
        // Compares only whether the panel has an availability function, not what that function
        // answers.
        EXPECT_EQ(p->available != nullptr, c.predicate) << c.id;
    }
    EXPECT_EQ(launcher_panel_find("netplay"), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_available(nullptr, nullptr), 0);
    // A panel without an availability function is available even when there is no model to ask
    // about.
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("video"), nullptr), 1);
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");

    auto m = std::make_unique<LauncherModel>();
    const RecompLauncherCGameInfo info = psx_info();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    // find_composed needs both conditions: the id is in the page's list, and the panel is
    // available for this model.
    const char* const* dash = m->profile->panels_dashboard;
    EXPECT_NE(find_composed(dash, "game", m.get()), nullptr);
    EXPECT_NE(find_composed(dash, "save", m.get()), nullptr);  // memory cards
    EXPECT_EQ(find_composed(dash, "video", m.get()), nullptr);  // in the registry, not in the list
    EXPECT_EQ(find_composed(dash, "tpak", m.get()), nullptr);
    EXPECT_EQ(find_composed(m->profile->panels_settings, "system", m.get()), nullptr);  // no BIOS choice
    // Only this field changes between the two lookups, so the panel was in the list all along and
    // its availability is worked out on each call.
    m->bios_selectable = 1;
    EXPECT_NE(find_composed(m->profile->panels_settings, "system", m.get()), nullptr);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("input"), m.get()), 0);  // two players
}

TEST(LauncherUiUnits, HotkeyColumnsAndMask) {
    const struct {
        float width;
        int columns;
    } cases[] = {{560, 2}, {250, 1}, {1200, 3}, {279, 1}, {280, 1}, {840, 3}, {0, 1}};
    // The widths fit one column per 280 pixels, held between 1 and 3: 279 still gives 1, 560 gives
    // 2, and 1200 has room for 4 but gives 3.
    for (const auto& c : cases) EXPECT_EQ(hotkey_columns(c.width), c.columns) << c.width;
    auto m = std::make_unique<LauncherModel>();
    const RecompLauncherCGameInfo info = psx_info();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    const unsigned mask = hotkey_mask(m.get());
    // Bits 0, 4, 7, 8, 9 and 15, which are the six names expected below in rising bit order.
    EXPECT_EQ(mask, 0x8391u);
    std::vector<std::string> names;
    for (unsigned i = 0; i < 16; ++i)
        if (mask & (1u << i)) names.push_back(launcher_hotkey_name(i));
    EXPECT_EQ(names, (std::vector<std::string>{"Fullscreen", "Fast-forward", "Volume up", "Volume down",
                                               "FPS readout", "Save states menu"}));
    m->profile = nullptr;
    // Without a profile the mask falls back to bits 0 to 10; solar_offered then adds bits 11 to
    // 13.
    EXPECT_EQ(hotkey_mask(m.get()), 0x7FFu);
    m->solar_offered = 1;
    EXPECT_EQ(hotkey_mask(m.get()), 0x3FFFu);
}

TEST(LauncherUiUnits, ShaderPresetDiscovery) {
    TempDir t("shaders");
    // Presets are looked up relative to the working directory. Declared after the folder, this
    // object is destroyed before it.
    ScopedCwd cwd(t.root);
    refresh_shader_presets();
    EXPECT_TRUE(g_view.shader_presets.empty());  // no folder
    // Only the last extension counts, in any case, so Crt-Geom.GLSLP is listed and beta.glsl.txt
    // is not. Names starting with a dot and the contents of _lib are left out as well.
    for (const char* f : {"assets/shaders/crt/royale-fast.glslp", "assets/shaders/crt/Crt-Geom.GLSLP",
                          "assets/shaders/_lib/common.glsl", "assets/shaders/.hidden.glslp",
                          "assets/shaders/notes.txt", "assets/shaders/zeta_one.glsl", "assets/shaders/Alpha.glsl",
                          "assets/shaders/.git/x.glsl", "assets/shaders/beta.glsl.txt"})
        t.write(f, "void main() {}\n");
    fs::create_directories(t.root / "assets/shaders/folder.glsl");  // a folder with the extension
    fs::create_symlink(t.root / "assets/shaders/Alpha.glsl", t.root / "assets/shaders/linked.glsl");
    refresh_shader_presets();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : g_view.shader_presets) got.emplace_back(e.name, e.path);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Alpha", "assets/shaders/Alpha.glsl"},
        {"Crt Crt Geom", "assets/shaders/crt/Crt-Geom.GLSLP"},
        {"Crt Royale Fast", "assets/shaders/crt/royale-fast.glslp"},
        {"Zeta One", "assets/shaders/zeta_one.glsl"},
    };
    // The link resolves to Alpha.glsl, whose name it takes; the two "Alpha" rows come first.
    ASSERT_EQ(got.size(), want.size() + 1) << got.size();
    EXPECT_EQ(got[0].first, "Alpha");
    EXPECT_EQ(got[1].first, "Alpha");
    // The order of two rows with equal names is left open, so they are checked only for having
    // different paths. The other rows sit one place later than in the expected list: got[2] is
    // want[1].
    EXPECT_NE(got[0].second, got[1].second);
    for (size_t i = 1; i < want.size(); ++i) EXPECT_EQ(got[i + 1], want[i]);
    EXPECT_EQ(shader_preset_display_name("crt/royale-fast"), "Crt Royale Fast");
    // Separators turn into spaces one for one, so a double space stays double.
    EXPECT_EQ(shader_preset_display_name("a  b_c"), "A  B C");
    // g_view is shared by the tests in this program, so the rows found here are removed again.
    g_view.shader_presets.clear();
}

TEST(LauncherUiUnits, BuiltinPickerMatching) {
    const struct {
        std::vector<std::string> patterns;
        const char* name;
        bool want;
    } cases[] = {
        {{}, "anything.xyz", true},
        {{"*.cue"}, "DISC.CUE", true},
        {{"*.cue"}, ".cue", true},
        {{"*.cue"}, "disc.cue.bak", false},
        {{"*.bin", "*.rom"}, "/roms/GAME.BIN", true},
        {{"*.bin"}, "game.img", false},
        {{"*"}, "x", true},
        {{"*.*"}, "noext", true},
        {{""}, "x", true},
        {{"scph1001.bin"}, "SCPH1001.BIN", true},
        {{"scph1001.bin"}, "scph1002.bin", false},
        {{"*.c?e"}, "a.cue", false},  // '?' is not special
    };
    for (const auto& c : cases) {
        // The matcher reads its patterns from the shared view. An empty list accepts any name; a
        // leading star compares the end of the name and a pattern without one the whole name, both
        // ignoring case.
        g_view.rom_picker.patterns = c.patterns;
        EXPECT_EQ(builtin_picker_matches(c.name), c.want) << c.name;
    }
    g_view.rom_picker = BuiltinRomPicker{};
}

TEST(LauncherUiUnits, BuiltinPickerSwitch) {
    const struct {
        const char* value;
        bool forced;
    } cases[] = {{nullptr, false}, {"", false},    {"0", false},  {"false", false}, {"FALSE", false},
                 {"no", true},     {"off", true},  {"00", true},  {"1", true},      {"False", true}};
    // Only the exact spellings "false" and "FALSE" count as off, so "False" switches the picker
    // on, as do "no", "off" and "00".
    for (const auto& c : cases) {
        ScopedEnv env("TESSEL_UI_BUILTIN_FILE_PICKER", c.value);
        EXPECT_EQ(builtin_picker_forced(), c.forced) << (c.value ? c.value : "(unset)");
    }
}
