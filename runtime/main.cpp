// The composition root: from process entry to the guest's top-level dispatch and back out.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bios_resolve.h"
#include "codegen/codegen_setup.h"
#include "core/cpu_state.h"
#include "core/psx_env.h"
#include "core/psx_scheduler.h"
#include "debug/crash_trace.h"
#include "debug/debug_server_files.h"
#include "disc_resolve.h"
#include "disc/disc_identity.h"
#include "frontend_services.h"
#include "frontend_state.h"
#include "gpu/gpu.h"
#include "psx_netplay.h"
#include "host_frontend.h"
#include "host_readers.h"
#include "instance_lock.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_capi.h"
#include "launcher_settings.h"
#include "machine_init.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "overlay_startup.h"
#include "runtime_paths.h"
#include "shutdown.h"
#include "startup_cmdline.h"
#include "startup_config.h"
#include "startup_media.h"

namespace fs = std::filesystem;

namespace {

char s_stdout_buf[8192], s_stderr_buf[8192];

bool launcher_wanted(const StartupChoices& c, const LaunchConfig& l) {
    if (c.launcher_forced) return true;
    return !(std::getenv("PSX_NO_LAUNCHER") || c.launcher_suppressed || l.skip_launcher);
}

// Mod-owned knobs back to "not set" before the plugins run.
void reset_mod_owned_knobs(bool turbo_audio_sink) {
    psx_mod_controller_policy_reset();
    g_settings.mod.controller_mode_override[0] = g_settings.mod.controller_mode_override[1] = -1;
    g_settings.mod.load_wall_multiplier = g_settings.mod.load_release_frames = -1;
    g_settings.mod.disc_speed_divisor = g_settings.mod.disc_instant_rate = -1;
    g_settings.turbo.audio_sink_enabled = turbo_audio_sink;
    g_settings.turbo.load_wall_multiplier = 0;
    g_settings.turbo.load_release_frames = 6;
    g_settings.turbo.loads_enabled = 0;
    g_settings.video.frame_interpolation_blend = 0;
}

void apply_mod_load_acceleration() {
    if (g_settings.mod.load_wall_multiplier < 0) return;
    g_settings.turbo.loads_enabled = 1;
    g_settings.turbo.load_wall_multiplier = g_settings.mod.load_wall_multiplier;
    g_settings.turbo.load_release_frames = g_settings.mod.load_release_frames;
    g_settings.turbo.audio_sink_enabled = g_settings.mod.load_wall_multiplier > 1;
    if (g_settings.mod.load_wall_multiplier == 0)
        std::printf("kestrovan: mod selected uncapped load acceleration (%d release frames)\n",
                    g_settings.mod.load_release_frames);
    else
        std::printf("kestrovan: mod selected %dx load acceleration (%d release frames)\n",
                    g_settings.mod.load_wall_multiplier, g_settings.mod.load_release_frames);
}

// A project's own files for the debug file rule, as its game.toml names them; one that cannot be
// read still has its folder's files protected.
DebugProjectFiles debug_project(const fs::path& game_toml) {
    std::error_code ec;
    if (game_toml.empty() || !fs::is_regular_file(game_toml, ec)) return {};
    DebugProjectFiles p;
    p.game_config = game_toml;
    try {
        const KestrovanV4::GameConfig c = KestrovanV4::load_game_config(game_toml);
        p.boot_exe = c.exe_path;
        p.root = c.project_root;
    } catch (const std::exception&) {
    }
    return p;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}
}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
    std::fprintf(stderr, "kestrovan: main() entered\n");
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
    const char* argv0 = argc > 0 ? argv[0] : "";

    psx_game_codegen_forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    frontend_register_hooks();  // the mods' plugins reach its setters before the machine is built
    launcher_boot_timing_mark("host:crash_handlers");

    StartupChoices choices;
    PsxNetplayConfig netplay;
    psx_netplay_config_defaults(&netplay);
    psx_netplay_apply_env(&netplay);
    parse_command_line(argc, argv, choices, netplay);
    if (choices.headless) g_settings.headless = 1;
    if (psx_env_flag("PSX_HEADLESS")) {
        g_settings.headless = 1;
        choices.launcher_suppressed = true;
    }
    // A window is coming (the launcher's or the game's): SDL starts first, then the GL driver loads
    // while start-up reads its files. Main returns only once that thread is out of the driver, whose
    // exit handlers would otherwise run under it.
    struct PreloadJoin {
        ~PreloadJoin() { host_gl_driver_preload_join(); }
    } preload_join;
    if (!g_settings.headless) {
        host_sdl_video_start();
        if (choices.renderer_override != 2) host_gl_driver_preload_start();
    }

    // game.toml
    LaunchConfig launch;
    fs::path game_toml;
    if (choices.game) {
        game_toml = *choices.game;
        if (game_toml.is_relative()) {
            const fs::path found = resolve_existing_runtime_path(game_toml, argv0);
            if (!found.empty()) game_toml = found;
        }
    } else {
        game_toml = resolve_existing_runtime_path("game.toml", argv0);
    }
    g_settings.active_config_path = game_toml.string();
    const bool have_game_config = !game_toml.empty();
    bool turbo_audio_sink = false;
    DebugProjectFiles project;  // the project in use, for the debug file rule
    if (have_game_config) {
        try {
            const KestrovanV4::GameConfig config = KestrovanV4::load_game_config(game_toml);
            apply_game_config(config, launch);
            turbo_audio_sink = config.runtime.turbo_audio_sink;
            project = {.game_config = game_toml, .boot_exe = config.exe_path, .root = config.project_root};
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrovan: failed to load --game %s: %s\n", game_toml.string().c_str(), e.what());
            return 1;
        }
    }
    launcher_boot_timing_mark("host:game_config_done");
    if (!launch.game_name.empty()) s_picker_game_name = launch.game_name;

    // settings.toml, mod-owned values, environment, writable-state directory, game options
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    apply_user_settings(exe_dir / "settings.toml", launch, choices, have_game_config);
    force_mod_owned_values(launch);
    apply_environment_overrides();
    if (choices.memcard_dir && apply_memcard_dir_argument(*choices.memcard_dir, argv0, launch, true)) return 1;
    if (launch.state_dir.empty()) launch.state_dir = exe_dir;
    if (have_game_config) arm_game_options(game_toml, launch);

    // Mods and the overlay worker
    std::string error;
    if (!KestrovanV4::mod_runtime_initialize(exe_dir / "mods", launch.game_id, launch.entry_pc,
                                             launch.game_exe.empty() ? fs::path() : fs::absolute(launch.game_exe),
                                             &error))
        std::fprintf(stderr, "kestrovan: mods unavailable: %s\n", error.c_str());
    launcher_boot_timing_mark("host:pre_overlay_worker");
    bool worker = false;
    if (launch.overlays_enabled) worker = overlay_startup_worker_start(launch.overlay, argv0);

    // Launcher
    if (launcher_wanted(choices, launch)) {
        launcher_boot_timing_mark("host:before_sdl_init");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
            launcher_boot_timing_mark("host:after_sdl_init");
            recomp_launcher_set_preserve_sdl(1);
            std::string relaunch;
            const int result =
                launcher_run_phase(launch, choices, &netplay, argv0, recomp_launcher_run_window, &relaunch);
            if (result == RECOMP_LAUNCHER_CLOSED) {
                std::printf("kestrovan: launcher closed; exiting.\n");
                if (worker) overlay_startup_worker_join();
                SDL_Quit();
                return 0;
            }
            if (result == RECOMP_LAUNCHER_RELAUNCH) {
                // The build driver starts the executable the launcher stored; the disc path
                // given here only goes into its sidecars and is never executed.
                std::printf("kestrovan: relaunch after generate/rebuild\n");
                if (worker) overlay_startup_worker_join();
                psx_crash_trace_before_exec();
                psx_game_codegen_relaunch_or_exit(relaunch.c_str());
                SDL_Quit();
                return 1;
            }
        }
    }

    if (worker) {
        if (std::exception_ptr failure = overlay_startup_worker_join()) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kestrovan: overlay cache init failed: %s\n", e.what());
                return 1;
            }
        }
    }

    // BIOS, disc, the mod plan and the image mounted. The disc is resolved before the plan is
    // committed, so the plan is checked against the disc it patches. Start-up's several questions
    // about the disc are answered by one scan.
    KestrovanV4::disc_identity_keep_answers(true);
    StartupMedia media;
    if (startup_settle_media(launch, choices, have_game_config, netplay.enabled, argv0, media)) return 1;

    // Mod-owned knobs and late overrides
    reset_mod_owned_knobs(turbo_audio_sink);
    mod_runtime_activate_plugins();
    apply_netplay_local_viewport_aspect(netplay.enabled);
    for (int p = 0; p < 2; ++p)
        if (g_settings.mod.controller_mode_override[p] >= 0)
            launch.pad_mode[p] = g_settings.mod.controller_mode_override[p];
    apply_mod_load_acceleration();
    text_xlate_set_language(launch.language.c_str());
    if (choices.renderer_override >= 0) g_settings.video.renderer = choices.renderer_override;
    if (choices.window_title) launch.window_title = *choices.window_title;
    if (choices.memcard_dir) apply_memcard_dir_argument(*choices.memcard_dir, argv0, launch, false);

    // One game per folder: a second one here would overwrite this one's cards and states.
    const InstanceLockAnswer lock = instance_lock_acquire(launch.state_dir);
    if (!lock.held && lock.error.empty()) {
        std::fprintf(stderr, "kestrovan: %s; exiting.\n", instance_lock_refusal(launch.state_dir, lock).c_str());
        return 1;
    }
    if (!lock.held)
        std::fprintf(stderr, "kestrovan: cannot lock the folder %s (%s); another game could share it\n",
                     launch.state_dir.string().c_str(), lock.error.c_str());

    // The player's files are settled here and stay so for the run: game.toml (game_toml, empty
    // without one), the BIOS (media.bios), the stock disc (media.stock_disc: the data track when it
    // came from a cue sheet, which KestrovanV4::resolve_disc_path finds again with the other
    // tracks) and the image mounted (media.mounted_disc).
    MachineBoot boot;
    boot.bios = media.bios;
    boot.mounted_disc = media.mounted_disc;
    // What start-up resolved is the program's own: no debug command's file replaces it. So are the
    // project in use and the demo installed beside the executable, whichever game runs.
    const fs::path installed_demo = exe_dir / "demo" / "game.toml";
    host_readers_register();
    debug_files_protect({.bios = media.bios, .stock_disc = media.stock_disc, .mounted_disc = media.mounted_disc,
                         .game_config = game_toml, .mods = exe_dir / "mods", .shard_cache = exe_dir / "cache",
                         .exe_dir = exe_dir,
                         .projects = {project, same_file(installed_demo, game_toml) ? DebugProjectFiles{}
                                                                                     : debug_project(installed_demo)}});
    boot.have_game_config = have_game_config;
    boot.netplay_configured = netplay.enabled;
    boot.argv0 = argv0;

    // Boot
    machine_boot_reset(boot);
    if (activate_bios_for_boot(boot.bios)) return 1;
    const int init_failed = machine_init(boot, launch);
    KestrovanV4::disc_identity_keep_answers(false);
    if (init_failed) return 1;
    if (const int status = host_io_init(boot, launch)) return status;
    gpu_set_vblank_callback(sdl_vblank_present);

    if (netplay.enabled) {
        // Netplay exists only as its interface in this build: a networked start always fails.
        if (!boot.mounted_disc.empty()) {
            const KestrovanV4::DiscIdentity id = KestrovanV4::identify_disc(
                boot.mounted_disc.string(), expected_serial_for_disc(boot.mounted_disc, launch.game_id), 0, false,
                false, &g_settings.netplay.disc_expect);
            if (!id.netplay_ok || id.toc_fingerprint.empty()) {
                std::fprintf(stderr, "kestrovan: netplay refused \u2014 disc mount not valid for online (%s)\n",
                             id.netplay_message.empty() ? "TOC fingerprint missing or policy failed"
                                                        : id.netplay_message.c_str());
                return 1;
            }
        } else {
            std::fprintf(stderr, "kestrovan: netplay refused \u2014 no verified disc TOC fingerprint (mount the "
                                 "supported .cue dump)\n");
            return 1;
        }
        if (!netplay.bind[0]) {
            std::fprintf(stderr, "kestrovan: netplay refused \u2014 empty bind (bind='%s' peer='%s' session=%u)\n",
                         netplay.bind, netplay.peer, netplay.session_id);
            return 1;
        }
        const int rc = psx_netplay_start();
        if (rc != 0) {
            std::fprintf(stderr,
                         "kestrovan: netplay start failed (%d) \u2014 built without tessel-net, or bind/peer invalid "
                         "(slot=%d bind=%s peer=%s)\n",
                         rc, netplay.slot, netplay.bind, netplay.peer);
            return 1;
        }
    }

    static CPUState cpu;
    machine_final_setup(&cpu, boot, launch);
    psx_scheduler_run(&cpu);
    return finish_run(&cpu);
}
