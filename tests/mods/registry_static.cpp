// Registers a plugin from a static initialiser of its own translation unit, the way the runtime's
// built-in plugins do; the registry test finds it in place when main runs.
#include "mods/mod_packages_resolver.h"

namespace {
int s_calls = 0;
void on_activate() { ++s_calls; }
const int s_registered = psx_mod_register_activation_plugin("test.static", on_activate);
}  // namespace

int registry_static_calls() { return s_calls + (s_registered ? 0 : 1000); }
