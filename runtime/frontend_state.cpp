#include "frontend_state.h"

int g_headless;

int g_video_renderer = 1;
int g_video_scale = 1;
int g_video_win_w;
bool g_video_win_w_explicit;
int g_video_aa = 1;
int g_video_texfilter;
int g_video_fmv_filter;
int g_video_geometry_correction;
int g_video_perspective_texturing;
int g_video_pgxp_cpu_mode;
float g_video_pgxp_tolerance = 0.5f;
int g_video_screen;
int g_video_scanlines;
float g_video_scanline_strength = 0.5f;
int g_video_aspect_num = 4, g_video_aspect_den = 3;
int g_video_vsync = 1;
int g_low_latency_input = 1;
int g_fullscreen;
int g_frame_interpolation, g_frame_interpolation_fps, g_frame_interpolation_blend;
int g_smooth_60fps;
int g_auto_skip_fmv;
uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total, g_fmv_skip_no_xa_hold = 4;
int g_fmv_skip_no_xa;
int g_gl_fbo_present = 1;
uint32_t g_ws_anchor_addr;
uint8_t g_ws_hud_sprt;
int g_ws_native_wide;

double g_frame_period_ms = kFramePeriodNtscMs, g_guest_frame_period_ms = kFramePeriodNtscMs;

int g_audio_freq = 44100;
uint8_t g_audio_spu_hq;
int g_rewind_enabled, g_rewind_depth = 50, g_rewind_interval = 15;
int32_t g_hotkey_pad_rewind = 1272, g_hotkey_pad_save_state_menu = 2040, g_hotkey_pad_fast_forward = 1528,
        g_hotkey_pad_fast_forward_toggle = 0;

PlayerInput g_players[2] = {{0, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}, {0, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}};
int controller_deadzone = 3277;
int controller_anti_deadzone;
int g_force_digital_pads;
int g_offline_pad_count = 1;

int g_mod_controller_mode_override[2] = {-1, -1};
int g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;
int g_turbo_audio_sink_config_enabled, g_turbo_audio_sink_enabled;
int g_turbo_loads_enabled, g_turbo_load_wall_multiplier, g_turbo_load_release_frames = 6;

KestrovanV4::NetplayDiscExpect g_netplay_disc_expect;
std::map<std::string, std::string> g_disc_netplay_fps;
int g_netplay_local_viewport, g_netplay_local_viewport_aspect;
std::string g_active_config_path;
std::filesystem::path g_lnch_settings_path;
std::string g_lnch_lobby_url;
