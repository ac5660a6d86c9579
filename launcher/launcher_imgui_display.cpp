// The display panel of the Settings page (left column): the game's display choices as labelled
// rows, each row only when the game or profile offers it, and the post-process shader row with
// the presets found under assets/shaders in the working directory.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"

namespace fs = std::filesystem;


namespace {

// The picker call in draw_shader_row passes the count 2 as a literal. A new extension has to be
// added here, in that count and in the extension test of refresh_shader_presets.
const char* const kShaderPatterns[] = {"*.glsl", "*.glslp"};

const char* tr(const char* text) { return launcher_i18n_text(text); }

// True when a row is offered that compact_layout does not draw; draw_display_controls then
// switches to full_layout. A new row put into full_layout alone needs its flag here, otherwise a
// game offering just that row gets the compact layout and the row never shows.
bool extended_offers(const LauncherModel* m) {
    return m->window_size_offered || m->renderer_choice_offered || m->supersampling_offered ||
           m->antialiasing_offered || m->texture_filter_offered || m->fmv_filter_offered || m->screen_kind_offered ||
           m->interp_fps_offered || m->skip_fmv_offered || m->perspective_offered || m->rewind_offered ||
           m->vsync_offered;
}

// One labelled row: the label, then the control at the medium spacing (full layout) or at the
// label column (compact layout, width > 0).
struct Rows {
    const LauncherTheme& t;
    float label_w;
    void label(const char* text) const {
        // The x is read before the label moves the cursor, because SameLine counts its offset from
        // the window's left edge and not from the row. With a start of 8 and a label_w of 118 the
        // control begins at 126, however long the label is.
        const float start = ImGui::GetCursorPosX();
        row_label(text);
        if (label_w > 0) ImGui::SameLine(start + label_w);
        else ImGui::SameLine(0, t.space_md);
    }
    // Returns the click and changes no setting; the caller then calls the model. The part after ##
    // is not shown but enters the ImGui ID, so two rows whose captions both read "Off" stay
    // distinct.
    bool button(const char* text, const char* caption, float w, const char* scope = nullptr) const {
        label(text);
        if (scope) ImGui::PushID(scope);
        char id[160];
        std::snprintf(id, sizeof id, "%s##%s", caption, text);
        const bool pressed = ImGui::Button(id, ImVec2(w, 30));
        if (scope) ImGui::PopID();
        return pressed;
    }
    bool check(const char* text, const char* id, bool value) const {
        label(text);
        // ImGui flips this copy and not the setting. The stored value changes when the caller acts
        // on the returned click through the model.
        bool v = value;
        return ImGui::Checkbox(id, &v);
    }
};

// The last path component that has something after its separator ("/packs/hires/" -> "hires/").
const char* folder_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if ((*p == '/' || *p == '\\') && p[1]) name = p + 1;
    return name;
}

void hd_pack_full(LauncherModel* m, const LauncherTheme& t) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const char* dir = m->settings.hdpack_dir;
    char shown[192];
    elide_left(dir[0] ? folder_name(dir) : tr("(none selected)"), ImGui::GetContentRegionAvail().x, shown,
               sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    // IsItemHovered asks about the item drawn last, so this has to stay right after the text. The
    // path goes through "%s" because SetTooltip takes a format and a folder name may contain a
    // percent sign.
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
}

void hd_pack_compact(LauncherModel* m, const LauncherTheme& t) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const char* dir = m->settings.hdpack_dir;
    char shown[192];
    // Leaves room for the 78 pixel Browse button and a small gap: with 400 pixels left and a
    // space_sm of 8 the path gets 314. The floor of 50 keeps the width positive in a narrow panel.
    elide_left(dir[0] ? dir : tr("(not set)"), std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - t.space_sm),
               shown, sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78.0f);
    if (ImGui::Button(tr("Browse"), ImVec2(78, 30))) {
        char buf[512] = "";
        if (launcher_pick_folder("Select HD pack folder (contains hires.txt)", buf, sizeof buf))
            launcher_model_set_hdpack_dir(m, buf);
    }
}

void full_layout(LauncherModel* m, const LauncherTheme& t) {
    // A label_w of 0 makes Rows put each control right after its own label, without a shared
    // column.
    const Rows r{t, 0.0f};
    RecompLauncherCSettings& s = m->settings;
    if (m->window_size_offered) {
        if (r.button("Window size", launcher_model_window_size_label(m), 150)) launcher_model_cycle_window_size(m);
    } else if (r.button("Window scale", launcher_model_scale_label(m), 120, "window_scale")) {
        launcher_model_cycle_scale(m);
    }
    if (m->integer_scale_offered && r.check("Integer scaling", "##intscale", s.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    if (m->renderer_choice_offered && r.button("Renderer", launcher_model_renderer_label(m), 220))
        launcher_model_toggle_renderer(m);
    if (m->supersampling_offered) {
        if (r.button("Supersampling", launcher_model_supersampling_label(m), 120, "supersampling"))
            launcher_model_cycle_supersampling(m);
        item_tooltip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
                     "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.",
                     true);
    }
    if (r.button("Fullscreen", launcher_model_fullscreen_label(m), 120, "fullscreen")) launcher_model_cycle_fullscreen(m);
    if (m->display_layout_count > 0 &&
        r.button("Screen layout", launcher_model_display_layout_label(m), 180, "screen_layout"))
        launcher_model_cycle_display_layout(m);
    // The three filter rows exclude each other, in this order: scaling filter, texture filtering,
    // linear checkbox. A game that offers the first two shows just "Scaling filter", and one that
    // offers neither still gets the checkbox.
    if (m->scaling_filter_offered) {
        if (r.button("Scaling filter", launcher_model_scaling_filter_label(m), 180)) launcher_model_cycle_scaling_filter(m);
    } else if (m->texture_filter_offered) {
        if (r.button("Texture filtering", launcher_model_texture_filter_label(m), 120))
            launcher_model_toggle_texture_filter(m);
    } else if (r.check("Linear filtering", "##filter", s.linear_filter != 0)) {
        launcher_model_toggle_filter(m);
    }
    if (m->antialiasing_offered && r.button("Antialiasing", launcher_model_aa_label(m), 90, "antialiasing"))
        launcher_model_cycle_aa(m);
    if (m->fmv_filter_offered) {
        // With antialiasing offered and set to 0 the button is greyed and reads "Nearest",
        // whatever FMV filter is stored. The stored choice is not touched here, so its label
        // returns once antialiasing is switched on.
        const bool hard = m->antialiasing_offered && s.antialiasing == 0;
        ImGui::BeginDisabled(hard);
        if (r.button("FMV filtering", hard ? "Nearest" : launcher_model_fmv_filter_label(m), 120, "fmv_filter"))
            launcher_model_cycle_fmv_filter(m);
        ImGui::EndDisabled();
        if (hard) item_tooltip("Antialiasing is off, so video is presented with hard pixels.");
    }
    if (m->affine_filter_offered &&
        r.check("Affine background smoothing", "##affine_filter", s.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    if (m->shader_offered) draw_shader_row(m, t, 0.0f);
    if (m->perspective_offered) {
        if (r.check("Perspective textures", "##persptex", s.perspective_texturing != 0))
            launcher_model_toggle_perspective_texturing(m);
        item_tooltip("Interpolates textures with perspective, which stops large floors and walls from warping as the "
                     "camera moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so "
                     "2D art and menus are left alone.");
    }
    if (m->screen_kind_offered && r.button("Screen model", launcher_model_screen_kind_label(m), 220))
        launcher_model_cycle_screen_kind(m);
    // Both rows need a renderer other than 0, even when the game offers interpolation; the target
    // row also needs interpolation switched on.
    if (m->interp_fps_offered && s.renderer != 0) {
        if (r.check("Frame interpolation", "##fi", s.frame_interpolation != 0)) launcher_model_toggle_frame_interp(m);
        if (s.frame_interpolation &&
            r.button("Presentation target", launcher_model_interp_fps_label(m), 150))
            launcher_model_cycle_interp_fps(m);
    }
    if (m->vsync_offered) {
        if (r.button("VSync", launcher_model_vsync_label(m), 120)) launcher_model_cycle_vsync(m);
        item_tooltip("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                     "lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it "
                     "drops below the refresh rate.\n\nThe runtime still paces frames to the console's own rate either "
                     "way, so Off does not run the game fast.",
                     true);
    }
    if (m->skip_fmv_offered && r.check("Skip FMVs", "##skipfmv", s.skip_fmv != 0)) launcher_model_toggle_skip_fmv(m);
    if (m->rewind_offered) {
        if (r.check("Rewind", "##rewind_enabled", s.rewind != 0)) launcher_model_toggle_rewind_enabled(m);
        item_tooltip("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine "
                     "snapshots in memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off "
                     "frees that immediately.",
                     true);
        // Read after the checkbox, so a click switches the two buttons in the same frame.
        ImGui::BeginDisabled(s.rewind == 0);
        if (r.button("Rewind buffer", launcher_model_rewind_depth_label(m), 100)) launcher_model_cycle_rewind_depth(m);
        item_tooltip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine "
                     "state.\nTakes effect on the next launch.",
                     true);
        if (r.button("Rewind interval", launcher_model_rewind_interval_label(m), 100))
            launcher_model_cycle_rewind_interval(m);
        item_tooltip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this "
                     "is sparser.\nTakes effect on the next launch.",
                     true);
        ImGui::EndDisabled();
    }
    if (m->hdpack_offered) hd_pack_full(m, t);
}

void compact_layout(LauncherModel* m, const LauncherTheme& t) {
    // "Linear filtering" sets the least width of the label column, and the offered rows tested
    // below can widen it. The translated texts are measured, since a translation may be longer. If
    // the widest takes 130 pixels, the controls start 148 pixels from the row's left edge.
    float lw = ImGui::CalcTextSize(tr("Linear filtering")).x;
    if (m->scaling_filter_offered) lw = std::max(lw, ImGui::CalcTextSize(tr("Scaling filter")).x);
    if (m->affine_filter_offered) lw = std::max(lw, ImGui::CalcTextSize(tr("Affine background smoothing")).x);
    if (m->shader_offered) lw = std::max(lw, ImGui::CalcTextSize(tr("Shader")).x);
    if (m->integer_scale_offered) lw = std::max(lw, ImGui::CalcTextSize(tr("Integer scaling")).x);
    lw += 18.0f;
    const Rows r{t, lw};
    RecompLauncherCSettings& s = m->settings;
    // There is no window size variant here: a game that offers one makes extended_offers true and
    // gets full_layout. The same holds for the texture filter further down.
    if (r.button("Window scale", launcher_model_scale_label(m), 120, "window_scale")) launcher_model_cycle_scale(m);
    if (r.button("Fullscreen", launcher_model_fullscreen_label(m), 120, "fullscreen")) launcher_model_cycle_fullscreen(m);
    if (m->display_layout_count > 0 &&
        r.button("Screen layout", launcher_model_display_layout_label(m), 180, "screen_layout"))
        launcher_model_cycle_display_layout(m);
    if (m->integer_scale_offered && r.check("Integer scaling", "##intscale", s.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    if (m->scaling_filter_offered) {
        if (r.button("Scaling filter", launcher_model_scaling_filter_label(m), 180)) launcher_model_cycle_scaling_filter(m);
    } else if (r.check("Linear filtering", "##filter", s.linear_filter != 0)) {
        launcher_model_toggle_filter(m);
    }
    if (m->affine_filter_offered &&
        r.check("Affine background smoothing", "##affine_filter", s.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    if (m->shader_offered) draw_shader_row(m, t, lw);
    if (m->hdpack_offered) hd_pack_compact(m, t);
}

// Tests each component, the file name included: "_lib/crt.glsl" is hidden, "crt/my_lib.glsl" is
// not, as its underscore does not lead. A ".." component also begins with a dot, so a path that
// leaves the shader folder counts as hidden too.
bool hidden_component(const fs::path& rel) {
    for (const fs::path& part : rel) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
    }
    return false;
}

}  // namespace

// Adds to extended_offers the rows that compact_layout can draw as well. When false, the panel
// holds just window scale, fullscreen and linear filtering.
bool display_has_optional_offers(const LauncherModel* m) {
    return extended_offers(m) || m->scaling_filter_offered || m->affine_filter_offered || m->shader_offered ||
           m->integer_scale_offered || m->hdpack_offered || m->display_layout_count > 0;
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* t) {
    const bool optional = display_has_optional_offers(m);
    if (ImGui::BeginChild("disp", ImVec2(0, 0),
                          optional ? ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_Borders,
                          optional ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
        draw_display_controls(m, *t);
    // BeginChild returns false when the child is clipped, but ImGui wants EndChild in either case,
    // so the call stands outside the if.
    ImGui::EndChild();
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked("DISPLAY");
    if (extended_offers(m)) full_layout(m, t);
    else compact_layout(m, t);
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, float label_w) {
    if (!m->shader_offered) return;
    const float start = ImGui::GetCursorPosX();
    row_label("Shader");
    if (label_w > 0) ImGui::SameLine(start + label_w);
    else ImGui::SameLine(0, t.space_md);
    const float s = t.space_sm;
    // The folder is scanned again on each frame that draws the row, so a file dropped into it
    // appears without a restart. The scan must come before the loop below, which looks up the
    // stored path in the list.
    refresh_shader_presets();
    const char* path = m->settings.shader_path;
    const char* preview = path[0] ? "Custom" : "None";
    // The match is on the exact path text. A stored "assets/shaders/crt.glsl" finds its preset,
    // while the same file stored under an absolute path does not and shows as "Custom".
    for (const ShaderPresetEntry& e : g_view.shader_presets)
        if (e.path == path) {
            preview = e.name.c_str();
            break;
        }
    // Subtracts three buttons of 78, 72 and 64 pixels and three gaps: with 600 pixels available
    // and gaps of 8 the combo is 362 wide.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78.0f - 72.0f - 64.0f - 3.0f * s));
    // Settled before the combo opens, because preview may point into a preset's name and the
    // refresh inside the combo rebuilds that list. After that refresh preview must not be read
    // again.
    const bool custom = path[0] && std::strcmp(preview, "Custom") == 0;
    if (ImGui::BeginCombo("##shader_preset", tr(preview))) {
        refresh_shader_presets();
        if (ImGui::Selectable(tr("None"), !path[0])) launcher_model_clear_shader_path(m);
        for (size_t i = 0; i < g_view.shader_presets.size(); ++i) {
            const ShaderPresetEntry& e = g_view.shader_presets[i];
            // The index keeps entries apart when their names are equal: "crt.glsl" and "crt.glslp"
            // are both listed as "Crt".
            ImGui::PushID(int(i));
            if (ImGui::Selectable(e.name.c_str(), e.path == path)) launcher_model_set_shader_path(m, e.path.c_str());
            item_tooltip(e.path.c_str(), true);
            ImGui::PopID();
        }
        if (custom) {
            ImGui::BeginDisabled();
            ImGui::Selectable(tr("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    if (path[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", path);
    ImGui::SameLine(0, s);
    // The ##shader suffix gives this button another ID than the HD pack's "Browse", which
    // compact_layout draws in the same window.
    if (ImGui::Button(tr("Browse##shader"), ImVec2(78, 30))) {
        char buf[512] = "";
        if (launcher_pick_file("Select GLSL shader", kShaderPatterns, 2, "GLSL shader (.glsl .glslp)", buf, sizeof buf))
            launcher_model_set_shader_path(m, buf);
    }
    ImGui::SameLine(0, s);
    if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) {
        std::error_code ec;
        // The folder may not exist yet, so it is created before the shell is asked to open it.
        // This overload reports a failure in ec instead of throwing.
        fs::create_directories("assets/shaders", ec);
        const ImGuiPlatformIO& pio = ImGui::GetPlatformIO();
        if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), "assets/shaders");
    }
    item_tooltip("Open assets/shaders to add presets.", true);
    ImGui::SameLine(0, s);
    ImGui::BeginDisabled(!path[0]);
    if (ImGui::Button(tr("Clear##shader"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
}

std::string shader_preset_display_name(const std::string& rel) {
    std::string name = rel;
    for (char& c : name)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool word_start = true;
    for (char& c : name) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            word_start = true;
        } else {
            if (word_start) c = char(std::toupper(static_cast<unsigned char>(c)));
            word_start = false;
        }
    }
    return name;
}

void refresh_shader_presets() {
    // Cleared first, so a missing or unreadable folder leaves an empty list and not the previous
    // one. Pointers into the old entries end here.
    g_view.shader_presets.clear();
    const fs::path root = "assets/shaders";
    std::error_code ec;
    if (!fs::exists(root, ec)) return;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return;
    // The entries below are resolved to canonical paths, so the root must be too; otherwise a link
    // in the way to the folder would make the relative paths wrong.
    const fs::path canon_root = fs::canonical(root, ec);
    if (ec) return;
    // A failure in mid-walk ends the loop without an exception, and the presets found up to then
    // are kept and sorted.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code e2;
        const bool regular = entry.is_symlink(e2) ? fs::is_regular_file(fs::status(entry.path(), e2))
                                                  : entry.is_regular_file(e2);
        if (!regular || e2) continue;
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".glsl" && ext != ".glslp") continue;
        const fs::path canon = fs::canonical(entry.path(), e2);
        if (e2) continue;
        // Relative to the real file and not to a link. A link to "_lib/a.glsl" is therefore
        // hidden, and so is one that points outside the root, as its relative path starts with
        // "..".
        const fs::path rel = canon.lexically_relative(canon_root);
        if (rel.empty() || hidden_component(rel)) continue;
        fs::path stem = rel;
        stem.replace_extension();
        // The name comes from the resolved location without its extension, the path from the entry
        // as it was walked. That path, such as "assets/shaders/crt/geom.glslp", is what the combo
        // hands to the model and compares with the setting.
        g_view.shader_presets.push_back({shader_preset_display_name(stem.generic_string()), entry.path().generic_string()});
    }
    std::sort(g_view.shader_presets.begin(), g_view.shader_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
}
