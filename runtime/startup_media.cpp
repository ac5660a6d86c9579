/*
 * Settles what the run boots from in a single pass that returns at the first failure, after a line
 * on stderr. The resolved disc is written back to the launch configuration, and that same path
 * feeds both the mod commit and the fallback for the mounted image.
 */
#include "startup_media.h"

#include <cstdio>
#include <string>

#include "bios_resolve.h"
#include "disc_resolve.h"
#include "mods/mod_runtime.h"
#include "startup_cmdline.h"
#include "startup_config.h"

int startup_settle_media(LaunchConfig& launch, const StartupChoices& choices, bool have_game_config, bool netplay,
                         const char* argv0, StartupMedia& media) {
    media = StartupMedia{};
    media.bios = resolve_bios_for_runtime(choices.bios_arg, argv0, choices.bios_named);
    if (media.bios.empty()) {
        std::fprintf(stderr, "kestrovan: no BIOS selected; exiting.\n");
        return 1;
    }
    // With no game configuration, no disc argument and no earlier selection, the resolver is
    // skipped and the drive stays empty.
    if (have_game_config || choices.disc || !launch.selected_disc.empty()) {
        launch.selected_disc = resolve_disc_for_runtime(launch.selected_disc,
                                                        choices.disc ? choices.disc->c_str() : nullptr,
                                                        launch.game_id, argv0);
        // A disc known only from launch.selected_disc may fail to resolve without ending the run;
        // the drive is then empty.
        if (launch.selected_disc.empty() && (have_game_config || choices.disc)) {
            std::fprintf(stderr, "kestrovan: no disc image selected; exiting.\n");
            return 1;
        }
    }
    media.stock_disc = launch.selected_disc;

    std::string error;
    if (netplay) {
        if (!KestrovanV4::mod_runtime_clear_for_netplay(&error)) {
            std::fprintf(stderr, "kestrovan: cannot clear mods for netplay: %s\n", error.c_str());
            return 1;
        }
    } else if (!KestrovanV4::mod_runtime_commit(media.stock_disc, &error)) {
        std::fprintf(stderr, "kestrovan: cannot launch with selected mods: %s\n", error.c_str());
        return 1;
    }

    // Asked only after the clear or commit above has settled the plan; an empty path means the
    // stock disc is mounted.
    media.mounted_disc = KestrovanV4::mod_runtime_effective_disc_path();
    if (media.mounted_disc.empty()) {
        media.mounted_disc = media.stock_disc;
    } else {
        std::printf("kestrovan: stock disc remains %s; mounting private mod cache %s\n",
                    media.stock_disc.string().c_str(), media.mounted_disc.string().c_str());
    }
    return 0;
}
