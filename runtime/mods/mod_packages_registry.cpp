// The registries of trusted plugins and built-in resolvers. Packages only name native code; these
// maps hold it by id. The runtime's own plugins register from static initialisers, so each map is
// a function-local static (created on first use, whichever translation unit runs first).
#include "mods/mod_packages_resolver.h"

namespace KestrovanV4 {
namespace {

bool register_slot(std::string_view id, ModPluginFn callback, ModPluginFn RegisteredPlugin::*slot) {
    if (!callback || !valid_id(id)) return false;
    RegisteredPlugin& entry = registered_plugins()[std::string(id)];
    if (entry.*slot) return false;  // the first registration wins, even against the same function
    entry.*slot = callback;
    return true;
}

void invoke_slot(std::string_view id, ModPluginFn RegisteredPlugin::*slot) {
    auto& plugins = registered_plugins();
    const auto it = plugins.find(std::string(id));
    if (it != plugins.end() && it->second.*slot) (it->second.*slot)();
}

}  // namespace

std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> s_plugins;
    return s_plugins;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> s_resolvers;
    return s_resolvers;
}

bool mod_register_activation_plugin(std::string_view id, ModPluginFn callback) {
    return register_slot(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(std::string_view id, ModPluginFn callback) {
    return register_slot(id, callback, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(std::string_view id) {
    const auto& plugins = registered_plugins();
    const auto it = plugins.find(std::string(id));
    return it != plugins.end() && (it->second.activation || it->second.vblank);
}

void mod_invoke_activation_plugin(std::string_view id) { invoke_slot(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(std::string_view id) { invoke_slot(id, &RegisteredPlugin::vblank); }

bool mod_register_builtin_resolver(std::string_view id, ModBuiltinResolver resolver) {
    if (!valid_id(id) || !resolver) return false;
    return builtin_resolvers().emplace(std::string(id), std::move(resolver)).second;
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

}  // namespace KestrovanV4

extern "C" int psx_mod_register_activation_plugin(const char* id, void (*callback)()) {
    return id && KestrovanV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char* id, void (*callback)()) {
    return id && KestrovanV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
