#include "mods/mod_runtime.h"

// Placeholder until the mod runtime lands: no plan is ever committed and no plugin registered.
void mod_runtime_on_dispatch(uint32_t) {}
void mod_runtime_on_vblank() {}
void mod_runtime_on_savestate_loaded() {}
void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) {}
void psx_mod_function_entry(CPUState*, uint32_t) {}

namespace KestrovanV4 {
bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, unsigned, const std::filesystem::path&,
                            std::string*) {
    return true;
}
bool mod_runtime_commit(const std::filesystem::path&, std::string*) { return true; }
bool mod_runtime_clear_for_netplay(std::string*) { return true; }
std::filesystem::path mod_runtime_effective_disc_path() { return {}; }
}  // namespace KestrovanV4
void mod_runtime_enable_disc_patches() {}
void mod_runtime_activate_plugins() {}
