/*
 * Builds the launch state in layers, partly in the LaunchConfig and partly in g_settings and other
 * globals. apply_game_config lays down the game's values, then apply_user_settings overwrites
 * those the player's file names, relying on the disc list, player count and Vulkan offer stored
 * before it. force_mod_owned_values then takes back what that file may not decide. Environment
 * variables and --memcard-dir overwrite fields in the same way, so the order of calls decides
 * which source wins. arm_game_options reads the resulting state folder and game id, so it belongs
 * after the calls that set them.
 */
#include "startup_config.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "bios_resolve.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_scheduler.h"
#include "devices/load_accel.h"
#include "devices/sio.h"
#include "disc_resolve.h"
#include "frontend_state.h"
#include "game_options.h"
#include "host_file.h"
#include "mods/text_xlate.h"
#include "runtime_paths.h"
#include "startup_cmdline.h"
#include "startup_text.h"

namespace fs = std::filesystem;
using KestrovanV4::GameConfig;

namespace {

// Keeps the offline pad count at 1 or 2: a player count of 0 or -3 gives 1, and 5 gives 2.
int clamp_pad_count(int players) { return players <= 0 ? 1 : players >= 2 ? 2 : players; }

// An empty variable counts as not set. The pointer is handed over in either case, so it may be
// null when the answer is false.
bool env_set(const char* name, const char** value) {
    const char* v = std::getenv(name);
    *value = v;
    return v && *v;
}

void apply_identity_and_discs(const GameConfig& c, LaunchConfig& l) {
    l.game_name = c.name;
    l.game_id = c.id;
    l.game_region = c.region;
    l.players = c.players;
    g_settings.input.offline_pad_count = clamp_pad_count(c.players);
    l.disc_crc_given = c.has_disc_crc;
    l.disc_crc = c.disc_crc;
    l.offer_vulkan = c.offer_vulkan;

    g_settings.netplay.disc_expect = c.netplay_expect;
    g_settings.netplay.local_viewport = c.local_viewport == "vertical_split";
    g_settings.netplay.local_viewport_aspect = c.local_viewport_aspect == "16:9"       ? 1
                                               : c.local_viewport_aspect == "21:9"     ? 2
                                               : c.local_viewport_aspect == "adaptive" ? 3
                                                                                       : 0;

    l.discs = c.discs;
    // Both tables are emptied first so that no entries of an earlier config remain. Values pair
    // with discs by position up to the shorter list: with three serials and two discs the third
    // serial is dropped. An empty string uses up its position without making an entry.
    g_disc_serials.clear();
    for (size_t i = 0; i < c.disc_serials.size() && i < c.discs.size(); ++i)
        if (!c.disc_serials[i].empty()) g_disc_serials[disc_key_for_path(c.discs[i])] = c.disc_serials[i];
    g_settings.netplay.disc_fps.clear();
    for (size_t i = 0; i < c.required_disc_fps.size() && i < c.discs.size(); ++i)
        if (!c.required_disc_fps[i].empty())
            g_settings.netplay.disc_fps[disc_key_for_path(c.discs[i])] = c.required_disc_fps[i];
    if (!l.discs.empty()) l.selected_disc = l.discs[0];
}

void apply_video_globals(const GameConfig& c) {
    const KestrovanV4::RuntimeConfig& r = c.runtime;
    g_settings.video.scale = int(r.supersampling);
    if (r.window_width >= 1) {
        g_settings.video.win_w = int(r.window_width);
        g_settings.video.win_w_explicit = true;
    }
    g_settings.video.pgxp_tolerance = float(r.pgxp_tolerance);
    g_settings.video.aa = r.antialiasing;
    g_settings.video.scanline_strength = float(r.scanline_strength);
    g_settings.video.texfilter = int(r.texture_filtering);
    g_settings.video.fmv_filter = int(r.fmv_filter);
    g_settings.video.geometry_correction = r.geometry_correction;
    g_settings.video.perspective_texturing = r.perspective_texturing;
    g_settings.video.pgxp_cpu_mode = r.pgxp_cpu_mode;
    g_settings.video.renderer = int(r.renderer);
    g_settings.video.screen = int(r.crt_filter);
    g_settings.video.scanlines = r.scanlines;
    g_settings.video.aspect_num = r.aspect_w;
    g_settings.video.aspect_den = r.aspect_h;
    g_settings.video.low_latency_input = r.low_latency_input;
    g_settings.video.vsync = r.vsync;
    g_settings.video.frame_interpolation = r.frame_interpolation;
    g_settings.video.frame_interpolation_fps = r.frame_interpolation_fps;
    g_settings.fmv.skip_total_table = r.fmv_skip_total_table;
    g_settings.fmv.skip_movie_id = r.fmv_skip_movie_id;
    // Zero keeps the value already in g_settings, while the neighbouring skip fields are
    // overwritten whatever they hold.
    if (r.fmv_skip_end_total != 0) g_settings.fmv.skip_end_total = r.fmv_skip_end_total;
    g_settings.fmv.skip_no_xa = r.fmv_skip_no_xa;
    g_settings.fmv.skip_no_xa_hold = r.fmv_skip_no_xa_hold;
    g_settings.ws.anchor_addr = c.sprite_anchor_addr;
    g_settings.ws.hud_sprt = c.hud_sprt_squash;
}

// The has_ flags separate a key that was given from one left out, so an omitted pad mode, device
// or deadzone leaves the launch default in place. The locks and the legacy pad setting have no
// such flag and are written on every call.
void apply_controller(const KestrovanV4::RuntimeConfig& r, LaunchConfig& l) {
    if (r.has_pad_modes) {
        l.game_default_pad_mode = r.p1_mode;
        l.pad_mode[0] = r.p1_mode;
        l.pad_mode[1] = r.p2_mode;
    }
    if (r.has_p1_device) l.device_name[0] = r.p1_device;
    if (r.has_p2_device) l.device_name[1] = r.p2_device;
    // Copied before the player's settings can change pad_mode; force_mod_owned_values restores the
    // modes from this copy when the mode is locked. Without has_pad_modes the copy holds the
    // values that were there before.
    l.game_pad_mode[0] = l.pad_mode[0];
    l.game_pad_mode[1] = l.pad_mode[1];
    l.mode_lock = r.lock_mode;
    l.device_lock = r.lock_device;
    if (r.has_deadzone) l.shared_deadzone = l.pad_deadzone[0] = l.pad_deadzone[1] = int(r.deadzone);
    if (r.has_anti_deadzone) g_settings.input.anti_deadzone = int(r.anti_deadzone);
    if (r.has_multitap_port) sio_set_multitap_port(r.multitap_port == 2);
    if (r.has_multitap_analog) {
        l.multitap_analog = r.multitap_analog;
        sio_set_multitap_analog(r.multitap_analog);
    } else {
        l.multitap_analog = true;
    }
    sio_set_legacy_cfg(r.legacy_pad_config);
}

void apply_overlay_region(const GameConfig& c) {
    // Masking with 0x1FFFFFFF drops the MIPS segment bits and leaves a physical address. A load
    // address of 0x80020000 with a text size of 0x40000 gives an end of 0x60000. An end at or
    // below 0x10000 leaves the existing floor alone.
    const uint32_t end = (c.load_address + c.text_size) & 0x1FFFFFFF;
    if (end > 0x10000) g_overlay_region_floor = end;
    const uint32_t lo = c.load_address & 0x1FFFFFFF;
    // In that example the low bound becomes 0x20000. It is compared with the floor as it stands
    // here, before the overrides below can move it.
    if (lo > 0x10000 && lo < g_overlay_region_floor) g_text_image_lo = lo;
    // The mask test demands a set bit among bits 16 to 28, so a small override is ignored:
    // 0x80008000 has none, while 0x80098000 is stored as 0x98000.
    if (c.runtime.has_overlay_region_floor && (c.runtime.overlay_region_floor & 0x1FFF0000))
        g_overlay_region_floor = c.runtime.overlay_region_floor & 0x1FFFFFFF;
    const char* env;
    if (env_set("PSX_OVERLAY_REGION_FLOOR", &env)) {
        // Base 0 takes 0x98000 as hexadecimal and 622592 as decimal. The variable is read last and
        // so beats both the text end and the config key; text without a number gives 0, which
        // fails the mask test.
        const unsigned long v = std::strtoul(env, nullptr, 0);
        if (v & 0x1FFF0000) g_overlay_region_floor = uint32_t(v & 0x1FFFFFFF);
    }
    std::printf("kestrovan: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

// settings.toml's [disc] path over game.toml's first disc, unless it cannot serve or is another
// game's disc. A relative path is looked for as a runtime file named in settings: as named, then
// from settings.toml's folder (the executable's) upwards, so a start from another folder finds it.
void apply_remembered_disc(const fs::path& remembered, const fs::path& exe_dir, LaunchConfig& l,
                           bool have_game_config) {
    fs::path found = remembered;
    if (found.is_relative()) {
        const fs::path near = resolve_existing_runtime_path_in(found, exe_dir);
        if (!near.empty()) found = near;
    }
    const fs::path disc = normalize_disc_path_for_launch(found);
    // Without a game config there is no disc list or id to compare with, so the remembered disc is
    // taken as it is. Otherwise an empty reason means accepted, and a non-empty one is printed
    // while selected_disc stays unchanged.
    const std::string why = have_game_config ? remembered_disc_set_aside(disc, l.discs, l.game_id) : std::string();
    if (why.empty()) {
        l.selected_disc = disc;
        return;
    }
    std::printf("kestrovan: settings.toml's remembered disc %s is set aside (%s); game.toml's disc %s stays "
                "selected\n",
                remembered.string().c_str(), why.c_str(), l.selected_disc.string().c_str());
}

}  // namespace

void apply_game_config(const GameConfig& c, LaunchConfig& l, const WsConfigSink* ws) {
    const KestrovanV4::RuntimeConfig& r = c.runtime;
    apply_identity_and_discs(c, l);
    if (r.has_memcard_dir) l.state_dir = r.memcard_dir;
    if (r.has_window_title) l.window_title = r.window_title;

    text_xlate_init(c.project_root.string().c_str(), r.language.c_str());
    l.language = r.language;
    l.languages = r.languages;

    if (r.has_disc_speed) l.cd_speed = r.disc_speed;
    l.instant_budget = r.has_instant_max_per_frame ? int(r.instant_max_per_frame) : 0;
    l.warm_routes = r.warm_cd_routes;

    if (r.has_turbo_loads || r.has_offer_turbo_loads)
        std::printf("kestrovan: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    r.has_turbo_loads ? "turbo_loads" : "",
                    r.has_turbo_loads && r.has_offer_turbo_loads ? " / " : "",
                    r.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (r.turbo_audio_sink) {
        g_settings.turbo.audio_sink_config_enabled = 1;
        g_settings.turbo.audio_sink_enabled = 1;
        std::printf("kestrovan: turbo_audio_sink enabled (opt-in)\n");
    }

    const char* idle = std::getenv("PSX_IDLE_SKIP");
    const char* suffix = "";
    // A variable that is set decides alone, and its first character is all that counts: 1 enables,
    // while 0, an empty value or the word true disables. The config key is used when the variable
    // is absent.
    if (idle) {
        g_idle_skip_enabled = idle[0] == '1';
        suffix = " (environment override)";
    } else {
        g_idle_skip_enabled = r.idle_skip;
    }
    std::printf("kestrovan: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled", suffix);

    psx_precise_slice_init_from_env();
    for (uint32_t site : c.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : c.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);

    apply_video_globals(c);
    push_widescreen_config(c, ws ? *ws : kGpuWsConfigSink);
    g_settings.audio.spu_hq = r.spu_hq;
    g_settings.fmv.auto_skip = r.auto_skip_fmv;
    apply_controller(r, l);

    if (psx_env_flag("PSX_GL_FORCE_CPU_PRESENT")) g_settings.video.gl_fbo_present = 0;

    l.game_exe = c.exe_path;
    l.entry_pc = c.entry_pc;
    l.fast_boot = r.fast_boot;
    l.bios_hle = r.bios_hle;
    l.keep_intro = r.bios_hle_keep_intro;
    s_openbios_allowed = r.openbios;
    l.load_address = c.load_address;
    psx_hle_scheduler_set_default(r.hle_scheduler);

    apply_overlay_region(c);

    l.overlays_enabled = r.overlay_cache;
    // With the cache off, l.overlay keeps what it held, so overlays_enabled has to be tested
    // before its fields are relied on.
    if (r.overlay_cache) {
        l.overlay.project_root = c.project_root;
        l.overlay.game_id = c.id;
        l.overlay.native_blocks.assign(r.overlay_native_block.begin(), r.overlay_native_block.end());
        l.overlay.config_hash = KestrovanV4::overlay_codegen_config_hash(c);
        l.overlay.backend = r.overlay_backend;
        l.overlay.autocompile_cmd = r.has_overlay_autocompile_cmd ? r.overlay_autocompile_cmd : "";
        l.overlay.autocompile_cmd_tcc = r.has_overlay_autocompile_cmd_tcc ? r.overlay_autocompile_cmd_tcc : "";
        l.overlay.capture_history = r.overlay_capture_history;
        l.overlay.capture_persist_dir = r.overlay_capture_persist_dir;
        l.overlay.game_toml = c.config_path;
    }
    std::printf("kestrovan: loaded game config %s (%s, %s)\n", c.config_path.string().c_str(), c.name.c_str(),
                c.id.c_str());
}

// Accepts 0, 1 to 26, 100 to 111 and 1001 upwards; the gaps give the fallback, so 50 or 1000 is
// refused and 1528 passes. The INT32_MAX bound ensures that the final narrowing keeps the value.
int32_t validated_hotkey_pad(int64_t code, int32_t fallback) {
    const bool ok = code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) ||
                    (code >= 1001 && code <= INT32_MAX);
    return ok ? int32_t(code) : fallback;
}

// A has_ flag guards the ordinary settings, so a key left out of the file keeps the value from the
// game config or the default. The launcher skip, card and multitap switches are instead worked out
// afresh on every call.
void apply_user_settings(const fs::path& settings_path, LaunchConfig& l, StartupChoices& choices,
                         bool have_game_config) {
    g_settings.launcher_settings_path = settings_path;
    // Only a regular file is read as settings; anything else at the name (a folder, a fifo, a link
    // to a device) is no syntax error and is left where it is.
    uint64_t size = 0;
    int read_err = 0;
    const KestrovanV4::HostReadStatus status = settings_path.empty()
                                                   ? KestrovanV4::HostReadStatus::Missing
                                                   : KestrovanV4::host_regular_file_size(settings_path, size, &read_err);
    // A file over the size cap still counts as readable here and goes on to load_user_settings;
    // the other failures yield a default-constructed UserSettings.
    const bool readable = status == KestrovanV4::HostReadStatus::Ok || status == KestrovanV4::HostReadStatus::TooLarge;
    if (status != KestrovanV4::HostReadStatus::Missing && !readable)
        std::fprintf(stderr, "kestrovan: %s ignored: %s; it is left as it is\n", settings_path.string().c_str(),
                     KestrovanV4::host_read_status_text(status, KestrovanV4::kHostTextFileCap, read_err).c_str());
    const KestrovanV4::UserSettings s =
        readable ? KestrovanV4::load_user_settings(settings_path) : KestrovanV4::UserSettings{};
    if (s.had_syntax_error) {
        fs::path bad = settings_path;
        bad += ".bad";
        std::error_code ec;
        // Clears an earlier .bad file that could block the rename on some systems. An error here
        // does not matter, as rename sets ec afresh and the notice reports that result.
        fs::remove(bad, ec);
        fs::rename(settings_path, bad, ec);
        const std::string where = ec ? "The broken file was left at:\n" + settings_path.string()
                                     : "The broken file was preserved as:\n" + bad.string();
        print_titled_notice("Settings file ignored",
                            "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
                            "(renderer, BIOS/disc paths, everything).\n\n" + where +
                                "\n\nFix the syntax error and restore the file, or set your options again from the "
                                "launcher (a fresh settings.toml will be written).");
    }

    l.skip_launcher = s.has_skip_launcher && s.skip_launcher;
    l.settings_named_renderer = s.has_renderer;
    if (s.has_renderer) {
        // Code 2 needs both a loaded game config and its Vulkan offer, otherwise the choice falls
        // back to 1, OpenGL. settings_named_renderer is true even then, because the file did name
        // one.
        if (s.renderer == 2 && !(have_game_config && l.offer_vulkan)) {
            g_settings.video.renderer = 1;
            std::printf("kestrovan: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        } else {
            g_settings.video.renderer = s.renderer;
        }
    }
    if (s.has_player_name) {
        l.player_name_given = !s.player_name.empty();
        if (l.player_name_given) l.player_name = s.player_name;
    }
    if (s.has_lobby_url && !s.lobby_url.empty()) g_settings.lobby_url = s.lobby_url;

    if (s.has_supersampling) g_settings.video.scale = s.supersampling;
    if (s.has_window_width) {
        g_settings.video.win_w = int(s.window_width);
        // A width of 0 is still copied, but it neither sets the explicit mark nor clears one that
        // the game config set.
        if (s.window_width > 0) g_settings.video.win_w_explicit = true;
    }
    if (s.has_antialiasing) g_settings.video.aa = s.antialiasing;
    if (s.has_texture_filtering) g_settings.video.texfilter = s.texture_filtering;
    if (s.has_fmv_filter) g_settings.video.fmv_filter = s.fmv_filter;
    if (s.has_geometry_correction) g_settings.video.geometry_correction = s.geometry_correction;
    if (s.has_perspective_texturing) g_settings.video.perspective_texturing = s.perspective_texturing;
    if (s.has_crt_filter) g_settings.video.screen = s.crt_filter;
    if (s.has_scanlines) g_settings.video.scanlines = s.scanlines;
    if (s.has_scanline_strength) g_settings.video.scanline_strength = float(s.scanline_strength);
    if (s.has_auto_skip_fmv) g_settings.fmv.auto_skip = s.auto_skip_fmv;
    if (s.has_turbo_loads && s.turbo_loads)
        std::printf("kestrovan: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");

    if (s.has_fast_boot) l.fast_boot = s.fast_boot;
    if (s.has_bios_hle) l.bios_hle = s.bios_hle;
    if (s.has_fullscreen) g_settings.video.fullscreen = int(s.fullscreen);
    if (s.has_aspect_ratio) {
        g_settings.video.aspect_num = s.aspect_w;
        g_settings.video.aspect_den = s.aspect_h;
    }
    if (s.has_frequency) g_settings.audio.freq = s.frequency;
    if (s.has_spu_hq) g_settings.audio.spu_hq = s.spu_hq;
    if (s.has_rewind) g_settings.rewind.enabled = s.rewind;
    if (s.has_rewind_depth) g_settings.rewind.depth = s.rewind_depth;
    if (s.has_rewind_interval) g_settings.rewind.interval = s.rewind_interval;

    // An absent key leaves the hotkey alone, while a key with an unaccepted code gets the
    // fallback. A rewind_pad of 50, for instance, becomes 1272, and an unaccepted toggle code
    // becomes 0.
    if (s.has_rewind_pad) g_settings.hotkey_pad.rewind = validated_hotkey_pad(int32_t(s.rewind_pad), 1272);
    if (s.has_save_state_menu_pad)
        g_settings.hotkey_pad.save_state_menu = validated_hotkey_pad(int32_t(s.save_state_menu_pad), 2040);
    if (s.has_fast_forward_pad)
        g_settings.hotkey_pad.fast_forward = validated_hotkey_pad(int32_t(s.fast_forward_pad), 1528);
    if (s.has_fast_forward_toggle_pad)
        g_settings.hotkey_pad.fast_forward_toggle = validated_hotkey_pad(int32_t(s.fast_forward_toggle_pad), 0);

    // A BIOS named on the command line wins. Setting bios_named here makes the BIOS from the
    // settings count as an explicit choice too, and not as the built-in default path.
    if (s.has_bios_path && !s.bios_path.empty() && !choices.bios_named) {
        choices.bios_arg = s.bios_path.string();
        choices.bios_named = true;
    }
    const bool disc_arg = choices.disc.has_value();
    if (s.has_disc_path && !disc_arg)
        apply_remembered_disc(s.disc_path, settings_path.parent_path(), l, have_game_config);

    const int n = int(l.discs.size());
    if (n == 0) {
        l.selected_disc_number = 1;
    } else if (s.has_disc_selected) {
        // Disc numbers start at 1 and are clamped to the list: with three discs, 0 becomes 1 and 7
        // becomes 3.
        l.selected_disc_number = s.disc_selected < 1 ? 1 : s.disc_selected > n ? n : s.disc_selected;
        if (!disc_arg && n >= 2) {
            const fs::path& listed = l.discs[size_t(l.selected_disc_number - 1)];
            // Equal keys mean the same disc, so the selected path is kept; it may come from the
            // remembered disc and be written differently from the listed one. With different keys
            // the stored number wins over the remembered path.
            const fs::path candidate = !l.selected_disc.empty() &&
                                               disc_key_for_path(listed) == disc_key_for_path(l.selected_disc)
                                           ? l.selected_disc
                                           : listed;
            if (!candidate.empty()) l.selected_disc = normalize_disc_path_for_launch(candidate);
        }
    } else {
        l.selected_disc_number = 1;
        // Without a stored number, the number is derived from the selected disc: a match at index
        // 1 gives 2. No match leaves it at 1, and a repeated disc takes its first position.
        if (!disc_arg && n >= 2 && !l.selected_disc.empty()) {
            for (int i = 0; i < n; ++i)
                if (disc_key_for_path(l.discs[size_t(i)]) == disc_key_for_path(l.selected_disc)) {
                    l.selected_disc_number = i + 1;
                    break;
                }
        }
    }

    if (s.has_memcard_dir) l.state_dir = s.memcard_dir;
    if (s.has_card1) l.card1 = s.card1;
    if (s.has_card2) l.card2 = s.card2;
    // A missing key means enabled, so a card or the multitap is switched off here just when the
    // file says false.
    l.card1_enabled = !s.has_enable1 || s.enable1;
    l.card2_enabled = !s.has_enable2 || s.enable2;
    l.multitap_enabled = !s.has_multitap || s.multitap;
    if (s.has_multitap_analog) {
        l.multitap_analog = s.multitap_analog;
        sio_set_multitap_analog(s.multitap_analog);
    }
    if (s.has_language) l.language = s.language;

    for (int p = 0; p < 2; ++p) {
        if (s.has_pad_device[size_t(p)]) l.device_name[p] = s.pad_device[size_t(p)];
        if (s.has_pad_mode[size_t(p)]) l.pad_mode[p] = s.pad_mode[size_t(p)];
        if (s.has_pad_deadzone[size_t(p)]) l.pad_deadzone[p] = int(s.pad_deadzone[size_t(p)]);
    }
    // Changes the shared value alone; the per-pad deadzones keep what the loop above or the game
    // config gave them.
    if (s.has_deadzone) l.shared_deadzone = int(s.deadzone);

    g_settings.input.offline_pad_count = clamp_pad_count(l.players);
    if (s.has_low_latency_input) g_settings.video.low_latency_input = s.low_latency_input;
    if (s.has_vsync) g_settings.video.vsync = s.vsync;
    if (s.has_frame_interpolation) g_settings.video.frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps) g_settings.video.frame_interpolation_fps = s.frame_interpolation_fps;
}

void force_mod_owned_values(LaunchConfig& l) {
    g_settings.input.force_digital_pads = 0;
    if (l.mode_lock) {
        l.pad_mode[0] = l.game_pad_mode[0];
        l.pad_mode[1] = l.game_pad_mode[1];
        // Both locked modes must be 2 for this; with one pad in another mode the multitap analog
        // setting stays untouched.
        if (l.pad_mode[0] == 2 && l.pad_mode[1] == 2) {
            g_settings.input.force_digital_pads = 1;
            sio_set_multitap_analog(0);
            l.multitap_analog = false;
        }
    }
    if (g_settings.fmv.auto_skip) {
        std::printf("kestrovan: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        g_settings.fmv.auto_skip = 0;
    }
    if (g_settings.video.frame_interpolation || g_settings.video.frame_interpolation_fps) {
        std::printf("kestrovan: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        g_settings.video.frame_interpolation = 0;
        g_settings.video.frame_interpolation_fps = 0;
    }
    // Cross-multiplying compares the ratios without division: 16:9 gives 48 against 36 and is
    // clamped, while 8:6 gives 24 on both sides and is kept.
    if (g_settings.video.aspect_num * 3 != g_settings.video.aspect_den * 4) {
        std::printf("kestrovan: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_settings.video.aspect_num, g_settings.video.aspect_den);
        g_settings.video.aspect_num = 4;
        g_settings.video.aspect_den = 3;
    }
}

// A variable counts as present even when empty, and strtol reads text without a number as 0, so
// PSX_VSYNC=on gives 0. Run after force_mod_owned_values, this can bring back the frame
// interpolation which that function clears.
void apply_environment_overrides() {
    const char* v;
    if ((v = std::getenv("PSX_LOW_LATENCY_INPUT")))
        g_settings.video.low_latency_input = std::strtol(v, nullptr, 10) != 0;
    if ((v = std::getenv("PSX_VSYNC"))) g_settings.video.vsync = int(std::strtol(v, nullptr, 10));
    if ((v = std::getenv("PSX_SMOOTH_60FPS"))) g_settings.video.smooth_60fps = std::strtol(v, nullptr, 10) != 0;
    if ((v = std::getenv("PSX_FRAME_INTERPOLATION")))
        g_settings.video.frame_interpolation = std::strtol(v, nullptr, 10) != 0;
    if ((v = std::getenv("PSX_FRAME_INTERPOLATION_FPS"))) {
        const long fps = std::strtol(v, nullptr, 10);
        // Rates from 1 to 89 and negative ones are ignored, leaving the former value: 60 changes
        // nothing, 120 is stored.
        if (fps == 0 || fps >= 90) g_settings.video.frame_interpolation_fps = int(fps);
    }
}

// Returns 0 on success and 1 when the folder cannot be made, in which case l already holds the new
// path. With create false no folder is made and the answer is 0.
int apply_memcard_dir_argument(const std::string& arg, const char* argv0, LaunchConfig& l, bool create) {
    fs::path dir = arg;
    // A relative folder is taken from the executable's folder, so it does not depend on the
    // current directory. Testing for a root directory and not for is_absolute means that on
    // Windows a path such as \cards, which names no drive, is also left without the prefix.
    if (!dir.has_root_directory()) dir = exe_dir_from_argv(argv0) / dir;
    dir = dir.lexically_normal();
    // Individual card paths from the settings file are dropped, so that the folder given here is
    // what remains to locate the cards.
    l.card1.clear();
    l.card2.clear();
    l.state_dir = dir;
    if (!create) return 0;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Confirms that the name really is a folder, so a plain file there gives an error even if
    // create_directories reported none.
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        std::fprintf(stderr, "kestrovan: cannot create --memcard-dir %s: %s\n", dir.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::printf("kestrovan: CLI writable-state directory = %s\n", dir.string().c_str());
    return 0;
}

void arm_game_options(const fs::path& game_toml, const LaunchConfig& l) {
    std::vector<KestrovanV4::GameOption> options;
    // A file that cannot be loaded costs the game its saved options but does not stop start-up;
    // the return leaves nothing configured.
    try {
        options = KestrovanV4::load_game_options(game_toml.parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrovan: game_options.toml ignored: %s\n", e.what());
        return;
    }
    if (options.empty()) return;
    // The options are split into parallel arrays in which one index means the same option. The
    // name pointers refer to strings inside options, so that vector must stay unchanged until the
    // configure call returns.
    std::vector<uint32_t> addresses;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> minimums, maximums;
    for (const KestrovanV4::GameOption& o : options) {
        addresses.push_back(o.addr);
        sizes.push_back(uint8_t(o.size));
        names.push_back(o.name.c_str());
        // An option without a range gets the full int32_t span, so its limits exclude no value of
        // that type.
        minimums.push_back(o.has_range ? int32_t(o.min) : INT32_MIN);
        maximums.push_back(o.has_range ? int32_t(o.max) : INT32_MAX);
    }
    // The game id names the file, with game.options used when the id is empty. Changing
    // l.state_dir after this has no effect on the path passed on.
    const fs::path values = l.state_dir / ((l.game_id.empty() ? std::string("game") : l.game_id) + ".options");
    game_options_configure(values.string().c_str(), addresses.data(), sizes.data(), names.data(), minimums.data(),
                           maximums.data(), int(options.size()));
    std::printf("kestrovan: game options persistence armed (%d field(s)) -> %s\n", int(options.size()),
                values.string().c_str());
}
