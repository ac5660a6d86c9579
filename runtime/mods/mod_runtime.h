#pragma once
// The mod runtime: before the guest starts, the user's mod selection becomes one committed plan
// (KestrovanV4::mod_runtime_commit); the hooks below then apply it. Start-up's order:
// mod_runtime_initialize, commits (the launcher's provider, then main), mod_runtime_activate_plugins,
// mod_runtime_effective_disc_path when the disc is mounted, mod_runtime_enable_disc_patches once
// the disc is identified. Main thread only. Every entry point is inert until initialisation
// succeeds; the hooks cost a few flag tests while nothing is to be done.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

struct CPUState;

// Per-dispatch hook: the committed plan's guarded executable writes at the entry point.
void mod_runtime_on_dispatch(uint32_t pc);
// The post-load hook: writes of the plan again after guest RAM was replaced.
void mod_runtime_on_savestate_loaded();
// Patches one sector the disc reader delivers, in place (raw: 2352 bytes, else 2048 user bytes).
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, size_t length);
// The vblank functions of the committed plan's plugins.
void mod_runtime_on_vblank();
void mod_runtime_enable_disc_patches();
void mod_runtime_activate_plugins();
// Function-entry plugins registered for pc (interpreted RAM dispatches).
void psx_mod_function_entry(CPUState* cpu, uint32_t pc);

namespace KestrovanV4 {
// Resets the record, scans the mods root and reads state.toml; fingerprints the executable.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, unsigned entry_pc,
                            const std::filesystem::path& game_exe, std::string* error);
// Resolves the selection for `disc` and adopts the plan; a failure keeps the previous plan.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);
// Drops every plan for a networked game; the selection stays. Always true.
bool mod_runtime_clear_for_netplay(std::string* error);
const std::string& mod_runtime_fingerprint();
// The derived disc to mount instead of the stock one, or empty.
const std::filesystem::path& mod_runtime_effective_disc_path();
}  // namespace KestrovanV4
