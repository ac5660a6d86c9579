#pragma once
#include <cstdint>
#include <string>

struct PadPolicyQuery;

// Fills the frontend's entries in the lower layers' tables, all from here: the save-state hooks
// (audio rendered up to the moment a state is taken; after a load or a self-check reload the
// presentation, smoothing, pacing and audio resynchronise; the on-screen line and hotkey labels),
// the mods' setters, the presenters' messages, volume bar, screenshots and cadence, and the debug
// server's frontend operations. Start-up calls it before the mods activate, and every boot again.
void frontend_register_hooks();

// ---- entry points for mods, the save-state poll and the debug server ----
// Bezel artwork a mod selected (empty: none).
extern std::string g_bezel_path;

// Mod setters: 1 when the values were accepted and stored; 0 after one "kestrovan: mod rejected"
// line on stderr, with nothing changed.
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t fps);
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
int psx_mod_set_auto_skip_fmv(uint32_t on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, int (*callback)(const PadPolicyQuery*),
                                               uint32_t initial_mode, uint32_t config_capable);

// Debug server: scanlines (a strength outside 0..1 keeps the stored one), native-wide
// widescreen, and the movie-skip configuration (any output may be null).
void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* out_strength);
int psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
void debug_get_fmv_config(uint32_t* out_auto_skip, uint32_t* out_total_table, uint32_t* out_movie_id,
                          uint32_t* out_no_xa_hold, const char** out_config_path);
