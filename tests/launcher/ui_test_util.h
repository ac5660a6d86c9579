#pragma once
// The launcher view without a window: a Dear ImGui context of its own with the built-in font,
// the PlayStation theme, and frames drawn by draw_ui into draw lists nobody renders. Input goes
// in through ImGui's event queue, so the view's code runs exactly as in the window.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_notice.h"
#include "launcher/launcher_theme.h"
#include "launcher_test_util.h"

namespace ui_test {

struct HeadlessUi {
    LauncherTheme theme = launcher_theme_for_system("psx");
    ImGuiContext* ctx = nullptr;
    float width = 1100, height = 880;

    HeadlessUi() {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        // The textures are never drawn, but the atlas must believe a renderer takes them.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        g_view.th = &theme;
        g_view.focus_play = false;
        launcher_notice_clear();  // a notice an earlier test left would move every page down
        apply_scale(theme, nullptr, nullptr, nullptr, nullptr);
    }
    ~HeadlessUi() { ImGui::DestroyContext(ctx); }

    // The fonts the launcher's window loads (beside the test's executable) in place of the
    // built-in one, where a test needs the window's own text metrics.
    void window_fonts() { apply_scale_with_asset_fonts(theme); }

    void resize(float w, float h) {
        width = w;
        height = h;
        ImGui::GetIO().DisplaySize = ImVec2(w, h);
    }

    // One frame of draw_ui; `inside` runs within the frame after the launcher window is drawn.
    // With `log`, Dear ImGui's text log is on for the frame: every text drawn through ImGui (and
    // the section headings) lands there, in drawing order.
    void frame(LauncherModel* m, const std::function<void()>& inside = {}, std::string* log = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        if (log) ImGui::LogToBuffer();
        draw_ui(m, theme, width);
        if (inside) inside();
        if (log) {
            *log = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
        }
        ImGui::Render();
        // Mark every atlas texture as uploaded, as a renderer would.
        for (ImTextureData* tex : ImGui::GetPlatformIO().Textures) {
            if (tex->Status == ImTextureStatus_WantCreate || tex->Status == ImTextureStatus_WantUpdates) {
                tex->SetTexID(ImTextureID(1));
                tex->SetStatus(ImTextureStatus_OK);
            } else if (tex->Status == ImTextureStatus_WantDestroy) {
                tex->SetTexID(ImTextureID_Invalid);
                tex->SetStatus(ImTextureStatus_Destroyed);
            }
        }
    }
    void frames(LauncherModel* m, int n) {
        for (int i = 0; i < n; ++i) frame(m);
    }
    // The text of one frame (see frame()).
    std::string text(LauncherModel* m, const std::function<void()>& inside = {}) {
        std::string log;
        frame(m, inside, &log);
        return log;
    }

    void key(ImGuiKey k, LauncherModel* m) {
        ImGui::GetIO().AddKeyEvent(k, true);
        frame(m);
        ImGui::GetIO().AddKeyEvent(k, false);
        frame(m);
    }

    void click(ImVec2 at, LauncherModel* m) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(at.x, at.y);
        frame(m);
        io.AddMouseButtonEvent(0, true);
        frame(m);
        io.AddMouseButtonEvent(0, false);
        frame(m);
    }

    // The window drawn in the last frame whose name contains `fragment` (child windows are named
    // "parent/child_ID"); the last one found wins, so "/system_" finds the innermost.
    static ImGuiWindow* window(const char* fragment) {
        ImGuiWindow* found = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strstr(w->Name, fragment)) found = w;
        return found;
    }

    // Moves the mouse over the window in steps until the item `label` (submitted at the window's
    // root) is hovered; its position, or (-1, -1) when it never is.
    // `push_id` >= 0 names an ImGui::PushID(int) around the item.
    ImVec2 find(LauncherModel* m, const char* fragment, const char* label, int push_id = -1) {
        ImGuiWindow* w = window(fragment);
        if (!w) return ImVec2(-1, -1);
        return find_id(m, fragment, push_id < 0 ? w->GetID(label) : ImHashStr(label, 0, w->GetID(push_id)));
    }
    ImVec2 find_id(LauncherModel* m, const char* fragment, ImGuiID id) { return find_in(m, window(fragment), id); }
    ImVec2 find_in(LauncherModel* m, ImGuiWindow* w, ImGuiID id) {
        if (!w) return ImVec2(-1, -1);
        const ImRect r = w->InnerRect;
        ImGuiIO& io = ImGui::GetIO();
        for (float y = r.Min.y + 3; y < r.Max.y; y += 10)
            for (float x = r.Min.x + 3; x < r.Max.x; x += 20) {
                io.AddMousePosEvent(x, y);
                frame(m);
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        return ImVec2(-1, -1);
    }

    void right_click(ImVec2 at, LauncherModel* m) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(at.x, at.y);
        frame(m);
        io.AddMouseButtonEvent(1, true);
        frame(m);
        io.AddMouseButtonEvent(1, false);
        frame(m);
    }

    bool click_item(LauncherModel* m, const char* fragment, const char* label, int push_id = -1) {
        const ImVec2 at = find(m, fragment, label, push_id);
        if (at.x < 0) return false;
        click(at, m);
        return true;
    }
};

// The id of an item submitted under the int IDs `path` in window `w` (a table's cells sit under
// the table's id: pass it as `seed`).
inline ImGuiID item_id(ImGuiID seed, std::initializer_list<int> path, const char* label) {
    for (int n : path) seed = ImHashData(&n, sizeof n, seed);
    return ImHashStr(label, 0, seed);
}

inline RecompLauncherCGameInfo psx_info();

inline const char kCue[] = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// A model on a test disc with its binds files in a fresh folder.
struct ModelFixture {
    launcher_test::TempDir dir{"ui_frame"};
    RecompLauncherCGameInfo info = psx_info();
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    std::string disc;
    // The binds store keeps the paths' pointers: they live as long as the fixture.
    const std::string config = dir.path("config.ini"), keybinds = dir.path("keybinds.ini");
    ModelFixture() { disc = dir.write("game.cue", kCue); }
    void init(bool with_disc = true) {
        launcher_model_init(m.get(), nullptr, &info, with_disc ? disc.c_str() : nullptr);
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    }
};

// Where the launcher puts a wrapped text in one of its windows (the last frame's window whose name
// holds `fragment`), laid out without a window at 1100x880 in the window's own fonts: the lines
// its wrapping makes of the text at the width the window gives it, the window's content column,
// its bottom edge and the bottom of what it shows (a line below that is cut or out of sight).
struct WrapLayout {
    int lines = -1;  // -1: no such window
    int left = 0, right = 0;
    float bottom = 0, clip_bottom = 0;
    bool scrolls = false;
};

inline WrapLayout wrap_layout(LauncherModel* m, const char* fragment, const std::string& text) {
    HeadlessUi ui;
    ui.window_fonts();
    ui.frames(m, 3);
    WrapLayout out;
    ui.frame(m, [&] {
        const ImGuiWindow* w = HeadlessUi::window(fragment);
        if (!w) return;
        out.lines = wrapped_line_count(text.c_str(), w->ContentRegionRect.Max.x - w->DC.CursorStartPos.x);
        out.left = int(w->ContentRegionRect.Min.x);
        out.right = int(w->ContentRegionRect.Max.x);
        out.bottom = w->Rect().Max.y;
        out.clip_bottom = w->InnerClipRect.Max.y;
        out.scrolls = w->ScrollbarY;
    });
    return out;
}

inline RecompLauncherCGameInfo psx_info() {
    RecompLauncherCGameInfo g{};
    g.title = "Kestrovan Demo";
    g.system_label = "PLAYSTATION";
    g.system_id = "psx";
    g.players = 2;
    g.media_noun = "Disc";
    return g;
}

}  // namespace ui_test
