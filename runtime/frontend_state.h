#pragma once
// Frontend settings and run state: start-up writes them (game.toml, settings.toml, the
// environment, the launcher, the command line), the frontend and the backends read them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "disc/disc_identity.h"

struct SDL_Gamepad;

extern int g_headless;

// Video ([video] keys, renderer 0 software, 1 OpenGL, 2 Vulkan).
extern int g_video_renderer;
extern int g_video_scale;
extern int g_video_win_w;  // 0 or less: automatic
extern bool g_video_win_w_explicit;
extern int g_video_aa;
extern int g_video_texfilter;
extern int g_video_fmv_filter;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_screen;  // 0 none, 1 crt, 2 composite, 3 trinitron
extern int g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_aspect_num, g_video_aspect_den;
extern int g_video_vsync;
extern int g_low_latency_input;
extern int g_fullscreen;
extern int g_frame_interpolation, g_frame_interpolation_fps, g_frame_interpolation_blend;
extern int g_smooth_60fps;
extern int g_auto_skip_fmv;
extern uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total, g_fmv_skip_no_xa_hold;
extern int g_fmv_skip_no_xa;
extern int g_gl_fbo_present;
extern uint32_t g_ws_anchor_addr;
extern uint8_t g_ws_hud_sprt;
extern int g_ws_native_wide;

// Host and guest frame period: 1000/59.94 ms, 20 ms for a PAL disc.
constexpr double kFramePeriodNtscMs = 1000.0 / 59.94;
constexpr double kFramePeriodPalMs = 20.0;
extern double g_frame_period_ms, g_guest_frame_period_ms;

// Audio, rewind and hotkey pad codes.
extern int g_audio_freq;
extern uint8_t g_audio_spu_hq;
extern int g_rewind_enabled, g_rewind_depth, g_rewind_interval;
extern int32_t g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;

// Host input of the two players.
struct PlayerInput {
    int source;     // 0 none, 1 keyboard, 2 gamepad
    char guid[40];  // the wanted gamepad; empty for any
    int mode;       // 1 analog, 2 digital
    int deadzone;  // SDL axis units; 0 or less: controller_deadzone
    SDL_Gamepad* gamepad;
    int joystick_id;  // -1 without a gamepad
    uint8_t rumble_small, rumble_large, rumble_primed, rumble_error_reported;
};
extern PlayerInput g_players[2];
extern int controller_deadzone;
extern int controller_anti_deadzone;
extern int g_force_digital_pads;
extern int g_offline_pad_count;

// Knobs mods own (-1: not set) and the load-acceleration state they drive.
extern int g_mod_controller_mode_override[2];
extern int g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;
extern int g_turbo_audio_sink_config_enabled, g_turbo_audio_sink_enabled;
extern int g_turbo_loads_enabled, g_turbo_load_wall_multiplier, g_turbo_load_release_frames;

// Netplay and launcher facts of the game.
extern KestrovanV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::map<std::string, std::string> g_disc_netplay_fps;
extern int g_netplay_local_viewport, g_netplay_local_viewport_aspect;
extern std::string g_active_config_path;  // empty: no game.toml
extern std::filesystem::path g_lnch_settings_path;
extern std::string g_lnch_lobby_url;
