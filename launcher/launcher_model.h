#pragma once
// The launcher model: the whole state of one launcher run. The entry creates it, fills it with
// launcher_model_init, the binds loader adds the binding texts, the view reads the fields every
// frame and changes them only through the launcher_model_ operations, and Play copies the
// settings back with launcher_model_commit.
//
// Every operation takes the model first and does nothing for a null model (predicates answer 0
// unless stated); an operation whose option the game info does not offer does nothing. Label
// operations return text that stays valid until the same label is asked again. Launcher thread
// only, except the background job, which works on its own record (launcher_model_jobs.cpp).
#include <stdint.h>

#include "launcher/launcher_ng_capi.h"

// The page shown.
enum LauncherView : int32_t {
    LAUNCHER_VIEW_DASHBOARD = 0,
    LAUNCHER_VIEW_SETTINGS = 1,
    LAUNCHER_VIEW_CONTROLLER = 2,
    LAUNCHER_VIEW_NETPLAY = 3,
    LAUNCHER_VIEW_MODS = 4,
    LAUNCHER_VIEW_ASSIST_TOOLS = 5,
    LAUNCHER_VIEW_CREDITS = 6,
};

// One bindable input of a console profile.
struct SystemPadButton {
    const char* name;
    int32_t input;
    int32_t reserved;
};

// A pad mode of a profile with its own mode list (for example 3- and 6-button pads).
struct SystemPadMode {
    int32_t value;
    const char* name;
    int32_t button_count;
};

// One console's static row: chosen once per run, decides which screens exist.
struct SystemProfile {
    const char* id;  // "psx"
    const char* label;
    const char* asset_id;
    const char* media;  // "Disc", "ROM"
    const SystemPadButton* pad_buttons;
    int32_t pad_button_count;
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    int32_t max_players;
    int32_t pad_ports;
    const SystemPadMode* pad_modes;
    int32_t pad_mode_count;
    int32_t save_kind;  // 0 none, 1 cartridge save RAM, 2 memory cards
    int32_t ws_cells_offered;
    int32_t disc_media;  // the medium is a disc checked through verify_disc
    int (*verify_builtin)(struct LauncherModel* model, RecompLauncherCDiscVerify* out);
    int32_t hotkey_table_flags;
    const char* const* panels_dashboard;  // null-terminated
    const char* const* panels_settings;
    const char* const* panels_controller;
    const char* const* screen_kinds;
    int32_t screen_kind_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* file_filter_text;
    const char* const* renderer_labels;  // names of renderer values 0 and 1
    int32_t volume_offered;
    const char* brand_image;
    const char* wordmark_image;
};

extern const SystemProfile kSystemProfilePsx;
extern const SystemProfile kSystemProfileSnes;
// The eleven rows in the order the label match tries them (PSX first).
extern const SystemProfile* const kSystemProfiles[11];

// The netplay page's state (dormant in this build).
struct LauncherNetplayPage {
    char name_edit[64];
    char lobby_name[96];
    char server_url[256];
    char host_ip[64];
    char preferred_ip[64];
    char peer_address[64];
    char port_text[16];
    char peer_port_text[16];
    char address_candidates[8][64];
    char address_labels[8][64];
    int32_t address_count;
    int32_t lobby_selected;
    uint8_t connect_attempted;
    char status[160];
    uint8_t name_dialog, name_prompt, join_lobby_dialog, join_direct_dialog, host_dialog, network_dialog;
    char join_password[64];
    char host_password[64];
    uint8_t lan_only, lan_session;
    char lan_address[96];
    int32_t room_size;
    int32_t seat_count;
    int32_t max_players;
    int32_t input_delay;
    int32_t prediction;
    uint8_t delay_manual, prediction_manual, rollback;
    uint8_t relay_forced, online;
    uint8_t multitap_analog;
    uint8_t public_ip_fetched;
    char public_ip[64];
    uint8_t lobby_settings_dialog, lobby_mods_dialog;
    char mod_status[256];
    uint8_t session_active;  // the page's session flag, cleared when the page is left
    char session_text[96];
    int32_t session_count_a, session_count_b;
};

struct LauncherModel {
    // Game facts, copied from the game info at initialisation.
    const char* title;        // "Unknown Game" without one
    const char* region_text;  // "" without one
    const char* system_label;
    uint8_t widescreen_offered, msu1_offered;
    const char* msu1_patch_path;
    const char* msu1_help_text;
    uint8_t msu1_offer_open, msu1_offer_dismissed;
    uint8_t sram_offered;
    const char* sram_path;
    uint8_t solar_offered, integer_scale_offered, hdpack_offered;
    // Save password (other consoles).
    const char* password_file;
    const char* password_save_file;
    const char* password_label;
    const char* password_fallback_label;
    int32_t password_record_offset;
    int32_t password_save_size;
    char password_text[128];
    uint8_t zapper_offered, zapper_mouse, zapper_crosshair;
    // Memory cards, per slot.
    uint16_t memcard_blocks[2];  // bit i: directory block i+1 in use
    uint8_t memcard_created[2];
    uint8_t memcard_formatted[2];
    uint8_t memcard_inspected[2];
    // Host callbacks.
    RecompLauncherCDiscVerifyFn verify_disc;
    RecompLauncherCMemcardInspectFn inspect_memcard;
    RecompLauncherCBiosVerifyFn verify_bios;
    RecompLauncherCPersistSetupFn persist_setup;
    RecompLauncherCPersistDiscsFn persist_setup_discs;
    void* persist_user;
    // Generate block (copied only when generate_block_present).
    RecompLauncherCPrepareDiscFn prepare_disc;
    RecompLauncherCHostJobFn prepare_generate;
    RecompLauncherCHostJobFn rebuild_game;
    const char* generate_title;
    const char* generate_help;
    const char* generate_label;
    const char* prepare_running_text;
    const char* prepare_done_text;
    const char* rebuild_running_text;
    const char* rebuild_done_text;
    uint8_t generate_offered, auto_build, restart_after_build, generate_required, toolchain_step;
    RecompLauncherCToolchainReadyFn toolchain_is_ready;
    RecompLauncherCEnsureToolchainFn ensure_toolchain;
    RecompLauncherCToolchainUpdateFn check_toolchain_update;
    RecompLauncherCToolchainNoteFn toolchain_repair_note;
    // Optimisation jobs (always copied).
    RecompLauncherCHostJobFn pgo_optimize;
    const char* pgo_running_text;
    const char* pgo_done_text;
    RecompLauncherCHostJobFn fmv_timing_optimize;
    const char* fmv_timing_running_text;
    const char* fmv_timing_done_text;
    const char* build_state_text;  // which game code runs: compiled (how much) or interpreted; "" for none
    uint8_t generation_done;
    char relaunch_path[512];
    const char* boxart_path;
    const char* credits_text;
    const char* assist_help_text;
    const char* online_note_text;
    const char* icon_path;
    uint8_t assist_tools_offered;
    int32_t ff_speed_min, ff_speed_max;
    // Transfer paks (other consoles).
    int32_t tpak_slot_count;  // 0..4
    RecompLauncherCTpakInspectFn inspect_tpak;
    RecompLauncherCTpakInfo tpak_info[4];
    uint8_t tpak_info_valid[4];
    // Host lists.
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_label_count;
    uint8_t player1_bindings_only;
    uint8_t mouse_offered, gyro_offered, scaling_filter_offered, affine_filter_offered, shader_offered;
    uint8_t netplay_available;
    uint8_t generate_block_present;
    const RecompLauncherCNetplayCallbacks* netplay;
    const RecompLauncherCModProvider* mods;
    // Mods page.
    uint8_t mods_page;  // 0 features, 1 installed packages
    int32_t mod_feature_selected;
    int32_t mod_package_selected;
    char mod_search[96];
    char mod_status[256];
    uint8_t mods_pending;  // the provider holds changes of this run that only Play commits
    // ROM patches (other consoles).
    uint8_t rom_patches_offered;
    const char* rom_patch_help;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    char rom_patch_status[256];
    // Display choices of the host.
    const char* const* view_mode_labels;
    int32_t view_mode_label_count;
    uint8_t adaptive_view_offered;
    const char* const* display_layouts;
    int32_t display_layout_count;
    uint8_t virtual_stylus_offered;
    // Host shortcuts (assist actions).
    uint8_t host_bindings;
    const char* const* assist_labels;
    int32_t assist_count;  // 0..8
    int32_t min_players, players_cap;
    int32_t assist_key_defaults[8];
    int32_t assist_pad_defaults[8];
    int32_t max_players;  // 1..8
    // Identity a cartridge image must have.
    uint32_t rom_crc32;
    int32_t rom_crc32_check;
    const uint8_t (*rom_sha256)[32];
    int32_t rom_sha256_count;
    const char* const* rom_sha1;
    int32_t rom_sha1_count;
    uint8_t pad_modes_offered, analog_allowed, source_choice_offered, device_locked;
    int32_t default_pad_mode;  // 0..2
    int32_t aspect_mask;
    // Option gates.
    uint8_t window_size_offered, renderer_choice_offered, supersampling_offered, antialiasing_offered,
        texture_filter_offered, fmv_filter_offered, screen_kind_offered, interp_fps_offered, rewind_offered,
        vsync_offered, bios_selectable, deadzone_offered, audio_offered, skip_fmv_offered, perspective_offered;
    const char* media_noun;  // "ROM" without one
    const char* const* languages;
    int32_t language_count;
    const SystemProfile* profile;
    // Game file and disc set.
    uint8_t rom_selected;
    char rom_path[512];
    char rom_sha1_hex[41];
    char rom_name[128];
    char rom_size_text[48];
    uint8_t rom_crc_ok, rom_sha256_ok, rom_sha1_ok;
    char prepared_rom_path[512];
    char prepared_rom_sha1[41];
    const RecompLauncherCDiscEntry* disc_roster;
    int32_t disc_count;     // 0..8
    int32_t disc_selected;  // -1 none
    char disc_paths[8][512];
    char disc_labels[8][32];
    RecompLauncherCDiscVerify disc_check;
    // Settings.
    RecompLauncherCSettings settings;  // the working copy
    RecompLauncherCSettings defaults;  // the game info's defaults, when supplied
    uint8_t has_defaults;
    // Run state.
    int32_t view;       // LauncherView
    int32_t exit_code;  // 0 running, 1 Play, 2 closed, 3 relaunch
    int32_t player;     // 0..7, shown on the Controller page
    uint8_t skip_prompt;
    uint8_t pgo_prompt, fmv_timing_prompt;
    // Setup wizard and toolchain.
    uint8_t setup_open;
    int32_t setup_step;  // 0 toolchain, 1 BIOS and disc
    uint8_t toolchain_download, toolchain_ready, toolchain_update_available, toolchain_update_skipped;
    char toolchain_version[64];
    char toolchain_latest[64];
    char toolchain_zip_path[512];
    // BIOS status.
    uint8_t bios_ok, bios_warning, bios_needs_regen;
    char bios_status[256];
    uint8_t bios_confirm_prompt;
    char bios_proposed_path[512];
    uint8_t regen_from_setup;
    uint8_t bios_revert_pending;
    char bios_saved_path[512];
    uint8_t bios_play_prompt;
    // Background job.
    uint8_t job_running;
    float job_spinner;   // 0..1
    float job_progress;  // -1 unknown
    char job_title[128];
    char job_status[256];
    char job_error[256];
    LauncherNetplayPage netplay_page;
    uint8_t restore_prompt;
    // Players and gamepads.
    int32_t pad_ids[8];
    char pad_names[8][64];
    // Binding capture.
    uint8_t capture_active;
    int32_t capture_button;
    int32_t capture_second_slot;
    int32_t capture_slot;  // the key slot a key capture fills: 0 primary, 1 alternate, 2...
    uint8_t capture_pad;
    uint8_t map_all_active;
    uint8_t map_all_pad;
    int32_t map_all_step;
    uint8_t wait_pad_rest;
    uint8_t capture_mouse_ok;
    uint8_t camera_capture;
    int32_t camera_index;
    uint8_t assist_capture;
    uint8_t hotkey_capture;
    int32_t hotkey_index;
    // Binding display texts.
    char key_names[8][24][32];
    char key_names_alt[8][24][32];
    char pad_input_names[8][24][32];
    char camera_names[12][32];
    char hotkey_names[16][32];
    // Play's question to the host (another game may hold the folder) and its last refusal, while
    // that stands in job_error.
    RecompLauncherCPlayCheckFn check_play;
    char play_refusal[256];
};

// ---------------------------------------------------------------------------------------------
// Record, pages and defaults.

// Builds the model from the caller's settings, game description and boot disc (each may be null).
void launcher_model_init(LauncherModel* model, const RecompLauncherCSettings* settings,
                         const RecompLauncherCGameInfo* game, const char* disc_path);
void launcher_model_commit(const LauncherModel* model, RecompLauncherCSettings* out);
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
const char* launcher_view_name(unsigned i);
const char* launcher_button_name(unsigned i);
const char* launcher_hotkey_name(unsigned i);

// ---------------------------------------------------------------------------------------------
// Settings actions and labels (launcher_model_settings.cpp).

void launcher_model_cycle_scale(LauncherModel* model);
const char* launcher_model_scale_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_toggle_renderer(LauncherModel* model);
const char* launcher_model_renderer_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
int launcher_model_aspect_offered(const LauncherModel* model, int kind);
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
void launcher_model_toggle_geometry_correction(LauncherModel* model);
int launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_toggle_fullscreen(LauncherModel* model);
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);

// ---------------------------------------------------------------------------------------------
// Game file and disc set (launcher_model_media.cpp).

// Selects the game file and runs every media check; null or empty deselects.
void launcher_model_set_rom(LauncherModel* model, const char* path);
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int i);
const char* launcher_model_disc_label(LauncherModel* model, int i);
const char* launcher_model_disc_path(const LauncherModel* model, int i);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int i);
int launcher_model_disc_ready(const LauncherModel* model, int i);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int i);
void launcher_model_set_disc_path(LauncherModel* model, int i, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* model);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);

// ---------------------------------------------------------------------------------------------
// BIOS status, prompts and setup gating (launcher_model_bios.cpp).

void launcher_model_refresh_bios_status(LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
// Play pressed: asks the host whether the game may start now (another game may hold its folder).
// 1 when it may; 0 with the refusal in job_error and the dashboard shown. Leaves the gating
// predicates as they are.
int launcher_model_play_check(LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);

// ---------------------------------------------------------------------------------------------
// Background jobs (launcher_model_jobs.cpp).

enum PrepJobMode : int32_t {
    PREP_DISC = 0,
    PREP_REBUILD = 1,
    PREP_TOOLCHAIN = 2,
    PREP_PGO = 3,
    PREP_FMV_TIMING = 4,
};

void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
// Once per frame: progress hand-over, completion, chaining and the relaunch request.
void launcher_model_poll_prepare_disc(LauncherModel* model);

// ---------------------------------------------------------------------------------------------
// Memory cards, players and binding capture (launcher_model_players.cpp).

// The PSX inputs in map-all order: d-pad, left stick, face buttons, right stick, shoulders,
// Start, Select, stick clicks.
extern const int32_t kPsxGamepadBindOrder[24];

void launcher_model_set_memcard_path(LauncherModel* model, unsigned slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, unsigned slot);
// Writes a blank card to `path` and selects it; nothing changes when the card cannot be written.
void launcher_model_new_memcard(LauncherModel* model, unsigned slot, const char* path);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
// kind 0 none, 1 keyboard, 2 gamepad (pad id, name and GUID are kept only for 2).
void launcher_model_set_source(LauncherModel* model, int p, int kind, int pad_id, const char* name, const char* guid);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_pad_mode(LauncherModel* model, int p, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int p);
void launcher_model_deadzone_delta(LauncherModel* model, int p, int delta);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float s);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, unsigned button, int action);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float s);
const char* launcher_model_player_src_label(const LauncherModel* model, int p);
void launcher_model_cycle_player_src(LauncherModel* model, int p);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
// Capture: the view feeds the next key or gamepad input to the binds front end (or, for an
// assist action, to set_captured_key/pad), then advances a map-all or cancels.
void launcher_model_begin_capture(LauncherModel* model, int i);
void launcher_model_begin_capture_slot(LauncherModel* model, int i, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int i);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int i, int pad);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, unsigned i);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, unsigned i);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
void launcher_model_reset_player_bindings(LauncherModel* model, int p);
void launcher_model_reset_assist_bindings(LauncherModel* model);

// ---------------------------------------------------------------------------------------------
// Save password of other consoles (launcher_model_password.cpp).

void launcher_model_password_reload(LauncherModel* model);
