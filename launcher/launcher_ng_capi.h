#pragma once
// The records and callbacks that cross the launcher boundary: start-up fills the game
// description and the settings record, the build driver adds its host operations, the
// launcher model copies both in and hands the settings back on Play.
//
// Plain C layouts: fixed-size NUL-terminated text arrays, 32-bit ints and floats, no
// owning pointers. The settings record is copied whole in both directions, so its size and
// field offsets are part of the contract (checked below). Fields that only other consoles'
// launchers use keep their places and stay zero here.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Results of the host's checks.

// The host's BIOS check (start-up's ae_bios_verify).
typedef struct RecompLauncherCBiosVerify {
    int32_t ok;           // usable as chosen
    int32_t unvalidated;  // CRC-32 is not that of the validated dump: show with a caution
    char message[160];
    int32_t needs_rebuild;  // a good dump that no linked backend matches: Generate & rebuild first
} RecompLauncherCBiosVerify;

// The host's disc check (start-up's ae_disc_verify).
typedef struct RecompLauncherCDiscVerify {
    char serial[16];
    char region[8];   // "NTSC-U", "PAL", "NTSC-J" or empty
    int32_t iso9660;  // an ISO 9660 data track was found
    int32_t verdict;  // 0 not checked, 1 good, 2 usable with a warning, 3 wrong or unreadable
    int32_t tracks;
    int32_t netplay_ok;
    char fingerprint[65];
    char netplay_message[160];
    int32_t reserved;
} RecompLauncherCDiscVerify;

// The host's memory-card summary (start-up's ae_memcard_inspect).
typedef struct RecompLauncherCMemcard {
    int32_t formatted;       // exactly 128 KiB and begins with "MC"
    int32_t blocks_used;     // of the 15 directory entries
    uint8_t block_used[15];  // blocks 1..15 in order
} RecompLauncherCMemcard;

// A transfer-pak cartridge as another console's host describes it; the launcher only keeps it.
typedef struct RecompLauncherCTpakInfo {
    uint8_t bytes[152];
} RecompLauncherCTpakInfo;

// One disc of a multi-disc game.
typedef struct RecompLauncherCDiscEntry {
    int32_t number;     // shown to the user; 0 or less: index + 1
    const char* label;  // null or empty: "Disc %d"
    const char* path;   // suggested (default) path
} RecompLauncherCDiscEntry;

// The launch record a netplay service hands over (180 bytes inside the settings record).
typedef struct RecompLauncherCNetplayLaunch {
    int32_t requested;
    int32_t slot;
    int32_t input_player;
    char bind[64];
    char peer[64];
    uint32_t session_id;
    int32_t lobby_seats;
    int32_t prediction_frames;
    int32_t reserved0;
    int32_t input_delay;
    int32_t peer_mask;
    int32_t lobby_flag;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved1;
} RecompLauncherCNetplayLaunch;

// ---------------------------------------------------------------------------------------------
// The settings record, in the order start-up fills and reads it. 10,972 bytes.

typedef struct RecompLauncherCSettings {
    int32_t display_mode;  // the launcher sets 2 when a shader preset is chosen
    int32_t window_scale;  // 1..4
    int32_t fullscreen;    // 0 windowed, 1 borderless, 2 exclusive
    int32_t reserved_after_fullscreen;
    int32_t linear_filter;  // smoothing of the final image
    int32_t widescreen;
    int32_t widescreen_copy;  // not read by the launcher
    int32_t reserved_one;     // start-up stores 1
    int32_t audio_rate;       // Hz
    int32_t volume;           // 0..100
    int32_t player_source[8];  // 0 none, 1 keyboard, 2 gamepad
    int32_t deadzone_pct[8];   // 0..100
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8];  // 1 analog, 2 digital (or a profile mode value)
    int32_t aspect;       // 0 4:3, 1 16:9, 2 21:9 (or a host view-mode index)
    int32_t window_width;
    int32_t renderer;  // 0 software, 1 OpenGL, 2 Vulkan (or a host renderer index)
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filtering;  // 1 bilinear, 0 nearest
    int32_t screen_kind;
    int32_t frame_interpolation;
    int32_t interpolation_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];  // empty: the built-in BIOS
    char memcard1_path[512];
    char memcard2_path[512];
    int32_t memcard1_enabled;
    int32_t memcard2_enabled;
    // Launcher-only block: other consoles' audio device, transfer paks, mouse, scaling, HD packs.
    char audio_device[128];
    char tpak_rom_path[4][512];
    char tpak_save_path[4][512];
    int32_t tpak_enabled[4];  // above 0 on, below 0 off, 0 automatic
    int32_t mouse_enabled;
    float mouse_sensitivity;  // 0.01..0.5
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_binds[3];
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    char player_name[64];
    RecompLauncherCNetplayLaunch netplay_launch;
    char gamepad_guid[8][40];
    float gyro_sensitivity;  // 0.25..4
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;  // 0..8
    int32_t solar_full_sun;     // 300..1200
    int32_t display_layout;
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_enabled;
    int32_t key_codes[8][24];
    int32_t pad_codes[8][24];
    int32_t players;
    int32_t shortcut_keys[8];
    int32_t shortcut_pads[8];  // rewind, save-state menu, fast forward, fast-forward toggle
    int32_t rewind_depth;
    int32_t rewind_interval;
    char console_name[64];
    char shader_path[512];
    int32_t fmv_filter;  // settings value + 1: 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
    int32_t vsync;       // 1 on, 2 off, 3 adaptive
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_base_path[512];
    char rom_patch_result_sha1[41];
    char rom_patch_result_crc32[9];
    int32_t rewind;
    int32_t disc_number;  // 1-based; 0 none
    int32_t virtual_stylus;
} RecompLauncherCSettings;

// ---------------------------------------------------------------------------------------------
// Host callbacks and operations.

// Progress of a host job: a fraction in 0..1, or -1 for a plain log or error line.
typedef void (*HostProgressFn)(void* user, const char* text, float fraction);

typedef int (*RecompLauncherCBiosVerifyFn)(const char* path, RecompLauncherCBiosVerify* out);
typedef int (*RecompLauncherCDiscVerifyFn)(const char* path, RecompLauncherCDiscVerify* out);
typedef int (*RecompLauncherCMemcardInspectFn)(const char* path, RecompLauncherCMemcard* out);
typedef int (*RecompLauncherCTpakInspectFn)(const char* rom_path, const char* save_path,
                                            RecompLauncherCTpakInfo* out, int player);
// Converts a raw dump; 1 with the converted image in `out`, 0 with a message in `err`.
typedef int (*RecompLauncherCPrepareDiscFn)(const char* input, char* out, size_t out_size, char* err,
                                            size_t err_size);
// A long build-driver job (prepare with progress, rebuild, PGO, FMV timing); 1 on success with its
// product in `out`.
typedef int (*RecompLauncherCHostJobFn)(const char* input, char* out, size_t out_size, char* err,
                                        size_t err_size, HostProgressFn progress, void* user);
// mode 0 install from `archive`, 1 download when missing, 2 update.
typedef int (*RecompLauncherCEnsureToolchainFn)(int mode, const char* archive, char* err, size_t err_size,
                                                HostProgressFn progress, void* user);
typedef int (*RecompLauncherCToolchainReadyFn)(void);
typedef int (*RecompLauncherCToolchainUpdateFn)(char* local, size_t local_size, char* remote,
                                                size_t remote_size);
typedef const char* (*RecompLauncherCToolchainNoteFn)(void);
typedef int (*RecompLauncherCPersistSetupFn)(void* user, const char* disc_path, const char* bios_path);
typedef int (*RecompLauncherCPersistDiscsFn)(void* user, const char* const* disc_paths, int count,
                                             const char* bios_path);
// Asked when Play is pressed, before the launcher run ends: non-zero lets the game start; 0 keeps
// the launcher open with the reason in `err`.
typedef int (*RecompLauncherCPlayCheckFn)(char* err, size_t err_size);

struct RecompLauncherCNetplayCallbacks;  // netplay service table (none in this build)
struct RecompLauncherCModProvider;       // the mod runtime's provider table

// ---------------------------------------------------------------------------------------------
// The game description: read only for the launcher; texts and functions may be null; int
// switches are non-zero for "on". Start-up zeroes it, fills its part, then the build driver
// fills the generate block.

typedef struct RecompLauncherCGameInfo {
    const char* title;        // null: "Unknown Game"
    const char* region_text;  // "(USA)", "(Europe)", "(Japan)" or null
    // Identity a cartridge image must have (other consoles).
    uint32_t rom_crc32;
    int32_t rom_crc32_check;
    const uint8_t (*rom_sha256)[32];
    int32_t rom_sha256_count;
    const char* const* rom_sha1;  // 40 hex digits each
    int32_t rom_sha1_count;
    int32_t widescreen_offered;
    int32_t players;  // 0 reads as 2, negative as 1, capped at 8
    int32_t msu1_offered;
    const char* msu1_patch_path;
    const char* msu1_help_text;
    const char* sram_path;
    const char* system_label;  // "PLAYSTATION"
    const char* system_id;     // "psx"; also picks the colour theme
    const char* config_ini_path;
    const char* keybinds_ini_path;
    int32_t source_choice_offered;
    int32_t pad_modes_offered;
    int32_t default_pad_mode;
    int32_t device_locked;
    int32_t aspect_mask;  // bit 1: 16:9, bit 2: 21:9 (4:3 always)
    int32_t window_size_offered;
    int32_t renderer_choice_offered;
    int32_t supersampling_offered;
    int32_t antialiasing_offered;
    int32_t texture_filter_offered;
    int32_t screen_kind_offered;
    int32_t interp_fps_offered;
    int32_t audio_offered;
    int32_t skip_fmv_offered;
    int32_t analog_allowed;
    int32_t reserved20;
    int32_t bios_selectable;
    int32_t deadzone_offered;
    const char* media_noun;  // "Disc"
    const char* const* languages;
    int32_t language_count;
    RecompLauncherCDiscVerifyFn verify_disc;
    RecompLauncherCMemcardInspectFn inspect_memcard;
    const char* boxart_path;
    const char* const* view_mode_labels;
    int32_t view_mode_label_count;
    int32_t view_mode_switch;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_label_count;
    int32_t tpak_slot_count;
    RecompLauncherCTpakInspectFn inspect_tpak;
    int32_t player1_bindings_only;
    int32_t mouse_offered;
    int32_t integer_scale_offered;
    int32_t hdpack_offered;
    const char* password_file;
    const char* password_save_file;
    const char* password_label;
    const char* password_fallback_label;
    int32_t password_record_offset;
    int32_t password_save_size;
    int32_t zapper_offered;
    int32_t solar_offered;
    int32_t adaptive_view_offered;
    int32_t netplay_enabled;
    const struct RecompLauncherCNetplayCallbacks* netplay;
    int32_t netplay_resume;
    const char* netplay_resume_text;  // at most 95 characters shown
    int32_t setup_needed;
    RecompLauncherCBiosVerifyFn verify_bios;
    RecompLauncherCPrepareDiscFn prepare_disc;
    const char* generate_title;  // setup action label
    const char* generate_help;   // setup action hint
    const void* reserved46;
    RecompLauncherCPersistSetupFn persist_setup;
    void* persist_user;
    const struct RecompLauncherCModProvider* mods;
    int32_t gyro_offered;
    int32_t scaling_filter_offered;
    int32_t affine_filter_offered;
    const char* const* display_layouts;
    int32_t display_layout_count;
    // The build driver's generate block (copied by the launcher only when generate_block_present).
    int32_t generate_offered;
    const char* generate_label;
    const char* prepare_running_text;
    const char* prepare_done_text;
    RecompLauncherCHostJobFn prepare_generate;
    RecompLauncherCHostJobFn rebuild_game;
    int32_t auto_build;           // chain a rebuild after a successful prepare
    int32_t restart_after_build;  // relaunch into the built product
    const char* rebuild_running_text;
    const char* rebuild_done_text;
    RecompLauncherCHostJobFn pgo_optimize;
    const char* pgo_running_text;
    const char* pgo_done_text;
    RecompLauncherCHostJobFn fmv_timing_optimize;
    const char* fmv_timing_running_text;
    const char* fmv_timing_done_text;
    int32_t generate_required;  // setup cannot finish before a generate or build succeeded
    int32_t toolchain_step;     // the build folder is known: setup has a toolchain step
    RecompLauncherCToolchainReadyFn toolchain_is_ready;
    RecompLauncherCEnsureToolchainFn ensure_toolchain;
    int32_t perspective_offered;
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t generate_block_present;  // the build driver is present
    RecompLauncherCToolchainUpdateFn check_toolchain_update;
    RecompLauncherCToolchainNoteFn toolchain_repair_note;
    const RecompLauncherCSettings* defaults;  // null: restoring defaults is not offered
    const char* credits_text;
    const char* assist_help_text;
    int32_t assist_tools_offered;
    const char* online_note_text;
    const char* rom_patch_note;
    int32_t host_bindings;  // host shortcuts offered
    const char* const* assist_labels;
    int32_t assist_count;  // the launcher shows at most 8
    int32_t ff_speed_min;
    const char* reserved69;
    int32_t shader_offered;
    int32_t fmv_filter_offered;
    const int32_t* assist_key_defaults;  // 8 entries, or null
    const int32_t* assist_pad_defaults;  // 8 entries, or null
    int32_t min_players;
    int32_t players_cap;
    int32_t ff_speed_max;
    int32_t rom_patches_offered;
    const char* rom_patch_help;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const RecompLauncherCDiscEntry* disc_roster;  // set only for a game of two or more discs
    int32_t disc_roster_count;
    const char* icon_path;
    RecompLauncherCPersistDiscsFn persist_setup_discs;
    int32_t virtual_stylus_offered;
    const void* reserved81;
    // The build's state for the System panel: which game code runs, compiled (how much of it) or
    // interpreted; null shows nothing.
    const char* build_state_text;
    RecompLauncherCPlayCheckFn check_play;  // null: Play asks the host nothing
    // Why the disc the player named for this run is not offered: its path and the reason, shown
    // as the setup's error line until another disc is chosen; null for none.
    const char* media_error_text;
} RecompLauncherCGameInfo;

// The launcher's run result.
enum RecompLauncherCRunResult {
    RECOMP_LAUNCHER_PLAY = 0,
    RECOMP_LAUNCHER_CLOSED = 1,
    RECOMP_LAUNCHER_NO_WINDOW = 2,
    RECOMP_LAUNCHER_RELAUNCH = 3,
};

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(RecompLauncherCNetplayLaunch) == 180, "netplay launch block");
static_assert(sizeof(RecompLauncherCSettings) == 10972, "settings record size is part of the contract");
static_assert(offsetof(RecompLauncherCSettings, msu1_dir) == 112);
static_assert(offsetof(RecompLauncherCSettings, bios_path) == 708);
static_assert(offsetof(RecompLauncherCSettings, audio_device) == 2252);
static_assert(offsetof(RecompLauncherCSettings, player_name) == 7048);
static_assert(offsetof(RecompLauncherCSettings, gamepad_guid) == 7292);
static_assert(offsetof(RecompLauncherCSettings, geometry_correction) == 7664);
static_assert(offsetof(RecompLauncherCSettings, shortcut_pads) == 9256);
static_assert(offsetof(RecompLauncherCSettings, rom_patch_result_sha1) == 10908);
static_assert(offsetof(RecompLauncherCSettings, rewind) == 10960);  // 2 bytes of alignment before it

// The two memory-card slots of the record by index.
inline char* launcher_settings_card_path(RecompLauncherCSettings* s, int slot) {
    return slot == 0 ? s->memcard1_path : s->memcard2_path;
}
inline const char* launcher_settings_card_path(const RecompLauncherCSettings* s, int slot) {
    return slot == 0 ? s->memcard1_path : s->memcard2_path;
}
inline int32_t* launcher_settings_card_enabled(RecompLauncherCSettings* s, int slot) {
    return slot == 0 ? &s->memcard1_enabled : &s->memcard2_enabled;
}
#endif
