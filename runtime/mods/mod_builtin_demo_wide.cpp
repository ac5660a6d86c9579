// The demo mod's trusted plugin "kestrovan.demo-wide": presents the demo at 16:9; its game.toml
// draws natively wide once the aspect is wider than 4:3.
#include "mods/mod_api.h"
#include "mods/mod_builtin.h"
#include "mods/mod_packages_resolver.h"

namespace {

void demo_wide_activate() {
    if (const auto fn = mod_frontend_setters().set_fixed_display_aspect) fn(16, 9);
}

}  // namespace

const bool g_mod_builtin_demo_wide = (psx_mod_register_activation_plugin("kestrovan.demo-wide", demo_wide_activate), true);
