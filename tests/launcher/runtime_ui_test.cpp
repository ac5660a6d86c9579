// The runtime menu with a stand-in host: navigation, value stepping, the standard catalogue and
// the software renderer's buffers at 320x240 and 640x480.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/runtime_ui.h"
#include "launcher/runtime_ui_imgui.h"
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <tuple>
#include <utility>

namespace {

// Stands in for the game behind the menu. The callbacks in config_for read and fill it, and the
// tests then check the stored values, the log of set and run calls in their order, and the counts
// of change and open reports.
struct Host {
    std::map<std::string, int32_t> values;
    std::map<std::string, std::string> texts;
    std::vector<std::string> calls;
    std::string disabled;  // key of an item greyed out
    int changed = 0, opens = 0, closes = 0;
};

Host* host(void* u) { return static_cast<Host*>(u); }

// Captureless lambdas turn into the plain function pointers the config asks for; they reach the
// host through the user pointer instead. The config holds pointers to h and items, so both must
// outlive the menu made from it.
RecompRuntimeUiConfig config_for(Host* h, const RecompRuntimeUiItem* items, size_t n) {
    RecompRuntimeUiConfig c{};
    c.title = "Settings";
    c.items = items;
    c.item_count = n;
    c.user = h;
    c.get_value = [](void* u, const RecompRuntimeUiItem* it, int32_t* out) {
        auto f = host(u)->values.find(it->key);
        // Returning 0 tells the menu that the host has no such value; ValueTextsAndToast sees that
        // as "Unavailable".
        if (f == host(u)->values.end()) return 0;
        *out = f->second;
        return 1;
    };
    c.set_value = [](void* u, const RecompRuntimeUiItem* it, int32_t v) {
        host(u)->calls.push_back(std::string("set ") + it->key + "=" + std::to_string(v));
        host(u)->values[it->key] = v;
        return 1;
    };
    c.activate = [](void* u, const RecompRuntimeUiItem* it) {
        host(u)->calls.push_back(std::string("run ") + it->key);
        return 1;
    };
    c.is_enabled = [](void* u, const RecompRuntimeUiItem* it) { return int(host(u)->disabled != it->key); };
    c.changed = [](void* u) { ++host(u)->changed; };
    c.open_changed = [](void* u, int open) { ++(open ? host(u)->opens : host(u)->closes); };
    c.get_text = [](void* u, const RecompRuntimeUiItem* it, char* buf, size_t n) {
        std::snprintf(buf, n, "%s", host(u)->texts[it->key].c_str());
        return 1;
    };
    c.set_text = [](void* u, const RecompRuntimeUiItem* it, const char* text) {
        host(u)->texts[it->key] = text;
        return 1;
    };
    c.system_id = "psx";
    return c;
}

const char* const kModes[] = {"Low", "Mid", "High"};
const int32_t kModeValues[] = {10, 20, 30};

// Two sections: "Video" (toggle, integer, choice with a value table, disabled toggle) and the
// default "Settings" (action, text).
const RecompRuntimeUiItem kItems[] = {
    {"v.vsync", "Video", "VSync", "Wait for the display.", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"v.scale", "Video", "Scale", "", RECOMP_RUNTIME_UI_INTEGER, 1, 8, 3, nullptr, 0, nullptr},
    {"v.mode", "Video", "Mode", "", RECOMP_RUNTIME_UI_CHOICE, 0, 0, 1, kModes, 3, kModeValues},
    {"v.off", "Video", "Locked", "", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"s.reset", nullptr, "Reset", "", RECOMP_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"s.name", "", "Name", "", RECOMP_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
};

// A menu over its own host, created closed. The menu holds a pointer to h, so a Menu must not be
// copied or moved. The local config may end with the constructor because the menu keeps its own in
// ui->config.
struct Menu {
    Host h;
    RecompRuntimeUi* ui = nullptr;
    explicit Menu(const RecompRuntimeUiItem* items = kItems, size_t n = std::size(kItems)) {
        // The values are picked for the edges: 7 is one step of 3 away from passing the maximum 8,
        // and 99 is not among kModeValues.
        h.values = {{"v.vsync", 0}, {"v.scale", 7}, {"v.mode", 99}, {"v.off", 0}};
        h.disabled = "v.off";
        const RecompRuntimeUiConfig c = config_for(&h, items, n);
        ui = recomp_runtime_ui_create(&c);
    }
    // Runs with a null ui too, once a test has destroyed the menu itself and cleared the pointer.
    ~Menu() { recomp_runtime_ui_destroy(ui); }
    // By default a fresh press. The result says whether the menu consumed the input, not whether
    // something changed.
    bool in(RecompRuntimeUiAction a, int pressed = 1, int repeat = 0) {
        return recomp_runtime_ui_handle_input(ui, a, pressed, repeat) != 0;
    }
};

}  // namespace

TEST(RuntimeUi, SectionsAndNavigation) {
    Menu m;
    ASSERT_NE(m.ui, nullptr);
    // Sections appear in the order their first item does. s.reset has a null section and s.name an
    // empty one; both fall into the default "Settings", which therefore has two items.
    ASSERT_EQ(m.ui->section_count, 2);
    EXPECT_STREQ(m.ui->section_names[0], "Video");
    EXPECT_STREQ(m.ui->section_names[1], "Settings");
    EXPECT_EQ(recomp_runtime_ui_section_item_count(m.ui, 1), 2);
    EXPECT_STREQ(recomp_runtime_ui_section_item(m.ui, 1, 1)->key, "s.name");
    EXPECT_EQ(recomp_runtime_ui_section_item(m.ui, 1, 2), nullptr);

    // Closed: only a fresh press of the menu action opens, and nothing else is consumed.
    EXPECT_FALSE(m.in(RECOMP_RUNTIME_UI_MENU, 1, 1));
    EXPECT_FALSE(m.in(RECOMP_RUNTIME_UI_DOWN));
    EXPECT_FALSE(m.in(RECOMP_RUNTIME_UI_MENU, 0));
    EXPECT_TRUE(m.in(RECOMP_RUNTIME_UI_MENU));
    EXPECT_EQ(m.h.opens, 1);
    // Up from the first section wraps to the last; a release is consumed without effect.
    const struct {
        RecompRuntimeUiAction action;
        int pressed, repeat;
        int level, section, item;
    } steps[] = {
        {RECOMP_RUNTIME_UI_UP, 1, 0, 0, 1, 0},      {RECOMP_RUNTIME_UI_UP, 0, 0, 0, 1, 0},
        {RECOMP_RUNTIME_UI_DOWN, 1, 1, 0, 0, 0},    {RECOMP_RUNTIME_UI_LEFT, 1, 0, 0, 0, 0},
        {RECOMP_RUNTIME_UI_CONFIRM, 1, 1, 0, 0, 0},  // a repeated confirm does not enter
        {RECOMP_RUNTIME_UI_CONFIRM, 1, 0, 1, 0, 0},  {RECOMP_RUNTIME_UI_UP, 1, 0, 1, 0, 3},
        {RECOMP_RUNTIME_UI_DOWN, 1, 1, 1, 0, 0},    {RECOMP_RUNTIME_UI_BACK, 1, 1, 1, 0, 0},
        {RECOMP_RUNTIME_UI_BACK, 1, 0, 0, 0, 0},
    };
    // The steps build on each other. Inside Video, up from item 0 wraps to 3, the last of its four
    // items, and a repeated down wraps back to 0. A repeated back is consumed without leaving the
    // section; the fresh one after it returns to level 0.
    for (const auto& s : steps) {
        EXPECT_TRUE(m.in(s.action, s.pressed, s.repeat));
        EXPECT_EQ(m.ui->level, s.level) << s.action;
        EXPECT_EQ(m.ui->current_section, s.section) << s.action;
        EXPECT_EQ(m.ui->current_item, s.item) << s.action;
    }
    EXPECT_TRUE(m.in(RECOMP_RUNTIME_UI_BACK));  // back at the section list closes
    EXPECT_FALSE(recomp_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.h.closes, 1);
    EXPECT_TRUE(m.in(RECOMP_RUNTIME_UI_MENU));
    EXPECT_TRUE(m.in(RECOMP_RUNTIME_UI_MENU, 1, 1));  // a held menu key does not close again
    EXPECT_TRUE(recomp_runtime_ui_is_open(m.ui));
}

TEST(RuntimeUi, StepsTogglesChoicesActionsAndText) {
    Menu m;
    recomp_runtime_ui_open(m.ui);
    recomp_runtime_ui_enter_section(m.ui, 0);
    // A held right flips the toggle once but keeps stepping the integer, clamped at its max.
    m.in(RECOMP_RUNTIME_UI_RIGHT);
    m.in(RECOMP_RUNTIME_UI_RIGHT, 1, 1);
    EXPECT_EQ(m.h.values["v.vsync"], 1);
    EXPECT_EQ(m.ui->toast_frames, 90);
    EXPECT_STREQ(m.ui->toast, "Saved");
    m.in(RECOMP_RUNTIME_UI_DOWN);
    m.in(RECOMP_RUNTIME_UI_RIGHT, 1, 1);  // 7 + 3 clamps to 8
    m.in(RECOMP_RUNTIME_UI_RIGHT, 1, 1);  // at the max: set value is not called again
    m.in(RECOMP_RUNTIME_UI_LEFT, 1, 1);   // 8 - 3
    EXPECT_EQ(m.h.values["v.scale"], 5);
    // A choice whose value is not in its table moves from index 0.
    m.in(RECOMP_RUNTIME_UI_DOWN);
    m.in(RECOMP_RUNTIME_UI_LEFT);
    EXPECT_EQ(m.h.values["v.mode"], 30);
    m.in(RECOMP_RUNTIME_UI_CONFIRM);  // confirm steps forward, wrapping
    EXPECT_EQ(m.h.values["v.mode"], 10);
    // A disabled item: confirm is consumed and changes nothing.
    m.in(RECOMP_RUNTIME_UI_DOWN);
    const size_t before = m.h.calls.size();
    EXPECT_TRUE(m.in(RECOMP_RUNTIME_UI_CONFIRM));
    EXPECT_EQ(m.h.calls.size(), before);
    // The integer appears twice, not three times, because the press made at 8 left the value as it
    // was.
    EXPECT_EQ(m.h.calls, (std::vector<std::string>{"set v.vsync=1", "set v.scale=8", "set v.scale=5",
                                                    "set v.mode=30", "set v.mode=10"}));
    EXPECT_EQ(m.h.changed, 5);
    // The action runs once per press and says "Done"; the text item opens the text entry.
    recomp_runtime_ui_enter_section(m.ui, 1);
    m.in(RECOMP_RUNTIME_UI_CONFIRM, 1, 1);
    m.in(RECOMP_RUNTIME_UI_RIGHT);
    EXPECT_EQ(m.h.calls.size(), before);
    m.in(RECOMP_RUNTIME_UI_CONFIRM);
    EXPECT_EQ(m.h.calls.back(), "run s.reset");
    EXPECT_STREQ(m.ui->toast, "Done");
    m.h.texts["s.name"] = "Ada";
    m.in(RECOMP_RUNTIME_UI_DOWN);
    m.in(RECOMP_RUNTIME_UI_CONFIRM);
    EXPECT_TRUE(recomp_runtime_ui_wants_text_input(m.ui));
    EXPECT_STREQ(m.ui->text_entry, "Ada");
    EXPECT_TRUE(recomp_runtime_ui_commit_text(m.ui, recomp_runtime_ui_section_item(m.ui, 1, 1), "Bea"));
    EXPECT_EQ(m.h.texts["s.name"], "Bea");
    recomp_runtime_ui_close(m.ui);
    EXPECT_FALSE(recomp_runtime_ui_wants_text_input(m.ui));
}

TEST(RuntimeUi, NullAndEmptyInputs) {
    EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);
    Host h;
    RecompRuntimeUiConfig c = config_for(&h, kItems, 0);
    EXPECT_EQ(recomp_runtime_ui_create(&c), nullptr);
    recomp_runtime_ui_open(nullptr);
    recomp_runtime_ui_destroy(nullptr);
    EXPECT_FALSE(recomp_runtime_ui_handle_input(nullptr, RECOMP_RUNTIME_UI_MENU, 1, 0));
    char buf[4] = "abc";
    // Even without a menu the buffer has to end up as an empty string, so the old abc must be
    // gone.
    recomp_runtime_ui_current_text(nullptr, nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    // No features and no extra items make an empty catalogue, which gives no menu.
    RecompRuntimeUiStandardConfig none{};
    EXPECT_EQ(recomp_runtime_ui_create_standard(&none), nullptr);
    // Destroying an open menu still reports the close.
    {
        Menu m;
        recomp_runtime_ui_open(m.ui);
        recomp_runtime_ui_destroy(m.ui);
        // Cleared so that the destructor does not destroy the menu a second time.
        m.ui = nullptr;
        EXPECT_EQ(m.h.closes, 1);
    }
}

TEST(RuntimeUi, StandardCatalogue) {
    Host h;
    RecompRuntimeUiStandardConfig sc{};
    // The base carries the callbacks but no items, since the catalogue makes them from the feature
    // bits.
    sc.base = config_for(&h, nullptr, 0);
    const struct {
        uint64_t features;
        int32_t view_options;
        std::vector<std::string> keys;
        int view_modes;  // entries of the view-mode choice, when present
    } cases[] = {
        {0x1 | 0x4, 0, {"display.fullscreen", "display.view_mode"}, 1},
        {0x4, 2 | 4, {"display.view_mode"}, 3},
        {0x40 | 0x80 | 0x10000, 0, {"graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale"}, 0},
        {0x800 | 0x8000 | 0x1000, 0, {"audio.volume", "system.resume", "system.reset"}, 0},
    };
    for (const auto& c : cases) {
        sc.features = c.features;
        sc.view_mode_options = c.view_options;
        RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&sc);
        ASSERT_NE(ui, nullptr);
        std::vector<std::string> keys;
        for (uint64_t i = 0; i < ui->config.item_count; ++i) {
            keys.push_back(ui->config.items[i].key);
            if (keys.back() == "display.view_mode") {
                ASSERT_EQ(int(ui->config.items[i].choice_count), c.view_modes);
                EXPECT_STREQ(ui->config.items[i].choices[0], "Native");
                EXPECT_EQ(ui->config.items[i].choice_values[c.view_modes - 1], c.view_modes == 3 ? 2 : 0);
            }
        }
        EXPECT_EQ(keys, c.keys);
        recomp_runtime_ui_destroy(ui);
    }
    // The volume steps by 5 and clamps: 3 left is 0, 98 right is 100. The extra items follow.
    const RecompRuntimeUiItem extra{"host.turbo", "System", "Turbo", "", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1,
                                    nullptr, 0, nullptr};
    sc.features = 0x800;
    sc.extra_items = &extra;
    sc.extra_item_count = 1;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&sc);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->config.item_count, 2u);
    EXPECT_STREQ(ui->config.items[1].key, "host.turbo");
    recomp_runtime_ui_open(ui);
    recomp_runtime_ui_enter_section(ui, 0);
    for (const auto& [start, dir, want] : {std::tuple{3, -1, 0}, std::tuple{98, 1, 100}, std::tuple{50, 1, 55}}) {
        // The start value is put straight into the host, which works because the menu asks the
        // host for the current value when it adjusts an item.
        h.values["audio.volume"] = start;
        recomp_runtime_ui_adjust_current(ui, dir, 0, 0);
        EXPECT_EQ(h.values["audio.volume"], want) << start;
    }
    recomp_runtime_ui_destroy(ui);
}

namespace {

// A picture buffer in 0xAARRGGBB pixels. stride is in bytes, as the renderer wants it, though the
// constructor takes it in pixels, with 0 meaning the width. The even background colour makes a
// drawn or dimmed pixel stand out.
struct Canvas {
    int w, h, stride;
    std::vector<uint32_t> px;
    Canvas(int w_, int h_, int stride_px = 0) : w(w_), h(h_), stride((stride_px ? stride_px : w_) * 4) {
        px.assign(size_t(stride / 4) * size_t(h), 0xFF336699u);
    }
    void draw(RecompRuntimeUi* ui) { recomp_runtime_ui_render_argb8888(ui, px.data(), w, h, stride); }
    // A 64-bit FNV-1a taken over whole pixels instead of bytes. It covers the columns between
    // width and stride as well, so a write into them would change it too.
    uint64_t hash() const {
        uint64_t x = 1469598103934665603ull;
        for (uint32_t v : px) x = (x ^ v) * 1099511628211ull;
        return x;
    }
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(stride / 4) + size_t(x)]; }
    // Keeps the picture for a person to look at when KV_UI_SHOTS_DIR names a folder.
    void keep(const char* name) const {
        const char* dir = std::getenv("KV_UI_SHOTS_DIR");
        if (!dir) return;
        FILE* f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
        if (!f) return;
        std::fprintf(f, "P6 %d %d 255\n", w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = at(x, y);
                const unsigned char rgb[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
};

}  // namespace

// The same menu is drawn at scale 1 and scale 2, so a position in the big picture is twice that in
// the small one. Entering the section and pressing down come first so that the selection bar is on
// the second row, Scale.
TEST(RuntimeUiSoft, BuffersAt320And640) {
    Menu m;
    m.h.values["v.vsync"] = 1;
    recomp_runtime_ui_open(m.ui);
    recomp_runtime_ui_enter_section(m.ui, 0);
    recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_DOWN, 1, 0);
    Canvas small(320, 240), big(640, 480);
    small.draw(m.ui);
    big.draw(m.ui);
    small.keep("runtime_menu_320");
    big.keep("runtime_menu_640");
    // The panel (244 units wide, centred) is framed in the PlayStation accent 0x2D7CFF; outside it
    // the picture is dimmed: 0x336699 blended with black at 130/255.
    const uint32_t dim = 0xFF000000u | ((0x33u * 125 / 255) << 16) | ((0x66u * 125 / 255) << 8) | (0x99u * 125 / 255);
    EXPECT_EQ(small.at(10, 100), dim);
    EXPECT_EQ(small.at((320 - 244) / 2, 100), 0xFF2D7CFFu);
    EXPECT_EQ(small.at((320 - 244) / 2 + 243, 100), 0xFF2D7CFFu);
    // The left edge covers columns 76 and 77; probing 77 shows that the frame has doubled.
    EXPECT_EQ(big.at((640 - 488) / 2 + 1, 100), 0xFF2D7CFFu);  // two pixels at scale 2
    // The selection bar of the second row (the current item) at 38 + 15 units.
    EXPECT_EQ(small.at(160, 38 + 15 - 2), 0xFF202C45u);
    EXPECT_EQ(big.at(320, 2 * (38 + 15) - 4), 0xFF202C45u);
    // The pictures as they were looked at.
    EXPECT_EQ(small.hash(), 12200275776172456387ull) << std::hex << small.hash();
    EXPECT_EQ(big.hash(), 16959817921575170371ull) << std::hex << big.hash();
}

TEST(RuntimeUiSoft, TextRulesBufferChecksAndToast) {
    Menu m;
    recomp_runtime_ui_open(m.ui);
    // Draws one frame with the given title on a new canvas. The title pointer stays in the menu
    // after the call, which works for string literals; the rest of the menu is the same, so equal
    // hashes mean the titles drew alike.
    auto with_title = [&](const char* title) {
        m.ui->config.title = title;
        Canvas c(320, 240);
        c.draw(m.ui);
        return c.hash();
    };
    // Lower case is drawn upper case; a two-byte UTF-8 letter takes no room; "~" is the substitute
    // glyph, as is '$'.
    EXPECT_EQ(with_title("Video"), with_title("VIDEO"));
    EXPECT_EQ(with_title("Ab\xC3\xA9" "c"), with_title("ABC"));
    EXPECT_EQ(with_title("A~B"), with_title("A$B"));
    EXPECT_NE(with_title("A~B"), with_title("A?B"));

    // A stride shorter than the width, no width or a closed menu leave the buffer untouched.
    for (const auto& [w, stride_px] : {std::pair{320, 319}, std::pair{0, 320}}) {
        // The canvas has a full stride in both cases; the bad width or stride is passed in the
        // call below. A stride of 319 pixels is one short of the 320 to be drawn.
        Canvas c(320, 240, 320);
        const uint64_t before = c.hash();
        recomp_runtime_ui_render_argb8888(m.ui, c.px.data(), w, 240, stride_px * 4);
        EXPECT_EQ(c.hash(), before);
    }
    recomp_runtime_ui_close(m.ui);
    Canvas closed(320, 240);
    const uint64_t untouched = closed.hash();
    closed.draw(m.ui);
    EXPECT_EQ(closed.hash(), untouched);

    // A toast set to 90 frames shows on exactly 90 rendered frames.
    recomp_runtime_ui_open(m.ui);
    recomp_runtime_ui_enter_section(m.ui, 0);
    recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_RIGHT, 1, 0);
    ASSERT_EQ(m.ui->toast_frames, 90);
    const int toasts_before = m.ui->toast_frames;
    int shown = 0;
    for (int frame = 0; frame < 100; ++frame) {
        Canvas c(320, 240);
        c.draw(m.ui);
        // The toast sits right-aligned on the line 18 units from the bottom.
        bool lit = false;
        // Looks for an accent-coloured pixel where the toast's text lies: row 222 is 240 - 18. A
        // frame counts once however many pixels match.
        for (int x = 240; x < 276; ++x)
            for (int y = 222; y < 229; ++y) lit |= c.at(x, y) == 0xFF2D7CFFu;
        shown += lit;
    }
    EXPECT_EQ(toasts_before, 90);
    EXPECT_EQ(shown, 90);
    EXPECT_EQ(m.ui->toast_frames, 0);
}

namespace {

// A Dear ImGui context of the given display size whose frames draw only the runtime menu.
struct ImguiHost {
    // Created in the member initialiser so that a current context exists when the constructor body
    // asks for its IO.
    ImGuiContext* ctx = ImGui::CreateContext();
    explicit ImguiHost(float w, float h) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        // With this flag ImGui expects the renderer to create and update textures on request;
        // frame answers those requests.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = 1.0f / 60.0f;
    }
    ~ImguiHost() { ImGui::DestroyContext(ctx); }
    // Runs a complete frame with no graphics behind it. Wanted textures are reported as done with
    // the id 1, which only has to be non-zero, since nothing samples them.
    void frame(RecompRuntimeUi* ui) {
        ImGui::NewFrame();
        recomp_runtime_ui_render_imgui(ui);
        ImGui::Render();
        for (ImTextureData* tex : ImGui::GetPlatformIO().Textures)
            if (tex->Status == ImTextureStatus_WantCreate || tex->Status == ImTextureStatus_WantUpdates) {
                tex->SetTexID(ImTextureID(1));
                tex->SetStatus(ImTextureStatus_OK);
            }
    }
    // Searches by a piece of the name because ImGui builds a child window's full name from its
    // parent's name and an id. Inactive windows are skipped, as ImGui keeps them from earlier
    // frames.
    static ImGuiWindow* window(const char* fragment) {
        ImGuiWindow* found = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strstr(w->Name, fragment)) found = w;
        return found;
    }
    // ImGui needs to see the mouse over the button before the press, and a button fires on
    // release, so move, press and release get a frame each.
    void click(RecompRuntimeUi* ui, ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(at.x, at.y);
        frame(ui);
        io.AddMouseButtonEvent(0, true);
        frame(ui);
        io.AddMouseButtonEvent(0, false);
        frame(ui);
    }
};

}  // namespace

TEST(RuntimeUiImgui, WindowPanesBackAndResume) {
    Menu m;
    recomp_runtime_ui_open(m.ui);
    {
        // The inner block ends this context before the next is made: CreateContext does not
        // replace a context that is already current. At 1280 wide the section list has its own
        // pane, and 672 is the height of 720 less 48.
        ImguiHost host(1280, 720);
        host.frame(m.ui);
        ImGuiWindow* w = ImGui::FindWindowByName("##recomp-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Size.x, 780.0f);
        EXPECT_EQ(w->Size.y, 672.0f);
        EXPECT_NE(ImguiHost::window("##sections"), nullptr);
        EXPECT_EQ(ImguiHost::window("##content"), nullptr);
    }
    ImguiHost host(600, 500);
    host.frame(m.ui);
    ImGuiWindow* content = ImguiHost::window("##content");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(ImguiHost::window("##sections"), nullptr);
    // A click on the first section enters it; "< Back" returns to the list.
    const ImVec2 first = content->ContentRegionRect.Min;
    host.click(m.ui, ImVec2(first.x + 40, first.y + 20));
    EXPECT_EQ(m.ui->level, 1);
    host.click(m.ui, ImVec2(first.x + 14, first.y + 6));
    EXPECT_EQ(m.ui->level, 0);
    // "Resume" sits at the footer's right end and closes the menu.
    ImGuiWindow* w = ImGui::FindWindowByName("##recomp-runtime-ui");
    ImVec2 resume(-1, -1);
    // The button's height is not assumed. The mouse climbs from the window's bottom in steps of 3,
    // 40 from its right edge, until ImGui reports the id of Resume as hovered; if it is not met
    // within 80, resume.x stays -1 and the assertion below stops the test.
    for (float y = w->InnerRect.Max.y - 2; y > w->InnerRect.Max.y - 80 && resume.x < 0; y -= 3) {
        ImGui::GetIO().AddMousePosEvent(w->InnerRect.Max.x - 40, y);
        host.frame(m.ui);
        if (ImGui::GetCurrentContext()->HoveredId == w->GetID("Resume")) resume = ImVec2(w->InnerRect.Max.x - 40, y);
    }
    ASSERT_GE(resume.x, 0.0f);
    EXPECT_GT(resume.x, w->Pos.x + w->Size.x - 100);  // right-aligned
    host.click(m.ui, resume);
    EXPECT_FALSE(recomp_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.h.closes, 1);
}

TEST(RuntimeUiImgui, ValueTextsAndToast) {
    const char* const labels[] = {"A", "B"};
    const int32_t values[] = {4, 8};
    const RecompRuntimeUiItem items[] = {
        {"input.gyro_sensitivity", "Input", "Gyro", "", RECOMP_RUNTIME_UI_INTEGER, 10, 400, 5, nullptr, 0, nullptr},
        {"c.table", "Input", "Table", "", RECOMP_RUNTIME_UI_CHOICE, 0, 0, 1, labels, 2, values},
        {"c.index", "Input", "Index", "", RECOMP_RUNTIME_UI_CHOICE, 2, 3, 1, labels, 0, nullptr},
        {"t.name", "Input", "Name", "", RECOMP_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
        {"a.go", "Input", "Go", "", RECOMP_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
        {"x.missing", "Input", "Missing", "", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    };
    Menu m(items, std::size(items));
    // c.table holds 5, which is not in its table of 4 and 8; c.index holds 1, below its minimum 2;
    // x.missing has no value at all. These three read "Unavailable", while a gyro value of 150 is
    // shown as 1.50x.
    m.h.values = {{"input.gyro_sensitivity", 150}, {"c.table", 5}, {"c.index", 1}};
    const char* want[] = {"1.50x", "Unavailable", "Unavailable", "(not set)", "OPEN", "Unavailable"};
    for (int i = 0; i < 6; ++i) {
        char out[64];
        runtime_ui_value_text(m.ui, &items[i], out, sizeof out);
        EXPECT_STREQ(out, want[i]) << items[i].key;
    }
    // Without a value table the label's position is the value less the minimum: 3 - 2 = 1, which
    // is B.
    m.h.values["c.index"] = 3;
    char out[64];
    runtime_ui_value_text(m.ui, &items[2], out, sizeof out);
    EXPECT_STREQ(out, "B");
    // The footer counts the toast down once per frame.
    recomp_runtime_ui_open(m.ui);
    // Set directly, so no item has to be changed first. After 89 frames 1 is left, the next frame
    // uses it up, and the one after shows that the count stops at 0.
    m.ui->toast_frames = 90;
    ImguiHost host(1280, 720);
    for (int frame = 0; frame < 89; ++frame) host.frame(m.ui);
    EXPECT_EQ(m.ui->toast_frames, 1);
    host.frame(m.ui);
    host.frame(m.ui);
    EXPECT_EQ(m.ui->toast_frames, 0);
}
