// Built-in plugin "psx.pgxp": geometry and texture correction on, CPU mode from its option.
#include <cstring>

#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu_ws.h"
#include "mods/mod_api.h"
#include "mods/mod_builtin.h"
#include "mods/mod_packages_resolver.h"

namespace {

// Both corrections are switched on before the option is read, so they apply even when it is
// missing.
void builtin_pgxp_activate() {
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    char flag[16];
    // The result is tested first, so strcmp never sees an unfilled buffer.
    const bool cpu = psx_mod_option_value("psx.enhancement.pgxp", "pgxp", "cpu_mode", flag, sizeof flag) &&
                     std::strcmp(flag, "true") == 0;
    pgxp_set_cpu_mode(cpu ? 1 : 0);
}

void psx_register_builtin_pgxp_plugin() { psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate); }

}  // namespace

// The comma expression registers the plugin during static initialisation.
const bool g_mod_builtin_pgxp = (psx_register_builtin_pgxp_plugin(), true);
