#pragma once
// The launch configuration and how game.toml, settings.toml, the environment and the
// command line are laid over it (lowest layer first).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "overlay_startup.h"

struct StartupChoices;

struct LaunchConfig {
    std::string game_name, game_id, game_region;
    int players = 1;
    bool disc_crc_given = false;
    uint32_t disc_crc = 0;
    std::vector<std::filesystem::path> discs;
    std::filesystem::path selected_disc;
    int selected_disc_number = 1;
    std::filesystem::path state_dir;  // writable-state directory
    std::filesystem::path card1, card2;
    bool card1_enabled = true, card2_enabled = true, multitap_enabled = true;
    std::string window_title = "Zandrovo Recompiled";
    std::string language = "en";
    std::vector<KestrovanV4::RuntimeConfig::LanguageOption> languages;
    std::string cd_speed;
    int instant_budget = 0;
    std::vector<KestrovanV4::RuntimeConfig::WarmCdRoute> warm_routes;
    int pad_mode[2] = {1, 1};
    int game_pad_mode[2] = {1, 1};  // kept for the mode lock
    int pad_deadzone[2] = {3277, 3277};
    int shared_deadzone = -1;
    std::string device_name[2] = {"keyboard", "none"};
    bool mode_lock = false, device_lock = false;
    int game_default_pad_mode = 0;  // game.toml's controller mode when it gives one, else 0
    bool settings_named_renderer = false;
    bool multitap_analog = true;
    bool offer_vulkan = false;
    std::filesystem::path game_exe;
    uint32_t load_address = 0, entry_pc = 0;
    bool fast_boot = false, bios_hle = false, keep_intro = false;
    bool overlays_enabled = false;
    OverlayStartupConfig overlay;
    bool skip_launcher = false;
    bool player_name_given = false;
    std::string player_name;
};

// game.toml: values kept for later phases, frontend globals, and the pushes into the modules
// that own the rest. Throws what the loader throws.
struct WsConfigSink;
void apply_game_config(const KestrovanV4::GameConfig& config, LaunchConfig& launch, const WsConfigSink* ws = nullptr);
// Where the [widescreen] tree goes: the GPU core's and the GTE's setters, in push order.
struct WsConfigSink {
    void (*gpu_ws_set_auto_ui_squash)(int);
    void (*gpu_ws_set_full_2d)(int);
    void (*gpu_ws_bg2d_configure)(int, int, int, int, int, int, int, int);
    void (*gpu_ws_set_gte_game_mode)(int);
    void (*gpu_ws_set_precise_nclip)(int);
    void (*gpu_ws_set_gameplay_state_gate)(unsigned, const uint32_t*, int);
    void (*gpu_ws_set_nw_hud_corners)(int);
    void (*gpu_ws_set_nw_left_hud_packet_range)(unsigned, unsigned);
    void (*gpu_ws_set_nw_backdrop)(int);
    void (*gpu_ws_set_nw_flat_backdrop)(int);
    void (*gpu_ws_set_nw_phase_backdrop)(int);
    void (*gpu_ws_set_nw_textured_edges)(int, int);
    void (*gl_renderer_set_wide_fast)(int);
    void (*gpu_ws_set_signed_x_bound_sites)(const uint32_t*, const uint32_t*, int);
    void (*gpu_ws_set_clear_reveal)(int);
    void (*gpu_ws_set_cull_guard_pixels)(int);
    void (*gpu_ws_set_activation_guard_pixels)(int);
    void (*gpu_ws_set_explicit_cull_sites)(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int);
    void (*gpu_ws_set_slti_lower_cull_sites)(const uint32_t*, int);
    void (*gpu_ws_set_negsub_cull_sites)(const uint32_t*, int);
    void (*gpu_ws_set_vxrange_cull_sites)(const uint32_t*, int);
    void (*gpu_ws_set_depth_cull_sites)(const uint32_t*, int);
    void (*gpu_ws_set_plane_nx_sites)(const uint32_t*, int);
    void (*gpu_ws_set_xclip_load_sites)(const uint32_t*, int);
    void (*gpu_ws_set_cull_keep_sites)(const uint32_t*, const uint32_t*, const int32_t*, int);
    void (*gpu_ws_set_angle_sites)(const uint32_t*, const uint32_t*, int);
    void (*gpu_ws_set_aspect_cone)(const uint32_t*, const uint32_t*, const int32_t*, const int32_t*, const int32_t*,
                                   const int32_t*, const int32_t*, const int32_t*, int, uint32_t, int, int, int,
                                   const uint32_t*, const int32_t*, const uint32_t*);
    void (*gte_ws_configure_dome_sites)(const uint32_t*, int);
    void (*gpu_ws_set_auto_hooks)(int, int);
    void (*gpu_ws_set_cull_imms)(const uint32_t*, int, const uint32_t*, int);
    void (*psx_ws_set_backdrop_sites)(const uint32_t*, int);
};
extern const WsConfigSink kGpuWsConfigSink;
// The [widescreen] tree into the GPU core and the GTE (g_settings.ws.native_wide is set directly).
void push_widescreen_config(const KestrovanV4::GameConfig& config, const WsConfigSink& sink = kGpuWsConfigSink);

// settings.toml beside the executable, with its syntax-error recovery, laid over the launch
// configuration; then the mod-owned values and the environment overrides.
void apply_user_settings(const std::filesystem::path& settings_path, LaunchConfig& launch, StartupChoices& choices,
                         bool have_game_config);
void force_mod_owned_values(LaunchConfig& launch);
void apply_environment_overrides();
// A hotkey pad code from settings.toml, or the hotkey's default when the code is not valid.
int32_t validated_hotkey_pad(int64_t code, int32_t fallback);

// --memcard-dir as the writable-state directory (created when `create`); 0, or 1 after the failure line.
int apply_memcard_dir_argument(const std::string& arg, const char* argv0, LaunchConfig& launch, bool create);
// game_options.toml beside game.toml, armed for persistence in the writable-state directory.
void arm_game_options(const std::filesystem::path& game_toml, const LaunchConfig& launch);
