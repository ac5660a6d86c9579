// The launcher's frame loop: Dear ImGui set up on the launcher window, the pictures and fonts
// beside the executable, one frame per event burst (at least every 16 ms), the three binding
// captures fed straight from SDL's events, and the hand-back of the exit code.
//
// Built against Dear ImGui 1.92 (the version checked below), whose fonts are baked on demand: the
// renderer back end creates and updates the atlas texture itself, so there is no explicit atlas
// build and no font texture to recreate after a rebuild.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_font_file.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl3.h"

static_assert(IMGUI_VERSION_NUM >= 19200 && IMGUI_VERSION_NUM < 19300, "the launcher is written for Dear ImGui 1.92");

LauncherViewState g_view;

namespace {

// Set by the first joystick or gamepad button press that no capture took. Until then the frame
// loop keeps ImGui's gamepad navigation off, so a drifting stick cannot move the focus.
bool s_pad_nav_armed = false;
std::atomic<int> s_frames_presented{0};  // read by tests from another thread
int s_last_result = 0;

const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
// The SDL gamepad buttons of the PS1 d-pad bindings 0..3 (up, down, left, right).
const int kExpect[4] = {SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_LEFT,
                        SDL_GAMEPAD_BUTTON_DPAD_RIGHT};
// Pairs of first and last code point, both inclusive, ended by a 0. ImGui keeps the pointer
// instead of copying the table, so it must live as long as the font; the same holds for the tables
// below.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
// Emoji lie above U+FFFF. With ImGui's default 16-bit ImWchar they cannot be named in a range
// table (nor drawn); the emoji font then merges without one, which offers what it holds.
const uint32_t kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};

// Compared strictly on both sides, so 20000 and -20000 are the first axis values that count,
// roughly 61 percent of full travel. Smaller movement is ignored as drift.
constexpr int kAxisThreshold = 19999;

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

bool file_readable(const char* path) {
    if (!path || !*path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// 32-bit TGAs carry their own alpha; anything else gets its corner colour keyed out.
LauncherTexture load_pad_picture(const std::string& path) {
    // A TGA header is 18 bytes long and byte 16 holds the bits per pixel. A file that is missing
    // or shorter leaves depth32 false and takes the colour-key path.
    unsigned char head[18];
    bool depth32 = false;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        depth32 = std::fread(head, 1, sizeof head, f) == sizeof head && head[16] == 32;
        std::fclose(f);
    }
    // With a tolerance of 24 and a first pixel of 255, 255, 255, pixels whose three channels are
    // all 231 or more turn transparent.
    return depth32 ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), 24);
}

std::string img(const char* name) { return asset((std::string("assets/img/") + name).c_str()); }

// Needs the window's GL context current. A picture that fails to load leaves a texture with name
// 0, so one missing file does not stop the others. What is loaded here is released by
// free_textures.
void load_textures(const LauncherModel* m) {
    const SystemProfile* prof = m->profile;
    g_view.boxart = launcher_texture_load(
        asset(m->boxart_path && m->boxart_path[0] ? m->boxart_path : "assets/img/boxart.tga").c_str());
    g_view.pad = load_pad_picture(img(prof && prof->pad_image && prof->pad_image[0] ? prof->pad_image : "pad.tga"));
    if (prof && prof->pad_image_analog) g_view.pad_analog = launcher_texture_load(img(prof->pad_image_analog).c_str());
    if (prof && prof->pad_image_digital) g_view.pad_digital = launcher_texture_load(img(prof->pad_image_digital).c_str());
    // Three cases: a null brand_image takes the default mark, an empty one loads no mark, and
    // anything else names the picture to load.
    if (prof && prof->brand_image) {
        if (prof->brand_image[0]) g_view.brand = launcher_texture_load(img(prof->brand_image).c_str());
    } else {
        g_view.brand = launcher_texture_load(img("brand_mark.tga").c_str());
    }
    if (prof && prof->wordmark_image && prof->wordmark_image[0])
        g_view.wordmark = launcher_texture_load(img(prof->wordmark_image).c_str());
    if (m->tpak_slot_count > 0)
        for (int i = 0; i < 5; ++i) g_view.cart[i] = launcher_texture_load(img(kCartFiles[i]).c_str());
    g_view.verdict_ok = launcher_texture_load(img("verdict_ok.tga").c_str());
    g_view.verdict_warn = launcher_texture_load(img("verdict_warn.tga").c_str());
    g_view.verdict_bad = launcher_texture_load(img("verdict_bad.tga").c_str());
    g_view.verdict_none = launcher_texture_load(img("verdict_none.tga").c_str());
    g_view.memcard = launcher_texture_load(img("memcard.tga").c_str());
}

// A texture field added to g_view must be listed here too, or its GL texture outlives the run.
// Names go back to 0, so freeing twice does no harm. The GL context must still be current.
void free_textures() {
    for (LauncherTexture* t : {&g_view.boxart, &g_view.pad, &g_view.pad_analog, &g_view.pad_digital, &g_view.brand, &g_view.verdict_ok,
                               &g_view.verdict_warn, &g_view.verdict_bad, &g_view.verdict_none, &g_view.memcard, &g_view.wordmark})
        launcher_texture_free(t);
    for (LauncherTexture& t : g_view.cart) launcher_texture_free(&t);
}

// Ends all three kinds of capture without asking which one is pending, so Escape needs a single
// path.
void cancel_all_captures(LauncherModel* m) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

// The end of one captured binding: the next input of a map-all, else the capture is over.
void finish_capture(LauncherModel* m) {
    if (m->map_all_active) launcher_model_map_all_advance(m);
    else launcher_model_cancel_capture(m);
}

// Each pass clears the lowest set bit, so the loop runs once per set bit: binary 1010 becomes
// 1000, then 0, and the result is 2.
int popcount(uint32_t v) {
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// Packs the input into one number: button + 1 for a single button, 100 and up for an axis
// direction, 1000 + mask for buttons held together. Whatever later reads the value must use the
// same three ranges.
void capture_assist_pad(LauncherModel* m, const SDL_Event& e) {
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        const int button = e.gbutton.button;
        uint32_t mask = launcher_input_gamepad_button_mask(e.gbutton.which);
        // Adds the button of this event in case the polled state does not show it yet. The bound
        // keeps the shift within 32 bits.
        if (button <= 31) mask |= 1u << button;
        // Two or more buttons held make a combination: buttons 0 and 1 give mask 3, stored as
        // 1003. The capture ends at the second press, so a third button cannot join.
        if (popcount(mask) > 1) {
            launcher_model_set_captured_pad(m, int(1000 + mask));
            launcher_model_cancel_capture(m);
        } else if (std::strcmp(settings_pad_button_label(button), "select") != 0) {
            // The button labelled "select" does not bind alone. Its press leaves the capture
            // pending, so it can be held as the first half of a combination. The + 1 keeps button
            // 0 from being stored as 0.
            launcher_model_set_captured_pad(m, button + 1);
            launcher_model_cancel_capture(m);
        }
    } else if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION &&
               (e.gaxis.value < -kAxisThreshold || e.gaxis.value > kAxisThreshold)) {
        // Two codes per axis, the odd offset for the positive direction: axis 1 gives 102 when
        // pushed negative and 103 when pushed positive.
        launcher_model_set_captured_pad(m, 100 + 2 * e.gaxis.axis + (e.gaxis.value > 0 ? 1 : 0));
        launcher_model_cancel_capture(m);
    }
}

// Binds one input of the current player from gamepad events. The PS1 profile adds restrictions:
// the event must come from the pad assigned to the player, and d-pad, stick and other inputs
// accept different sources.
void capture_player_pad(LauncherModel* m, const SDL_Event& e) {
    const bool psx = is_psx(m);
    const int player = m->player;
    const SDL_JoystickID pad = SDL_JoystickID(m->pad_ids[player < 0 ? 0 : player > 7 ? 7 : player]);
    const int index = m->capture_button;
    // Other profiles listen to whichever pad is pressed. On PS1 an unassigned player, with pad id
    // 0, accepts none.
    auto from_player = [&](SDL_JoystickID which) { return !psx || (pad != 0 && which == pad); };
    switch (e.type) {
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
        if (!from_player(e.gbutton.which)) return;
        // While this flag is set, events serve only to find out whether the pad has come to rest.
        // The event that clears it is not bound itself, so a button still held from before cannot
        // land in the next input.
        if (m->wait_pad_rest) {
            if (launcher_input_gamepad_at_rest(e.gbutton.which)) m->wait_pad_rest = 0;
            return;
        }
        const int button = e.gbutton.button;
        const bool dpad = button >= SDL_GAMEPAD_BUTTON_DPAD_UP && button <= SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
        // SDL numbers the d-pad buttons consecutively as up, down, left, right, matching indices 0
        // to 3. Index 2 therefore accepts d-pad left alone; another button is ignored and the
        // capture keeps waiting.
        if (psx && index >= 0 && index <= 3 && button != SDL_GAMEPAD_BUTTON_DPAD_UP + index) return;
        // The reverse rule: a PS1 input that is not a direction refuses the d-pad.
        if (psx && !(index >= 0 && index <= 3) && dpad) return;
        launcher_binds_set_pad_button(m, player + 1, index, 1, button, 0);
        finish_capture(m);
        break;
    }
    // A release is often what brings the pad to rest, so it can end the wait but never binds
    // anything.
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        if (m->wait_pad_rest && from_player(e.gbutton.which) && launcher_input_gamepad_at_rest(e.gbutton.which))
            m->wait_pad_rest = 0;
        break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        if (!from_player(e.gaxis.which)) return;
        if (m->wait_pad_rest) {
            if (launcher_input_gamepad_at_rest(e.gaxis.which)) m->wait_pad_rest = 0;
            return;
        }
        const int value = e.gaxis.value, axis = e.gaxis.axis;
        if (value >= -kAxisThreshold && value <= kAxisThreshold) return;
        // Only the stick directions take the sticks; other inputs take the triggers.
        if (psx && axis <= SDL_GAMEPAD_AXIS_RIGHTY && (index < 16 || index > 23)) return;
        // Kind 2 stores an axis with its direction as -1 or 1, where the button case above stores
        // kind 1 with direction 0.
        launcher_binds_set_pad_button(m, player + 1, index, 2, axis, value < 0 ? -1 : 1);
        finish_capture(m);
        break;
    }
    default:
        break;
    }
}

// Handles captures that do not ask for a gamepad, yet keys are only one case. Stores that want pad
// input here take buttons and axes, and stores with several slots can also take mouse buttons.
void capture_keyboard(LauncherModel* m, const SDL_Event& e) {
    const int player = m->player, index = m->capture_button;
    const bool n64 = m->profile && m->profile->id && std::strcmp(m->profile->id, "n64") == 0;
    // Stores of several key slots take the slot the capture names; the N64 store keeps kinds.
    const int key_slots = launcher_binds_layout(m).key_slots;
    const bool two_slots = key_slots > 1;
    // The inner max keeps the upper bound at 0 or more when the store reports no slots, because
    // std::clamp requires its low bound not to exceed its high one.
    const int slot = std::clamp(m->capture_slot, 0, std::max(key_slots - 1, 0));
    // This kind of store takes pad input alone: keys and mouse buttons end at the return below
    // without effect.
    if (launcher_binds_wants_pad_capture(m, player + 1)) {
        if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
            launcher_binds_set_field(m, player + 1, index, slot, 2, e.gbutton.button);
            finish_capture(m);
        } else if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && (e.gaxis.value > 20000 || e.gaxis.value < -20000)) {
            // Kind 3 is the positive half of an axis and kind 4 the negative, with the axis number
            // as value. Kind 2 above holds a button number.
            launcher_binds_set_field(m, player + 1, index, slot, e.gaxis.value > 0 ? 3 : 4, e.gaxis.axis);
            finish_capture(m);
        }
        return;
    }
    if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
        // Mouse buttons are stored as 512 plus the SDL button number, so the left button, 1,
        // becomes 513. SDL scancodes stay below 512, so one slot can hold either without
        // confusion.
        if (two_slots && m->capture_mouse_ok && e.button.button >= 1 && e.button.button <= 5) {
            launcher_binds_set_button_slot(m, player + 1, index, slot, 512u + e.button.button);
            finish_capture(m);
        }
        return;
    }
    if (e.type != SDL_EVENT_KEY_DOWN) return;
    // During a map-all a held key keeps sending repeats, and each would fill the next input in
    // line. A single capture ends at its first key, so repeats do not matter there.
    if (m->map_all_active && e.key.repeat) return;
    // The scancode names the physical key position, so the binding does not follow the keyboard
    // layout.
    const uint32_t scancode = e.key.scancode;
    // The assist capture is tested first because its result goes to the model, not to a player's
    // binding. After it come slot stores, the N64 store with key kind 1, and single-key stores.
    if (m->assist_capture) launcher_model_set_captured_key(m, int(scancode));
    else if (two_slots && !n64) launcher_binds_set_button_slot(m, player + 1, index, slot, scancode);
    else if (two_slots) launcher_binds_set_field(m, player + 1, index, slot, 1, int(scancode));
    else launcher_binds_set_button(m, player + 1, index, scancode);
    finish_capture(m);
}

void capture_binding(LauncherModel* m, const SDL_Event& e) {
    if (m->capture_pad && m->host_bindings && m->assist_capture) capture_assist_pad(m, e);
    else if (m->capture_pad) capture_player_pad(m, e);
    else capture_keyboard(m, e);
}

// Tested before a capture sees the event, so Escape cancels and cannot itself be bound. It
// compares the layout's key code, not the scancode.
bool escape_down(const SDL_Event& e) { return e.type == SDL_EVENT_KEY_DOWN && e.key.key == SDLK_ESCAPE; }

// With merge set, the glyphs join the font added just before, so a base font must already be in
// the atlas. Null ranges put no limit on the code points taken from the file.
void add_font(ImFontAtlas* atlas, const char* path, float size, bool merge, bool snap, const ImWchar* ranges) {
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.MergeMode = merge;
    cfg.PixelSnapH = snap;
    atlas->AddFontFromFileTTF(path, size, &cfg, ranges);
}

}  // namespace

const char* launcher_backend_name() { return "Dear ImGui"; }
int launcher_backend_frames_presented() { return s_frames_presented; }
int launcher_backend_last_result() { return s_last_result; }

std::string asset(const char* relative) {
    std::string path = relative ? relative : "";
    for (char& c : path)
        if (c == '\\') c = '/';
    // A drive letter counts as absolute only with a slash behind the colon: "C:/pics/a.tga" is
    // kept, while "C:pics/a.tga" is appended to the executable's folder.
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && path[2] == '/';
    if (!path.empty() && (path[0] == '/' || drive)) return path;
    // If SDL cannot tell the folder, the base stays empty and the path resolves against the
    // working directory.
    const char* b = SDL_GetBasePath();
    std::string base = b ? b : "";
    for (char& c : base)
        if (c == '\\') c = '/';
    // Adds the slash only between two non-empty parts, so an empty path answers the folder as it
    // is.
    if (!base.empty() && !path.empty() && base.back() != '/') base += '/';
    return base + path;
}

namespace {

// A font beside the executable, or "" (left out as a missing one is) when a file there cannot be
// a font or holds glyph data the atlas would stop the program on or read past. Checked once per
// run, so it is named once.
std::string font_asset(const char* relative) {
    std::string path = asset(relative);
    std::string why;
    // An unreadable file passes through without a message, since apply_scale tests readability
    // itself and skips it. The message is kept for a file that is there but rejected.
    if (!file_readable(path.c_str()) || launcher_font_file_usable(path.c_str(), &why)) return path;
    std::fprintf(stderr, "launcher: %s is not a usable font (%s); the launcher goes on without it\n", path.c_str(),
                 why.c_str());
    return {};
}

}  // namespace

void apply_scale(const LauncherTheme& t, const char* main_font, const char* jp_font, const char* symbol_font,
                 const char* emoji_font) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    // Drops the fonts of the previous scale. The frame loop calls this before NewFrame, so nothing
    // drawn in the coming frame refers to a removed font.
    atlas->Clear();
    ImFont* main = nullptr;
    if (file_readable(main_font)) {
        ImFontConfig cfg;
        cfg.OversampleH = cfg.OversampleV = 2;
        main = atlas->AddFontFromFileTTF(main_font, t.font_size, &cfg, kRanges);
    }
    // ImGui's built-in font stands in at the same size. Without a base font the merges below would
    // have nothing to join.
    if (!main) {
        ImFontConfig cfg;
        cfg.SizePixels = t.font_size;
        atlas->AddFontDefault(&cfg);
    }
    // Where two fonts hold the same character, the one added first supplies it, so the order main,
    // Japanese, symbols, emoji is also the priority.
    if (file_readable(jp_font)) add_font(atlas, jp_font, t.font_size, true, false, atlas->GetGlyphRangesJapanese());
    if (file_readable(symbol_font)) add_font(atlas, symbol_font, t.font_size, true, true, kSymbolRanges);
    if (file_readable(emoji_font)) {
        // Static because the atlas goes on reading the table after this function returns.
        static ImWchar emoji[sizeof kEmojiRanges / sizeof kEmojiRanges[0]];
        // With 16-bit characters, 0x1F300 would be cut to 0xF300 and name the wrong glyphs, so the
        // table is filled and passed only when ImWchar is wide enough.
        const bool wide = sizeof(ImWchar) >= 4;
        if (wide)
            for (size_t i = 0; i < sizeof kEmojiRanges / sizeof kEmojiRanges[0]; ++i) emoji[i] = ImWchar(kEmojiRanges[i]);
        add_font(atlas, emoji_font, t.font_size, true, true, wide ? emoji : nullptr);
    }

    // Starts from ImGui's defaults instead of the current style, so repeated calls give the same
    // result and nothing accumulates.
    ImGuiStyle st;
    ImGui::StyleColorsDark(&st);
    st.FontSizeBase = t.font_size;
    st.WindowPadding = ImVec2(t.space_lg, t.space_lg);
    st.WindowRounding = st.ChildRounding = t.radius_lg;
    st.FrameRounding = st.GrabRounding = t.radius_sm;
    st.ChildBorderSize = st.FrameBorderSize = 1.0f;
    st.FramePadding = ImVec2(t.space_md, t.space_sm);
    st.ItemSpacing = ImVec2(t.space_md, t.space_sm);
    // Colours not assigned below keep the values of ImGui's dark style.
    ImVec4* c = st.Colors;
    c[ImGuiCol_Text] = th_col(t, LTC_TEXT);
    c[ImGuiCol_TextDisabled] = th_col(t, LTC_TEXT_DIM);
    c[ImGuiCol_WindowBg] = th_col(t, LTC_BG);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = th_col(t, LTC_PANEL);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = th_col(t, LTC_BORDER);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = th_col(t, LTC_CONTROL);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = th_col(t, LTC_CONTROL_HOVER);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = th_col(t, LTC_ACCENT);
    c[ImGuiCol_TextLink] = th_col(t, LTC_LINK);
    c[ImGuiCol_NavCursor] = th_col(t, LTC_FOCUS);
    // Replaces the whole style, so a change made to it elsewhere is lost at the next scale change.
    ImGui::GetStyle() = st;
}

void apply_scale_with_asset_fonts(const LauncherTheme& t) {
    // Checked on the first call only, so a damaged font is named once however often the scale changes.
    static const std::string main_font = font_asset("assets/fonts/LatoLatin-Regular.ttf");
    static const std::string jp_font = font_asset("assets/fonts/NotoSansJP-Subset.ttf");
    static const std::string symbol_font = font_asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    static const std::string emoji_font = font_asset("assets/fonts/OpenMoji-black-glyf.ttf");
    apply_scale(t, main_font.c_str(), jp_font.c_str(), symbol_font.c_str(), emoji_font.c_str());
}

// Offers the event to one consumer at a time: a file drop, then a binding, hotkey or camera
// capture, and ImGui last. What a capture takes never reaches ImGui, so a key being bound does not
// also operate the page.
void launcher_route_event(LauncherPlatform* p, LauncherModel* m, const SDL_Event& e) {
    if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) {
        // Only raises the flag; the frame loop notices it at its next test. There is no return
        // here, so the event still passes through the steps below.
        if (p) p->quit_requested = true;
    } else if (e.type == SDL_EVENT_DROP_FILE && e.drop.data) {
        // The background job reads the selected media: a drop while it runs changes nothing.
        if (!m->job_running) launcher_model_set_rom(m, e.drop.data);
        return;
    }
    if (m->capture_active) {
        if (escape_down(e)) cancel_all_captures(m);
        else capture_binding(m, e);
        return;
    }
    if (m->hotkey_capture) {
        // Hotkeys keep the key code together with its modifiers: for Ctrl+F5 the Ctrl press is
        // passed over, and the F5 press arrives with Ctrl in its modifier state.
        if (e.type != SDL_EVENT_KEY_DOWN) return;
        if (escape_down(e)) {
            cancel_all_captures(m);
        } else if (e.key.scancode < SDL_SCANCODE_LCTRL || e.key.scancode > SDL_SCANCODE_RGUI) {
            // A modifier alone is not a hotkey: wait for the key it modifies.
            launcher_binds_set_hotkey(m, m->hotkey_index, int(e.key.key), int(e.key.mod));
            launcher_model_cancel_hk_capture(m);
        }
        return;
    }
    if (m->camera_capture) {
        if (e.type != SDL_EVENT_KEY_DOWN) return;
        if (escape_down(e)) {
            cancel_all_captures(m);
        } else {
            // Unlike a hotkey, a camera key is a bare scancode, so Shift or Ctrl alone can be
            // bound.
            launcher_binds_set_camera(m, m->camera_index, e.key.scancode);
            launcher_model_cancel_camera_capture(m);
        }
        return;
    }
    // Reached only with no capture pending, so a press being bound does not switch on gamepad
    // navigation.
    if (e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) s_pad_nav_armed = true;
    // A scripted session feeds its own input: another window taking the focus between a scripted
    // press and its release would make ImGui drop the click.
    if (launcher_debug_active() && (e.type == SDL_EVENT_WINDOW_FOCUS_LOST || e.type == SDL_EVENT_WINDOW_FOCUS_GAINED))
        return;
    // Lets events be routed while no ImGui context exists, when the back end could not take them.
    if (ImGui::GetCurrentContext()) ImGui_ImplSDL3_ProcessEvent(&e);
}

// Complements the event path in capture_player_pad by reading the d-pad's current state, so a PS1
// direction can be bound without a button event arriving.
void launcher_capture_dpad_poll(LauncherModel* m) {
    if (!m->capture_active || !m->capture_pad || (m->host_bindings && m->assist_capture)) return;
    const int player = m->player < 0 ? 0 : m->player > 7 ? 7 : m->player;
    const uint32_t pad = uint32_t(m->pad_ids[player]);
    // Ends the wait from the polled state too, so it does not depend on a further event from the
    // pad.
    if (m->wait_pad_rest && pad && launcher_input_gamepad_at_rest(pad)) m->wait_pad_rest = 0;
    if (m->wait_pad_rest || !pad) return;
    const int index = m->capture_button;
    if (!is_psx(m) || index < 0 || index > 3) return;
    // Index 1 expects d-pad down, SDL button 12, so bit 0x1000 of the mask is tested.
    if (launcher_input_gamepad_button_mask(pad) & (1u << kExpect[index])) {
        launcher_binds_set_pad_button(m, player + 1, index, 1, kExpect[index], 0);
        finish_capture(m);
    }
}

// Runs the launcher until the model holds an exit code or a quit is requested, and returns that
// code. The platform must supply a window with its GL context current, and both outlive this call.
int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    launcher_boot_timing_mark("tui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps ImGui from writing its window layout to an ini file.
    io.IniFilename = nullptr;
    // File-scope state survives between runs in one process, so it is reset here and navigation
    // must be armed again by a button press.
    s_pad_nav_armed = false;
    const char* always = SDL_getenv("LNG_NAV_ALWAYS");
    if (always && always[0] == '1') io.ConfigNavCursorVisibleAlways = true;

    g_view.th = theme;
    g_view.focus_play = true;
    // A picker left open by an earlier run in this process does not reopen over the new one.
    g_view.rom_picker = BuiltinRomPicker{};
    ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("tui:imgui_gl_ready");

    load_textures(m);
    launcher_boot_timing_mark("tui:textures_loaded");
    launcher_debug_init();
    const char* smoke = SDL_getenv("LNG_SMOKE_FRAMES");
    // An unset or non-numeric variable gives 0, which means no frame limit.
    const int limit = smoke ? SDL_atoi(smoke) : 0;
    const char* force = SDL_getenv("LNG_FORCE_SCALE");
    const bool forced_scale = force && force[0] && SDL_atof(force) > 1.0;
    // No real display scale is 0, so the first pass through the loop always builds the fonts and
    // style.
    float applied_scale = 0.0f;

    int frames = 0;
    bool presented = false;
    s_frames_presented = 0;
    while (m->exit_code == 0 && !p->quit_requested) {
        // Counts before drawing: with a limit of 3, three frames are shown and the fourth pass
        // leaves with code 2, the same code as closing the window.
        if (limit > 0 && ++frames > limit) {
            m->exit_code = 2;
            break;
        }
        SDL_Event e;
        // Waits up to 16 ms for one event and then drains the queue, so a burst of events costs a
        // single frame while an idle window still redraws.
        if (SDL_WaitEventTimeout(&e, 16)) {
            launcher_route_event(p, m, e);
            while (SDL_PollEvent(&e)) launcher_route_event(p, m, e);
        }
        // Follows the events so that a resize or a move to another display takes effect in this
        // frame.
        launcher_platform_refresh_metrics(p);
        if (p->display_scale != applied_scale) {
            apply_scale_with_asset_fonts(*theme);
            applied_scale = p->display_scale;
            if (!presented) launcher_boot_timing_mark("tui:fonts_built");
        }
        // Polling comes first: the sync below reads the fresh pad list, and the d-pad poll uses
        // the ids held in the model.
        g_view.pad_count = launcher_input_poll(g_view.pads, 8, m->gyro_offered != 0);
        launcher_binds_sync_psx_pad_sources(m, g_view.pads, g_view.pad_count);
        launcher_capture_dpad_poll(m);

        ImGui_ImplOpenGL3_NewFrame();
        // ImGui's SDL back end reads gamepads directly instead of through events, so withholding
        // events is not enough. The flag must be off before NewFrame, or the press being bound
        // would also move the focus.
        const bool capturing = m->capture_active || m->hotkey_capture || m->camera_capture;
        if (!capturing && s_pad_nav_armed) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL3_NewFrame();
        // The back end has just written the size it read from the window, so the forced values
        // must go in after it and before ImGui::NewFrame uses them.
        if (forced_scale) {
            io.DisplaySize = ImVec2(float(p->width), float(p->height));
            io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
        }
        ImGui::NewFrame();
        draw_ui(m, *theme, float(p->width));
        ImGui::Render();

        launcher_gl_clear(p->pixel_width, p->pixel_height, theme->colour[LTC_BG][0], theme->colour[LTC_BG][1],
                          theme->colour[LTC_BG][2], theme->colour[LTC_BG][3]);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Runs before the swap, while the back buffer still holds the finished frame; its contents
        // are undefined afterwards.
        launcher_debug_step(p, m);
        launcher_platform_present(p);
        ++s_frames_presented;
        if (!presented) launcher_boot_timing_mark("tui:first_swap");
        presented = true;
    }

    // Textures and the renderer are released while the GL context is still there, and both back
    // ends shut down before the ImGui context they are attached to.
    launcher_input_shutdown();
    free_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    // A code the model already holds wins over a quit request; closing the window without a choice
    // yields 2.
    if (p->quit_requested && m->exit_code == 0) m->exit_code = 2;
    // Done after the loop with the pad list of the last poll, and only for exit codes 1 and 3, so
    // quitting with code 2 prepares nothing.
    if (m->exit_code == 1 || m->exit_code == 3) launcher_binds_prepare_psx_launch(m, g_view.pads, g_view.pad_count);
    s_last_result = m->exit_code;
    return m->exit_code;
}
