#pragma once
// Frontend settings and run state, one record: start-up writes it (game.toml, settings.toml, the
// environment, the launcher, the command line), the mod setters change the knobs mods own, and
// the frontend and the backends read it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "disc/disc_identity.h"

struct SDL_Gamepad;

// Host and guest frame period: 1000/59.94 ms, 20 ms for a PAL disc.
constexpr double kFramePeriodNtscMs = 1000.0 / 59.94;
constexpr double kFramePeriodPalMs = 20.0;

// Host input of one player.
struct PlayerInput {
    int source;     // 0 none, 1 keyboard, 2 gamepad
    char guid[40];  // the wanted gamepad; empty for any
    int mode;       // 1 analog, 2 digital
    int deadzone;   // SDL axis units; 0 or less: the input's deadzone
    SDL_Gamepad* gamepad;
    int joystick_id;  // -1 without a gamepad
    uint8_t rumble_small, rumble_large, rumble_primed, rumble_error_reported;
};

struct FrontendSettings {
    int headless = 0;

    // [video] keys; renderer 0 software, 1 OpenGL, 2 Vulkan.
    struct Video {
        int renderer = 1;
        int scale = 1;
        int win_w = 0;  // 0 or less: automatic
        bool win_w_explicit = false;
        int aa = 1;
        int texfilter = 0;
        int fmv_filter = 0;
        int geometry_correction = 0;
        int perspective_texturing = 0;
        int pgxp_cpu_mode = 0;
        float pgxp_tolerance = 0.5f;
        int screen = 0;  // 0 none, 1 crt, 2 composite, 3 trinitron
        int scanlines = 0;
        float scanline_strength = 0.5f;
        int aspect_num = 4, aspect_den = 3;
        int vsync = 1;
        int low_latency_input = 1;
        int fullscreen = 0;
        int frame_interpolation = 0, frame_interpolation_fps = 0, frame_interpolation_blend = 0;
        int smooth_60fps = 0;
        int gl_fbo_present = 1;
    } video;

    // Motion-video skipping.
    struct Fmv {
        int auto_skip = 0;
        uint32_t skip_total_table = 0, skip_movie_id = 0, skip_end_total = 0, skip_no_xa_hold = 4;
        int skip_no_xa = 0;
    } fmv;

    // [widescreen] values the presenter reads.
    struct Widescreen {
        uint32_t anchor_addr = 0;
        uint8_t hud_sprt = 0;
        int native_wide = 0;
    } ws;

    double frame_period_ms = kFramePeriodNtscMs, guest_frame_period_ms = kFramePeriodNtscMs;

    struct Audio {
        int freq = 44100;
        uint8_t spu_hq = 0;
    } audio;

    struct Rewind {
        int enabled = 0, depth = 50, interval = 15;
    } rewind;

    // Pad codes of the hotkeys.
    struct HotkeyPads {
        int32_t rewind = 1272, save_state_menu = 2040, fast_forward = 1528, fast_forward_toggle = 0;
    } hotkey_pad;

    // Host input of the two players.
    struct Input {
        PlayerInput players[2] = {{0, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}, {0, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}};
        int deadzone = 3277;  // the active deadzone (player 1's)
        int anti_deadzone = 0;
        int force_digital_pads = 0;
        int offline_pad_count = 1;
    } input;

    // Knobs mods own (-1: not set).
    struct ModKnobs {
        int controller_mode_override[2] = {-1, -1};
        int load_wall_multiplier = -1, load_release_frames = -1;
        int disc_speed_divisor = -1, disc_instant_rate = -1;
    } mod;

    // Load acceleration and the audio sink it drives.
    struct Turbo {
        int audio_sink_config_enabled = 0, audio_sink_enabled = 0;
        int loads_enabled = 0, load_wall_multiplier = 0, load_release_frames = 6;
    } turbo;

    // Netplay facts of the game.
    struct Netplay {
        KestrovanV4::NetplayDiscExpect disc_expect;
        std::map<std::string, std::string> disc_fps;
        int local_viewport = 0, local_viewport_aspect = 0;
    } netplay;

    std::string active_config_path;  // empty: no game.toml
    std::filesystem::path launcher_settings_path;
    std::string lobby_url;
};

extern FrontendSettings g_settings;
