#include "frontend_services.h"

#include "frontend_savestate.h"

#include <cstdio>

#include "devices/gte.h"
#include "frame_pacing.h"
#include "frame_policy.h"
#include "frontend_debug_ops.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_present_hooks.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "host_audio.h"
#include "host_input.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "mods/mod_api.h"
#include "mods/mod_runtime.h"
#include "png_writer.h"
#include "presentation.h"
#include "screenshots.h"
#include "state/psx_savestate_menu.h"
#include "state/state_frontend_hooks.h"

namespace {

// Audio rendered up to the state's moment, so a load of it renders from there on what this run does.
void frontend_before_state_save() { sdl_audio_pump_midframe(); }

void frontend_on_state_loaded() {
    mod_runtime_on_savestate_loaded();
    presentation_notify_state_loaded();
    smooth_60_reset();
    s_frame_pacer = 0;
    fps_readout_restart();
    host_audio_resync_guest_time();
    gpu_depth24_on_savestate_loaded();
    presentation_depth24_resync();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    post_load_probe_arm();
}

void frontend_on_rb_snap_loaded() {
    host_audio_resync_guest_time();
    gpu_depth24_on_savestate_loaded();
    presentation_depth24_resync();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
}

}  // namespace

std::string g_bezel_path;

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
    if (is_load && ok) savestate_input_guard_arm();
    char text[64];
    const char* what = is_load ? (ok ? "Loaded" : "Load failed") : (ok ? "Saved" : "Save failed");
    std::snprintf(text, sizeof text, "%s slot %d", what, slot + 1);
    host_osd_push(text, kOsdDefaultMs);
}


namespace {

bool aspect_ok(uint32_t n, uint32_t d) { return n >= 1 && n <= 99 && d >= 1 && d <= 99 && 3 * n >= 4 * d && 32 * d >= 9 * n; }

bool frame_rate_ok(uint32_t fps) { return fps == 0 || (fps >= 60 && fps <= 1000); }

}  // namespace

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
    if (!aspect_ok(num, den)) {
        std::fprintf(stderr, "kestrovan: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_settings.video.aspect_num = int(num);
    g_settings.video.aspect_den = int(den);
    g_ws_adaptive_view = 0;
    std::printf("kestrovan: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
    if (!aspect_ok(max_num, max_den)) {
        std::fprintf(stderr, "kestrovan: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    g_ws_adaptive_max_num = int(max_num);
    g_ws_adaptive_max_den = int(max_den);
    g_ws_adaptive_view = 1;
    std::printf("kestrovan: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_settings.video.aspect_num, g_settings.video.aspect_den, max_num, max_den);
    return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t fps) {
    if (!frame_rate_ok(fps)) {
        std::fprintf(stderr, "kestrovan: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    if (fps == 0) {
        g_settings.frame_period_ms = g_settings.guest_frame_period_ms = 0.0;
        g_settings.video.vsync = 0;
        std::printf("kestrovan: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    g_settings.frame_period_ms = g_settings.guest_frame_period_ms = 1000.0 / fps;
    if (fps != 60) g_settings.video.vsync = 0;
    std::printf("kestrovan: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                g_settings.frame_period_ms);
    return 1;
}

int psx_mod_set_frame_interpolation(uint32_t fps) {
    if (!frame_rate_ok(fps)) {
        std::fprintf(stderr, "kestrovan: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    g_settings.video.frame_interpolation_fps = int(fps);
    g_settings.video.renderer = 1;
    g_settings.video.vsync = 0;
    g_settings.video.frame_interpolation = 1;
    if (fps)
        std::printf("kestrovan: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                    "stock (no motion vectors)\n",
                    fps);
    else
        std::printf("kestrovan: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                    "stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
    if (blend > 1) {
        std::fprintf(stderr, "kestrovan: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_settings.video.frame_interpolation_blend = int(blend);
    std::printf("kestrovan: frame-interpolation blend = %s\n", blend ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

int psx_mod_set_auto_skip_fmv(uint32_t on) {
    if (on > 1) {
        std::fprintf(stderr, "kestrovan: mod rejected invalid auto-skip-FMV value %d\n", int(on));
        return 0;
    }
    g_settings.fmv.auto_skip = int(on);
    std::printf("kestrovan: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "kestrovan: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_settings.video.renderer = 1;
    std::printf("kestrovan: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "kestrovan: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                     release_frames);
        return 0;
    }
    g_settings.mod.load_wall_multiplier = int(multiplier);
    g_settings.mod.load_release_frames = int(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t budget) {
    if (divisor >= 1 && divisor <= 1024) {
        g_settings.mod.disc_speed_divisor = int(divisor);
        g_settings.mod.disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && budget >= 1 && budget <= 256) {
        g_settings.mod.disc_speed_divisor = 0;
        g_settings.mod.disc_instant_rate = int(budget);
        return 1;
    }
    std::fprintf(stderr, "kestrovan: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, budget);
    return 0;
}

void frontend_register_hooks() {
    g_state_frontend_hooks = {.notify = psx_frontend_on_savestate_notify,
                              .before_save = frontend_before_state_save,
                              .state_loaded = frontend_on_state_loaded,
                              .rb_snap_loaded = frontend_on_rb_snap_loaded,
                              .keymap_label = host_keymap_label};
    mod_register_frontend_setters({.set_fixed_display_aspect = psx_mod_set_fixed_display_aspect,
                                   .set_bezel_artwork = psx_mod_set_bezel_artwork,
                                   .set_load_acceleration = psx_mod_set_load_acceleration,
                                   .set_disc_speed = psx_mod_set_disc_speed});
    GpuPresentHooks& p = g_gpu_present_hooks;
    p.shot_take = present_shot_take;
    p.shot_done = present_shot_done;
    p.png_write_rgb = png_write_rgb;
    p.vsync_owns_cadence = psx_present_vsync_owns_cadence;
    p.osd_needs_present = host_osd_needs_present;
    p.osd_image = host_osd_image;
    p.osd_volume_image = host_osd_volume_image;
    p.osd_present_done = host_osd_present_done;
    p.osd_scale_for = host_osd_scale_for;
    frontend_debug_ops_install();
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "kestrovan: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_settings.mod.controller_mode_override[player] = int(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(uint32_t player, int (*callback)(const PadPolicyQuery*),
                                               uint32_t initial_mode, uint32_t config_capable) {
    if (player > 1 || !callback || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "kestrovan: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    g_mod_controller_policy[player] = {callback, initial_mode, config_capable != 0 ? 1u : 0u};
    return 1;
}

void psx_video_set_scanlines(int on, float strength) {
    g_settings.video.scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_settings.video.scanline_strength = strength;
    gl_renderer_set_scanlines(g_settings.video.scanlines, g_settings.video.scanline_strength);
}

int psx_video_get_scanlines(float* out_strength) {
    if (out_strength) *out_strength = g_settings.video.scanline_strength;
    return g_settings.video.scanlines ? 1 : 0;
}

int psx_ws_set_native_wide(int on) {
    g_ws_projection_mode = -1;
    g_settings.ws.native_wide = on != 0;
    if (!g_ws_engaged) return 0;
    const int n = g_settings.video.aspect_num, d = g_settings.video.aspect_den;
    const int mode = 3 * n == 4 * d ? 0 : g_settings.netplay.local_viewport == 1 ? 1 : on ? 2 : 1;
    g_ws_projection_mode = mode;
    g_ws_projection_num = n;
    g_ws_projection_den = d;
    if (mode == 1) gte_set_display_aspect(n, d);
    else gte_set_display_aspect(4, 3);
    gpu_ws_configure(n, d, g_settings.ws.anchor_addr, g_settings.ws.hud_sprt, mode);
    return 1;
}

int psx_ws_get_native_wide() { return g_settings.ws.native_wide; }

void debug_get_fmv_config(uint32_t* out_auto_skip, uint32_t* out_total_table, uint32_t* out_movie_id,
                          uint32_t* out_no_xa_hold, const char** out_config_path) {
    if (out_auto_skip) *out_auto_skip = uint32_t(g_settings.fmv.auto_skip);
    if (out_total_table) *out_total_table = g_settings.fmv.skip_total_table;
    if (out_movie_id) *out_movie_id = g_settings.fmv.skip_movie_id;
    if (out_no_xa_hold) *out_no_xa_hold = g_settings.fmv.skip_no_xa_hold;
    if (out_config_path)
        *out_config_path = g_settings.active_config_path.empty() ? "(null)" : g_settings.active_config_path.c_str();
}
