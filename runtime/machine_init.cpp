/*
 * Takes the emulated machine from resolved files and settings to the point where the guest's first
 * instruction can run. The work is split into boot reset, BIOS activation, device initialisation,
 * host I/O and final set-up, run in that order; the middle three return nonzero to abandon the
 * start. Input comes as MachineBoot and LaunchConfig arguments and through the shared g_settings,
 * which the helpers also write back to, so environment switches and region timing are visible to
 * whatever reads it later. The CPU state enters at the last step, which hands out pointers into
 * it.
 */
#include "machine_init.h"
#include "shutdown.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/bios_hle.h"
#include "core/bios_hle_plan.h"
#include "core/cpu_state.h"
#include "core/device_trace.h"
#include "core/dma.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/parity_trace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_game_code_summary.h"
#include "core/psx_env.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "core/timers.h"
#include "debug/audio_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug/latency_ring.h"
#include "debug/starvation_ring.h"
#include "devices/cdrom.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "machine_hooks.h"
#include "devices/memcard.h"
#include "devices/pgxp.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "bios_resolve.h"
#include "disc_resolve.h"
#include "frontend_state.h"
#include "game_options.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "psx_netplay.h"
#include "host_frontend.h"
#include "host_keymap.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_loader.h"
#include "runtime_paths.h"
#include "startup_config.h"
#include "startup_text.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

namespace {

// Raised by machine_boot_reset and never set back, which lets machine_init do its once-per-process
// work on the first boot alone.
unsigned s_emu_session;  // boots of this process

const char* on_off(int v) { return v ? "on" : "off"; }

// An environment switch that replaces a setting when it is set (on: non-empty, not '0').
void env_switch(const char* name, int& setting) {
    // An unset variable leaves the configured value alone, while one that is set but empty, or
    // '0', turns the setting off.
    if (std::getenv(name)) setting = psx_env_flag(name);
}

unsigned env_unsigned(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. The fallback covers an unset or
    // empty variable; text that holds no number gives 0.
    return v && *v ? unsigned(std::strtoul(v, nullptr, 0)) : fallback;
}

bool regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The scale parameter is an output: the caller gets the factor the renderer reports, not the one
// requested.
void set_up_renderer(int& scale) {
    gl_renderer_set_cpu_auth_dual(0);
    // Anything but 1 or 2 selects software, so an out-of-range setting never reaches
    // gr_set_backend.
    const int which = g_settings.video.renderer == 2 ? 2 : g_settings.video.renderer == 1 ? 1 : 0;
    gr_set_backend(which);
    std::printf("kestrovan: renderer backend requested: %s\n",
                which == 2 ? "vulkan" : which == 1 ? "opengl" : "software");
    gpu_init();
    scale = g_settings.video.scale < 1 ? 1 : g_settings.video.scale > 4 ? 4 : g_settings.video.scale;
    gr_set_scale(scale);
    // Read back because the renderer may settle on another factor: a setting of 9 is clamped to 4,
    // and if gr_scale() then answers 1, later messages speak of 1x.
    scale = gr_scale();
    gr_set_texture_filter(g_settings.video.texfilter);
}

// Environment overrides are stored in g_settings before the values are passed on, so the settings
// and the modules agree.
void set_up_enhancements(int scale) {
    env_switch("PSX_GEOMETRY_CORRECTION", g_settings.video.geometry_correction);
    env_switch("PSX_PERSPECTIVE_TEXTURING", g_settings.video.perspective_texturing);
    env_switch("PSX_PGXP_CPU_MODE", g_settings.video.pgxp_cpu_mode);
    gte_geometry_correction_set(g_settings.video.geometry_correction);
    gpu_texture_correction_set(g_settings.video.perspective_texturing);
    pgxp_set_cpu_mode(g_settings.video.pgxp_cpu_mode);
    pgxp_set_tolerance(g_settings.video.pgxp_tolerance);
    env_switch("PSX_SCANLINES", g_settings.video.scanlines);
    if (const char* v = std::getenv("PSX_SCANLINE_STRENGTH")) {
        const double strength = std::strtod(v, nullptr);
        // A value outside 0 to 1 is ignored and the configured strength stays: 1.5 changes
        // nothing, 0.25 replaces it.
        if (strength >= 0.0 && strength <= 1.0) g_settings.video.scanline_strength = float(strength);
    }
    gl_renderer_set_scanlines(g_settings.video.scanlines, g_settings.video.scanline_strength);
    if (g_settings.video.geometry_correction)
        std::printf("kestrovan: geometry correction %s, perspective texturing %s%s\n", "on",
                    on_off(g_settings.video.perspective_texturing),
                    scale < 2 ? " (needs [video] supersampling >= 2 to be visible)" : "");
    else if (g_settings.video.perspective_texturing)
        std::printf("kestrovan: geometry correction %s, perspective texturing %s%s\n", "off", "on", "");

    const int num = g_settings.video.aspect_num, den = g_settings.video.aspect_den;
    gl_renderer_set_display_aspect(num, den);
    // Cross-multiplying compares the ratio without division: 4:3 gives 12 and 12, 8:6 gives 24 and
    // 24, so both count as standard, while 16:9 gives 48 against 36 and is widescreen.
    if (num * 3 != den * 4) {
        g_ws_engaged = 0;
        std::printf("kestrovan: widescreen %d:%d (%s%s%s; engages at game entry)\n", num, den,
                    g_settings.ws.native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_settings.ws.anchor_addr ? " + sprite tags" : "", g_settings.ws.hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(g_settings.video.screen);
    if (scale >= 2)
        std::printf("kestrovan: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                    on_off(g_settings.video.aa), g_settings.video.texfilter ? "bilinear" : "nearest");
    else if (g_settings.video.texfilter)
        std::printf("kestrovan: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                    on_off(g_settings.video.aa), "bilinear");
    if (g_settings.video.screen)
        std::printf("kestrovan: screen-colour model %s\n", g_settings.video.screen == 1   ? "crt"
                                                           : g_settings.video.screen == 2 ? "composite"
                                                                                          : "trinitron");
}

// Maps each player's device name to a source number: 0 for none, 1 for the keyboard, 2 for a
// gamepad.
void set_up_players(const LaunchConfig& l) {
    for (int p = 0; p < 2; ++p) {
        PlayerInput& in = g_settings.input.players[p];
        // Cleared first so that a player moved from a particular gamepad to the keyboard, to none
        // or to a generic gamepad keeps no earlier identifier.
        in.guid[0] = '\0';
        in.mode = l.pad_mode[p];
        in.deadzone = l.pad_deadzone[p];
        const std::string source = trim_copy(l.device_name[p]);
        std::string lower = source;
        // Folds ASCII letters only, independent of the locale. The lowered copy serves the
        // comparisons; the identifier below is copied from the text as written.
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (lower.empty() || lower == "none") {
            in.source = 0;
        } else if (lower == "keyboard") {
            in.source = 1;
        } else {
            in.source = 2;
            // The three generic words leave the identifier empty; other text is taken as the
            // identifier of one particular device.
            if (lower != "auto" && lower != "gamepad" && lower != "controller") {
                std::strncpy(in.guid, source.c_str(), sizeof in.guid - 1);
                // strncpy writes no terminator when the text fills the count, so a long identifier
                // is cut and ended here.
                in.guid[sizeof in.guid - 1] = '\0';
            }
        }
    }
}

void set_up_pads(bool netplay_configured) {
    if (netplay_configured) return;  // the networked start canonicalises the pads itself
    for (unsigned pad = 0; pad < 2; ++pad) {
        // Pad 0 also counts as connected when dev_any_input_enabled() says so, even if its player
        // has no source; pad 1 depends on its source alone.
        const int connected = g_settings.input.players[pad].source != 0 || (pad == 0 && dev_any_input_enabled());
        const int mode = effective_player_mode_for_sio(int(pad), int(pad));
        sio_set_pad_connected(pad, connected);
        // 128 is the middle of an axis byte's 0 to 255 range, so both sticks start centred.
        sio_set_pad_analog(pad, mode == 1, 128, 128, 128, 128);
        sio_set_pad_config_capable(pad, mode != 2);
    }
}

// Returns 1 only when an image was named and the drive still reports no disc. An empty path is a
// valid empty drive and returns 0.
int mount_disc(const fs::path& mounted) {
    cdrom_init(mounted.empty() ? nullptr : mounted.c_str());
    if (mounted.empty() || cdrom_has_disc()) return 0;
    // Resolved here just to explain the failure: the notice shows the mount path when it differs
    // from the selected one.
    const KestrovanV4::DiscPathResolution res = KestrovanV4::resolve_disc_path(mounted);
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot with "
        "an empty drive.\n\nSelected:\n" + mounted.string();
    if (!res.mount_path.empty() && res.mount_path != res.requested_path) text += "\nMounted as:\n" + res.mount_path.string();
    if (!res.note.empty()) text += "\n\n" + res.note;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
            "also works.";
    print_titled_notice("Disc Could Not Be Mounted", text);
    return 1;
}

// Matching is exact and case-sensitive; an unknown or empty word gives 1.
int cd_speed_divisor(const std::string& word) {
    if (word == "instant") return 0;
    if (word == "4x") return 4;
    if (word == "2x") return 2;
    return 1;
}

}  // namespace

void machine_boot_reset(const MachineBoot& boot) {
    ++s_emu_session;
    std::printf("kestrovan runtime: loading BIOS from %s%s\n", boot.bios.string().c_str(), "");
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    host_frontend_reset_for_boot();
    gpu_vblank_clear_deferred_present();
    psx_netplay_cold_reset();
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    // Zeroed so that nesting left by an earlier run in this process is not counted into the new
    // one.
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
}

int activate_bios_for_boot(const fs::path& bios) {
    if (validate_bios_for_launch(bios)) return 0;
    std::fprintf(stderr, "kestrovan: BIOS activate failed for %s%s\n", bios.string().c_str(), "");
    return 1;
}

void apply_disc_region_timing(const std::string& region) {
    // Only the exact text "PAL" selects PAL timing; an empty or unknown region gets NTSC.
    const bool pal = region == "PAL";
    vblank_cycles = pal ? kVblankCyclesPal : kVblankCyclesNtsc;
    g_settings.frame_period_ms = g_settings.guest_frame_period_ms = pal ? kFramePeriodPalMs : kFramePeriodNtscMs;
}

int machine_init(const MachineBoot& boot, const LaunchConfig& l) {
    // The hook tables are filled before the first initialiser, so one that calls up through a hook
    // finds its entry.
    machine_register_hooks();
    memory_init(boot.bios.c_str());
    int scale = 1;
    set_up_renderer(scale);
    set_up_enhancements(scale);

    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    set_up_players(l);
    // Must follow set_up_players, which writes the sources and modes read here.
    set_up_pads(boot.netplay_configured);

    spu_shadow_set_enabled(g_settings.audio.spu_hq);
    if (g_settings.audio.spu_hq) std::printf("kestrovan: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();

    if (mount_disc(boot.mounted_disc)) return 1;
    for (const auto& route : l.warm_routes) {
        cdrom_register_warm_route(route.arm_lba, route.lbas.data(), int(route.lbas.size()), route.instant_max_per_frame);
        std::printf("kestrovan: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
                    route.lbas.size(), route.instant_max_per_frame);
    }
    // Sets NTSC first, so an empty drive has defined timing and a PAL disc from an earlier boot
    // leaves nothing behind.
    apply_disc_region_timing("");
    if (!boot.mounted_disc.empty()) {
        const KestrovanV4::DiscIdentity id = KestrovanV4::identify_disc(boot.mounted_disc.string(), std::string(), 0,
                                                                        false, false, nullptr);
        apply_disc_region_timing(id.region);
        if (!id.region.empty())
            std::printf("kestrovan: disc region %s (serial %s)\n", id.region.c_str(), id.boot_serial.c_str());
    }
    if (boot.have_game_config) arm_text_image_guard(l.game_exe, l.load_address, boot.mounted_disc);
    mod_runtime_enable_disc_patches();

    int divisor = cd_speed_divisor(l.cd_speed);
    // A mod's -1 means not set, so 0 is a real choice: with "2x" configured, -1 keeps 2 and 0
    // switches to instant.
    if (g_settings.mod.disc_speed_divisor >= 0) divisor = g_settings.mod.disc_speed_divisor;
    cdrom_set_game_speed(divisor);
    // For the budget, zero also means not set. The mod's rate wins over the game's: -1 with a game
    // value of 8 gives 8, and with neither the drive's rate is left untouched.
    const int budget = g_settings.mod.disc_instant_rate > 0 ? g_settings.mod.disc_instant_rate
                       : l.instant_budget > 0               ? l.instant_budget
                                                            : 0;
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("kestrovan: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());

    // Named strings because the slot table holds raw pointers into them; temporaries would be gone
    // before memcard_init_slots reads them.
    const std::string card1 = l.card1.string(), card2 = l.card2.string();
    const MemcardSlotConfig slots[2] = {{l.card1.empty() ? nullptr : card1.c_str(), l.card1_enabled},
                                        {l.card2.empty() ? nullptr : card2.c_str(), l.card2_enabled}};
    memcard_init_slots(l.state_dir.c_str(), slots);

    // Repeated atexit registrations add up, so later boots must skip this. Handlers run in reverse
    // order: game options are saved before the cards are flushed.
    if (s_emu_session == 1) {
        std::atexit([] { memcard_flush_at_exit(); });
        std::atexit(game_options_save_now);
        freeze_heartbeat_start("psx-runtime");
    }
    if (l.entry_pc) fntrace_set_game_range(l.entry_pc);
    return 0;
}

int host_io_init(const MachineBoot& boot, const LaunchConfig& l) {
    if (g_settings.headless) {
        audio_trace_init();
        latency_ring_set_backend("software");  // the software rasteriser draws every headless frame
        psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
        // Pumped once by hand so that audio is serviced before the guest runs.
        sdl_audio_pump_midframe();
        std::printf("kestrovan: headless frontend enabled\n");
        return 0;
    }
    return host_io_init_windowed(boot.argv0, l.window_title);
}

// The CPU state must stay at one address for the whole run, since several modules keep pointers to
// it or to its registers.
void machine_final_setup(CPUState* cpu, const MachineBoot& boot, const LaunchConfig& l) {
    psx_cpu_state_init(cpu);  // zeroed, bus hooks, no pending load, cache reset, reset vector, BEV

    // Local copies, so the environment affects this boot's plan without changing the launch
    // configuration.
    int hle = l.bios_hle, keep_intro = l.keep_intro;
    env_switch("PSX_BIOS_HLE", hle);
    env_switch("PSX_BIOS_HLE_KEEP_INTRO", keep_intro);
    // The image's anchor addresses are reduced to yes or no; a request that needs a missing anchor
    // comes back marked unavailable and is reported below.
    const PsxBiosHlePlan plan = psx_bios_hle_plan(hle, keep_intro, l.fast_boot, psx_bios_image.deliver_event_ret != 0,
                                                  psx_bios_image.shell_entry_phys != 0, l.entry_pc != 0);
    const char* image_id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.call_hle_unavailable)
        std::printf("kestrovan: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n", image_id);
    if (plan.boot_skip_unavailable)
        std::printf("kestrovan: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image_id);
    psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
    std::printf("kestrovan: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image_id);
    if (const PsxGameCodeSummary game = psx_game_code_summary(); game.exe_name)
        std::printf("kestrovan: game code compiled: %u functions of %s (%u dispatch rows, text 0x%05X-0x%05X)\n",
                    game.functions, game.exe_name, game.rows, game.text_lo, game.text_hi);
    else
        std::printf("kestrovan: game code interpreted: this build carries no compiled game code\n");

    cpu->pc = 0xBFC00000;
    // Sets bit 22 (BEV) alone: exceptions go to the ROM vectors and interrupts stay masked until
    // the BIOS changes the register.
    cpu->cop0[COP0_SR] = 0x00400000;

    // The file beside the executable wins over one in the working directory; with neither, the
    // loader is given null.
    const fs::path beside = exe_dir_from_argv(boot.argv0) / "config.ini";
    if (regular_file_at(beside)) host_keymap_load(beside.c_str());
    else if (regular_file_at("config.ini")) host_keymap_load("config.ini");
    else host_keymap_load(nullptr);

    const uint32_t checksum = memory_get_bios_checksum();
    // Without an entry address, neither save states nor rewind are configured, and PSX_LOAD_SLOT
    // is not read.
    if (l.entry_pc) {
        // Only a set of two or more discs is scoped by disc number; a single-disc game uses 0.
        savestate_set_disc_scope(l.discs.size() >= 2 ? l.selected_disc_number : 0);
        const PsxBiosBackend* bundled = psx_bios_bundled();
        savestate_configure(l.state_dir.c_str(), checksum, l.entry_pc, psx_bios_image.bundled ? "openbios" : "scph1001",
                            bundled ? bundled->image->image_wordsum : 0u);
        psx_rewind_set_enabled(g_settings.rewind.enabled);
        psx_rewind_set_depth(g_settings.rewind.depth);
        psx_rewind_set_interval(g_settings.rewind.interval);
        psx_rewind_configure(checksum, l.entry_pc);
        if (const char* v = std::getenv("PSX_LOAD_SLOT")) {
            const long slot = std::strtol(v, nullptr, 10);
            // The range is checked while the value is still a long, so a huge number cannot narrow
            // into a valid slot.
            if (slot >= 0 && slot <= 11 && savestate_request_load(int(slot)))
                std::printf("kestrovan: PSX_LOAD_SLOT=%d staged\n", int(slot));
        }
    }

    memory_set_sr_ptr(&cpu->cop0[COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[COP0_CAUSE]);
    debug_server_set_cpu(cpu);
    // Set before the server starts, so a quit request that arrives at once finds its handler.
    g_debug_server_quit_hook = shutdown_runtime;
    debug_server_start_from_env();
    psx_selfcheck_init(cpu, checksum, l.entry_pc);

    std::printf("kestrovan runtime: executing from PC=0x%08X\n", cpu->pc);
    std::printf("kestrovan: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);

    const int parity = psx_env_flag("PSX_PARITY_TRACE");
    if (parity) {
        const unsigned tcb = env_unsigned("PSX_PARITY_TCB", 0xA000E35C);
        const unsigned trigger = env_unsigned("PSX_PARITY_TRIGGER", 0x800CD3F8);
        uint32_t watch[6] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};
        int count = 6;
        if (const char* list = std::getenv("PSX_PARITY_WATCH"); list && *list) {
            // A non-empty list replaces the default addresses instead of adding to them.
            count = 0;
            for (const char* p = list; *p && count < 6;) {
                char* end = nullptr;
                const unsigned long v = std::strtoul(p, &end, 0);
                // When nothing was parsed, end equals p and the item is skipped. "0x10,,0x20"
                // therefore stores two addresses: the empty middle item adds none, and the search
                // for the next comma moves on.
                if (end != p) watch[count++] = uint32_t(v);
                p = std::strchr(p, ',');
                if (!p) break;
                ++p;
            }
        }
        parity_trace_config(tcb, trigger, 136, 0, watch, count);
        parity_trace_arm(1);
        std::printf("kestrovan: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    // A parity trace arms the device trace too; PSX_DEVTRACE arms the device trace alone.
    if (parity || psx_env_flag("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("kestrovan: device-event trace ARMED\n");
    }
}
