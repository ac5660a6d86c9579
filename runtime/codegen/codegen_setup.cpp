// The build driver's entry points for start-up with this product's record, and apply: the
// operations and texts that go into the launcher's game description.
#include "codegen/codegen_setup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "codegen/codegen_internal.h"
#include "core/psx_game_code_summary.h"

namespace {

const CodegenGameConfig kCodegenConfig = {
    "Zandrovo",
    "ZANDROVO_PROJECT_ROOT",
    "ZANDROVO_BUILD_DIR",
    "ZANDROVO_FORCE_SETUP",
    "kestrovan/kestrovan_cli.py",
    "game.toml",
    "game.toml",
    "generated/KQXT_046.21_dispatch.c",
    "build-release",
    "psx-runtime",
    "Zandrovo_Recompiled",
    "Uses your legal disc with the local kestrovan SDK to generate BIOS + game C, then cmake --build. The product "
    "is installed beside this setup exe, with your cards and settings; reopening this setup exe forwards there.",
    "Uses your legal disc with the local kestrovan SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local kestrovan SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

// Static because the launcher's info keeps a pointer to it. A second call rewrites the same
// buffer, so a pointer handed out earlier shows the new text.
char s_build_state[256];

// The System panel's line on the game code this executable runs.
const char* build_state_text(bool project) {
    const PsxGameCodeSummary game = psx_game_code_summary();
    // A null exe_name means that no game code is compiled in; only then does project matter,
    // adding the rebuild hint when there is a project to build.
    if (game.exe_name)
        std::snprintf(s_build_state, sizeof s_build_state, "Compiled: %u functions of %s run as native code.",
                      game.functions, game.exe_name);
    else
        std::snprintf(s_build_state, sizeof s_build_state, "%s",
                      project ? "Interpreted: Generate & rebuild compiles it into this game's product."
                              : "Interpreted.");
    return s_build_state;
}

}  // namespace

using namespace cg;

const CodegenGameConfig* psx_game_codegen_config() { return &kCodegenConfig; }

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    kestrovan_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_setup_apply(RecompLauncherCGameInfo* info) { kestrovan_codegen_host_apply(info, &kCodegenConfig); }

void psx_game_codegen_relaunch_or_exit(const char* disc) { kestrovan_codegen_host_relaunch_or_exit(disc); }

void kestrovan_codegen_host_apply(RecompLauncherCGameInfo* info, const CodegenGameConfig* cfg) {
    // With an incomplete record info stays untouched and the launcher gets no generate block.
    if (!info || !cfg || !cfg->cmake_target || !cfg->exe_basename) return;
    // Comes before the lookups below, so that values a job thread left in the overlay are in the
    // process environment first.
    codegen_host_sync_environment();
    // A second apply may find less than the first, and a non-empty buffer reads as found, so old
    // results are cleared. The wizard's media choices are not among them and survive.
    g_drv.project_root[0] = g_drv.cli_path[0] = g_drv.game_toml[0] = g_drv.python[0] = g_drv.cmake[0] = '\0';
    g_drv.build_dir[0] = g_drv.exe_path[0] = '\0';
    g_drv.toolchain_bin[0] = g_drv.cli_toolchain_bin[0] = '\0';
    // Must be set before force_setup_on and discover_project_root, which take their variable names
    // from it.
    g_drv.cfg = cfg;
    // Stays 0 on each return before game.toml has been found.
    g_drv.ready = 0;
    copy_text(g_drv.cmake_target, sizeof g_drv.cmake_target, cfg->cmake_target);
    copy_text(g_drv.exe_basename, sizeof g_drv.exe_basename, cfg->exe_basename);
    const bool forced = force_setup_on();

    info->generate_block_present = 1;
    info->bios_selectable = 1;
    info->build_state_text = build_state_text(false);
    if (!discover_project_root()) {
        // Without a project there are no sources to check, so only the force variable opens the
        // setup.
        if (forced) info->setup_needed = info->generate_required = 1;
        return;
    }
    if (!resolve_cli_path(g_drv.project_root, g_drv.cli_path, sizeof g_drv.cli_path)) {
        if (sources_missing() || forced) info->setup_needed = info->generate_required = 1;
        return;
    }
    if (!join_path(g_drv.game_toml, sizeof g_drv.game_toml, g_drv.project_root,
                   cfg_or(cfg->game_config, "game.toml")) ||
        !is_file(g_drv.game_toml))
        return;
    g_drv.ready = 1;
    info->build_state_text = build_state_text(true);
    if (resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) activate_toolchain_path();
    find_python();

    info->persist_setup = host_persist_setup;
    info->persist_user = nullptr;
    load_game_toml_disc_roster();
    // The roster is offered from two discs upwards; with fewer, persist_setup alone handles the
    // disc. The launcher gets a pointer into g_drv, not a copy.
    if (g_drv.num_discs >= 2) {
        info->disc_roster = g_drv.disc_roster;
        info->disc_roster_count = g_drv.num_discs;
        info->persist_setup_discs = host_persist_setup_discs;
    }

    info->generate_offered = 1;
    info->prepare_generate = host_prepare_generate;
    info->generate_label = "Generate BIOS + game C & rebuild";
    // Punctuation outside ASCII is spelled as UTF-8 bytes, so it doesn't depend on the source
    // encoding. A hex digit straight after such an escape would be read as part of it.
    info->prepare_running_text = "Generating BIOS + game sources\xE2\x80\xA6";
    info->prepare_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
    // Needs project_root from above. The result decides whether the launcher gets the full chain
    // of toolchain, generate, build and restart, or only the generate step.
    const bool rebuild_offered = resolve_build_paths();
    if (rebuild_offered) {
        info->generate_title = "Generate & rebuild\xE2\x80\xA6";
        info->generate_help = cfg_or(cfg->help_build,
                                     "Uses your disc with the local kestrovan SDK to regenerate generated/, then runs "
                                     "cmake --build and restarts.");
        info->toolchain_step = 1;
        info->rebuild_game = host_rebuild_game;
        info->auto_build = 1;
        info->restart_after_build = 1;
        info->rebuild_running_text = "Building\xE2\x80\xA6";
        info->rebuild_done_text = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        info->pgo_optimize = host_pgo_optimize;
        info->pgo_running_text = "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6";
        info->pgo_done_text = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        info->toolchain_is_ready = host_toolchain_is_ready;
        info->ensure_toolchain = host_ensure_toolchain_with_progress;
        info->check_toolchain_update = host_toolchain_update_available;
        info->toolchain_repair_note = host_toolchain_repair_note;
    } else {
        info->generate_title = "Generate sources\xE2\x80\xA6";
        info->generate_help = cfg_or(cfg->help_generate_only,
                                     "Regenerates generated/ with the local kestrovan SDK. Build dir could not be "
                                     "resolved \xE2\x80\x94 rebuild manually, then relaunch.");
        // Replaces the text set above, which announces a build that cannot follow here.
        info->prepare_done_text = "Sources generated. Rebuild manually, then relaunch.";
    }
    if (sources_missing()) {
        info->setup_needed = info->generate_required = 1;
        // A forced setup keeps the normal help text; otherwise a note from host_loop_breaker_note
        // takes its place.
        if (!forced)
            if (const char* note = host_loop_breaker_note()) info->generate_help = note;
        return;
    }
    if (forced) {
        info->setup_needed = info->generate_required = 1;
    } else {
        char stamp[1200];
        // Reached only with the sources present and no forced setup, so the stamp of the last
        // generate run is dropped.
        if (join_path(stamp, sizeof stamp, g_drv.project_root, ".kestrovan_last_generate")) unlink(stamp);
    }
    // Sources without their product: a build stopped part-way (killed or failed). The setup opens
    // as on a first run, so that its Generate & rebuild finishes the product.
    if (rebuild_offered && !is_file(g_drv.exe_path)) info->setup_needed = info->generate_required = 1;
}

// The strings and the roster point into g_drv, so they follow later changes; counts and flags are
// copied and do not.
CodegenHostView codegen_host_view() {
    CodegenHostView v{};
    v.project_root = g_drv.project_root;
    v.cli_path = g_drv.cli_path;
    v.game_toml = g_drv.game_toml;
    v.build_dir = g_drv.build_dir;
    v.exe_path = g_drv.exe_path;
    v.python = g_drv.python;
    v.cmake = g_drv.cmake;
    v.toolchain_bin = g_drv.toolchain_bin;
    v.cli_toolchain_bin = g_drv.cli_toolchain_bin;
    v.wizard_bios = g_drv.wizard_bios;
    v.wizard_bios_explicit = g_drv.wizard_bios_explicit;
    v.wizard_disc_count = g_drv.wizard_disc_count;
    for (int i = 0; i < 8; ++i) v.wizard_disc[i] = g_drv.wizard_discs[i];
    v.num_discs = g_drv.num_discs;
    v.roster = g_drv.disc_roster;
    v.ready = g_drv.ready;
    return v;
}

void codegen_host_reset_for_tests() {
    // Assigns over the same object, so pointers from an earlier view stay valid and show the reset
    // values.
    g_drv = DriverState{};
    // The overlay lives outside g_drv and has to be cleared separately; pending values are lost.
    env_reset();
}
