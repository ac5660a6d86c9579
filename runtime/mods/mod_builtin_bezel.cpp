// Built-in plugin "psx.bezel": the artwork resource of the feature whose plugin entry runs.
#include <cstdio>

#include "mods/mod_api.h"
#include "mods/mod_builtin.h"
#include "mods/mod_packages_resolver.h"

namespace {

void builtin_bezel_activate() {
    char path[1024];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        std::printf("kestrovan: bezel artwork enabled with no image selected\n");
        return;
    }
    if (const auto fn = mod_frontend_setters().set_bezel_artwork) fn(path);
}

void psx_register_builtin_bezel_plugin() { psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate); }

}  // namespace

const bool g_mod_builtin_bezel = (psx_register_builtin_bezel_plugin(), true);
