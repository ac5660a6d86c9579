#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// Guarded main-executable writes of the committed plan, checked when pc reaches the apply address.
void mod_runtime_on_dispatch(uint32_t pc);
// Vblank hook of every plugin of the committed plan.
void mod_runtime_on_vblank();
// Plugins resynchronise after a save-state load.
void mod_runtime_on_savestate_loaded();
// Applies the committed plan's disc writes to one delivered sector, in place.
// raw: 1 for a 2352-byte raw sector, 0 for 2048 bytes of user data.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, size_t length);
// Function-entry plugins registered for pc.
void psx_mod_function_entry(CPUState* cpu, uint32_t pc);

#include <filesystem>
#include <string>

// Start-up's side of the mod runtime.
namespace KestrovanV4 {
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, unsigned entry_pc,
                            const std::filesystem::path& game_exe, std::string* error);
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_clear_for_netplay(std::string* error);
std::filesystem::path mod_runtime_effective_disc_path();
}  // namespace KestrovanV4
void mod_runtime_enable_disc_patches();
void mod_runtime_activate_plugins();
