// Settings actions and their labels: each Settings-page control changes one field of the working
// settings record in a fixed cycle, by a step or by a clamp, and each value text comes from a label
// here. Labels that format a number keep one small static buffer each (no allocation per frame).
#include <stdio.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Actions write straight into the settings record and labels read it back, so the two meet only
// through the stored field and need no call order. Stored values may be out of range, so cycles
// and labels map or clamp odd values, often to the same default so that the next press follows the
// text on screen. Actions tied to an offered flag leave the field alone while the flag is clear.
// The view settings are the intricate part: view mode and aspect share one aspect field, which is
// read through a label list or a bit mask, with adaptive view and widescreen beside it.
constexpr int32_t kInterpFpsTable[6] = {0, 90, 120, 144, 165, 240};
// The order here is the cycle order. The cycle action finds the stored value and takes the next
// entry, wrapping from 30 to 1.
constexpr int32_t kRewindIntervals[6] = {1, 4, 8, 12, 15, 30};
// Used when the profile brings no list of its own; the count of 4 returned by screen_kind_count
// must match this array.
const char* const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
const char* const kNames[3] = {"Off", "Borderless", "Exclusive"};
// Indexed by the aspect field. Entries 1 and 2 are offered through bits 1 and 2 of aspect_mask
// (values 2 and 4); entry 0 needs no bit.
const char* const kLabels[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

// Any nonzero value counts as on, so a stored 5 becomes 0 and the next flip gives 1.
int32_t flip(int32_t v) { return v == 0; }

// Both the cycle and the label take their range from here, so the index stays within whichever
// name list is in use.
int screen_kind_count(const LauncherModel* m) {
    return m->profile && m->profile->screen_kinds ? m->profile->screen_kind_count : 4;
}

// A list with a zero count is treated as no list, which keeps the modulo and the clamp in the
// callers from working on an empty range.
bool has_view_modes(const LauncherModel* m) { return m->view_mode_labels && m->view_mode_label_count > 0; }

}  // namespace

// Runs 1 to 6 and back to 1. Zero or a negative value becomes 1, and so does anything above 6.
void launcher_model_cycle_scale(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.window_scale;
    v = (v <= 5 && v + 1 > 0) ? v + 1 : 1;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[16];
    const int v = m->settings.window_scale;
    // An unset scale reads as 1x. The text lives until the next call of this label overwrites it.
    snprintf(buf, sizeof buf, "%dx", v <= 0 ? 1 : v);
    return buf;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m) return;
    RecompLauncherCSettings& s = m->settings;
    s.linear_filter = flip(s.linear_filter);
    // Linear and sharp fractional exclude each other where the three-way control is offered, so
    // switching linear on must clear the other flag.
    if (s.linear_filter && m->scaling_filter_offered) s.sharp_fractional = 0;
}

// Two flags encode three states: Nearest (0,0), Linear, then Sharp fractional, then Nearest again.
// Sharp is tested first, so a record with both flags set is shown as sharp and moves on to Nearest
// with both cleared.
void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->scaling_filter_offered) return;
    RecompLauncherCSettings& s = m->settings;
    if (s.sharp_fractional) {
        s.sharp_fractional = 0;
        s.linear_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_fractional = 1;
    } else {
        s.linear_filter = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    if (m->settings.sharp_fractional) return "Sharp fractional";
    return m->settings.linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (!m) return;
    if (m && m->affine_filter_offered) m->settings.affine_filter = flip(m->settings.affine_filter);
}

// With n = 3 the cycle is 0, 1, 2, 0. A negative index counts as 0 and so moves to 1, and an index
// past the end counts as the last entry and wraps to 0. The 1 % n keeps a single-entry list at 0.
void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !m->display_layouts || m->display_layout_count <= 0) return;
    const int n = m->display_layout_count;
    int32_t& v = m->settings.display_layout;
    v = v < 0 ? 1 % n : ((v < n - 1 ? v : n - 1) + 1) % n;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->display_layouts || m->display_layout_count <= 0) return "Default";
    // The index is clamped, so a stored choice from a longer list still names an existing entry; a
    // null entry gives an empty text.
    const char* name = m->display_layouts[lm_clamp(m->settings.display_layout, 0, m->display_layout_count - 1)];
    return name ? name : "";
}

void launcher_model_cycle_freq(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.audio_rate;
    // The cycle is 32000, 44100, 48000, 32040, and any other stored rate restarts it at 32000. The
    // label prints the stored number as it is, listed or not.
    v = v == 32000 ? 44100 : v == 44100 ? 48000 : v == 48000 ? 32040 : 32000;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[24];
    snprintf(buf, sizeof buf, "%d Hz", m->settings.audio_rate);
    return buf;
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
    if (!m) return;
    // The sum is formed in long and then clamped to 0..100, so 95 plus 10 gives 100 and 5 minus 10
    // gives 0.
    const long v = long(m->settings.volume) + delta;
    m->settings.volume = v < 0 ? 0 : v > 100 ? 100 : int32_t(v);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.window_width;
    // Widths go 960, 1280, 1600, 1920 and round. An unlisted width goes to 1280, the step after
    // the 960 that the label shows for an unset width.
    v = v == 960 ? 1280 : v == 1280 ? 1600 : v == 1600 ? 1920 : v == 1920 ? 960 : 1280;
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[32];
    const int w = m->settings.window_width <= 0 ? 960 : m->settings.window_width;
    const int a = m->settings.aspect;
    // The height follows from the width and the aspect, so no height is read from the settings. A
    // width of 1280 gives 960 for 4:3, 720 for 16:9 and 548 for 21:9, rounded down.
    const int h = a == 1 ? (w * 9) >> 4 : a >= 2 ? w * 9 / 21 : (w * 3) >> 2;
    snprintf(buf, sizeof buf, "%d \u00d7 %d", w, h);
    return buf;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.renderer;
    // A label list on the model sets how many renderers there are; without one the setting is a
    // plain switch between 0 and 1.
    if (m->renderer_labels && m->renderer_label_count > 0) v = (v + 1) % m->renderer_label_count;
    else v = v == 0 ? 1 : 0;
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    if (!m) return "";
    const int v = m->settings.renderer;
    // Names are looked up in the model's list first, then in the profile's pair, then in the
    // built-in pair. The two pairs are indexed by zero or nonzero, so a larger stored value still
    // picks the second name.
    if (m->renderer_labels && m->renderer_label_count > 0) {
        const char* name = m->renderer_labels[lm_clamp(v, 0, m->renderer_label_count - 1)];
        return name ? name : "";
    }
    if (m->profile && m->profile->renderer_labels) return m->profile->renderer_labels[v != 0];
    return v != 0 ? "OpenGL" : "Software";
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.supersampling;
    // Steps 1, 2, 3, 4, 1. Masking with 3 turns 4 into 0 before the 1 is added, and values above 4
    // are cut to 4 first, so they wrap too. Zero or less is treated as 1x and goes to 2.
    v = v <= 0 ? 2 : ((v < 4 ? v : 4) & 3) + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[16];
    const int v = m->settings.supersampling;
    if (v <= 1) return "1x";
    snprintf(buf, sizeof buf, "%dx", v < 4 ? v : 4);
    return buf;
}

void launcher_model_cycle_aa(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.antialiasing;
    // Sample counts double from 2 to 8 and then switch off. An unlisted count, which the label
    // shows as On, is switched off by the next press.
    v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    if (!m) return "";
    switch (m->settings.antialiasing) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
    }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (!m) return;
    m->settings.texture_filtering = flip(m->settings.texture_filtering);
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    if (!m) return "";
    return m->settings.texture_filtering ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (!m || !m->fmv_filter_offered) return;
    int32_t& v = m->settings.fmv_filter;
    // Goes 1, 2, 3, 4, 1: for 4 the mask gives 0 and the sum 1. A value outside 1..4 is labelled
    // Bicubic like 4, so it also moves to 1.
    v = (v >= 1 && v <= 4) ? (v & 3) + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    if (!m) return "Bicubic";
    switch (m->settings.fmv_filter) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->shader_offered) return;
    lm_copy(m->settings.shader_path, path);
    // Choosing a shader also moves display_mode to 2 and the renderer to 1. An empty path skips
    // this and leaves both as they were.
    if (m->settings.shader_path[0]) {
        m->settings.display_mode = 2;
        m->settings.renderer = 1;
    }
}

void launcher_model_clear_shader_path(LauncherModel* m) {
    if (!m) return;
    // Only the path is emptied; the display mode and renderer that choosing a shader set are kept.
    if (m && m->shader_offered) m->settings.shader_path[0] = '\0';
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
    if (!m) return;
    m->settings.perspective_texturing = flip(m->settings.perspective_texturing);
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (!m) return;
    const int n = screen_kind_count(m);
    int32_t& v = m->settings.screen_kind;
    // Same rule as the display layout cycle: a negative index counts as 0 and one past the end
    // counts as the last, so with four kinds 7 goes to 0.
    v = v < 0 ? 1 % n : ((v < n - 1 ? v : n - 1) + 1) % n;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    if (!m) return "";
    const int n = screen_kind_count(m);
    const int v = lm_clamp(m->settings.screen_kind, 0, n - 1);
    return m->profile && m->profile->screen_kinds ? m->profile->screen_kinds[v] : kScreenKindNames[v];
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (!m) return;
    m->settings.frame_interpolation = flip(m->settings.frame_interpolation);
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.interpolation_fps;
    for (int i = 0; i < 6; ++i)
        if (kInterpFpsTable[i] == v) {
            // Zero is a listed entry shown as Display refresh, so 240 wraps to it and it moves on
            // to 90.
            v = kInterpFpsTable[(i + 1) % 6];
            return;
        }
    // A rate outside the table joins the cycle at its first fixed rate.
    v = 90;
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[24];
    if (m->settings.interpolation_fps == 0) return "Display refresh";
    snprintf(buf, sizeof buf, "%d fps", m->settings.interpolation_fps);
    return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m) m->settings.spu_hq = flip(m->settings.spu_hq);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (!m) return;
    if (m && m->rewind_offered) m->settings.rewind = flip(m->settings.rewind);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (!m || !m->rewind_offered) return;
    int32_t& v = m->settings.rewind_depth;
    // An unlisted depth goes to 100, because the label shows it as 50 and 100 is the step after
    // that.
    v = v == 50 ? 100 : v == 100 ? 150 : v == 150 ? 200 : v == 200 ? 50 : 100;
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[16];
    const int v = m ? m->settings.rewind_depth : 0;
    if (v != 50 && v != 100 && v != 150 && v != 200) return "50";
    snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (!m || !m->rewind_offered) return;
    int32_t& v = m->settings.rewind_interval;
    for (int i = 0; i < 6; ++i)
        if (kRewindIntervals[i] == v) {
            v = kRewindIntervals[(i + 1) % 6];
            return;
        }
    // An unlisted interval is labelled 15, so the step after it is 30. Changing this fallback
    // means changing the one in the label as well.
    v = 30;
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[16];
    const int v = m ? m->settings.rewind_interval : 0;
    bool listed = false;
    // The whole table is scanned, so a value added there is shown by the label without another
    // change here.
    for (int32_t x : kRewindIntervals) listed |= x == v;
    if (!listed) return "15";
    snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    if (!m || !m->vsync_offered) return;
    int32_t& v = m->settings.vsync;
    // 1, 2 and 3 stand for On, Off and Adaptive. Another value, zero included, is labelled On, so
    // the press takes it to Off.
    v = (v >= 1 && v <= 3) ? v % 3 + 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    if (!m) return "On";
    return m->settings.vsync == 2 ? "Off" : m->settings.vsync == 3 ? "Adaptive" : "On";
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (m) m->settings.skip_fmv = flip(m->settings.skip_fmv);
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.fullscreen;
    // Clamping before the step keeps a stored 9 at Exclusive, from where it wraps to Off.
    v = (lm_clamp(v, 0, 2) + 1) % 3;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    if (!m) return "";
    return kNames[lm_clamp(m->settings.fullscreen, 0, 2)];
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m) return;
    if (m->language_count <= 0) return;
    m->settings.language_index = (m->settings.language_index + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m->languages || m->language_count <= 0) return "";
    // The clamp covers an index saved when the language list was longer.
    const char* name = m->languages[lm_clamp(m->settings.language_index, 0, m->language_count - 1)];
    return name ? name : "";
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (!m) return;
    if (m->widescreen_offered) m->settings.widescreen = flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (!m) return;
    if (m->adaptive_view_offered) m->settings.adaptive_view = flip(m->settings.adaptive_view);
}

// One button walks through every view on offer, with Adaptive as the last stop before the first
// view. Three schemes are tried in order: the named view modes, the aspect mask, and the plain
// widescreen switch.
void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    RecompLauncherCSettings& s = m->settings;
    // A stored adaptive flag counts only while the feature is offered; otherwise the cycle goes on
    // as if it were off.
    const bool adaptive_on = s.adaptive_view && m->adaptive_view_offered;
    if (has_view_modes(m)) {
        if (adaptive_on) {
            s.adaptive_view = 0;
            s.aspect = 0;
        } else if (s.aspect + 1 >= 0 && s.aspect + 1 < m->view_mode_label_count) {
            s.aspect += 1;
        } else if (m->adaptive_view_offered) {
            s.adaptive_view = 1;
        } else {
            s.aspect = 0;
        }
        return;
    }
    if (m->aspect_mask) {
        if (adaptive_on) {
            s.adaptive_view = 0;
            s.aspect = 0;
            return;
        }
        // Looks upward for the next offered aspect. With a mask of 4, aspect 0 skips 1 and lands
        // on 2; from 2 the loop finds nothing and falls through to Adaptive or 0. A negative
        // aspect becomes 0.
        for (int next = s.aspect + 1; next <= 2; ++next) {
            if (next <= 0 || (next == 1 && (m->aspect_mask & 2)) || (next == 2 && (m->aspect_mask & 4))) {
                s.aspect = next < 0 ? 0 : next;
                return;
            }
        }
        if (m->adaptive_view_offered) s.adaptive_view = 1;
        else s.aspect = 0;
        return;
    }
    // Without labels or a mask the order is Native, 16:9, Adaptive, Native, skipping what is not
    // offered.
    if (s.adaptive_view) {
        if (m->adaptive_view_offered) {
            s.adaptive_view = 0;
            s.widescreen = 0;
        } else {
            // The leftover adaptive flag is ignored here, so the button acts on widescreen alone.
            s.widescreen = m->widescreen_offered ? flip(s.widescreen) : 0;
        }
    } else if (m->widescreen_offered && !s.widescreen) {
        s.widescreen = 1;
    } else {
        s.widescreen = 0;
        if (m->adaptive_view_offered) s.adaptive_view = 1;
    }
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    const RecompLauncherCSettings& s = m->settings;
    // Adaptive is tested first because the aspect field keeps its old value while it is on. The
    // order below must match the scheme order of the cycle.
    if (m->adaptive_view_offered && s.adaptive_view) return "Adaptive";
    if (has_view_modes(m)) {
        const char* name = m->view_mode_labels[lm_clamp(s.aspect, 0, m->view_mode_label_count - 1)];
        return name ? name : "";
    }
    if (m->aspect_mask) return kLabels[lm_clamp(s.aspect, 0, 2)];
    return s.widescreen ? "16:9 fixed" : "Native";
}

int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
    if (!m) return 0;
    // Native 4:3 needs no mask bit and is offered even with an empty mask; an unknown kind is not
    // offered.
    if (kind == 0) return 1;
    if (kind == 1) return (m->aspect_mask >> 1) & 1;
    if (kind == 2) return (m->aspect_mask >> 2) & 1;
    return 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    RecompLauncherCSettings& s = m->settings;
    // With adaptive view active in fullscreen the aspect is left alone; in a window it can still
    // be changed.
    if (m->adaptive_view_offered && s.adaptive_view && s.fullscreen) return;
    if (has_view_modes(m)) {
        const int n = m->view_mode_label_count;
        s.aspect = s.aspect < 0 ? 1 % n : ((s.aspect < n - 1 ? s.aspect : n - 1) + 1) % n;
        return;
    }
    if (!m->aspect_mask) return;
    // The candidate is the next of 0, 1, 2, and an aspect missing from the mask is passed over.
    // With a mask of 2 the cycle is 0, 1, 0; with 4 it is 0, 2, 0.
    const int next = (lm_clamp(s.aspect, 0, 2) + 1) % 3;
    if (next == 0) s.aspect = 0;
    else if (next == 1) s.aspect = (m->aspect_mask & 2) ? 1 : (m->aspect_mask & 4) ? 2 : 0;
    else s.aspect = (m->aspect_mask & 4) ? 2 : 0;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (!m) return "";
    if (has_view_modes(m)) {
        const char* name = m->view_mode_labels[lm_clamp(m->settings.aspect, 0, m->view_mode_label_count - 1)];
        return name ? name : "";
    }
    return kLabels[lm_clamp(m->settings.aspect, 0, 2)];
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m->profile || !m->profile->ws_cells_offered) return;
    // Zero means unset and stands for 8 cells, so the first step up gives 9. The result is held to
    // 1..16, so stepping down cannot bring back the unset value.
    const int v = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
    m->settings.ws_cells = lm_clamp(v + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[24];
    const int v = m->settings.ws_cells == 0 ? 8 : lm_clamp(m->settings.ws_cells, 1, 16);
    snprintf(buf, sizeof buf, "%d cells", v);
    return buf;
}

void launcher_model_toggle_geometry_correction(LauncherModel* m) {
    if (!m) return;
    m->settings.geometry_correction = flip(m->settings.geometry_correction);
}

int launcher_model_geometry_correction_inert(const LauncherModel* m) {
    if (!m) return 0;
    // Reports the correction as having no effect when it is switched on at 1x supersampling or
    // below; it changes neither setting.
    return m->settings.geometry_correction && m->settings.supersampling <= 1;
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (m) m->settings.turbo_loads = flip(m->settings.turbo_loads);
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
    // A two-state switch on the field that cycle_fullscreen steps through three values: Off
    // becomes Borderless, and both Borderless and Exclusive become Off.
    if (m) m->settings.fullscreen = m->settings.fullscreen == 0;
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m) return;
    const int v = lm_clamp(m->settings.deadzone_pct[0], 0, 50);
    // Rounds down to a multiple of 5 before stepping, so 12 goes to 15. From 50 the step gives 55,
    // which wraps to 0.
    int next = v / 5 * 5 + 5;
    if (next >= 51) next = 0;
    // Entry 0 drives the cycle and the label, and both entries are written, so two differing
    // values become equal at the first press.
    m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = next;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    if (!m) return "";
    static char buf[16];
    snprintf(buf, sizeof buf, "%d%%", lm_clamp(m->settings.deadzone_pct[0], 0, 50));
    return buf;
}
